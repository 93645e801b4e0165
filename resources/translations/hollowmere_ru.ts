<?xml version="1.0" encoding="utf-8"?>
<!DOCTYPE TS>
<TS version="2.1" language="ru_RU" sourcelanguage="en">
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
</TS>
