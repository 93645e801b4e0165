// The search controller against the scripted service, without any window: the request it
// sends, what each answer does to the session, and the pictures it downloads.
#include "QtPicture.h"
#include "SearchController.h"
#include "Session.h"
#include "SessionSettings.h"
#include "TestHttpsPeer.h"

#include <QBuffer>
#include <QFile>
#include <QTcpServer>
#include <QTemporaryDir>
#include <QtTest>
#include <memory>

using hm::FilmKey;
using hm::SearchOutcome;
using hm::test::ScriptedResponse;
using hm::test::TestHttpsPeer;

namespace {

const QByteArray kHit = R"({"result":true,"title":"Alien","duration":"1:57:00","position":"0:42:10",
"producer":"Ridley Scott","country":"UK, USA","creation_year":1979,"genre":"Horror",
"actors":"Sigourney Weaver","description":"Line one\nLine two",
"imdb":"https://www.imdb.com/title/tt0078748/","kinopoisk":"","video_id":"42"})";

QImage testPicture()
{
    QImage picture(160, 100, QImage::Format_RGB32);
    for (int y = 0; y < picture.height(); ++y)
        for (int x = 0; x < picture.width(); ++x)
            picture.setPixel(x, y, qRgb(x, y * 2, (x * y) % 256));
    return picture;
}

ScriptedResponse pngResponse(const QImage& picture)
{
    ScriptedResponse response;
    response.headers = {{"Content-Type", "image/png"}};
    QBuffer buffer(&response.body);
    buffer.open(QIODevice::WriteOnly);
    picture.save(&buffer, "PNG");
    return response;
}

} // namespace

class SearchControllerTest : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void cleanup();

    void requestOnTheWire_data();
    void requestOnTheWire();
    void hitFillsTheSession();
    void noFilmAnswers_data();
    void noFilmAnswers();
    void missingKeyStopsTheHandlingThere_data();
    void missingKeyStopsTheHandlingThere();
    void failureChangesNothing_data();
    void failureChangesNothing();
    void pictureThatCannotBeDescribedSendsNothing();
    void samplesAndScreenLists();
    void settingsFileAnywhere();

private:
    TestHttpsPeer m_peer;
    QList<QSslCertificate> m_authorities;
    std::unique_ptr<hm::Session> m_session;
    std::unique_ptr<hm::SearchController> m_search;
};

void SearchControllerTest::initTestCase()
{
    QVERIFY2(m_peer.start(), qPrintable(m_peer.errorString()));
    hm::HttpClient reader;
    QVERIFY(reader.setExtraCertificateAuthorities(m_peer.authorityFile()));
    m_authorities = reader.trustedCertificateAuthorities();
}

void SearchControllerTest::init()
{
    m_peer.reset();
    m_session = std::make_unique<hm::Session>(m_peer.hostAndPort());
    m_search = std::make_unique<hm::SearchController>(*m_session);
    m_search->http().setTrustedCertificateAuthorities(m_authorities);
}

void SearchControllerTest::cleanup()
{
    m_search.reset();
    m_session.reset();
}

void SearchControllerTest::requestOnTheWire_data()
{
    QTest::addColumn<QString>("language");
    QTest::addColumn<QByteArray>("path");
    QTest::newRow("en") << "en" << QByteArray("/v4/en/find.php");
    QTest::newRow("ru") << "ru" << QByteArray("/v4/ru/find.php");
    QTest::newRow("RU") << "RU" << QByteArray("/v4/en/find.php");
}

void SearchControllerTest::requestOnTheWire()
{
    QFETCH(QString, language);
    QFETCH(QByteArray, path);
    m_session->LanguageCode = language;
    m_peer.enqueue(ScriptedResponse::json(kHit));
    QVERIFY(m_search->search(testPicture()).filmFound());

    const auto requests = m_peer.requests();
    QCOMPARE(requests.size(), 1);
    QCOMPARE(requests[0].method, QByteArray("POST"));
    QCOMPARE(requests[0].target, path);
    const hm::ColorDescriptorResult descriptor = hm::ComputeColorDescriptor(testPicture(), 11, 7);
    QVERIFY(descriptor.ok());
    QCOMPARE(requests[0].body, "query=" + QByteArray::fromStdString(descriptor.text()).replace(",", "%2C") +
                                   "&application=Hollowmere+for+Windows%2C+Version+1.0");
    QCOMPARE(requests[0].header("Content-Type"),
             QByteArray("application/x-www-form-urlencoded; charset=utf-8"));
}

void SearchControllerTest::hitFillsTheSession()
{
    m_session->QueryCount = 5;
    m_session->FoundCount = 3;
    m_session->NotFoundCount = 2;
    m_peer.enqueue(ScriptedResponse::json(kHit, 500));
    const SearchOutcome outcome = m_search->search(testPicture());

    QVERIFY(outcome.filmFound());
    QCOMPARE(outcome.filmKeysRead, hm::kFilmKeyCount);
    QCOMPARE(outcome.film.title, QStringLiteral("Alien"));
    QCOMPARE(outcome.film.creationYear, QStringLiteral("1979"));
    QCOMPARE(outcome.film.description, QStringLiteral("Line one\nLine two"));
    QCOMPARE(outcome.film.videoId, 42);
    const hm::Session& session = *m_session;
    QVERIFY(session.FilmFound);
    QCOMPARE(session.FilmTitle, QStringLiteral("Alien"));
    QCOMPARE(session.ImdbLink, QStringLiteral("https://www.imdb.com/title/tt0078748/"));
    QCOMPARE(session.KinopoiskLink, QString());
    QCOMPARE(session.VideoId, 42);
    QCOMPARE(session.QueryCount, 6);
    QCOMPARE(session.FoundCount, 4);
    QCOMPARE(session.NotFoundCount, 2);
}

void SearchControllerTest::noFilmAnswers_data()
{
    QTest::addColumn<QByteArray>("body");
    QTest::addColumn<bool>("counted");
    QTest::addColumn<int>("code");
    QTest::addColumn<QString>("message");
    QTest::newRow("code 1") << QByteArray(R"({"result":false,"error_code":1,"error_message":"Not found"})")
                            << true << 1 << "Not found";
    QTest::newRow("code \"1\"") << QByteArray(R"({"result":false,"error_code":"1","error_message":"m"})")
                                << true << 1 << "m";
    QTest::newRow("code 2") << QByteArray(R"({"result":false,"error_code":2,"error_message":"Busy"})")
                            << false << 2 << "Busy";
    QTest::newRow("result \"true\" is not a film")
        << QByteArray(R"({"result":"true","error_code":1,"error_message":"No"})") << true << 1 << "No";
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
    m_peer.enqueue(ScriptedResponse::json(kHit));
    QVERIFY(m_search->search(testPicture()).filmFound());

    m_peer.enqueue(ScriptedResponse::json(body));
    const SearchOutcome outcome = m_search->search(testPicture());
    QVERIFY(outcome.ok());
    QCOMPARE(outcome.answer, SearchOutcome::Answer::NoFilm);
    QCOMPARE(outcome.errorCode, code);
    QCOMPARE(outcome.errorMessage, message);
    QVERIFY(!m_session->FilmFound);
    // The last film's values stay for whatever still shows them.
    QCOMPARE(m_session->FilmTitle, QStringLiteral("Alien"));
    QCOMPARE(m_session->VideoId, 42);
    QCOMPARE(m_session->QueryCount, counted ? 2 : 1);
    QCOMPARE(m_session->NotFoundCount, counted ? 1 : 0);
    QCOMPARE(m_session->FoundCount, 1);
}

void SearchControllerTest::missingKeyStopsTheHandlingThere_data()
{
    QTest::addColumn<QByteArray>("body");
    QTest::addColumn<int>("answer"); // SearchOutcome::Answer
    QTest::addColumn<int>("keysRead");
    QTest::addColumn<int>("queries");
    QTest::addColumn<bool>("found");
    QTest::addColumn<QString>("title");
    QTest::addColumn<int>("videoId");
    const int film = int(SearchOutcome::Answer::Film);
    const int noFilm = int(SearchOutcome::Answer::NoFilm);
    QTest::newRow("no result") << QByteArray(R"({"title":"Alien"})") << int(SearchOutcome::Answer::None) << 0
                               << 0 << false << "" << 9;
    QTest::newRow("hit without title")
        << QByteArray(R"({"result":true})") << film << 0 << 1 << true << "" << 9;
    QTest::newRow("hit without genre") << QByteArray(kHit).replace(R"("genre":"Horror",)", "") << film
                                       << int(FilmKey::Genre) << 1 << true << "Alien" << 9;
    QTest::newRow("hit without video id") << QByteArray(kHit).replace(R"(,"video_id":"42")", "") << film
                                          << int(FilmKey::VideoId) << 1 << true << "Alien" << 9;
    QTest::newRow("miss without code")
        << QByteArray(R"({"result":false,"error_message":"No"})") << noFilm << 0 << 0 << false << "" << 9;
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
    m_session->VideoId = 9;
    m_peer.enqueue(ScriptedResponse::json(body));
    const SearchOutcome outcome = m_search->search(testPicture());

    QCOMPARE(outcome.failure, SearchOutcome::Failure::Answer);
    QVERIFY(!outcome.filmFound());
    QCOMPARE(int(outcome.answer), answer);
    QCOMPARE(outcome.filmKeysRead, keysRead);
    QCOMPARE(m_session->QueryCount, queries);
    QCOMPARE(m_session->FoundCount + m_session->NotFoundCount, queries);
    QCOMPARE(m_session->FilmFound, found);
    QCOMPARE(m_session->FilmTitle, title);
    QCOMPARE(m_session->VideoId, videoId);
}

void SearchControllerTest::failureChangesNothing_data()
{
    QTest::addColumn<QString>("failure");
    QTest::addColumn<int>("kind"); // SearchOutcome::Failure
    const int exchange = int(SearchOutcome::Failure::Exchange);
    const int answer = int(SearchOutcome::Failure::Answer);
    QTest::newRow("HTML page") << "HTML page" << answer;
    QTest::newRow("JSON array") << "JSON array" << answer;
    QTest::newRow("empty body") << "empty body" << answer;
    QTest::newRow("nothing listens") << "nothing listens" << exchange;
    QTest::newRow("no answer") << "no answer" << exchange;
    QTest::newRow("untrusted certificate") << "untrusted certificate" << exchange;
}

void SearchControllerTest::failureChangesNothing()
{
    QFETCH(QString, failure);
    QFETCH(int, kind);
    m_peer.enqueue(ScriptedResponse::json(kHit));
    QVERIFY(m_search->search(testPicture()).filmFound());
    m_peer.clearRequests();

    std::unique_ptr<TestHttpsPeer> otherPeer;
    if (failure == "HTML page") {
        ScriptedResponse page;
        page.status = 502;
        page.headers = {{"Content-Type", "text/html"}};
        page.body = "<html><body>Bad Gateway</body></html>";
        m_peer.enqueue(page);
    } else if (failure == "JSON array") {
        m_peer.enqueue(ScriptedResponse::json("[" + kHit + "]"));
    } else if (failure == "empty body") {
        m_peer.enqueue(ScriptedResponse::json({}));
    } else if (failure == "nothing listens") {
        QTcpServer closed;
        QVERIFY(closed.listen(QHostAddress::LocalHost, 0));
        m_session->applyServiceHost(QStringLiteral("127.0.0.1:%1").arg(closed.serverPort()));
    } else if (failure == "no answer") {
        m_peer.enqueue(ScriptedResponse::hang());
        m_search->http().setTransferTimeout(std::chrono::milliseconds(300));
    } else {
        otherPeer = std::make_unique<TestHttpsPeer>(TestHttpsPeer::Certificate::OtherAuthority);
        QVERIFY2(otherPeer->start(), qPrintable(otherPeer->errorString()));
        otherPeer->setFallback(ScriptedResponse::json(kHit));
        m_session->applyServiceHost(otherPeer->hostAndPort());
    }
    const SearchOutcome outcome = m_search->search(testPicture());

    QCOMPARE(int(outcome.failure), kind);
    QVERIFY(!outcome.failureText.isEmpty());
    QCOMPARE(outcome.answer, SearchOutcome::Answer::None);
    QVERIFY(m_session->FilmFound);
    QCOMPARE(m_session->QueryCount, 1);
    QCOMPARE(m_session->FoundCount, 1);
    QCOMPARE(m_session->NotFoundCount, 0);
    if (otherPeer)
        QCOMPARE(otherPeer->requests().size(), 0);
}

void SearchControllerTest::pictureThatCannotBeDescribedSendsNothing()
{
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
    m_peer.enqueue(ScriptedResponse::json("{}", 404));
    const hm::PictureDownload failed = m_search->downloadSample();
    QVERIFY(!failed.ok());
    QVERIFY(failed.picture.isNull());
    QVERIFY(m_session->SampleMode);

    m_peer.enqueue(pngResponse(testPicture()));
    const hm::PictureDownload sample = m_search->downloadSample();
    QVERIFY2(sample.ok(), qPrintable(sample.error));
    QCOMPARE(sample.picture.size(), QSize(160, 100));

    m_session->LanguageCode = QStringLiteral("ru");
    m_session->VideoId = 42;
    m_peer.enqueue(pngResponse(testPicture()));
    QVERIFY(m_search->downloadScreenlist().ok());

    const auto requests = m_peer.requests();
    QCOMPARE(requests.size(), 3);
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

    hm::Session session(QStringLiteral("unused.example"));
    session.AppFolder = folder.filePath("elsewhere");
    hm::SearchController search(session);
    hm::SessionSettings settings(session, search.http());
    settings.setFilePath(file.fileName());
    QCOMPARE(settings.read(), QString());
    QCOMPARE(session.LanguageCode, QStringLiteral("ru"));
    QCOMPARE(session.QueryCount, 4);
    QCOMPARE(session.serviceHost(), m_peer.hostAndPort());

    m_peer.enqueue(ScriptedResponse::json(kHit));
    QVERIFY(search.search(testPicture()).filmFound());
    settings.write();
    QVERIFY(!QFileInfo::exists(folder.filePath("elsewhere/Hollowmere.ini")));
    QVERIFY(file.open(QIODevice::ReadOnly));
    QVERIFY(file.readAll().contains("QUERIES=5\n"));
}

QTEST_GUILESS_MAIN(SearchControllerTest)
#include "tst_search_controller.moc"
