// The screen list window: opening it for the film found, loading and keeping its picture.
#include "ImageControl.h"
#include "MainWindow.h"
#include "ScaledPicture.h"
#include "ScreenListWindow.h"
#include "SourcesFixture.h"

#include <QLabel>
#include <QPushButton>
#include <QTimer>
#include <QtTest>

using hm::test::encodedPicture;
using hm::test::Failure;
using hm::test::pictureResponse;
using hm::test::ScriptedResponse;

// Lets QTest keep a Failure in a typed data column and hand it back through QFETCH.
Q_DECLARE_METATYPE(Failure)

namespace {

// Builds a search answer that reports a hit. The adjacent raw literals join into one JSON object
// whose single placeholder is the unquoted id, so hitAnswer(77) ends in "video_id":77}.
QByteArray hitAnswer(int videoId)
{
    return QStringLiteral(R"({"result":true,"title":"Film","duration":"01:30:00","position":"00:10:00",)"
                          R"("producer":"P","country":"C","creation_year":"1999","genre":"G","actors":"A",)"
                          R"("description":"D","imdb":"","kinopoisk":"","video_id":%1})")
        .arg(videoId)
        .toUtf8();
}

} // namespace

// The fixture is started once for the whole run and opened and closed around each test and data
// row. Tests script the peer's answers first, then act on the client's windows and read back the
// request lines and messages.
class TestScreenlist : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init() { m_fixture.open(); }
    void cleanup() { m_fixture.close(); }
    void addressByLanguage_data();
    void addressByLanguage();
    void nothingWhileNoFilmIsFound();
    void failedLoadKeepsThePicture_data();
    void failedLoadKeepsThePicture();
    void windowIsShownBeforeTheRequest();
    void followsTheSearchAnswers();
    void pictureFillsTheWindowKeepingItsShape();

private:
    // The windows are looked up on each call and not stored, because the fixture is opened anew
    // for every test.
    TForm1& form() const { return m_fixture.client().form(); }
    TForm2& screenList() const { return m_fixture.client().screenList(); }
    TForm3& about() const { return m_fixture.client().about(); }
    TForm5& samples() const { return m_fixture.client().samples(); }
    hm::Session& session() const { return m_fixture.client().state(); }
    hm::test::SourcesFixture m_fixture;
};

void TestScreenlist::initTestCase()
{
    QString error;
    QVERIFY2(m_fixture.start(&error), qPrintable(error));
}

void TestScreenlist::addressByLanguage_data()
{
    QTest::addColumn<QString>("language");
    QTest::addColumn<int>("videoId");
    QTest::addColumn<QString>("target");

    // Only the exact code "ru" selects the Russian address. Any other value in this table, the
    // upper-case "RU" included, falls back to "en".
    QTest::newRow("ru") << "ru" << 1234 << "/v4/ru/show_picture.php?id=1234";
    QTest::newRow("en") << "en" << 1234 << "/v4/en/show_picture.php?id=1234";
    QTest::newRow("empty code") << "" << 1234 << "/v4/en/show_picture.php?id=1234";
    QTest::newRow("RU") << "RU" << 7 << "/v4/en/show_picture.php?id=7";
    // Zero and negative ids go into the address unchanged: whether a film was found is told by
    // FilmFound, not by the id.
    QTest::newRow("id 0") << "ru" << 0 << "/v4/ru/show_picture.php?id=0";
    QTest::newRow("negative id") << "en" << -15 << "/v4/en/show_picture.php?id=-15";
    // The largest value of a 32-bit int, to show that the number is written out in full.
    QTest::newRow("largest id") << "en" << 2147483647 << "/v4/en/show_picture.php?id=2147483647";
}

void TestScreenlist::addressByLanguage()
{
    QFETCH(QString, language);
    QFETCH(int, videoId);
    QFETCH(QString, target);

    session().LanguageCode = language;
    // The state a successful search would leave is set by hand, so the picture request is the only
    // one sent.
    session().FilmFound = true;
    session().VideoId = videoId;
    // Queued before the click, since the click handler returns only after the whole exchange; the
    // checks below can therefore follow at once.
    m_fixture.peer().enqueue(pictureResponse(encodedPicture({300, 200})));
    QTest::mouseClick(form().Button3, Qt::LeftButton);

    QCOMPARE(m_fixture.requestLines(), QStringList{"GET " + target});
    QVERIFY(screenList().isVisible());
    QCOMPARE(screenList().ImageControl1->bitmap().size(), QSize(300, 200));
    QVERIFY(m_fixture.messages().isEmpty());
}

void TestScreenlist::nothingWhileNoFilmIsFound()
{
    // An id alone is not enough: FilmFound is still false in the newly opened client, and both
    // ways of opening the list must respect that.
    session().VideoId = 5;
    QTest::mouseClick(form().Button3, Qt::LeftButton);
    form().MenuItem12->trigger();
    QVERIFY(!screenList().isVisible());
    QVERIFY(m_fixture.requestLines().isEmpty());
    QVERIFY(m_fixture.messages().isEmpty());
}

void TestScreenlist::failedLoadKeepsThePicture_data()
{
    QTest::addColumn<QString>("language");
    QTest::addColumn<Failure>("failure");
    // Three failures in two languages give six rows, named like "en, dropped".
    const std::pair<const char*, Failure> failures[] = {{"dropped", Failure::Dropped},
                                                        {"error page", Failure::ErrorPage},
                                                        {"empty body", Failure::EmptyBody}};
    for (const auto& [name, failure] : failures) {
        QTest::addRow("en, %s", name) << "en" << failure;
        QTest::addRow("ru, %s", name) << "ru" << failure;
    }
}

void TestScreenlist::failedLoadKeepsThePicture()
{
    QFETCH(QString, language);
    QFETCH(Failure, failure);

    session().FilmFound = true;
    session().VideoId = 9;
    // A first load that works puts a 300x200 picture in place. The window is then closed and the
    // request log cleared, so that what is seen later can only come from the failing load.
    m_fixture.peer().enqueue(pictureResponse(encodedPicture({300, 200})));
    form().Button3Click();
    screenList().close();
    QVERIFY(!screenList().isVisible());
    m_fixture.peer().clearRequests();

    session().LanguageCode = language;
    // Every request fails alike, also those Qt's HTTP layer sends again after a drop.
    m_fixture.peer().setFallback(hm::test::failingResponse(failure));
    form().MenuItem12->trigger();

    // English whatever the interface language; one report; the window open with the old picture.
    QCOMPARE(m_fixture.messages(), QStringList{"Connection error!"});
    QVERIFY(screenList().isVisible());
    QCOMPARE(screenList().ImageControl1->bitmap().size(), QSize(300, 200));
    QVERIFY(!m_fixture.requestLines().isEmpty());
    // The window itself says that the picture shown is not the one asked for, and why.
    QVERIFY(screenList().FailureLabel->isVisible());
    // At least one line break, so the label has two lines or more.
    QVERIFY(screenList().FailureLabel->text().count(QLatin1Char('\n')) >= 1);

    // The next load that works takes the words away.
    m_fixture.peer().setFallback(pictureResponse(encodedPicture({320, 200})));
    form().MenuItem12->trigger();
    QCOMPARE(screenList().ImageControl1->bitmap().size(), QSize(320, 200));
    QVERIFY(!screenList().FailureLabel->isVisible());
}

void TestScreenlist::windowIsShownBeforeTheRequest()
{
    session().FilmFound = true;
    session().VideoId = 3;
    ScriptedResponse slow = pictureResponse(encodedPicture({120, 80}));
    // The answer takes 300 ms and the timer below fires at 100 ms, so the timer looks at the
    // window while the request is still waiting.
    slow.delayMs = 300;
    m_fixture.peer().enqueue(slow);
    // The exchange's own event loop runs timers while it waits for the answer.
    std::optional<bool> visibleWhileWaiting;
    std::optional<bool> pictureWhileWaiting;
    QTimer::singleShot(100, [&] {
        visibleWhileWaiting = screenList().isVisible();
        pictureWhileWaiting = !screenList().ImageControl1->bitmap().isNull();
    });
    form().Button3Click();

    QCOMPARE(visibleWhileWaiting, std::optional<bool>(true));
    QCOMPARE(pictureWhileWaiting, std::optional<bool>(false));
    QCOMPARE(screenList().ImageControl1->bitmap().size(), QSize(120, 80));
}

void TestScreenlist::followsTheSearchAnswers()
{
    // The search needs a picture to describe; its content does not matter here, because the
    // scripted answer decides the result.
    QImage query(QSize(64, 36), QImage::Format_RGB32);
    query.fill(Qt::gray);
    form().ImageControl1->setBitmap(query);

    m_fixture.peer().enqueue(ScriptedResponse::json(hitAnswer(77)));
    form().SendQueryExecute();
    QVERIFY(session().FilmFound);
    m_fixture.peer().enqueue(pictureResponse(encodedPicture({300, 200})));
    form().Button3Click();
    // last() because the log also holds the search request that came before.
    QCOMPARE(m_fixture.requestLines().last(), QStringLiteral("GET /v4/en/show_picture.php?id=77"));

    // A later hit reloads the open window.
    m_fixture.peer().enqueue(ScriptedResponse::json(hitAnswer(78)));
    m_fixture.peer().enqueue(pictureResponse(encodedPicture({310, 200})));
    form().SendQueryExecute();
    QCOMPARE(m_fixture.requestLines().last(), QStringLiteral("GET /v4/en/show_picture.php?id=78"));
    QCOMPARE(screenList().ImageControl1->bitmap().size(), QSize(310, 200));

    // After a miss the button does nothing, though the window still shows the last picture.
    screenList().close();
    form().SendQueryExecute(); // the fallback answer: no match
    QVERIFY(!session().FilmFound);
    // The log still holds the earlier requests, so the count is compared before and after the
    // click.
    const qsizetype requestsBefore = m_fixture.requestLines().size();
    QTest::mouseClick(form().Button3, Qt::LeftButton);
    QCOMPARE(m_fixture.requestLines().size(), requestsBefore);
    QVERIFY(!screenList().isVisible());
    QCOMPARE(screenList().ImageControl1->bitmap().size(), QSize(310, 200));
}

void TestScreenlist::pictureFillsTheWindowKeepingItsShape()
{
    // Only the size of this image matters. The width limits it: 940 / 400 = 2.35, and 100 * 2.35
    // gives the height of 235 expected below.
    screenList().ImageControl1->setBitmap(QImage(QSize(400, 100), QImage::Format_RGB32));
    screenList().show();
    QVERIFY(QTest::qWaitForWindowExposed(&screenList()));
    QCOMPARE(screenList().size(), QSize(940, 652));
    QCOMPARE(screenList().ImageControl1->geometry(), screenList().rect());
    QCOMPARE(screenList().ImageControl1->pictureRect().size(), QSize(940, 235));

    screenList().resize(500, 800);
    // The control gets its new size from the layout, possibly some events later, hence the
    // retrying comparison.
    QTRY_COMPARE(screenList().ImageControl1->size(), QSize(500, 800));
    const QRect narrow = screenList().ImageControl1->pictureRect();
    // Width limits again: 500 / 400 = 1.25, so 100 becomes 125. The rest of the 800 is split above
    // and below the picture.
    QCOMPARE(narrow.size(), QSize(500, 125));
    QCOMPARE(narrow.center(), screenList().ImageControl1->rect().center());

    // Small pictures grow to the window as well.
    screenList().ImageControl1->setBitmap(QImage(QSize(50, 100), QImage::Format_RGB32));
    // Now the height limits: 800 / 100 = 8 is smaller than 500 / 50 = 10, so 50x100 grows to
    // 400x800.
    QCOMPARE(screenList().ImageControl1->pictureRect().size(), QSize(400, 800));
}

QTEST_MAIN(TestScreenlist)
#include "tst_screenlist.moc"
