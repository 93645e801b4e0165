// The find protocol without a server: reading the posted form and the query, and the
// answers byte for byte as the client reads them.
#include "Pages.h"
#include "ServiceFixtures.h"
#include "Wire.h"

#include <QJsonDocument>
#include <QJsonObject>
#include <QTemporaryDir>
#include <QTest>

using namespace hm::service;

// Calls the protocol functions directly with strings, following a request from the posted form to
// the answer. FormField picks out and decodes one field, ReadFindQuery turns the query into a
// descriptor or throws MalformedQuery, and the answer functions write the JSON. AnswerFind joins
// these steps over a small library, which its test builds in a folder of its own. The class has no
// members, so the tests share no state and do not depend on their order.
class WireTest : public QObject
{
    Q_OBJECT

private slots:
    void formFields_data()
    {
        QTest::addColumn<QString>("form");
        QTest::addColumn<QString>("name");
        QTest::addColumn<bool>("present");
        QTest::addColumn<QString>("value");
        QTest::newRow("commas escaped") << "query=1%2C2%2C&application=x"
                                        << "query" << true << "1,2,";
        QTest::newRow("second field") << "query=1&application=Hollowmere+for+Windows%2C+1.0"
                                      << "application" << true << "Hollowmere for Windows, 1.0";
        QTest::newRow("first of two wins") << "query=first&query=second"
                                           << "query" << true << "first";
        // %65 is the letter e: names are decoded before they are compared.
        QTest::newRow("escaped name") << "qu%65ry=5"
                                      << "query" << true << "5";
        // A name without an equals sign counts as present with an empty value, the same as
        // "query=" and unlike an absent field, which gives an empty optional.
        QTest::newRow("no value") << "query&x=1"
                                  << "query" << true << "";
        QTest::newRow("empty value") << "query="
                                     << "query" << true << "";
        // None of the three percent signs is followed by two hex digits, so each is kept as plain
        // text and the field is still read.
        QTest::newRow("broken escapes stay") << "query=%2%zz%"
                                             << "query" << true << "%2%zz%";
        QTest::newRow("lower-case hex") << "query=%2c"
                                        << "query" << true << ",";
        QTest::newRow("absent") << "application=x"
                                << "query" << false << "";
        QTest::newRow("prefix is not the name") << "queryx=1"
                                                << "query" << false << "";
        QTest::newRow("empty form") << ""
                                    << "query" << false << "";
        QTest::newRow("only separators") << "&&&"
                                         << "query" << false << "";
    }
    void formFields()
    {
        QFETCH(QString, form);
        QFETCH(QString, name);
        QFETCH(bool, present);
        QFETCH(QString, value);
        const auto field = FormField(form.toStdString(), name.toStdString());
        QCOMPARE(field.has_value(), present);
        if (present)
            QCOMPARE(QString::fromStdString(*field), value);
    }

    void queryReading_data()
    {
        QTest::addColumn<QByteArray>("body");
        QTest::addColumn<QString>("error"); // empty: read
        std::string values;
        // Writes 0 to 88, each with an encoded comma after it. With the width class in front that
        // makes the 90 values needed, and the value at each index equals the index.
        for (int index = 0; index < 89; ++index)
            values += std::to_string(index) + "%2C";
        QTest::newRow("a descriptor")
            << QByteArray::fromStdString("query=2%2C" + values + "&application=x") << "";
        QTest::newRow("no field") << QByteArray("application=x") << "The request has no \"query\" field.";
        // The last entry, "88%2C", is five characters long. Cutting it leaves 88 values, 89 with
        // the width class.
        QTest::newRow("one value short")
            << QByteArray::fromStdString("query=2%2C" + values.substr(0, values.size() - 5))
            << "The query holds 89 values; 90 are needed.";
        // The count is right here, so only the width class can be the reason for refusal.
        QTest::newRow("width class 4") << QByteArray::fromStdString("query=4%2C" + values)
                                       << "The width class (the first value) must be 1, 2 or 3.";
    }
    void queryReading()
    {
        QFETCH(QByteArray, body);
        QFETCH(QString, error);
        try {
            const QueryDescriptor query = ReadFindQuery(body.toStdString());
            QVERIFY2(error.isEmpty(), "a malformed body was read");
            QCOMPARE(query.widthClass, 2);
            QCOMPARE(int(query.values[88]), 88);
        } catch (const MalformedQuery& refused) {
            // This also catches a good body being refused: its row expects an empty error, which
            // the message would not equal.
            QCOMPARE(QString::fromStdString(refused.what()), error);
        }
    }

    // The client compares answers' keys and the literal true; these are the exact bytes.
    void errorAnswersAreExact()
    {
        QCOMPARE(NotFoundAnswer(Language::English),
                 std::string(R"({"result":false,"error_code":1,"error_message":"Film not found"})"));
        QCOMPARE(NotFoundAnswer(Language::Russian),
                 std::string(R"({"result":false,"error_code":1,"error_message":"Фильм не найден"})"));
        QCOMPARE(
            MalformedQueryAnswer("Value 3 of the query is out of range.", Language::English),
            std::string(R"({"result":false,"error_code":2,"error_message":"Malformed query: Value 3 of the )"
                        R"(query is out of range."})"));
        for (const std::string& answer :
             {ServiceFailedAnswer(Language::Russian), TooManyRequestsAnswer(3, Language::English)}) {
            const QJsonObject object = QJsonDocument::fromJson(QByteArray::fromStdString(answer)).object();
            QCOMPARE(object.value("result"), QJsonValue(false));
            // Codes 1 and 2 belong to the answers above. A missing key reads as 0 and fails as
            // well.
            QVERIFY(object.value("error_code").toInt() >= 3);
            QVERIFY(!object.value("error_message").toString().isEmpty());
        }
    }

    void foundAnswerKeepsEveryTextIntact()
    {
        Film film;
        film.id = 42;
        film.year = "1999";
        // 5400 seconds, which the answer shows as 1:30:00. The position of 61,500 ms below becomes
        // 0:01:01, as the half second is dropped and not rounded up.
        film.durationMs = 5400'000;
        film.imdbId = "tt0000042";
        film.kinopoiskId = "77";
        film.english = {"Quote \" back\\slash", "Dir", "UK", "Noir", "A\nB", "tab\there \x01 bell"};
        film.russian.title = std::string("Битый \xFF байт");
        const std::string english = FoundAnswer(film, 61'500, Language::English);
        QCOMPARE(
            english,
            std::string("{\"result\":true,\"title\":\"Quote \\\" back\\\\slash\",\"duration\":\"1:30:00\","
                        "\"position\":\"0:01:01\",\"producer\":\"Dir\",\"country\":\"UK\",\"creation_year\":"
                        "\"1999\",\"genre\":\"Noir\",\"actors\":\"A\\nB\",\"description\":\"tab\\there "
                        "\\u0001 bell\",\"imdb\":\"https://www.imdb.com/title/tt0000042/\",\"kinopoisk\":"
                        "\"https://www.kinopoisk.ru/film/77/\",\"video_id\":42}"));
        // A byte that is not UTF-8 in a film's text must not make the answer unreadable.
        const std::string russian = FoundAnswer(film, 0, Language::Russian);
        QJsonParseError error;
        const QJsonObject object =
            QJsonDocument::fromJson(QByteArray::fromStdString(russian), &error).object();
        QCOMPARE(error.error, QJsonParseError::NoError);
        QCOMPARE(object.value("title").toString(), QString::fromUtf8("Битый \xEF\xBF\xBD байт"));
        QCOMPARE(object.value("producer").toString(), QString("Dir")); // English where Russian is empty
    }

    void answerFindOverALibrary()
    {
        QTemporaryDir folder;
        const FilmContent content = fixtures::syntheticFilm("/v/a.mkv", 10, 5);
        const std::string path = folder.filePath("library.db").toStdString();
        Store(path, Store::Mode::ReadWrite).saveFilm(content);
        const Store store(path, Store::Mode::ReadOnly);
        const Library library(store);

        // Sends back the values of a stored frame, so the answer must name its film and that
        // frame's position, 0:00:02.
        std::string hit = "query=3%2C";
        for (auto value : content.frames[4].values)
            hit += std::to_string(value) + "%2C";
        const std::string found = AnswerFind(library, hit, Language::English);
        QVERIFY(found.starts_with(R"({"result":true,"title":"Film 5",)"));
        QVERIFY(found.find(R"("position":"0:00:02")") != std::string::npos);

        std::string stranger = "query=3%2C";
        // 151 is odd, so the remainders do not repeat within 256 steps: 0, 151, 46, 197 and so on.
        // The query is well formed, but is expected to match no stored frame.
        for (int index = 0; index < 89; ++index)
            stranger += std::to_string(index * 151 % 256) + "%2C";
        QCOMPARE(AnswerFind(library, stranger, Language::Russian), NotFoundAnswer(Language::Russian));

        // Two values instead of 90: AnswerFind lets the exception through, so its caller has to
        // turn it into an answer.
        QVERIFY_THROWS_EXCEPTION(MalformedQuery, AnswerFind(library, "query=3%2C1%2C", Language::English));

        const std::string page = HomePage(library);
        QVERIFY(page.find("<td>Film 5</td>") != std::string::npos);
        QVERIFY(page.find("1 films, 10 described frames") != std::string::npos);
    }

    void htmlEscaping()
    {
        // Covers the five escaped characters at once. An ampersand that escaping itself adds must
        // not be escaped again, or &lt; would come out as &amp;lt;.
        QCOMPARE(HtmlEscape(R"(<a href="x">Tom & 'Jerry'</a>)"),
                 std::string("&lt;a href=&quot;x&quot;&gt;Tom &amp; &#39;Jerry&#39;&lt;/a&gt;"));
    }
};

QTEST_GUILESS_MAIN(WireTest)
#include "tst_wire.moc"
