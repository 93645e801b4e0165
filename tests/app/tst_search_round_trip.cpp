// The search from the main window to the scripted service and back: the request on the
// wire, the answer in the window, the counters and every way the exchange can fail.
#include "ClientSession.h"
#include "ImageControl.h"
#include "QtPicture.h"
#include "TestHttpsPeer.h"
#include "Unit1.h"
#include "Unit2.h"

#include <QBuffer>
#include <QCursor>
#include <QGroupBox>
#include <QGuiApplication>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTcpServer>
#include <QTimer>
#include <QtTest>
#include <limits>
#include <memory>

using hm::test::ScriptedResponse;
using hm::test::TestHttpsPeer;

namespace {

const QByteArray kHit = R"({"result":true,"title":"Alien","duration":"1:57:00","position":"0:42:10",
"producer":"Ridley Scott","country":"UK, USA","creation_year":1979,"genre":"Horror",
"actors":"Sigourney Weaver\nTom Skerritt","description":"Line one\nLine two",
"imdb":"https://www.imdb.com/title/tt0078748/","kinopoisk":"https://www.kinopoisk.ru/film/386/","video_id":"42"})";

const QString kConnectionError = QStringLiteral("Connection error!");

QImage testPicture()
{
    QImage picture(320, 200, QImage::Format_RGB32);
    for (int y = 0; y < picture.height(); ++y)
        for (int x = 0; x < picture.width(); ++x)
            picture.setPixel(x, y, qRgb(x * 255 / 319, y * 255 / 199, (x * y) % 256));
    return picture;
}

QByteArray pngBytes(const QImage& picture)
{
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    picture.save(&buffer, "PNG");
    return bytes;
}

// A hit with one key replaced (value is raw JSON) or, with an empty value, removed.
QByteArray hitWith(const char* key, const QByteArray& value)
{
    QByteArray body = kHit;
    const QByteArray quoted = '"' + QByteArray(key) + "\":";
    const qsizetype start = body.indexOf(quoted);
    Q_ASSERT(start >= 0);
    qsizetype end = start + quoted.size();
    if (body[end] == '"')
        end = body.indexOf('"', end + 1) + 1;
    else
        while (body[end] != ',' && body[end] != '}')
            ++end;
    if (value.isEmpty()) {
        if (body[end] == ',')
            ++end;
        else if (body[start - 1] == ',')
            return body.left(start - 1) + body.mid(end);
        return body.left(start) + body.mid(end);
    }
    return body.left(start + quoted.size()) + value + body.mid(end);
}

} // namespace

class TestSearchRoundTrip : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void cleanup();

    void addressByLanguage_data();
    void addressByLanguage();
    void requestOnTheWire();
    void hit_data();
    void hit();
    void miss_data();
    void miss();
    void missAfterHitKeepsTheFilmsValues();
    void missWithAnErrorStatusShowsTheServicesMessage_data();
    void missWithAnErrorStatusShowsTheServicesMessage();
    void statusBarShowsNewCountersOnlyAfterTheMessage();
    void missingKeyStopsTheHandlingThere_data();
    void missingKeyStopsTheHandlingThere();
    void duplicateKeysFirstCounts();
    void serviceTextsStayPlainText();
    void failedExchange_data();
    void failedExchange();
    void screenListReloadsOnlyWhenOpen_data();
    void screenListReloadsOnlyWhenOpen();
    void countersWrapInsteadOfOverflowing();
    void descriptorFailureSendsNothing();
    void waitShowsBusyCursorAndWindowsRepaint();

private:
    TForm1& form() const { return m_session.form(); }
    TForm2& screenList() const { return m_session.screenList(); }
    TForm3& about() const { return m_session.about(); }
    TForm5& samples() const { return m_session.samples(); }
    hm::Session& session() const { return m_session.state(); }
    // Puts the window in a known found state, as after a hit on "Alien".
    void reachFoundState();
    QByteArray expectedBody() const;

    TestHttpsPeer m_peer;
    hm::test::ClientSession m_session;
    QStringList& m_messages = m_session.messages();
};

void TestSearchRoundTrip::initTestCase()
{
    QVERIFY2(m_peer.start(), qPrintable(m_peer.errorString()));
    QVERIFY(m_session.useService(m_peer.hostAndPort(), m_peer.authorityFile()));
}

void TestSearchRoundTrip::init()
{
    QVERIFY(m_session.open());
    form().ShowStatusBarExecute();
    form().ImageControl1->setBitmap(testPicture());
    m_peer.reset();
}

void TestSearchRoundTrip::cleanup()
{
    m_session.close();
}

QByteArray TestSearchRoundTrip::expectedBody() const
{
    const hm::ColorDescriptorResult descriptor = hm::ComputeColorDescriptor(testPicture(), 11, 7);
    Q_ASSERT(descriptor.ok());
    return "query=" + QByteArray::fromStdString(descriptor.text()).replace(",", "%2C") +
           "&application=Hollowmere+for+Windows%2C+Version+1.0";
}

void TestSearchRoundTrip::reachFoundState()
{
    m_peer.enqueue(ScriptedResponse::json(kHit));
    form().SendQueryExecute();
    QCOMPARE(form().Edit1->text(), QStringLiteral("Alien"));
    m_peer.clearRequests();
    m_messages.clear();
}

void TestSearchRoundTrip::addressByLanguage_data()
{
    QTest::addColumn<QString>("language");
    QTest::addColumn<QByteArray>("path");
    QTest::newRow("ru") << "ru" << QByteArray("/v4/ru/find.php");
    QTest::newRow("en") << "en" << QByteArray("/v4/en/find.php");
    QTest::newRow("empty") << "" << QByteArray("/v4/en/find.php");
    QTest::newRow("RU") << "RU" << QByteArray("/v4/en/find.php");
    QTest::newRow("ru with a blank") << "ru " << QByteArray("/v4/en/find.php");
    QTest::newRow("de") << "de" << QByteArray("/v4/en/find.php");
}

void TestSearchRoundTrip::addressByLanguage()
{
    QFETCH(QString, language);
    QFETCH(QByteArray, path);
    session().LanguageCode = language;
    m_peer.enqueue(ScriptedResponse::json(kHit));
    form().SendQueryExecute();
    const auto requests = m_peer.requests();
    QCOMPARE(requests.size(), 1);
    QCOMPARE(requests[0].target, path);
    QCOMPARE(m_messages, QStringList());
}

void TestSearchRoundTrip::requestOnTheWire()
{
    m_peer.enqueue(ScriptedResponse::json(kHit));
    form().SendQueryExecute();
    const auto requests = m_peer.requests();
    QCOMPARE(requests.size(), 1);
    const hm::test::RecordedRequest& request = requests[0];
    QCOMPARE(request.method, QByteArray("POST"));
    QCOMPARE(request.body, expectedBody());
    // 90 values, each followed by a comma: the 11 x 7 grid.
    QCOMPARE(request.body.count("%2C"), 90 + 1);
    QCOMPARE(request.headerCount("Content-Type"), 1);
    QCOMPARE(request.header("Content-Type"), QByteArray("application/x-www-form-urlencoded; charset=utf-8"));
    for (const char* absent : {"Cookie", "Authorization", "Referer"})
        QCOMPARE(request.headerCount(absent), 0);
}

void TestSearchRoundTrip::hit_data()
{
    QTest::addColumn<QByteArray>("body");
    QTest::addColumn<int>("status");
    QTest::addColumn<bool>("imdbShown");
    QTest::addColumn<bool>("kinopoiskShown");
    QTest::addColumn<QString>("year");
    QTest::addColumn<int>("videoId");
    QTest::newRow("whole answer") << kHit << 200 << true << true << "1979" << 42;
    QTest::newRow("no IMDb link") << hitWith("imdb", R"("")") << 200 << false << true << "1979" << 42;
    QTest::newRow("no Kinopoisk link")
        << hitWith("kinopoisk", R"("")") << 200 << true << false << "1979" << 42;
    QTest::newRow("year as a string")
        << hitWith("creation_year", R"("1979-1980")") << 200 << true << true << "1979-1980" << 42;
    QTest::newRow("video id as a number") << hitWith("video_id", "7") << 200 << true << true << "1979" << 7;
    QTest::newRow("video id of letters")
        << hitWith("video_id", R"("abc")") << 200 << true << true << "1979" << 0;
    QTest::newRow("video id out of range")
        << hitWith("video_id", "4294967296") << 200 << true << true << "1979" << 0;
    QTest::newRow("status 500 with a hit") << kHit << 500 << true << true << "1979" << 42;
}

void TestSearchRoundTrip::hit()
{
    QFETCH(QByteArray, body);
    QFETCH(int, status);
    QFETCH(bool, imdbShown);
    QFETCH(bool, kinopoiskShown);
    QFETCH(QString, year);
    QFETCH(int, videoId);
    // From the not-found state, so every group has to be shown again.
    form().GroupBox11->setVisible(false);
    form().GroupBox12->setVisible(false);
    session().QueryCount = 5;
    session().FoundCount = 3;
    session().NotFoundCount = 2;

    m_peer.enqueue(ScriptedResponse::json(body, status));
    form().SendQueryExecute();

    QCOMPARE(m_messages, QStringList());
    QVERIFY(session().FilmFound);
    QCOMPARE(session().QueryCount, 6);
    QCOMPARE(session().FoundCount, 4);
    QCOMPARE(session().NotFoundCount, 2);
    QCOMPARE(form().Edit1->text(), QStringLiteral("Alien"));
    QCOMPARE(session().FilmTitle, QStringLiteral("Alien"));
    QCOMPARE(form().Edit2->text(), QStringLiteral("1:57:00"));
    QCOMPARE(form().Edit3->text(), QStringLiteral("0:42:10"));
    QCOMPARE(form().Edit4->text(), QStringLiteral("Ridley Scott"));
    QCOMPARE(form().Edit5->text(), QStringLiteral("UK, USA"));
    QCOMPARE(form().Edit6->text(), year);
    QCOMPARE(form().Edit7->text(), QStringLiteral("Horror"));
    QCOMPARE(form().Memo1->toPlainText(), QStringLiteral("Sigourney Weaver\nTom Skerritt"));
    QCOMPARE(form().Memo2->toPlainText(), QStringLiteral("Line one\nLine two"));
    QCOMPARE(session().ImdbLink.isEmpty(), !imdbShown);
    QCOMPARE(session().KinopoiskLink.isEmpty(), !kinopoiskShown);
    if (imdbShown)
        QCOMPARE(session().ImdbLink, QStringLiteral("https://www.imdb.com/title/tt0078748/"));
    QCOMPARE(!form().Button1->isHidden(), imdbShown);
    QCOMPARE(!form().Button2->isHidden(), kinopoiskShown);
    QVERIFY(!form().GroupBox11->isHidden());
    QVERIFY(!form().GroupBox12->isHidden());
    QCOMPARE(session().VideoId, videoId);
    QCOMPARE(form().Label1->text(), QStringLiteral("All queries: 6"));
    QCOMPARE(form().Label2->text(), QStringLiteral("Found: 4"));
    QCOMPARE(form().Label3->text(), QStringLiteral("Not found: 2"));
}

void TestSearchRoundTrip::miss_data()
{
    QTest::addColumn<QByteArray>("body");
    QTest::addColumn<bool>("counted");
    QTest::addColumn<QString>("message");
    QTest::newRow("code 1") << QByteArray(
                                   R"({"result":false,"error_code":1,"error_message":"Film not found"})")
                            << true << "Film not found";
    QTest::newRow("code \"1\"") << QByteArray(
                                       R"({"result":false,"error_code":"1","error_message":"Not found"})")
                                << true << "Not found";
    QTest::newRow("code 2") << QByteArray(R"({"error_code":2,"error_message":"Bad query","result":false})")
                            << false << "Bad query";
    QTest::newRow("code 1.0") << QByteArray(R"({"result":false,"error_code":1.0,"error_message":"m"})")
                              << false << "m";
    QTest::newRow("result \"true\"") << QByteArray(R"({"result":"true","error_code":1,"error_message":"No"})")
                                     << true << "No";
    QTest::newRow("result 1") << QByteArray(R"({"result":1,"error_code":1,"error_message":"No"})") << true
                              << "No";
    QTest::newRow("result null, film keys too")
        << QByteArray(R"({"result":null,"title":"Alien","error_code":3,"error_message":"Busy"})") << false
        << "Busy";
    QTest::newRow("empty message") << QByteArray(R"({"result":false,"error_code":1,"error_message":""})")
                                   << true << "";
    QTest::newRow("message as a number")
        << QByteArray(R"({"result":false,"error_code":2,"error_message":404})") << false << "404";
}

void TestSearchRoundTrip::miss()
{
    QFETCH(QByteArray, body);
    QFETCH(bool, counted);
    QFETCH(QString, message);
    reachFoundState();
    session().QueryCount = 10;
    session().FoundCount = 6;
    session().NotFoundCount = 4;

    m_peer.enqueue(ScriptedResponse::json(body));
    form().SendQueryExecute();

    QCOMPARE(m_messages, QStringList{message});
    QVERIFY(!session().FilmFound);
    for (QLineEdit* edit :
         {form().Edit1, form().Edit2, form().Edit3, form().Edit4, form().Edit5, form().Edit6, form().Edit7})
        QCOMPARE(edit->text(), QString());
    QCOMPARE(form().Memo1->toPlainText(), QString());
    QCOMPARE(form().Memo2->toPlainText(), QString());
    QVERIFY(form().GroupBox11->isHidden());
    QVERIFY(form().GroupBox12->isHidden());
    QCOMPARE(session().QueryCount, counted ? 11 : 10);
    QCOMPARE(session().FoundCount, 6);
    QCOMPARE(session().NotFoundCount, counted ? 5 : 4);
    QCOMPARE(form().Label1->text(), QStringLiteral("All queries: %1").arg(session().QueryCount));
    QCOMPARE(form().Label3->text(), QStringLiteral("Not found: %1").arg(session().NotFoundCount));
}

void TestSearchRoundTrip::missAfterHitKeepsTheFilmsValues()
{
    reachFoundState();
    m_peer.enqueue(ScriptedResponse::json(R"({"result":false,"error_code":1,"error_message":"No"})"));
    form().SendQueryExecute();
    QVERIFY(!session().FilmFound);
    QCOMPARE(session().FilmTitle, QStringLiteral("Alien"));
    QCOMPARE(session().ImdbLink, QStringLiteral("https://www.imdb.com/title/tt0078748/"));
    QCOMPARE(session().KinopoiskLink, QStringLiteral("https://www.kinopoisk.ru/film/386/"));
    QCOMPARE(session().VideoId, 42);
    // Hidden with their groups, but not hidden themselves.
    QVERIFY(!form().Button1->isHidden());
    QVERIFY(!form().Button2->isHidden());
}

void TestSearchRoundTrip::statusBarShowsNewCountersOnlyAfterTheMessage()
{
    QString labelWhileShown;
    bool foundWhileShown = true;
    m_session.setWhileMessageShown([&] {
        labelWhileShown = form().Label1->text();
        foundWhileShown = session().FilmFound;
    });
    m_peer.enqueue(ScriptedResponse::json(R"({"result":false,"error_code":1,"error_message":"No"})"));
    form().SendQueryExecute();
    QCOMPARE(labelWhileShown, QStringLiteral("All queries: 0"));
    QVERIFY(!foundWhileShown);
    QCOMPARE(form().Label1->text(), QStringLiteral("All queries: 1"));
    QCOMPARE(form().Label3->text(), QStringLiteral("Not found: 1"));
}

void TestSearchRoundTrip::missingKeyStopsTheHandlingThere_data()
{
    QTest::addColumn<QByteArray>("body");
    QTest::addColumn<int>("queries");   // counters after the failure
    QTest::addColumn<bool>("found");    // FilmFound after it
    QTest::addColumn<QString>("title"); // Edit1 after it
    QTest::addColumn<QString>("genre"); // Edit7 after it
    QTest::addColumn<bool>("groupsShown");
    QTest::addColumn<int>("videoId");
    // The window starts from a miss: fields empty, groups hidden, VideoId 9.
    QTest::newRow("no result") << hitWith("result", {}) << 0 << false << ""
                               << "" << false << 9;
    QTest::newRow("hit without title") << QByteArray(R"({"result":true})") << 1 << true << ""
                                       << "" << false << 9;
    QTest::newRow("hit without genre") << hitWith("genre", {}) << 1 << true << "Alien"
                                       << "" << false << 9;
    QTest::newRow("hit without video id") << hitWith("video_id", {}) << 1 << true << "Alien"
                                          << "Horror" << true << 9;
    QTest::newRow("title with capital T")
        << hitWith("title", {}).replace("{", "{\"Title\":\"Alien\",") << 1 << true << ""
        << "" << false << 9;
    QTest::newRow("miss without code")
        << QByteArray(R"({"result":false,"error_message":"No"})") << 0 << false << ""
        << "" << false << 9;
    QTest::newRow("miss without message")
        << QByteArray(R"({"result":false,"error_code":1})") << 0 << false << ""
        << "" << false << 9;
}

void TestSearchRoundTrip::missingKeyStopsTheHandlingThere()
{
    QFETCH(QByteArray, body);
    QFETCH(int, queries);
    QFETCH(bool, found);
    QFETCH(QString, title);
    QFETCH(QString, genre);
    QFETCH(bool, groupsShown);
    QFETCH(int, videoId);
    m_peer.enqueue(ScriptedResponse::json(R"({"result":false,"error_code":2,"error_message":"x"})"));
    form().SendQueryExecute();
    session().VideoId = 9;
    m_messages.clear();
    const QString statusBefore = form().Label1->text();

    m_peer.enqueue(ScriptedResponse::json(body));
    form().SendQueryExecute();

    QCOMPARE(m_messages, QStringList{kConnectionError});
    QCOMPARE(session().QueryCount, queries);
    QCOMPARE(session().FoundCount + session().NotFoundCount, queries);
    QCOMPARE(session().FilmFound, found);
    QCOMPARE(form().Edit1->text(), title);
    QCOMPARE(form().Edit7->text(), genre);
    QCOMPARE(!form().GroupBox11->isHidden(), groupsShown);
    QCOMPARE(session().VideoId, videoId);
    // The failure skips the status bar refresh.
    QCOMPARE(form().Label1->text(), statusBefore);
}

void TestSearchRoundTrip::duplicateKeysFirstCounts()
{
    const QByteArray hit = kHit;
    QByteArray doubled = hit;
    doubled.replace(R"("title":"Alien")", R"("title":"Alien","title":"Aliens")");
    doubled.replace(R"({"result":true)", R"({"result":true,"result":false)");
    m_peer.enqueue(ScriptedResponse::json(doubled));
    form().SendQueryExecute();
    QVERIFY(session().FilmFound);
    QCOMPARE(form().Edit1->text(), QStringLiteral("Alien"));

    m_peer.enqueue(ScriptedResponse::json(R"({"result":false,"result":true,"error_code":1,"error_code":2,)"
                                          R"("error_message":"first","error_message":"second"})"));
    form().SendQueryExecute();
    QVERIFY(!session().FilmFound);
    QCOMPARE(m_messages, QStringList{"first"});
    QCOMPARE(session().NotFoundCount, 1);
}

void TestSearchRoundTrip::serviceTextsStayPlainText()
{
    m_peer.enqueue(ScriptedResponse::json(hitWith("title", R"("<b>Alien</b> &amp; <i>co</i>")")));
    form().SendQueryExecute();
    QCOMPARE(form().Edit1->text(), QStringLiteral("<b>Alien</b> &amp; <i>co</i>"));
    QCOMPARE(session().FilmTitle, QStringLiteral("<b>Alien</b> &amp; <i>co</i>"));

    const QString html = QStringLiteral("<h1>No film</h1><script>x()</script>&lt;");
    m_peer.enqueue(ScriptedResponse::json(R"({"result":false,"error_code":1,"error_message":")" +
                                          html.toUtf8() + R"("})"));
    form().SendQueryExecute();
    QCOMPARE(m_messages, QStringList{html});
}

void TestSearchRoundTrip::failedExchange_data()
{
    QTest::addColumn<QString>("failure");
    QTest::addColumn<QString>("language");
    for (const char* language : {"en", "ru"}) {
        for (const char* failure :
             {"HTML page", "empty body", "JSON array", "JSON string", "not found page", "nothing listens",
              "connection dropped", "no answer", "untrusted certificate"})
            QTest::addRow("%s, %s", failure, language) << QString(failure) << QString(language);
    }
}

void TestSearchRoundTrip::failedExchange()
{
    QFETCH(QString, failure);
    QFETCH(QString, language);
    reachFoundState();
    session().QueryCount = 3;
    session().FoundCount = 2;
    session().NotFoundCount = 1;
    form().ShowStatusBarExecute();
    session().LanguageCode = language;
    const QString statusBefore = form().Label1->text();

    std::unique_ptr<TestHttpsPeer> otherPeer;
    std::unique_ptr<QTcpServer> closed;
    if (failure == "HTML page") {
        ScriptedResponse page;
        page.status = 502;
        page.headers = {{"Content-Type", "text/html"}};
        page.body = "<html><body>Bad Gateway</body></html>";
        m_peer.enqueue(page);
    } else if (failure == "empty body") {
        m_peer.enqueue(ScriptedResponse::json({}));
    } else if (failure == "JSON array") {
        m_peer.enqueue(ScriptedResponse::json("[" + kHit + "]"));
    } else if (failure == "JSON string") {
        m_peer.enqueue(ScriptedResponse::json(R"("result")"));
    } else if (failure == "not found page") {
        m_peer.enqueue(ScriptedResponse::json({}, 404));
    } else if (failure == "nothing listens") {
        closed = std::make_unique<QTcpServer>();
        QVERIFY(closed->listen(QHostAddress::LocalHost, 0));
        const quint16 port = closed->serverPort();
        closed->close();
        session().applyServiceHost(QStringLiteral("127.0.0.1:%1").arg(port));
    } else if (failure == "connection dropped") {
        m_peer.setFallback(ScriptedResponse::drop());
    } else if (failure == "no answer") {
        m_peer.enqueue(ScriptedResponse::hang());
        form().search().http().setTransferTimeout(std::chrono::milliseconds(300));
    } else {
        otherPeer = std::make_unique<TestHttpsPeer>(TestHttpsPeer::Certificate::OtherAuthority);
        QVERIFY2(otherPeer->start(), qPrintable(otherPeer->errorString()));
        otherPeer->setFallback(ScriptedResponse::json(kHit));
        session().applyServiceHost(otherPeer->hostAndPort());
    }

    form().SendQueryExecute();

    QCOMPARE(m_messages, QStringList{kConnectionError});
    QCOMPARE(session().QueryCount, 3);
    QCOMPARE(session().FoundCount, 2);
    QCOMPARE(session().NotFoundCount, 1);
    QVERIFY(session().FilmFound);
    QCOMPARE(form().Edit1->text(), QStringLiteral("Alien"));
    QCOMPARE(form().Label1->text(), statusBefore);
    if (otherPeer)
        QCOMPARE(otherPeer->requests().size(), 0);
}

void TestSearchRoundTrip::screenListReloadsOnlyWhenOpen_data()
{
    QTest::addColumn<bool>("open");
    QTest::newRow("open") << true;
    QTest::newRow("closed") << false;
}

void TestSearchRoundTrip::screenListReloadsOnlyWhenOpen()
{
    QFETCH(bool, open);
    if (open)
        screenList().show();
    ScriptedResponse picture;
    picture.headers = {{"Content-Type", "image/png"}};
    picture.body = pngBytes(testPicture());
    m_peer.enqueue(ScriptedResponse::json(kHit));
    m_peer.enqueue(picture);

    form().SendQueryExecute();

    QCOMPARE(m_messages, QStringList());
    QCOMPARE(screenList().isVisible(), open);
    const auto requests = m_peer.requests();
    QCOMPARE(requests.size(), open ? 2 : 1);
    if (open) {
        QCOMPARE(requests[1].method, QByteArray("GET"));
        QCOMPARE(requests[1].target, QByteArray("/v4/en/show_picture.php?id=42"));
    }
}

void TestSearchRoundTrip::countersWrapInsteadOfOverflowing()
{
    session().QueryCount = std::numeric_limits<qint32>::max();
    session().FoundCount = std::numeric_limits<qint32>::max();
    m_peer.enqueue(ScriptedResponse::json(kHit));
    form().SendQueryExecute();
    QCOMPARE(session().QueryCount, std::numeric_limits<qint32>::min());
    QCOMPARE(session().FoundCount, std::numeric_limits<qint32>::min());
    QCOMPARE(form().Label1->text(), QStringLiteral("All queries: -2147483648"));
}

void TestSearchRoundTrip::descriptorFailureSendsNothing()
{
    for (const QImage& picture : {QImage(), QImage(200, 13, QImage::Format_RGB32)}) {
        form().ImageControl1->setBitmap(picture);
        QVERIFY_THROWS_EXCEPTION(std::exception, form().SendQueryExecute());
    }
    QCOMPARE(m_peer.requests().size(), 0);
    QCOMPARE(m_messages, QStringList());
}

namespace {

class PaintCounter : public QWidget
{
public:
    int paints = 0;

protected:
    void paintEvent(QPaintEvent*) override { ++paints; }
};

} // namespace

void TestSearchRoundTrip::waitShowsBusyCursorAndWindowsRepaint()
{
    PaintCounter window;
    window.resize(100, 100);
    window.show();
    QVERIFY(QTest::qWaitForWindowExposed(&window));
    ScriptedResponse slow = ScriptedResponse::json(kHit);
    slow.delayMs = 600;
    m_peer.enqueue(slow);
    int paintsBefore = -1;
    Qt::CursorShape shapeDuringWait = Qt::ArrowCursor;
    QTimer::singleShot(50, this, [&] {
        if (const QCursor* cursor = QGuiApplication::overrideCursor())
            shapeDuringWait = cursor->shape();
        paintsBefore = window.paints;
        window.update();
    });
    form().SendQueryExecute();
    QCOMPARE(form().Edit1->text(), QStringLiteral("Alien"));
    // Timers ran and the window repainted while the search waited.
    QVERIFY(paintsBefore >= 0);
    QVERIFY(window.paints > paintsBefore);
    QCOMPARE(shapeDuringWait, Qt::WaitCursor);
    QCOMPARE(QGuiApplication::overrideCursor(), nullptr);
}

void TestSearchRoundTrip::missWithAnErrorStatusShowsTheServicesMessage_data()
{
    QTest::addColumn<int>("status");
    for (const int status : {400, 404, 418, 500, 503})
        QTest::addRow("%d", status) << status;
}

// The service answers a malformed query with 400 and a JSON miss: its message is the answer.
void TestSearchRoundTrip::missWithAnErrorStatusShowsTheServicesMessage()
{
    QFETCH(int, status);
    m_peer.enqueue(ScriptedResponse::json(
        R"({"result":false,"error_code":2,"error_message":"The query is not a descriptor."})", status));
    form().SendQueryExecute();
    QCOMPARE(m_messages, QStringList{"The query is not a descriptor."});
}

QTEST_MAIN(TestSearchRoundTrip)
#include "tst_search_round_trip.moc"
