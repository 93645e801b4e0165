// The upload API's error texts in both languages: every text it refuses with, English as it
// is and Russian in full (the requests themselves: tst_upload's refusalsInBothLanguages).
#include "UploadErrors.h"

#include <QTest>
#include <utility>

using namespace hm::service;

class UploadErrorsTest : public QObject
{
    Q_OBJECT

private slots:
    void errorTexts_data()
    {
        QTest::addColumn<QString>("english");
        QTest::addColumn<QString>("russian");
        const std::pair<const char*, const char*> texts[] = {
            {"top must be a whole number from 1 to 10.", "top — целое число от 1 до 10."},
            {"The form has no \"image\" field.", "В форме нет поля \"image\"."},
            {"Send the picture as image/jpeg, image/png, image/webp, image/bmp or image/gif, or as the "
             "\"image\" "
             "field of multipart/form-data.",
             "Пришлите картинку как image/jpeg, image/png, image/webp, image/bmp или image/gif либо полем "
             "\"image\" формы multipart/form-data."},
            {"The upload is empty.", "Загрузка пуста."},
            {"The library is loading or empty; try again later.",
             "Библиотека загружается или пуста; попробуйте позже."},
            {"This service does not fetch pictures from addresses; send the picture itself.",
             "Этот сервис не загружает картинки по адресам; пришлите саму картинку."},
            {"The picture is larger than 10485760 bytes.", "Картинка больше 10485760 байт."},
            {"The request's body is larger than 10551296 bytes.", "Тело запроса больше 10551296 байт."},
            {"The service is busy with other pictures; try again in a second.",
             "Сервис занят другими картинками; попробуйте через секунду."},
            {"The search service failed; please try again later.", "Сбой сервиса поиска; попробуйте позже."},
            {"Too many searches from your address; try again in 7 s.",
             "Слишком много поисков с вашего адреса; попробуйте через 7 с."},
            {"The upload is not a picture: JPEG, PNG, WebP, BMP and GIF are read.",
             "Загрузка — не картинка: читаются JPEG, PNG, WebP, BMP и GIF."},
            {"The picture is too small: it is 40 x 13 pixels, and its shorter side needs 14 at least.",
             "Картинка слишком мала: в ней 40 x 13 пикселей, а её меньшей стороне нужно не меньше 14."},
            {"The picture is too small: its shorter side is 3 pixels, and at least 4 are needed.",
             "Картинка слишком мала: её меньшая сторона — 3 пикселей, а нужно не меньше 4."},
            {"The picture is too large: it is 20000 x 20 pixels; pictures up to 16384 pixels a side are "
             "read.",
             "Картинка слишком велика: в ней 20000 x 20 пикселей; читаются картинки до 16384 пикселей по "
             "стороне."},
            {"The picture is refused: its header says 16000 x 16000 pixels, more than a file of 5000 bytes "
             "is read as.",
             "Картинка отклонена: её заголовок говорит о 16000 x 16000 пикселях, больше, чем читается из "
             "файла в "
             "5000 байт."},
            {"The picture has no pixels.", "В картинке нет пикселей."},
            {"The picture is damaged: it ends before its end marker.",
             "Картинка повреждена: она кончается раньше маркера конца."},
            {"The picture is damaged: a chunk is longer than the file.",
             "Картинка повреждена: блок длиннее файла."},
            {"The picture cannot be decoded: its data is damaged.",
             "Картинку не удаётся декодировать: её данные повреждены."},
            {"The picture cannot be fetched: its host 10.0.0.1 is on this machine or a private network.",
             "Картинку не удаётся получить по адресу: его хост 10.0.0.1 — на этой машине или в частной "
             "сети."},
            {"The picture cannot be fetched: the address answered 404.",
             "Картинку не удаётся получить по адресу: адрес ответил 404."},
            {"The picture at the address is larger than 100 bytes.", "Картинка по адресу больше 100 байт."},
            {"The form cannot be read: a part does not end with the boundary.",
             "Форму не удаётся прочитать: часть не кончается границей."},
            // A reason the table does not know stays in English inside the Russian sentence.
            {"The picture cannot be fetched: Connection refused.",
             "Картинку не удаётся получить по адресу: Connection refused."},
        };
        for (const auto& [english, russian] : texts)
            QTest::newRow(english) << QString::fromUtf8(english) << QString::fromUtf8(russian);
    }
    void errorTexts()
    {
        QFETCH(QString, english);
        QFETCH(QString, russian);
        QCOMPARE(QString::fromStdString(UploadErrorText(english.toStdString(), Language::English)), english);
        QCOMPARE(QString::fromStdString(UploadErrorText(english.toStdString(), Language::Russian)), russian);
    }
};

QTEST_MAIN(UploadErrorsTest)
#include "tst_upload_errors.moc"
