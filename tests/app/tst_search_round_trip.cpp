// The search as the main window shows it: the fields, groups and buttons an answer fills or
// clears, the messages, the status bar, the screen list and the wait. What the request holds and
// what each answer does to the session is the search controller's, tested in tests/core.
#include "ClientSession.h"
#include "ImageControl.h"
#include "MainWindow.h"
#include "ScreenListWindow.h"
#include "ServiceAnswers.h"
#include "TestHttpsPeer.h"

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

using hm::test::FilmAnswerWith;
using hm::test::kFilmAnswer;
using hm::test::ScriptedResponse;
using hm::test::TestHttpsPeer;
using hm::test::TestPicture;

namespace {

// The one text expected both for an exchange that fails and for an answer that lacks a key.
const QString kConnectionError = QStringLiteral("Connection error!");

} // namespace

// One local HTTPS peer and one client session serve the whole class: initTestCase() joins them
// once, and init() opens the windows anew for each test and data row. A test queues answers with
// enqueue(), calls SendQueryExecute(), which returns only when the answer has been handled, and
// can then compare widgets, messages and the peer's record of requests without waiting.
class TestSearchRoundTrip : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void cleanup();

    void hit_data();
    void hit();
    void miss_data();
    void miss();
    void missHidesTheGroupsNotTheButtons();
    void statusBarShowsNewCountersOnlyAfterTheMessage();
    void missingKeyStopsTheHandlingThere_data();
    void missingKeyStopsTheHandlingThere();
    void serviceTextsStayPlainText();
    void failedExchange_data();
    void failedExchange();
    void screenListReloadsOnlyWhenOpen_data();
    void screenListReloadsOnlyWhenOpen();
    void statusBarShowsWrappedCounters();
    void descriptorFailureSendsNothing();
    void waitShowsBusyCursorAndWindowsRepaint();

private:
    TForm1& form() const { return m_session.form(); }
    TForm2& screenList() const { return m_session.screenList(); }
    hm::Session& session() const { return m_session.state(); }
    // Puts the window in a known found state, as after a hit on "Alien".
    void reachFoundState();

    TestHttpsPeer m_peer;
    hm::test::ClientSession m_session;
    // Refers to the session's own list, so it must be declared after m_session: members are
    // initialised in order of declaration. Clearing it here clears what the session has collected.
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
    // The status bar is filled from the counters by hand, because a test may read its labels
    // before a search has refreshed them: statusBarShowsNewCountersOnlyAfterTheMessage() expects
    // "All queries: 0" while the message is still up.
    form().ShowStatusBarExecute();
    // A search needs a usable picture; with an empty one SendQueryExecute() throws and sends
    // nothing, as descriptorFailureSendsNothing() shows.
    form().ImageControl1->setBitmap(TestPicture());
    m_peer.reset();
}

void TestSearchRoundTrip::cleanup()
{
    m_session.close();
}

void TestSearchRoundTrip::reachFoundState()
{
    m_peer.enqueue(ScriptedResponse::json(kFilmAnswer));
    // A real search rather than values set by hand, so fields, groups, buttons and session state
    // agree with one another. It also counts as a query, so a test that needs given counters must
    // set them after this call.
    form().SendQueryExecute();
    QCOMPARE(form().Edit1->text(), QStringLiteral("Alien"));
    m_peer.clearRequests();
    m_messages.clear();
}

void TestSearchRoundTrip::hit_data()
{
    QTest::addColumn<QByteArray>("body");
    QTest::addColumn<bool>("imdbShown");
    QTest::addColumn<bool>("kinopoiskShown");
    QTest::newRow("whole answer") << kFilmAnswer << true << true;
    // The new value is put in as raw JSON, hence the quotes inside the raw string: the link is an
    // empty string, and the key is still there. An empty link only hides its button; a key left
    // out is another case, see missingKeyStopsTheHandlingThere().
    QTest::newRow("no IMDb link") << FilmAnswerWith("imdb", R"("")") << false << true;
    QTest::newRow("no Kinopoisk link") << FilmAnswerWith("kinopoisk", R"("")") << true << false;
}

void TestSearchRoundTrip::hit()
{
    QFETCH(QByteArray, body);
    QFETCH(bool, imdbShown);
    QFETCH(bool, kinopoiskShown);
    // From the not-found state, so every group has to be shown again.
    form().GroupBox11->setVisible(false);
    form().GroupBox12->setVisible(false);
    // Three different numbers, so a label showing the wrong counter is caught. A hit adds one to
    // the first two: 5 and 3 become 6 and 4, while 2 stays.
    session().QueryCount = 5;
    session().FoundCount = 3;
    session().NotFoundCount = 2;

    m_peer.enqueue(ScriptedResponse::json(body));
    form().SendQueryExecute();

    QCOMPARE(m_messages, QStringList());
    QCOMPARE(form().Edit1->text(), QStringLiteral("Alien"));
    QCOMPARE(form().Edit2->text(), QStringLiteral("1:57:00"));
    QCOMPARE(form().Edit3->text(), QStringLiteral("0:42:10"));
    QCOMPARE(form().Edit4->text(), QStringLiteral("Ridley Scott"));
    QCOMPARE(form().Edit5->text(), QStringLiteral("UK, USA"));
    QCOMPARE(form().Edit6->text(), QStringLiteral("1979"));
    QCOMPARE(form().Edit7->text(), QStringLiteral("Horror"));
    QCOMPARE(form().Memo1->toPlainText(), QStringLiteral("Sigourney Weaver\nTom Skerritt"));
    QCOMPARE(form().Memo2->toPlainText(), QStringLiteral("Line one\nLine two"));
    // isHidden() tells whether the widget itself was hidden; isVisible() would also be false
    // whenever a parent is not shown, and so would say nothing about the link.
    QCOMPARE(!form().Button1->isHidden(), imdbShown);
    QCOMPARE(!form().Button2->isHidden(), kinopoiskShown);
    QVERIFY(!form().GroupBox11->isHidden());
    QVERIFY(!form().GroupBox12->isHidden());
    QCOMPARE(form().Label1->text(), QStringLiteral("All queries: 6"));
    QCOMPARE(form().Label2->text(), QStringLiteral("Found: 4"));
    QCOMPARE(form().Label3->text(), QStringLiteral("Not found: 2"));
}

void TestSearchRoundTrip::miss_data()
{
    QTest::addColumn<QByteArray>("body");
    QTest::addColumn<QString>("queries");
    QTest::addColumn<QString>("notFound");
    QTest::addColumn<QString>("message");
    QTest::newRow("code 1") << QByteArray(
                                   R"({"result":false,"error_code":1,"error_message":"Film not found"})")
                            << "All queries: 11"
                            << "Not found: 5"
                            << "Film not found";
    // Code 2 counts neither as a query nor as a miss, so both labels stay at 10 and 4, though the
    // fields are cleared just the same.
    QTest::newRow("code 2") << QByteArray(R"({"result":false,"error_code":2,"error_message":"Bad query"})")
                            << "All queries: 10"
                            << "Not found: 4"
                            << "Bad query";
    // An empty text is still shown: the expected list is one empty string, not an empty list.
    QTest::newRow("empty message") << QByteArray(R"({"result":false,"error_code":1,"error_message":""})")
                                   << "All queries: 11"
                                   << "Not found: 5"
                                   << "";
}

void TestSearchRoundTrip::miss()
{
    QFETCH(QByteArray, body);
    QFETCH(QString, queries);
    QFETCH(QString, notFound);
    QFETCH(QString, message);
    reachFoundState();
    // Set after reachFoundState(), whose own hit would otherwise raise the first two to 11 and 7
    // before the tested search starts.
    session().QueryCount = 10;
    session().FoundCount = 6;
    session().NotFoundCount = 4;

    m_peer.enqueue(ScriptedResponse::json(body));
    form().SendQueryExecute();

    QCOMPARE(m_messages, QStringList{message});
    for (QLineEdit* edit :
         {form().Edit1, form().Edit2, form().Edit3, form().Edit4, form().Edit5, form().Edit6, form().Edit7})
        QCOMPARE(edit->text(), QString());
    QCOMPARE(form().Memo1->toPlainText(), QString());
    QCOMPARE(form().Memo2->toPlainText(), QString());
    QVERIFY(form().GroupBox11->isHidden());
    QVERIFY(form().GroupBox12->isHidden());
    QCOMPARE(form().Label1->text(), queries);
    QCOMPARE(form().Label2->text(), QStringLiteral("Found: 6"));
    QCOMPARE(form().Label3->text(), notFound);
}

void TestSearchRoundTrip::missHidesTheGroupsNotTheButtons()
{
    reachFoundState();
    m_peer.enqueue(ScriptedResponse::json(R"({"result":false,"error_code":1,"error_message":"No"})"));
    form().SendQueryExecute();
    QVERIFY(form().GroupBox11->isHidden());
    // Hidden with their groups, but not hidden themselves.
    QVERIFY(!form().Button1->isHidden());
    QVERIFY(!form().Button2->isHidden());
}

void TestSearchRoundTrip::statusBarShowsNewCountersOnlyAfterTheMessage()
{
    QString labelWhileShown;
    bool foundWhileShown = true;
    // The callback runs inside SendQueryExecute(), while the message is up. It catches the moment
    // between two steps: the session already says that no film is found, but the labels still show
    // the old numbers. If it did not run, foundWhileShown would stay true and the test would fail.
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
    QTest::addColumn<QString>("title"); // Edit1 after it
    QTest::addColumn<QString>("genre"); // Edit7 after it
    QTest::addColumn<bool>("groupsShown");
    // The window starts from a miss: fields empty, groups hidden.
    QTest::newRow("no result") << FilmAnswerWith("result", {}) << ""
                               << "" << false;
    // The answer is worked through step by step: the title is already in Edit1 when the missing
    // genre stops it, so Edit7 stays empty and the groups stay hidden.
    QTest::newRow("hit without genre") << FilmAnswerWith("genre", {}) << "Alien"
                                       << "" << false;
    QTest::newRow("hit without video id") << FilmAnswerWith("video_id", {}) << "Alien"
                                          << "Horror" << true;
}

void TestSearchRoundTrip::missingKeyStopsTheHandlingThere()
{
    QFETCH(QByteArray, body);
    QFETCH(QString, title);
    QFETCH(QString, genre);
    QFETCH(bool, groupsShown);
    // A miss with code 2 empties the fields and hides the groups without moving the counters, so
    // what the fields show afterwards comes from the tested answer alone.
    m_peer.enqueue(ScriptedResponse::json(R"({"result":false,"error_code":2,"error_message":"x"})"));
    form().SendQueryExecute();
    m_messages.clear();
    const QString statusBefore = form().Label1->text();

    m_peer.enqueue(ScriptedResponse::json(body));
    form().SendQueryExecute();

    QCOMPARE(m_messages, QStringList{kConnectionError});
    QCOMPARE(form().Edit1->text(), title);
    QCOMPARE(form().Edit7->text(), genre);
    QCOMPARE(!form().GroupBox11->isHidden(), groupsShown);
    // The failure skips the status bar refresh.
    QCOMPARE(form().Label1->text(), statusBefore);
}

void TestSearchRoundTrip::serviceTextsStayPlainText()
{
    m_peer.enqueue(ScriptedResponse::json(FilmAnswerWith("title", R"("<b>Alien</b> &amp; <i>co</i>")")));
    form().SendQueryExecute();
    QCOMPARE(form().Edit1->text(), QStringLiteral("<b>Alien</b> &amp; <i>co</i>"));

    const QString html = QStringLiteral("<h1>No film</h1><script>x()</script>&lt;");
    // The text goes into the JSON as it is, which works because it holds no quotes, backslashes or
    // line breaks; a sample with any of these would need escaping first.
    m_peer.enqueue(ScriptedResponse::json(R"({"result":false,"error_code":1,"error_message":")" +
                                          html.toUtf8() + R"("})"));
    form().SendQueryExecute();
    QCOMPARE(m_messages, QStringList{html});
}

void TestSearchRoundTrip::failedExchange_data()
{
    // One failure of each kind; the controller's tests go through all of them.
    QTest::addColumn<QString>("failure");
    QTest::addColumn<QString>("language");
    // Two failures in two languages give four rows. The expected text is the same in each, so the
    // message does not follow the language.
    for (const char* language : {"en", "ru"}) {
        for (const char* failure : {"HTML page", "nothing listens"})
            QTest::addRow("%s, %s", failure, language) << QString(failure) << QString(language);
    }
}

void TestSearchRoundTrip::failedExchange()
{
    QFETCH(QString, failure);
    QFETCH(QString, language);
    reachFoundState();
    session().LanguageCode = language;
    const QString statusBefore = form().Label1->text();

    if (failure == "HTML page") {
        ScriptedResponse page;
        page.status = 502;
        page.headers = {{"Content-Type", "text/html"}};
        page.body = "<html><body>Bad Gateway</body></html>";
        m_peer.enqueue(page);
    } else {
        // Port 0 lets the system pick a free port; once the server is closed, nothing listens
        // there and the connection fails. A fixed number could belong to some other program.
        QTcpServer closed;
        QVERIFY(closed.listen(QHostAddress::LocalHost, 0));
        const quint16 port = closed.serverPort();
        closed.close();
        session().applyServiceHost(QStringLiteral("127.0.0.1:%1").arg(port));
    }

    form().SendQueryExecute();

    QCOMPARE(m_messages, QStringList{kConnectionError});
    // The film found before stays on screen: a failure, unlike a miss, says nothing about the
    // picture.
    QCOMPARE(form().Edit1->text(), QStringLiteral("Alien"));
    QVERIFY(!form().GroupBox11->isHidden());
    QCOMPARE(form().Label1->text(), statusBefore);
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
    m_peer.enqueue(ScriptedResponse::json(kFilmAnswer));
    // Queued for both rows, in the order of the expected requests. With the list closed the
    // picture is not asked for, and the count of one proves it.
    m_peer.enqueue(hm::test::PngResponse(TestPicture()));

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

void TestSearchRoundTrip::statusBarShowsWrappedCounters()
{
    // The largest 32-bit value, 2147483647: one more query wraps it to -2147483648, and the label
    // must show that number as it is.
    session().QueryCount = std::numeric_limits<qint32>::max();
    m_peer.enqueue(ScriptedResponse::json(kFilmAnswer));
    form().SendQueryExecute();
    QCOMPARE(form().Label1->text(), QStringLiteral("All queries: -2147483648"));
}

void TestSearchRoundTrip::descriptorFailureSendsNothing()
{
    // Reported as an error of its own (the application shows it), not as a connection error.
    for (const QImage& picture : {QImage(), QImage(200, 13, QImage::Format_RGB32)}) {
        form().ImageControl1->setBitmap(picture);
        QVERIFY_THROWS_EXCEPTION(std::exception, form().SendQueryExecute());
    }
    QCOMPARE(m_peer.requests().size(), 0);
    QCOMPARE(m_messages, QStringList());
}

namespace {

// Counts its paint events and draws nothing. Qt delivers these from the event loop, so a growing
// count shows that events are still handled while a search waits.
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
    ScriptedResponse slow = ScriptedResponse::json(kFilmAnswer);
    // The answer comes after 600 ms and the timer fires at 50 ms, which leaves about 550 ms of
    // waiting in which the repaint can happen.
    slow.delayMs = 600;
    m_peer.enqueue(slow);
    int paintsBefore = -1;
    Qt::CursorShape shapeDuringWait = Qt::ArrowCursor;
    QTimer::singleShot(50, this, [&] {
        if (const QCursor* cursor = QGuiApplication::overrideCursor())
            shapeDuringWait = cursor->shape();
        paintsBefore = window.paints;
        // update() only asks for a repaint, which comes later from the event loop. The count is
        // therefore read first, and it grows only if the wait goes on handling events after this
        // timer.
        window.update();
    });
    form().SendQueryExecute();
    QCOMPARE(form().Edit1->text(), QStringLiteral("Alien"));
    // Timers ran and the window repainted while the search waited.
    QVERIFY(paintsBefore >= 0);
    QVERIFY(window.paints > paintsBefore);
    QCOMPARE(shapeDuringWait, Qt::WaitCursor);
    // The busy cursor must be taken off again, or it would stay on the whole application after the
    // search.
    QCOMPARE(QGuiApplication::overrideCursor(), nullptr);
}

QTEST_MAIN(TestSearchRoundTrip)
#include "tst_search_round_trip.moc"
