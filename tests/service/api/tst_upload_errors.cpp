// The upload API's error texts in both languages: every text it refuses with, English and
// Russian in full from its key and values (the requests themselves: tst_upload's
// refusalsInBothLanguages), and every key with a text in each language.
#include "UploadErrors.h"

#include <QTest>
#include <string>
#include <vector>

using namespace hm::service;

namespace {

// Counts the "{}" placeholders in a text, which everyKeyHasBothTexts compares between the two
// languages.
int holes(const std::string& text)
{
    int count = 0;
    // The search resumes two characters on, past the pair just found, so "{} x {}" gives 2 and a
    // text without placeholders gives 0. Without that step the same pair would be found forever.
    for (std::size_t at = text.find("{}"); at != std::string::npos; at = text.find("{}", at + 2))
        ++count;
    return count;
}

// One expected refusal with both of its sentences. The refusal is built from a status, a key and,
// where the sentence needs them, a second key for the reason and the values that fill the sentence
// in order: {"40", "13", "14"} becomes "it is 40 x 13 pixels, and its shorter side needs 14 at
// least".
struct Said
{
    UploadRefusal refusal;
    // String literals live as long as the program, so plain pointers to them are enough here.
    const char* english;
    const char* russian;
};

// errorTexts_data lists the row numbers of this table and errorTexts looks the rows up again, so
// the order must be the same in both calls; a const static built on the first call keeps it so.
const std::vector<Said>& said()
{
    static const std::vector<Said> texts = {
        {{400, UploadError::TopOutOfRange, {"10"}},
         "top must be a whole number from 1 to 10.",
         "top — целое число от 1 до 10."},
        {{400, UploadError::FormWithoutImage},
         "The form has no \"image\" field.",
         "В форме нет поля \"image\"."},
        {{415, UploadError::TypeNotPicture},
         "Send the picture as image/jpeg, image/png, image/webp, image/bmp or image/gif, or as the "
         "\"image\" field of multipart/form-data.",
         "Пришлите картинку как image/jpeg, image/png, image/webp, image/bmp или image/gif либо полем "
         "\"image\" формы multipart/form-data."},
        {{400, UploadError::UploadEmpty}, "The upload is empty.", "Загрузка пуста."},
        {{503, UploadError::LibraryEmpty},
         "The library is loading or empty; try again later.",
         "Библиотека загружается или пуста; попробуйте позже."},
        {{403, UploadError::FetchingOff},
         "This service does not fetch pictures from addresses; send the picture itself.",
         "Этот сервис не загружает картинки по адресам; пришлите саму картинку."},
        {{413, UploadError::PictureTooLarge, {"10485760"}},
         "The picture is larger than 10485760 bytes.",
         "Картинка больше 10485760 байт."},
        {{413, UploadError::BodyTooLarge, {"10551296"}},
         "The request's body is larger than 10551296 bytes.",
         "Тело запроса больше 10551296 байт."},
        {{503, UploadError::Busy},
         "The service is busy with other pictures; try again in a second.",
         "Сервис занят другими картинками; попробуйте через секунду."},
        {{500, UploadError::SearchFailed},
         "The search service failed; please try again later.",
         "Сбой сервиса поиска; попробуйте позже."},
        {{429, UploadError::TooManySearches, {"7"}},
         "Too many searches from your address; try again in 7 s.",
         "Слишком много поисков с вашего адреса; попробуйте через 7 с."},
        {{400, UploadError::NotAPicture},
         "The upload is not a picture: JPEG, PNG, WebP, BMP and GIF are read.",
         "Загрузка — не картинка: читаются JPEG, PNG, WebP, BMP и GIF."},
        {{400, UploadError::SidesTooSmall, {"40", "13", "14"}},
         "The picture is too small: it is 40 x 13 pixels, and its shorter side needs 14 at least.",
         "Картинка слишком мала: в ней 40 x 13 пикселей, а её меньшей стороне нужно не меньше 14."},
        {{400, UploadError::DescribedTooSmall, {"3", "4"}},
         "The picture is too small: its shorter side is 3 pixels, and at least 4 are needed.",
         "Картинка слишком мала: её меньшая сторона — 3 пикселей, а нужно не меньше 4."},
        {{400, UploadError::SidesTooLarge, {"20000", "20", "16384"}},
         "The picture is too large: it is 20000 x 20 pixels; pictures up to 16384 pixels a side are "
         "read.",
         "Картинка слишком велика: в ней 20000 x 20 пикселей; читаются картинки до 16384 пикселей по "
         "стороне."},
        {{400, UploadError::PixelsRefused, {"16000", "16000", "5000"}},
         "The picture is refused: its header says 16000 x 16000 pixels, more than a file of 5000 bytes "
         "is read as.",
         "Картинка отклонена: её заголовок говорит о 16000 x 16000 пикселях, больше, чем читается из "
         "файла в 5000 байт."},
        {{400, UploadError::NoPixels}, "The picture has no pixels.", "В картинке нет пикселей."},
        {{400, UploadError::PictureDamaged, UploadError::NoEndMarker},
         "The picture is damaged: it ends before its end marker.",
         "Картинка повреждена: она кончается раньше маркера конца."},
        {{400, UploadError::PictureDamaged, UploadError::ChunkTooLong},
         "The picture is damaged: a chunk is longer than the file.",
         "Картинка повреждена: блок длиннее файла."},
        {{400, UploadError::PictureUndecodable, UploadError::DataDamaged},
         "The picture cannot be decoded: its data is damaged.",
         "Картинку не удаётся декодировать: её данные повреждены."},
        {{400, UploadError::PictureUnfetchable, UploadError::HostPrivate, {"10.0.0.1"}},
         "The picture cannot be fetched: its host 10.0.0.1 is on this machine or a private network.",
         "Картинку не удаётся получить по адресу: его хост 10.0.0.1 — на этой машине или в частной "
         "сети."},
        {{400, UploadError::PictureUnfetchable, UploadError::AddressAnswered, {"404"}},
         "The picture cannot be fetched: the address answered 404.",
         "Картинку не удаётся получить по адресу: адрес ответил 404."},
        {{413, UploadError::FetchedTooLarge, {"100"}},
         "The picture at the address is larger than 100 bytes.",
         "Картинка по адресу больше 100 байт."},
        {{400, UploadError::FormUnreadable, UploadError::PartUnended},
         "The form cannot be read: a part does not end with the boundary.",
         "Форму не удаётся прочитать: часть не кончается границей."},
        // A library's own reason stays in English inside the Russian sentence.
        {{400, UploadError::PictureUnfetchable, UploadError::Verbatim, {"Connection refused"}},
         "The picture cannot be fetched: Connection refused.",
         "Картинку не удаётся получить по адресу: Connection refused."},
    };
    return texts;
}

} // namespace

// errorTexts pins the exact sentences of the listed refusals, while everyKeyHasBothTexts walks the
// whole enum, so a new key is checked for its pair of texts even before a row is added to the
// table.
class UploadErrorsTest : public QObject
{
    Q_OBJECT

private slots:
    void errorTexts_data()
    {
        // An index travels instead of the row, so Said needs no registration with Qt's meta-type
        // system; the English sentence serves as the row's name and tells which refusal failed.
        QTest::addColumn<int>("row");
        for (std::size_t row = 0; row < said().size(); ++row)
            QTest::newRow(said()[row].english) << static_cast<int>(row);
    }
    void errorTexts()
    {
        QFETCH(int, row);
        const Said& texts = said()[static_cast<std::size_t>(row)];
        // Compared as QString, so that a failure prints both sentences as readable text.
        const QString english = QString::fromUtf8(texts.english);
        QCOMPARE(QString::fromStdString(texts.refusal.text(Language::English)), english);
        // what() takes no language and has to give the English sentence, the same one that
        // text(Language::English) returns.
        QCOMPARE(QString::fromUtf8(texts.refusal.what()), english);
        QCOMPARE(QString::fromStdString(texts.refusal.text(Language::Russian)),
                 QString::fromUtf8(texts.russian));
    }

    // A key without one of its texts, or whose Russian has other holes than its English, would
    // answer an empty text or lose a value in one language.
    void everyKeyHasBothTexts()
    {
        // Count is the end mark and not a key, so the loop stops before it. This relies on the
        // enumerators running from 0 without gaps and on new ones being added ahead of Count.
        for (int index = 0; index < static_cast<int>(UploadError::Count); ++index) {
            const auto error = static_cast<UploadError>(index);
            // No values are passed, since the check needs the bare texts with their placeholders
            // still in them.
            const std::string english = UploadErrorText(error, {}, Language::English);
            const std::string russian = UploadErrorText(error, {}, Language::Russian);
            // Kept in a variable because constData() points into it; the number and the English
            // text name the key that failed.
            const QByteArray row = QByteArray::number(index) + ": " + QByteArray::fromStdString(english);
            // Emptiness has to be checked on its own: two missing texts would both have 0 holes
            // and pass the next check.
            QVERIFY2(!english.empty() && !russian.empty(), row.constData());
            // With 2 holes in English and 1 in Russian, the Russian answer would lose the second
            // value.
            QVERIFY2(holes(english) == holes(russian), row.constData());
            // Verbatim passes a library's reason through as it came, so its text may be the same
            // in both languages; for any other key equal texts would mean a sentence left
            // untranslated.
            if (error != UploadError::Verbatim)
                QVERIFY2(english != russian, row.constData());
        }
    }
};

// The moc include below is needed because the Q_OBJECT class is declared in a .cpp file; its
// meta-object code has to be compiled into this same file.
QTEST_MAIN(UploadErrorsTest)
#include "tst_upload_errors.moc"
