// Reading the search service's answer: keys, values as text, integers, charsets.
#include "SearchAnswer.h"

#include <QtTest>

// Checks how SearchAnswer::parse turns a body and its Content-Type into an optional answer, and
// what that answer then gives for a key. A slot with a matching _data slot runs once per row of
// that table, and QFETCH looks columns up by name and type, so both slots have to agree on them.
// Rows share no state, because each parses a body of its own. ReadInteger is tested by itself on
// plain strings, with zero expected for text that is no integer.
class TestSearchAnswer : public QObject
{
    Q_OBJECT

private slots:
    void notAnObject_data();
    void notAnObject();
    void valueAsText_data();
    void valueAsText();
    void resultJsonText_data();
    void resultJsonText();
    void firstOfDuplicateKeysCounts_data();
    void firstOfDuplicateKeysCounts();
    void keysMatchExactly();
    void integers_data();
    void integers();
    void bodyCharset_data();
    void bodyCharset();
};

void TestSearchAnswer::notAnObject_data()
{
    QTest::addColumn<QByteArray>("body");
    QTest::newRow("empty") << QByteArray();
    QTest::newRow("blank") << QByteArray(" \r\n");
    QTest::newRow("HTML page") << QByteArray("<html><body><h1>502 Bad Gateway</h1></body></html>");
    QTest::newRow("array") << QByteArray(R"([{"result":true}])");
    QTest::newRow("literal") << QByteArray("true");
    QTest::newRow("number") << QByteArray("1");
    QTest::newRow("string") << QByteArray(R"("result")");
    // The input ends inside a string value, so the complete "result" member before it must not be
    // enough for an answer.
    QTest::newRow("cut short") << QByteArray(R"({"result":true,"title":"A)");
    // A complete object followed by more than whitespace is refused too, so parsing cannot simply
    // stop at the matching brace.
    QTest::newRow("trailing garbage") << QByteArray(R"({"result":true} x)");
    QTest::newRow("two objects") << QByteArray(R"({"result":true}{"result":false})");
}

void TestSearchAnswer::notAnObject()
{
    QFETCH(QByteArray, body);
    // The content type is a proper JSON one in each row, which leaves the body as the only reason
    // for refusal.
    QVERIFY(!SearchAnswer::parse(body, "application/json").has_value());
}

void TestSearchAnswer::valueAsText_data()
{
    QTest::addColumn<QByteArray>("value");
    QTest::addColumn<QString>("text");
    QTest::newRow("string") << QByteArray(R"("Alien")") << QString("Alien");
    QTest::newRow("empty string") << QByteArray(R"("")") << QString("");
    QTest::newRow("escapes") << QByteArray(R"("a\"b\\c\/d\n\te")") << QString("a\"b\\c/d\n\te");
    QTest::newRow("unicode escape") << QByteArray(R"("\u0416\u00e9")") << QString::fromUtf8("Жé");
    QTest::newRow("raw UTF-8") << QByteArray("\"\xD0\x96\"") << QString::fromUtf8("Ж");
    QTest::newRow("HTML kept as text")
        << QByteArray(R"("<b>bold</b> &amp;")") << QString("<b>bold</b> &amp;");
    // Brackets and braces inside a string are plain text and must not be counted as structure when
    // the end of the value is sought.
    QTest::newRow("braces inside") << QByteArray(R"("},{\"x\":[")") << QString("},{\"x\":[");
    QTest::newRow("integer") << QByteArray("1979") << QString("1979");
    QTest::newRow("negative") << QByteArray("-3") << QString("-3");
    // The number's own spelling is kept. A round trip through a double would turn 1.50 into 1.5
    // and 2E3 into 2000.
    QTest::newRow("fraction as written") << QByteArray("1.50") << QString("1.50");
    QTest::newRow("exponent as written") << QByteArray("2E3") << QString("2E3");
    QTest::newRow("true") << QByteArray("true") << QString("true");
    QTest::newRow("false") << QByteArray("false") << QString("false");
    QTest::newRow("null") << QByteArray("null") << QString("null");
    // Objects and arrays have no text form, but the key is present, so the result is an empty
    // string and not nullopt.
    QTest::newRow("object") << QByteArray(R"({"title":"inner"})") << QString("");
    QTest::newRow("array") << QByteArray(R"([1, "two", {"three": 3}])") << QString("");
    QTest::newRow("empty array") << QByteArray("[]") << QString("");
}

void TestSearchAnswer::valueAsText()
{
    QFETCH(QByteArray, value);
    QFETCH(QString, text);
    // Keys before and after, with spacing around the value, must not leak into it.
    const QByteArray body =
        "{ \"before\" : [1,{\"value\":0}] ,\n \"value\" :\t" + value + " , \"after\": \"x\" }";
    const auto answer = SearchAnswer::parse(body, "application/json");
    QVERIFY(answer.has_value());
    // The nested "value":0 inside "before" comes first in the body, yet only the outer member may
    // be found. Wrapping the expected text in an optional keeps an empty string distinct from a
    // missing key.
    QCOMPARE(answer->text("value"), std::optional<QString>(text));
    QCOMPARE(answer->text("after"), std::optional<QString>("x"));
}

void TestSearchAnswer::resultJsonText_data()
{
    QTest::addColumn<QByteArray>("body");
    QTest::addColumn<QString>("json");
    QTest::newRow("literal true") << QByteArray(R"({"result":true})") << QString("true");
    // jsonText keeps the quotes, which is what tells the string "true" from the literal true; text
    // gives the bare word for the literal.
    QTest::newRow("string true") << QByteArray(R"({"result":"true"})") << QString("\"true\"");
    QTest::newRow("number 1") << QByteArray(R"({"result":1})") << QString("1");
    QTest::newRow("false") << QByteArray(R"({"result":false})") << QString("false");
    QTest::newRow("object") << QByteArray(R"({"result":{"ok":true}})") << QString(R"({"ok":true})");
}

void TestSearchAnswer::resultJsonText()
{
    QFETCH(QByteArray, body);
    QFETCH(QString, json);
    const auto answer = SearchAnswer::parse(body, {});
    QVERIFY(answer.has_value());
    QCOMPARE(answer->jsonText("result"), std::optional<QString>(json));
}

void TestSearchAnswer::firstOfDuplicateKeysCounts_data()
{
    QTest::addColumn<QByteArray>("body");
    QTest::addColumn<QString>("title");
    QTest::newRow("plain") << QByteArray(R"({"title":"First","title":"Second"})") << QString("First");
    // The first member wins whatever its type: the number 7 is returned as "7", although a string
    // follows under the same key.
    QTest::newRow("types differ") << QByteArray(R"({"title":7,"title":"Second"})") << QString("7");
    QTest::newRow("first is an object") << QByteArray(R"({"title":{"a":1},"title":"Second"})") << QString("");
    QTest::newRow("nested key is not a member")
        << QByteArray(R"({"film":{"title":"Inner"},"title":"Outer","title":"Later"})") << QString("Outer");
    QTest::newRow("escaped spelling of the same key")
        << QByteArray(R"({"ti\u0074le":"Escaped","title":"Plain"})") << QString("Escaped");
}

void TestSearchAnswer::firstOfDuplicateKeysCounts()
{
    QFETCH(QByteArray, body);
    QFETCH(QString, title);
    const auto answer = SearchAnswer::parse(body, {});
    QVERIFY(answer.has_value());
    QCOMPARE(answer->text("title"), std::optional<QString>(title));
}

void TestSearchAnswer::keysMatchExactly()
{
    // None of these keys is "title": case and a trailing blank both count. An empty key is an
    // ordinary member.
    const auto answer = SearchAnswer::parse(R"({"Title":"A","title ":"B","TITLE":"C","":"D"})", {});
    QVERIFY(answer.has_value());
    QVERIFY(!answer->contains("title"));
    QCOMPARE(answer->text("title"), std::nullopt);
    QCOMPARE(answer->jsonText("title"), std::nullopt);
    QCOMPARE(answer->text("Title"), std::optional<QString>("A"));
    QCOMPARE(answer->text(""), std::optional<QString>("D"));

    // An object without members is still a valid answer, unlike an empty body.
    const auto empty = SearchAnswer::parse("{}", {});
    QVERIFY(empty.has_value());
    QVERIFY(!empty->contains("result"));
}

void TestSearchAnswer::integers_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<int>("value");
    QTest::newRow("one") << "1" << 1;
    QTest::newRow("zero") << "0" << 0;
    QTest::newRow("leading zeros") << "007" << 7;
    QTest::newRow("plus sign") << "+12" << 12;
    QTest::newRow("negative") << "-5" << -5;
    QTest::newRow("largest") << "2147483647" << 2147483647;
    // 2147483648 does not fit a 32-bit int, so negating it would start from a wider type; the
    // subtraction stays within int throughout.
    QTest::newRow("smallest") << "-2147483648" << int(-2147483647 - 1);
    // Values out of range give 0; they are neither clamped to the limit nor wrapped.
    QTest::newRow("one above largest") << "2147483648" << 0;
    QTest::newRow("one below smallest") << "-2147483649" << 0;
    QTest::newRow("huge") << "99999999999999999999999" << 0;
    QTest::newRow("letters") << "abc" << 0;
    // The whole text has to be a number: "12abc" gives 0, not the leading 12.
    QTest::newRow("digits then letters") << "12abc" << 0;
    QTest::newRow("fraction") << "1.0" << 0;
    QTest::newRow("exponent") << "1e3" << 0;
    QTest::newRow("empty") << "" << 0;
    QTest::newRow("sign only") << "-" << 0;
    QTest::newRow("blank around") << " 1" << 0;
    QTest::newRow("literal true") << "true" << 0;
    QTest::newRow("non-ASCII digits") << QString::fromUtf8("١٢") << 0;
}

void TestSearchAnswer::integers()
{
    QFETCH(QString, text);
    QFETCH(int, value);
    // Since 0 also stands for unreadable text, the result alone cannot tell "0" from "abc".
    QCOMPARE(ReadInteger(text), value);
}

void TestSearchAnswer::bodyCharset_data()
{
    QTest::addColumn<QByteArray>("contentType");
    QTest::addColumn<QByteArray>("body");
    QTest::addColumn<QString>("title");
    const QByteArray utf8 = "{\"title\":\"Caf\xC3\xA9\"}";
    // E9 is é in Latin-1, but followed by a quote it is not valid UTF-8, so this body reads
    // correctly only if the charset is honoured.
    const QByteArray latin1 = "{\"title\":\"Caf\xE9\"}";
    QTest::newRow("no Content-Type") << QByteArray() << utf8 << QString::fromUtf8("Café");
    QTest::newRow("no charset") << QByteArray("application/json") << utf8 << QString::fromUtf8("Café");
    QTest::newRow("utf-8") << QByteArray("application/json; charset=utf-8") << utf8
                           << QString::fromUtf8("Café");
    // The parameter name and its value match in any case, the quotes are dropped, and no blank is
    // needed after the semicolon.
    QTest::newRow("quoted, upper case")
        << QByteArray("application/json;CHARSET=\"UTF-8\"") << utf8 << QString::fromUtf8("Café");
    QTest::newRow("latin-1") << QByteArray("application/json; charset=ISO-8859-1") << latin1
                             << QString::fromUtf8("Café");
    QTest::newRow("unknown charset reads as UTF-8")
        << QByteArray("text/plain; charset=x-no-such") << utf8 << QString::fromUtf8("Café");
    // The three mark bytes must be skipped before the opening brace and must not make the parse
    // fail.
    QTest::newRow("UTF-8 byte order mark")
        << QByteArray("application/json") << "\xEF\xBB\xBF" + utf8 << QString::fromUtf8("Café");
}

void TestSearchAnswer::bodyCharset()
{
    QFETCH(QByteArray, contentType);
    QFETCH(QByteArray, body);
    QFETCH(QString, title);
    const auto answer = SearchAnswer::parse(body, contentType);
    QVERIFY(answer.has_value());
    QCOMPARE(answer->text("title"), std::optional<QString>(title));
}

QTEST_GUILESS_MAIN(TestSearchAnswer)
#include "tst_search_answer.moc"
