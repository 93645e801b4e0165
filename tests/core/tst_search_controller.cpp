// The search controller against the scripted service, without any window: the request it
// sends, what each answer does to the session, and the pictures it downloads.
#include "DescriptorLayout.h"
#include "QtPicture.h"
#include "SearchController.h"
#include "ServiceAnswers.h"
#include "Session.h"
#include "SessionSettings.h"
#include "TestHttpsPeer.h"

#include <QFile>
#include <QTcpServer>
#include <QTemporaryDir>
#include <QtTest>
#include <limits>
#include <memory>

using hm::FilmKey;
using hm::SearchOutcome;
using hm::test::FilmAnswerWith;
using hm::test::kFilmAnswer;
using hm::test::PngResponse;
using hm::test::ScriptedResponse;
using hm::test::TestHttpsPeer;
using hm::test::TestPicture;

// Runs real searches and downloads against a local HTTPS peer that plays back queued responses,
// then compares the returned outcome, the session and the requests the peer recorded. The peer
// starts once for the whole run, while init builds a new session and controller before each test
// function and each data row. A response has to be queued before the call that uses it up. The
// session carries data both ways: tests put the language, host or video id into it, and the
// controller writes film values and counters back.
class SearchControllerTest : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void cleanup();

    void requestOnTheWire_data();
    void requestOnTheWire();
    void hitFillsTheSession_data();
    void hitFillsTheSession();
    void noFilmAnswers_data();
    void noFilmAnswers();
    void missingKeyStopsTheHandlingThere_data();
    void missingKeyStopsTheHandlingThere();
    void failureChangesNothing_data();
    void failureChangesNothing();
    void countersWrapInsteadOfOverflowing();
    void pictureThatCannotBeDescribedSendsNothing();
    void samplesAndScreenLists();
    void settingsFileAnywhere();
    void framesPageAddress_data();
    void framesPageAddress();

private:
    TestHttpsPeer m_peer;
    // Read once in initTestCase and handed to each new controller, whose HTTP client would
    // otherwise not trust the peer's certificate.
    QList<QSslCertificate> m_authorities;
    // Declared before m_search, so it is destroyed after it; the controller is built on a
    // reference to this session.
    std::unique_ptr<hm::Session> m_session;
    std::unique_ptr<hm::SearchController> m_search;
};

void SearchControllerTest::initTestCase()
{
    // If the peer cannot start, this fails and Qt Test skips the remaining test functions, as they
    // would have nothing to talk to.
    QVERIFY2(m_peer.start(), qPrintable(m_peer.errorString()));
    // A throwaway client, used only to load the authority file and give back the resulting
    // certificate list.
    hm::HttpClient reader;
    QVERIFY(reader.setExtraCertificateAuthorities(m_peer.authorityFile()));
    m_authorities = reader.trustedCertificateAuthorities();
}

void SearchControllerTest::init()
{
    // The peer outlives the single tests, so its record has to be emptied here: requestOnTheWire
    // expects exactly one request in each row.
    m_peer.reset();
    m_session = std::make_unique<hm::Session>(m_peer.hostAndPort());
    m_search = std::make_unique<hm::SearchController>(*m_session);
    m_search->http().setTrustedCertificateAuthorities(m_authorities);
}

void SearchControllerTest::cleanup()
{
    // The controller goes first because it refers to the session.
    m_search.reset();
    m_session.reset();
}

void SearchControllerTest::requestOnTheWire_data()
{
    QTest::addColumn<QString>("language");
    QTest::addColumn<QByteArray>("path");
    QTest::newRow("en") << "en" << QByteArray("/v4/en/find.php");
    QTest::newRow("ru") << "ru" << QByteArray("/v4/ru/find.php");
    // Only the exact text "ru" selects the Russian path. Another case, a trailing blank, an
    // unknown language or no language all lead to "en".
    QTest::newRow("empty") << "" << QByteArray("/v4/en/find.php");
    QTest::newRow("RU") << "RU" << QByteArray("/v4/en/find.php");
    QTest::newRow("ru with a blank") << "ru " << QByteArray("/v4/en/find.php");
    QTest::newRow("de") << "de" << QByteArray("/v4/en/find.php");
}

void SearchControllerTest::requestOnTheWire()
{
    QFETCH(QString, language);
    QFETCH(QByteArray, path);
    // Set after the controller was built, so the path has to be formed from the session at the
    // time of the search.
    m_session->LanguageCode = language;
    m_peer.enqueue(ScriptedResponse::json(kFilmAnswer));
    QVERIFY(m_search->search(TestPicture()).filmFound());

    const auto requests = m_peer.requests();
    QCOMPARE(requests.size(), 1);
    const hm::test::RecordedRequest& request = requests[0];
    QCOMPARE(request.method, QByteArray("POST"));
    QCOMPARE(request.target, path);
    // The expected text comes from the same function the client uses, so this test covers how the
    // descriptor is encoded and sent, not whether its values are right.
    const hm::ColorDescriptorResult descriptor =
        hm::ComputeColorDescriptor(TestPicture(), hm::kGridColumns, hm::kGridRows);
    QVERIFY(descriptor.ok());
    // The body is form encoded: a comma becomes %2C and a blank becomes +, so a descriptor
    // starting "1,2," would be sent as "1%2C2%2C".
    QCOMPARE(request.body, "query=" + QByteArray::fromStdString(descriptor.text()).replace(",", "%2C") +
                               "&application=Hollowmere+for+Windows%2C+Version+1.0");
    // Every value is followed by a comma, and the application name holds one more.
    QCOMPARE(request.body.count("%2C"), hm::kDescriptorValueCount + 1);
    QCOMPARE(request.headerCount("Content-Type"), 1);
    QCOMPARE(request.header("Content-Type"), QByteArray("application/x-www-form-urlencoded; charset=utf-8"));
    // A search must not send cookies, credentials or a referring address along.
    for (const char* absent : {"Cookie", "Authorization", "Referer"})
        QCOMPARE(request.headerCount(absent), 0);
}

void SearchControllerTest::hitFillsTheSession_data()
{
    QTest::addColumn<QByteArray>("body");
    QTest::addColumn<int>("status");
    QTest::addColumn<QString>("title");
    QTest::addColumn<QString>("year");
    QTest::addColumn<QString>("imdb");
    QTest::addColumn<QString>("kinopoisk");
    QTest::addColumn<int>("videoId");
    const QString imdb = QStringLiteral("https://www.imdb.com/title/tt0078748/");
    const QString kinopoisk = QStringLiteral("https://www.kinopoisk.ru/film/386/");
    QTest::newRow("whole answer") << kFilmAnswer << 200 << "Alien"
                                  << "1979" << imdb << kinopoisk << 42;
    // The body decides, not the HTTP status: a readable film answer counts as a hit even with
    // status 500.
    QTest::newRow("status 500") << kFilmAnswer << 500 << "Alien"
                                << "1979" << imdb << kinopoisk << 42;
    // The replacement is raw JSON, here an empty string in quotes. The key is still present, so
    // the handling goes on and just leaves the link empty.
    QTest::newRow("no IMDb link") << FilmAnswerWith("imdb", R"("")") << 200 << "Alien"
                                  << "1979"
                                  << "" << kinopoisk << 42;
    QTest::newRow("no Kinopoisk link") << FilmAnswerWith("kinopoisk", R"("")") << 200 << "Alien"
                                       << "1979" << imdb << "" << 42;
    // The year is kept as text, so a range passes through unchanged.
    QTest::newRow("year as a string") << FilmAnswerWith("creation_year", R"("1979-1980")") << 200 << "Alien"
                                      << "1979-1980" << imdb << kinopoisk << 42;
    QTest::newRow("video id as a number") << FilmAnswerWith("video_id", "7") << 200 << "Alien"
                                          << "1979" << imdb << kinopoisk << 7;
    // An id that is no integer becomes 0, and so does 4294967296 below, which does not fit an int.
    // Neither stops the answer from being a hit.
    QTest::newRow("video id of letters") << FilmAnswerWith("video_id", R"("abc")") << 200 << "Alien"
                                         << "1979" << imdb << kinopoisk << 0;
    QTest::newRow("video id out of range") << FilmAnswerWith("video_id", "4294967296") << 200 << "Alien"
                                           << "1979" << imdb << kinopoisk << 0;
    // Each replace depends on the exact spelling in kFilmAnswer. If that text changes, nothing is
    // replaced and this row silently repeats the first one.
    QTest::newRow("duplicate keys: the first counts")
        << QByteArray(kFilmAnswer)
               .replace(R"("title":"Alien")", R"("title":"Alien","title":"Aliens")")
               .replace(R"({"result":true)", R"({"result":true,"result":false)")
        << 200 << "Alien"
        << "1979" << imdb << kinopoisk << 42;
}

void SearchControllerTest::hitFillsTheSession()
{
    QFETCH(QByteArray, body);
    QFETCH(int, status);
    QFETCH(QString, title);
    QFETCH(QString, year);
    QFETCH(QString, imdb);
    QFETCH(QString, kinopoisk);
    QFETCH(int, videoId);
    // Three different starting values, so that a counter left alone or mixed up with another one
    // shows. A hit takes 5, 3, 2 to 6, 4, 2.
    m_session->QueryCount = 5;
    m_session->FoundCount = 3;
    m_session->NotFoundCount = 2;
    m_peer.enqueue(ScriptedResponse::json(body, status));
    const SearchOutcome outcome = m_search->search(TestPicture());

    QVERIFY(outcome.filmFound());
    // Reaching the full count means that no key was missing on the way;
    // missingKeyStopsTheHandlingThere covers the shorter counts.
    QCOMPARE(outcome.filmKeysRead, hm::kFilmKeyCount);
    const hm::FilmDetails& film = outcome.film;
    QCOMPARE(film.title, title);
    QCOMPARE(film.duration, QStringLiteral("1:57:00"));
    QCOMPARE(film.position, QStringLiteral("0:42:10"));
    QCOMPARE(film.producer, QStringLiteral("Ridley Scott"));
    QCOMPARE(film.country, QStringLiteral("UK, USA"));
    QCOMPARE(film.creationYear, year);
    QCOMPARE(film.genre, QStringLiteral("Horror"));
    QCOMPARE(film.actors, QStringLiteral("Sigourney Weaver\nTom Skerritt"));
    QCOMPARE(film.description, QStringLiteral("Line one\nLine two"));
    QCOMPARE(film.imdbLink, imdb);
    QCOMPARE(film.kinopoiskLink, kinopoisk);
    QCOMPARE(film.videoId, videoId);
    const hm::Session& session = *m_session;
    QVERIFY(session.FilmFound);
    QCOMPARE(session.FilmTitle, title);
    QCOMPARE(session.ImdbLink, imdb);
    QCOMPARE(session.KinopoiskLink, kinopoisk);
    QCOMPARE(session.VideoId, videoId);
    QCOMPARE(session.QueryCount, 6);
    QCOMPARE(session.FoundCount, 4);
    QCOMPARE(session.NotFoundCount, 2);
}

void SearchControllerTest::noFilmAnswers_data()
{
    QTest::addColumn<QByteArray>("body");
    // True where the answer has to raise QueryCount and NotFoundCount. That depends on the code
    // being 1; any other code leaves both alone.
    QTest::addColumn<bool>("counted");
    QTest::addColumn<int>("code");
    QTest::addColumn<QString>("message");
    QTest::newRow("code 1") << QByteArray(R"({"result":false,"error_code":1,"error_message":"Not found"})")
                            << true << 1 << "Not found";
    // The code is taken by its text, so a quoted 1 counts like a bare one.
    QTest::newRow("code \"1\"") << QByteArray(R"({"result":false,"error_code":"1","error_message":"m"})")
                                << true << 1 << "m";
    QTest::newRow("code 2, keys in another order")
        << QByteArray(R"({"error_code":2,"error_message":"Busy","result":false})") << false << 2 << "Busy";
    // "1.0" is not an integer text, so the code reads as 0 and the query is not counted.
    QTest::newRow("code 1.0 is not 1")
        << QByteArray(R"({"result":false,"error_code":1.0,"error_message":"m"})") << false << 0 << "m";
    // Only the literal true means a film. A quoted "true" or the number 1 is handled as a miss,
    // and its error keys are read as usual.
    QTest::newRow("result \"true\" is not a film")
        << QByteArray(R"({"result":"true","error_code":1,"error_message":"No"})") << true << 1 << "No";
    QTest::newRow("result 1 is not a film")
        << QByteArray(R"({"result":1,"error_code":1,"error_message":"No"})") << true << 1 << "No";
    // The title in this answer must not reach the session; the test still expects "Alien" from the
    // search before.
    QTest::newRow("result null, film keys too")
        << QByteArray(R"({"result":null,"title":"Aliens","error_code":3,"error_message":"Busy"})") << false
        << 3 << "Busy";
    // An empty message is fine as long as the key is there; without the key the answer is a
    // failure.
    QTest::newRow("empty message") << QByteArray(R"({"result":false,"error_code":1,"error_message":""})")
                                   << true << 1 << "";
    QTest::newRow("message as a number")
        << QByteArray(R"({"result":false,"error_code":2,"error_message":404})") << false << 2 << "404";
    QTest::newRow("duplicates: the first counts")
        << QByteArray(
               R"({"result":false,"result":true,"error_code":1,"error_code":2,"error_message":"first",)"
               R"("error_message":"second"})")
        << true << 1 << "first";
}

void SearchControllerTest::noFilmAnswers()
{
    QFETCH(QByteArray, body);
    QFETCH(bool, counted);
    QFETCH(int, code);
    QFETCH(QString, message);
    // A hit comes first, so that the session holds film values that a miss could wrongly wipe. It
    // also brings QueryCount and FoundCount to 1.
    m_peer.enqueue(ScriptedResponse::json(kFilmAnswer));
    QVERIFY(m_search->search(TestPicture()).filmFound());

    m_peer.enqueue(ScriptedResponse::json(body));
    const SearchOutcome outcome = m_search->search(TestPicture());
    // A miss is a proper answer, not a failure, whatever its code.
    QVERIFY(outcome.ok());
    QCOMPARE(outcome.answer, SearchOutcome::Answer::NoFilm);
    QCOMPARE(outcome.errorCode, code);
    QCOMPARE(outcome.errorMessage, message);
    QVERIFY(!m_session->FilmFound);
    // The last film's values stay for whatever still shows them.
    QCOMPARE(m_session->FilmTitle, QStringLiteral("Alien"));
    QCOMPARE(m_session->ImdbLink, QStringLiteral("https://www.imdb.com/title/tt0078748/"));
    QCOMPARE(m_session->KinopoiskLink, QStringLiteral("https://www.kinopoisk.ru/film/386/"));
    QCOMPARE(m_session->VideoId, 42);
    // The earlier hit accounts for 1; a miss with code 1 makes it 2, while code 2 leaves it at 1.
    QCOMPARE(m_session->QueryCount, counted ? 2 : 1);
    QCOMPARE(m_session->NotFoundCount, counted ? 1 : 0);
    QCOMPARE(m_session->FoundCount, 1);
}

void SearchControllerTest::missingKeyStopsTheHandlingThere_data()
{
    QTest::addColumn<QByteArray>("body");
    QTest::addColumn<int>("answer"); // SearchOutcome::Answer
    // How many film keys were read before the missing one. Keys are read in FilmKey order, so the
    // count equals the value of the missing key: a missing title gives 0.
    QTest::addColumn<int>("keysRead");
    QTest::addColumn<int>("queries");
    QTest::addColumn<bool>("found");
    QTest::addColumn<QString>("title");
    QTest::addColumn<int>("videoId");
    const int film = int(SearchOutcome::Answer::Film);
    const int noFilm = int(SearchOutcome::Answer::NoFilm);
    // An empty value makes FilmAnswerWith leave the key out. Without "result" it is not even known
    // whether this is a hit, so the session stays as it was.
    QTest::newRow("no result") << FilmAnswerWith("result", {}) << int(SearchOutcome::Answer::None) << 0 << 0
                               << false << "" << 9;
    // The hit is counted and FilmFound set before the title is looked for, so both remain although
    // the handling then fails.
    QTest::newRow("hit without title")
        << QByteArray(R"({"result":true})") << film << 0 << 1 << true << "" << 9;
    // Keys match by case, so "Title" does not stand in for the missing "title".
    QTest::newRow("title with capital T") << FilmAnswerWith("title", {}).replace("{", "{\"Title\":\"Alien\",")
                                          << film << 0 << 1 << true << "" << 9;
    // What was read before the gap is kept: the title has reached the session, while the video id,
    // which comes after the genre, still has its old value.
    QTest::newRow("hit without genre")
        << FilmAnswerWith("genre", {}) << film << int(FilmKey::Genre) << 1 << true << "Alien" << 9;
    QTest::newRow("hit without video id")
        << FilmAnswerWith("video_id", {}) << film << int(FilmKey::VideoId) << 1 << true << "Alien" << 9;
    QTest::newRow("miss without code")
        << QByteArray(R"({"result":false,"error_message":"No"})") << noFilm << 0 << 0 << false << "" << 9;
    // Code 1 alone is not enough to count a miss; the message key has to be there as well.
    QTest::newRow("miss without message")
        << QByteArray(R"({"result":false,"error_code":1})") << noFilm << 0 << 0 << false << "" << 9;
}

void SearchControllerTest::missingKeyStopsTheHandlingThere()
{
    QFETCH(QByteArray, body);
    QFETCH(int, answer);
    QFETCH(int, keysRead);
    QFETCH(int, queries);
    QFETCH(bool, found);
    QFETCH(QString, title);
    QFETCH(int, videoId);
    // A marker that is neither the 42 of the usual answer nor the 0 of an unreadable id, so
    // finding 9 afterwards proves the field was not written.
    m_session->VideoId = 9;
    m_peer.enqueue(ScriptedResponse::json(body));
    const SearchOutcome outcome = m_search->search(TestPicture());

    QCOMPARE(outcome.failure, SearchOutcome::Failure::Answer);
    QVERIFY(!outcome.failureText.isEmpty());
    // False even in the rows where outcome.answer is Film and the session's FilmFound is true: a
    // hit cut short by a missing key is not reported as a found film.
    QVERIFY(!outcome.filmFound());
    QCOMPARE(int(outcome.answer), answer);
    QCOMPARE(outcome.filmKeysRead, keysRead);
    QCOMPARE(m_session->QueryCount, queries);
    // A counted query is either found or not found, so the two always add up to QueryCount here.
    QCOMPARE(m_session->FoundCount + m_session->NotFoundCount, queries);
    QCOMPARE(m_session->FilmFound, found);
    QCOMPARE(m_session->FilmTitle, title);
    QCOMPARE(m_session->VideoId, videoId);
}

void SearchControllerTest::failureChangesNothing_data()
{
    QTest::addColumn<QString>("failure");
    // The name picks the setup branch in the test and has to match it letter for letter. A name
    // without a branch of its own ends in the last else, the untrusted certificate.
    QTest::addColumn<int>("kind"); // SearchOutcome::Failure
    // Exchange means that no complete response came back; Answer means that one did, but its body
    // could not be used.
    const int exchange = int(SearchOutcome::Failure::Exchange);
    const int answer = int(SearchOutcome::Failure::Answer);
    QTest::newRow("HTML page") << "HTML page" << answer;
    QTest::newRow("JSON array") << "JSON array" << answer;
    QTest::newRow("JSON string") << "JSON string" << answer;
    QTest::newRow("empty body") << "empty body" << answer;
    // A 404 still completes the exchange. It is the empty body that makes this a failure of the
    // answer.
    QTest::newRow("not found page") << "not found page" << answer;
    QTest::newRow("nothing listens") << "nothing listens" << exchange;
    QTest::newRow("connection dropped") << "connection dropped" << exchange;
    QTest::newRow("no answer") << "no answer" << exchange;
    QTest::newRow("untrusted certificate") << "untrusted certificate" << exchange;
}

void SearchControllerTest::failureChangesNothing()
{
    QFETCH(QString, failure);
    QFETCH(int, kind);
    // A hit first, so that there is a film and a count of 1 that the failure could damage.
    m_peer.enqueue(ScriptedResponse::json(kFilmAnswer));
    QVERIFY(m_search->search(TestPicture()).filmFound());
    m_peer.clearRequests();

    // Declared outside the branches, because the second peer has to keep running until the search
    // below is over.
    std::unique_ptr<TestHttpsPeer> otherPeer;
    if (failure == "HTML page") {
        ScriptedResponse page;
        page.status = 502;
        page.headers = {{"Content-Type", "text/html"}};
        page.body = "<html><body>Bad Gateway</body></html>";
        m_peer.enqueue(page);
    } else if (failure == "JSON array") {
        // The film answer itself is intact; only the array around it makes it unusable.
        m_peer.enqueue(ScriptedResponse::json("[" + kFilmAnswer + "]"));
    } else if (failure == "JSON string") {
        m_peer.enqueue(ScriptedResponse::json(R"("result")"));
    } else if (failure == "empty body") {
        m_peer.enqueue(ScriptedResponse::json({}));
    } else if (failure == "not found page") {
        m_peer.enqueue(ScriptedResponse::json({}, 404));
    } else if (failure == "nothing listens") {
        // Port 0 lets the system choose a free port. Closing the server again leaves a port number
        // where connections are refused.
        QTcpServer closed;
        QVERIFY(closed.listen(QHostAddress::LocalHost, 0));
        const quint16 port = closed.serverPort();
        closed.close();
        // The host is changed on the session after the controller was built, and the next search
        // has to use the new one.
        m_session->applyServiceHost(QStringLiteral("127.0.0.1:%1").arg(port));
    } else if (failure == "connection dropped") {
        // A fallback is not used up like a queued response, so a repeated attempt by the client is
        // dropped as well.
        m_peer.setFallback(ScriptedResponse::drop());
    } else if (failure == "no answer") {
        m_peer.enqueue(ScriptedResponse::hang());
        // The peer never answers, so only this limit ends the search; 300 ms keeps the row short.
        m_search->http().setTransferTimeout(std::chrono::milliseconds(300));
    } else {
        // This certificate comes from an authority outside m_authorities, so the TLS handshake has
        // to fail although the peer would answer with a film.
        otherPeer = std::make_unique<TestHttpsPeer>(TestHttpsPeer::Certificate::OtherAuthority);
        QVERIFY2(otherPeer->start(), qPrintable(otherPeer->errorString()));
        otherPeer->setFallback(ScriptedResponse::json(kFilmAnswer));
        m_session->applyServiceHost(otherPeer->hostAndPort());
    }
    const SearchOutcome outcome = m_search->search(TestPicture());

    QCOMPARE(int(outcome.failure), kind);
    QVERIFY(!outcome.failureText.isEmpty());
    QCOMPARE(outcome.answer, SearchOutcome::Answer::None);
    // Unlike a miss, which clears FilmFound, a failed search leaves the last film in place, flag
    // included.
    QVERIFY(m_session->FilmFound);
    QCOMPARE(m_session->FilmTitle, QStringLiteral("Alien"));
    QCOMPARE(m_session->QueryCount, 1);
    QCOMPARE(m_session->FoundCount, 1);
    QCOMPARE(m_session->NotFoundCount, 0);
    // The certificate is checked before anything is sent, so the picture's descriptor must not
    // have reached the other peer.
    if (otherPeer)
        QCOMPARE(otherPeer->requests().size(), 0);
}

void SearchControllerTest::countersWrapInsteadOfOverflowing()
{
    // Signed overflow is undefined in C++, so the increment has to wrap explicitly: 2147483647 + 1
    // becomes -2147483648.
    constexpr qint32 kLargest = std::numeric_limits<qint32>::max();
    constexpr qint32 kSmallest = std::numeric_limits<qint32>::min();
    m_session->QueryCount = kLargest;
    m_session->FoundCount = kLargest;
    m_peer.enqueue(ScriptedResponse::json(kFilmAnswer));
    QVERIFY(m_search->search(TestPicture()).filmFound());
    QCOMPARE(m_session->QueryCount, kSmallest);
    QCOMPARE(m_session->FoundCount, kSmallest);

    // Only this counter starts at the limit now. QueryCount goes on from its wrapped value and
    // ends one above the smallest.
    m_session->NotFoundCount = kLargest;
    m_peer.enqueue(ScriptedResponse::json(R"({"result":false,"error_code":1,"error_message":"No"})"));
    QVERIFY(m_search->search(TestPicture()).ok());
    QCOMPARE(m_session->QueryCount, kSmallest + 1);
    QCOMPARE(m_session->NotFoundCount, kSmallest);
}

void SearchControllerTest::pictureThatCannotBeDescribedSendsNothing()
{
    // A null picture and one just 13 pixels high: both fail while being described, before there is
    // anything to send.
    for (const QImage& picture : {QImage(), QImage(200, 13, QImage::Format_RGB32)}) {
        const SearchOutcome outcome = m_search->search(picture);
        QCOMPARE(outcome.failure, SearchOutcome::Failure::Picture);
        QVERIFY(!outcome.failureText.isEmpty());
    }
    QCOMPARE(m_peer.requests().size(), 0);
    QCOMPARE(m_session->QueryCount, 0);
}

void SearchControllerTest::samplesAndScreenLists()
{
    // A failed sample download still switches "<" and ">" to the samples.
    m_session->SampleName = QStringLiteral("7.jpg");
    // The body is harmless and the status is an error, so the download fails on a response that
    // did arrive.
    m_peer.enqueue(ScriptedResponse::json("{}", 404));
    const hm::PictureDownload failed = m_search->downloadSample();
    QVERIFY(!failed.ok());
    QVERIFY(failed.picture.isNull());
    QVERIFY(m_session->SampleMode);

    const QImage picture = TestPicture({160, 100});
    m_peer.enqueue(PngResponse(picture));
    const hm::PictureDownload sample = m_search->downloadSample();
    QVERIFY2(sample.ok(), qPrintable(sample.error));
    // Comparing the size shows that the bytes were decoded into the picture and not merely
    // received.
    QCOMPARE(sample.picture.size(), picture.size());

    m_session->LanguageCode = QStringLiteral("ru");
    m_session->VideoId = 42;
    m_peer.enqueue(PngResponse(picture));
    QVERIFY(m_search->downloadScreenlist().ok());

    // The failed download was sent too, so there are three requests, in the order of the calls.
    const auto requests = m_peer.requests();
    QCOMPARE(requests.size(), 3);
    // A sample's address holds no language, while the screen list below takes both its language
    // and its id from the session.
    QCOMPARE(requests[0].target, QByteArray("/v4/samples/7.jpg"));
    QCOMPARE(requests[1].target, QByteArray("/v4/samples/7.jpg"));
    QCOMPARE(requests[2].method, QByteArray("GET"));
    QCOMPARE(requests[2].target, QByteArray("/v4/ru/show_picture.php?id=42"));
}

void SearchControllerTest::settingsFileAnywhere()
{
    // The settings file need not lie in AppFolder; a relative CA_FILE is taken from beside it.
    QTemporaryDir folder;
    QVERIFY(folder.isValid());
    QVERIFY(QFile::copy(m_peer.authorityFile(), folder.filePath("ca.pem")));
    QFile file(folder.filePath("client.ini"));
    QVERIFY(file.open(QIODevice::WriteOnly));
    file.write("[INTERFACE]\nLANG=ru\n[COMMON]\nQUERIES=4\n[SERVICE]\nHOST=" + m_peer.hostAndPort().toUtf8() +
               "\nCA_FILE=ca.pem\n");
    file.close();

    // A placeholder host that HOST from the file has to replace; the search below could not reach
    // the peer otherwise.
    hm::Session session(QStringLiteral("unused.example"));
    // This folder is never created. It is only there to show that reading and writing both keep to
    // the path set by setFilePath.
    session.AppFolder = folder.filePath("elsewhere");
    // This controller is not given m_authorities. Its trust can come only from CA_FILE, read
    // through the client passed to SessionSettings, so the hit below also proves that the file was
    // found.
    hm::SearchController search(session);
    hm::SessionSettings settings(session, search.http());
    settings.setFilePath(file.fileName());
    // read returns a description of what went wrong, and an empty string when there was nothing to
    // report.
    QCOMPARE(settings.read(), QString());
    QCOMPARE(session.LanguageCode, QStringLiteral("ru"));
    QCOMPARE(session.QueryCount, 4);
    QCOMPARE(session.serviceHost(), m_peer.hostAndPort());

    m_peer.enqueue(ScriptedResponse::json(kFilmAnswer));
    QVERIFY(search.search(TestPicture()).filmFound());
    // The hit raised QUERIES from 4 to 5, and writing has to put that into the same file.
    settings.write();
    QVERIFY(!QFileInfo::exists(folder.filePath("elsewhere/Hollowmere.ini")));
    QVERIFY(file.open(QIODevice::ReadOnly));
    QVERIFY(file.readAll().contains("QUERIES=5\n"));
}

void SearchControllerTest::framesPageAddress_data()
{
    QTest::addColumn<QByteArray>("serviceSection");
    QTest::addColumn<QString>("page");
    QTest::addColumn<bool>("reported");
    QTest::newRow("the service's host, port 8080")
        << QByteArray("HOST=films.lan:9443\n") << "http://films.lan:8080/frames/" << false;
    QTest::newRow("a service on another port")
        << QByteArray("HOST=films.lan:9443\nFRAMES_PAGE=http://films.lan:9080/frames/\n")
        << "http://films.lan:9080/frames/" << false;
    // An address with another scheme is reported and the built one is used in its place.
    QTest::newRow("not a web address")
        << QByteArray("HOST=films.lan:9443\nFRAMES_PAGE=ftp://films.lan/frames/\n")
        << "http://films.lan:8080/frames/" << true;
}

void SearchControllerTest::framesPageAddress()
{
    QFETCH(QByteArray, serviceSection);
    QFETCH(QString, page);
    QFETCH(bool, reported);
    QTemporaryDir folder;
    QVERIFY(folder.isValid());
    QFile file(folder.filePath("client.ini"));
    QVERIFY(file.open(QIODevice::WriteOnly));
    file.write("[SERVICE]\n" + serviceSection);
    file.close();

    hm::Session session;
    hm::SearchController search(session);
    hm::SessionSettings settings(session, search.http());
    settings.setFilePath(file.fileName());
    // A rejected entry must not end the reading, so the session is checked in full even when a
    // problem comes back.
    const QString problem = settings.read();
    QCOMPARE(session.FramesPageUrl, page);
    QCOMPARE(!problem.isEmpty(), reported);
    if (reported)
        QVERIFY2(problem.contains(QStringLiteral("FRAMES_PAGE")), qPrintable(problem));
    // The other addresses still follow HOST.
    QCOMPARE(session.serviceHost(), QStringLiteral("films.lan:9443"));
}

// Runs under a QCoreApplication, which gives the network code its event loop without needing a
// display. The .moc include has to follow because the Q_OBJECT class is declared in a source file.
QTEST_GUILESS_MAIN(SearchControllerTest)
#include "tst_search_controller.moc"
