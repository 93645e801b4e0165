<?xml version="1.0" encoding="utf-8"?>
<!DOCTYPE TS>
<TS version="2.1" language="ru_RU" sourcelanguage="en">
<context>
    <name>OpenDialog</name>
    <message>
        <source>Images</source>
        <translation>Изображения</translation>
    </message>
    <message>
        <source>All files</source>
        <translation>Все файлы</translation>
    </message>
</context>
<context>
    <name>TForm1</name>
    <message>
        <source>Query image</source>
        <translation>Изображение для поиска</translation>
    </message>
    <message>
        <source>Results</source>
        <translation>Результаты</translation>
    </message>
    <message>
        <source>Title</source>
        <translation>Название</translation>
    </message>
    <message>
        <source>Duration</source>
        <translation>Продолжительность</translation>
    </message>
    <message>
        <source>Position</source>
        <translation>Позиция</translation>
    </message>
    <message>
        <source>Producer</source>
        <translation>Режиссёр</translation>
    </message>
    <message>
        <source>Country</source>
        <translation>Страна</translation>
    </message>
    <message>
        <source>Creation year</source>
        <translation>Год выпуска</translation>
    </message>
    <message>
        <source>Genre</source>
        <translation>Жанры</translation>
    </message>
    <message>
        <source>Actors</source>
        <translation>Актёры</translation>
    </message>
    <message>
        <source>Description</source>
        <translation>Описание</translation>
    </message>
    <message>
        <source>More info</source>
        <translation>Дополнительная информация</translation>
    </message>
    <message>
        <source>Screen list</source>
        <translation>Скринлист</translation>
    </message>
    <message>
        <source>Online cinema</source>
        <translation>Онлайн кинотеатры</translation>
    </message>
    <message>
        <source>Click to open screenshot</source>
        <translation>Щёлкните мышкой по области чтобы открыть изображение</translation>
    </message>
    <message>
        <source>About</source>
        <translation>О программе</translation>
    </message>
    <message>
        <source>Samples</source>
        <translation>Примеры</translation>
    </message>
    <message>
        <source>File</source>
        <translation>Файл</translation>
    </message>
    <message>
        <source>Open</source>
        <translation>Открыть</translation>
    </message>
    <message>
        <source>Exit</source>
        <translation>Выход</translation>
    </message>
    <message>
        <source>List</source>
        <translation>Список</translation>
    </message>
    <message>
        <source>Language</source>
        <translation>Язык</translation>
    </message>
    <message>
        <source>Help</source>
        <translation>Помощь</translation>
    </message>
    <message>
        <source>Application site</source>
        <translation>Страничка программы</translation>
    </message>
    <message>
        <source>Database site</source>
        <translation>Сайт базы данных</translation>
    </message>
    <message>
        <source>Clear stat</source>
        <translation>Очистить статистику</translation>
    </message>
    <message>
        <source>Video of the program</source>
        <translation>Видео работы с программой</translation>
    </message>
    <message>
        <source>Bug report</source>
        <translation>Сообщить об ошибке в программе</translation>
    </message>
    <message>
        <source>Send feedback about the program</source>
        <translation>Оставить отзыв о программе</translation>
    </message>
    <message>
        <source>Write to the author of the program</source>
        <translation>Написать автору программы</translation>
    </message>
    <message>
        <source>Send a message through the site</source>
        <translation>Отправить сообщение через сайт</translation>
    </message>
    <message>
        <source>Order program development through the Skype</source>
        <translation>Заказать разработку ПО через Skype</translation>
    </message>
    <message>
        <source>&amp;Edit</source>
        <translation>&amp;Правка</translation>
    </message>
    <message>
        <source>&amp;Paste</source>
        <translation>&amp;Вставить</translation>
    </message>
    <message>
        <source>&amp;Capture screen region</source>
        <translation>&amp;Снимок области экрана</translation>
    </message>
    <message>
        <source>How sure the service is that this is the film</source>
        <translation>Насколько сервис уверен, что это тот фильм</translation>
    </message>
    <message>
        <source>similarity %1%</source>
        <translation>сходство %1%</translation>
    </message>
    <message>
        <source>The clipboard holds no picture.</source>
        <translation>В буфере обмена нет изображения.</translation>
    </message>
    <message>
        <source>clipboard</source>
        <translation>буфер обмена</translation>
    </message>
    <message>
        <source>screen region</source>
        <translation>область экрана</translation>
    </message>
    <message>
        <source>Downloading %1</source>
        <translation>Загрузка %1</translation>
    </message>
    <message>
        <source>dropped picture</source>
        <translation>перетащенное изображение</translation>
    </message>
    <message>
        <source>Nothing dropped was a picture.</source>
        <translation>Среди перетащенного нет изображения.</translation>
    </message>
</context>
<context>
    <name>TForm2</name>
    <message>
        <source>The screen list could not be loaded.</source>
        <translation>Не удалось загрузить скринлист.</translation>
    </message>
</context>
<context>
    <name>TForm3</name>
    <message>
        <source>Information about the program</source>
        <translation>Информация о программе</translation>
    </message>
    <message>
        <source>The &quot;Hollowmere&quot; program is designed to search for information about a movie by screenshot.</source>
        <translation>Программа &quot;Hollowmere&quot; предназначена для поиска информации офильме по скриншоту.</translation>
    </message>
    <message>
        <source>As of January 2022, the database contains information on more than 25,000 films.</source>
        <translation>На январь 2022 года база данных содержит информацию о более чем 25 000 фильмов.</translation>
    </message>
</context>
<context>
    <name>TForm5</name>
    <message>
        <source>Samples list</source>
        <translation>Список примеров</translation>
    </message>
    <message>
        <source>More samples</source>
        <translation>Больше примеров</translation>
    </message>
    <message>
        <source>Close</source>
        <translation>Закрыть</translation>
    </message>
</context>
<context>
    <name>hm::ExternalLinks</name>
    <message>
        <source>No program on this computer opens %1</source>
        <translation>На этом компьютере нет программы, которая открыла бы %1</translation>
    </message>
</context>
<context>
    <name>hm::FindCommand</name>
    <message>
        <source>error: %1</source>
        <translation>ошибка: %1</translation>
    </message>
    <message>
        <source>the picture cannot be read</source>
        <translation>изображение не удаётся прочитать</translation>
    </message>
    <message>
        <source>not found</source>
        <translation>не найден</translation>
    </message>
    <message>
        <source>hollowmere-find: %1</source>
        <translation>hollowmere-find: %1</translation>
    </message>
    <message>
        <source>A service with a certificate authority of its own needs that authority&apos;s PEM file, given with --ca-file.</source>
        <translation>Для службы с собственным удостоверяющим центром укажите PEM-файл этого центра в параметре --ca-file.</translation>
    </message>
    <message>
        <source>the service answered %1</source>
        <translation>служба ответила кодом %1</translation>
    </message>
    <message>
        <source>hollowmere-find: the service has no upload API (it answered 404), so --top cannot list several films; each picture gets the single answer of a find.</source>
        <translation>hollowmere-find: у службы нет API загрузки (она ответила 404), поэтому --top не может перечислить несколько фильмов; для каждой картинки выводится единственный ответ обычного поиска.</translation>
    </message>
</context>
<context>
    <name>hm::HttpClient</name>
    <message>
        <source>Invalid address: %1</source>
        <translation>Неверный адрес: %1</translation>
    </message>
    <message>
        <source>The certificate file %1 cannot be read.</source>
        <translation>Не удаётся прочитать файл сертификатов %1.</translation>
    </message>
    <message>
        <source>No certificate could be read from %1</source>
        <translation>Не удалось прочитать ни одного сертификата из %1</translation>
    </message>
    <message>
        <source>No answer from %1 within %2 seconds.</source>
        <translation>%1 не ответил за %2 с.</translation>
    </message>
    <message>
        <source>%1 refused the connection: the search service is not running there.</source>
        <translation>%1 отклонил соединение: поисковая служба там не запущена.</translation>
    </message>
    <message>
        <source>The host name %1 was not found.</source>
        <translation>Имя узла %1 не найдено.</translation>
    </message>
    <message>
        <source>The certificate of %1 is not trusted (%2).</source>
        <translation>Сертификату %1 нет доверия (%2).</translation>
    </message>
    <message>
        <source>Network error</source>
        <translation>Ошибка сети</translation>
    </message>
    <message>
        <source>The answer is larger than %1 MB.</source>
        <translation>Ответ больше %1 МБ.</translation>
    </message>
    <message>
        <source>The address redirects too many times.</source>
        <translation>Адрес перенаправляет слишком много раз.</translation>
    </message>
    <message>
        <source>A service with a certificate authority of its own needs that authority&apos;s PEM file as CA_FILE in the [SERVICE] section of the settings file.</source>
        <translation>Для службы с собственным удостоверяющим центром укажите PEM-файл этого центра в ключе CA_FILE раздела [SERVICE] файла настроек.</translation>
    </message>
</context>
<context>
    <name>hm::IncomingPicture</name>
    <message>
        <source>The file %1 does not exist.</source>
        <translation>Файл %1 не существует.</translation>
    </message>
    <message>
        <source>%1 is a folder. Drop or paste a picture file.</source>
        <translation>%1 — это папка. Перетащите или вставьте файл изображения.</translation>
    </message>
    <message>
        <source>The file %1 is too large for a screenshot (%2 MB; files up to %3 MB are opened).</source>
        <translation>Файл %1 слишком велик для скриншота (%2 МБ; открываются файлы до %3 МБ).</translation>
    </message>
    <message>
        <source>Pictures are taken from files and from http or https addresses, not from %1.</source>
        <translation>Изображения берутся из файлов и по адресам http или https, но не из %1.</translation>
    </message>
    <message>
        <source>The picture is %1 x %2 pixels; pictures up to %3 x %3 pixels can be opened.</source>
        <translation>Изображение размером %1 x %2 пикселей; открываются изображения до %3 x %3 пикселей.</translation>
    </message>
    <message>
        <source>The picture data could not be decoded.</source>
        <translation>Данные изображения не удалось декодировать.</translation>
    </message>
</context>
<context>
    <name>hm::Picture</name>
    <message>
        <source>The picture is %1 x %2 pixels; pictures up to %3 x %3 pixels can be opened.</source>
        <translation>Изображение размером %1 x %2 пикселей; открываются изображения до %3 x %3 пикселей.</translation>
    </message>
    <message>
        <source>The picture&apos;s file is damaged: a part of it is longer than the file.</source>
        <translation>Файл изображения повреждён: его часть длиннее самого файла.</translation>
    </message>
    <message>
        <source>The file cannot be opened: %1</source>
        <translation>Не удаётся открыть файл: %1</translation>
    </message>
</context>
<context>
    <name>hm::RegionSelector</name>
    <message>
        <source>Drag over the part of the screen to search for. Esc cancels.</source>
        <translation>Выделите мышью часть экрана для поиска. Esc — отмена.</translation>
    </message>
</context>
<context>
    <name>hm::RemotePicture</name>
    <message>
        <source>The address redirects to %1, which is not an http or https address.</source>
        <translation>Адрес перенаправляет на %1, а это не адрес http или https.</translation>
    </message>
    <message>
        <source>Pictures are downloaded only from http and https addresses.</source>
        <translation>Изображения загружаются только по адресам http и https.</translation>
    </message>
    <message>
        <source>The server answered with HTTP status %1 instead of a picture.</source>
        <translation>Сервер ответил кодом HTTP %1 вместо изображения.</translation>
    </message>
    <message>
        <source>The downloaded file is not a picture that can be opened: %1</source>
        <translation>Загруженный файл — не изображение, которое можно открыть: %1</translation>
    </message>
</context>
<context>
    <name>hm::ScreenGrab</name>
    <message>
        <source>There is no D-Bus session bus to reach the desktop portal.</source>
        <translation>Нет сеансовой шины D-Bus, чтобы обратиться к порталу рабочего стола.</translation>
    </message>
    <message>
        <source>The desktop portal&apos;s screenshot service is not available: %1</source>
        <translation>Служба снимков экрана портала рабочего стола недоступна: %1</translation>
    </message>
    <message>
        <source>The desktop portal did not answer the screenshot request.</source>
        <translation>Портал рабочего стола не ответил на запрос снимка экрана.</translation>
    </message>
    <message>
        <source>The desktop did not allow the screenshot.</source>
        <translation>Рабочий стол не разрешил снимок экрана.</translation>
    </message>
    <message>
        <source>The desktop portal&apos;s screenshot could not be read.</source>
        <translation>Снимок экрана от портала рабочего стола не удалось прочитать.</translation>
    </message>
    <message>
        <source>The screen cannot be captured here: neither the X11 screen grab nor the desktop portal&apos;s Screenshot interface is available (%1)</source>
        <translation>Снимок экрана здесь невозможен: нет ни захвата экрана X11, ни интерфейса Screenshot портала рабочего стола (%1)</translation>
    </message>
</context>
<context>
    <name>hm::SearchController</name>
    <message>
        <source>The answer has no &quot;%1&quot;.</source>
        <translation>В ответе нет «%1».</translation>
    </message>
    <message>
        <source>The answer is not a JSON object.</source>
        <translation>Ответ — не объект JSON.</translation>
    </message>
    <message>
        <source>The reply is not a picture.</source>
        <translation>Ответ — не изображение.</translation>
    </message>
</context>
<context>
    <name>hm::SessionSettings</name>
    <message>
        <source>Cannot use the certificate authorities in &quot;%1&quot;.</source>
        <translation>Не удаётся использовать удостоверяющие центры из «%1».</translation>
    </message>
    <message>
        <source>FRAMES_PAGE in the [SERVICE] section is not an http or https address: %1</source>
        <translation>FRAMES_PAGE в разделе [SERVICE] — не адрес http или https: %1</translation>
    </message>
</context>
</TS>
