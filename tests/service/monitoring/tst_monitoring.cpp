// Health and metrics on the plain HTTP port: the health answer follows the library as the
// indexer fills it, the figures count what the server answered, and neither is on HTTPS.
#include "HttpServer.h"
#include "IndexerStatus.h"
#include "LibraryIndex.h"
#include "Monitoring.h"
#include "ServerFixtures.h"
#include "ServiceFixtures.h"

#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTemporaryDir>
#include <QTest>
#include <httplib.h>

using namespace hm::service;

namespace {

// No answer and a body that is not a JSON object both give an empty object, so callers see the
// defaults of value().
QJsonObject jsonOf(const httplib::Result& result)
{
    return result ? QJsonDocument::fromJson(QByteArray::fromStdString(result->body)).object() : QJsonObject();
}

// The value of the sample line that starts with `series` (name and labels), or -1.
double sample(const std::string& text, const std::string& series)
{
    // The space makes the match cover the whole series: `x` finds `x 3` but neither `x_total 3`
    // nor `x{a="b"} 3`.
    const std::string start = series + " ";
    for (std::size_t at = 0; at < text.size();) {
        const std::size_t end = text.find('\n', at);
        // On a last line without a newline, end is npos and the length becomes huge; substr cuts
        // it to what is left.
        const std::string line = text.substr(at, end - at);
        // rfind from position 0 can match only at the start of the line.
        if (line.rfind(start, 0) == 0)
            return std::stod(line.substr(start.size()));
        if (end == std::string::npos)
            break;
        at = end + 1;
    }
    return -1;
}

} // namespace

// One server, library and set of figures serve all the tests, which Qt runs in the order they are
// declared. The last test relies on the films stored and the health requests made by the first, so
// moving or running it alone changes what it finds.
class MonitoringTest : public QObject
{
    Q_OBJECT

private:
    QTemporaryDir folder;
    std::string database;
    // The order of these members matters: the library is built on the store, and the server on the
    // library and the figures. Destruction runs in reverse, so the server goes before what it
    // uses.
    std::unique_ptr<Store> store;
    std::unique_ptr<Library> library;
    ServiceMetrics metrics;
    std::unique_ptr<HttpServer> server;

    fixtures::ServerLog log;

    // Both helpers ask the running server for its port, so they work only after initTestCase.
    std::unique_ptr<httplib::Client> plain() const { return fixtures::PlainClient(server->httpPort()); }
    std::unique_ptr<httplib::SSLClient> secure() const
    {
        return fixtures::SecureClient(folder, server->httpsPort());
    }

private slots:
    void initTestCase()
    {
        QVERIFY(folder.isValid());
        // Made first, because the server options below are built from this folder.
        QVERIFY(fixtures::makeCertificate(folder.path()));
        database = folder.filePath("library.db").toStdString();
        // An empty library, as the indexer leaves it before it has stored a film.
        Store(database, Store::Mode::ReadWrite);
        // The writing store above is a temporary and already closed here. It had to come first so
        // that the read-only store finds a database to open.
        store = std::make_unique<Store>(database, Store::Mode::ReadOnly);
        LibraryOptions libraryOptions;
        libraryOptions.refreshInterval = std::chrono::milliseconds(0);
        library = std::make_unique<Library>(*store, libraryOptions);

        ServerOptions options = fixtures::LoopbackOptions(folder, log);
        // The server reports a route by a short name such as find or healthz, and this passes it
        // on to the same figures that /metrics renders.
        options.observe = [this](const std::string& route, int status, double seconds) {
            metrics.recordRequest(route, status, seconds);
        };
        server = fixtures::SearchServer(*library, options);
        // The routes are added before start(). They get the database path as well, since the
        // indexer's status is kept in a file found from it.
        AddMonitoringRoutes(*server, *library, metrics, database);
        server->start();
    }

    void cleanupTestCase()
    {
        // The pointer is null when initTestCase gave up before creating the server.
        if (server)
            server->stop();
    }

    void healthFollowsTheLibrary()
    {
        auto empty = plain()->Get("/healthz");
        QVERIFY(empty);
        // An empty library is answered with 503, yet the body still carries the status and the
        // film count.
        QCOMPARE(empty->status, 503);
        QCOMPARE(jsonOf(empty).value("status").toString(), QString("no library"));
        // The default of -1 makes a missing count fail instead of passing as 0.
        QCOMPARE(jsonOf(empty).value("films").toInt(-1), 0);

        // The indexer stores two films; the service takes them in without a restart.
        {
            // The inner block closes the writer before the library is refreshed.
            Store writer(database, Store::Mode::ReadWrite);
            writer.saveFilm(fixtures::syntheticFilm("/v/one.mkv", 30, 1));
            writer.saveFilm(fixtures::syntheticFilm("/v/two.mkv", 20, 2));
        }
        QVERIFY(library->refresh());
        auto loaded = plain()->Get("/healthz");
        QVERIFY(loaded);
        QCOMPARE(loaded->status, 200);
        QVERIFY(loaded->get_header_value("Content-Type").starts_with("application/json"));
        const QJsonObject body = jsonOf(loaded);
        QCOMPARE(body.value("status").toString(), QString("ok"));
        QCOMPARE(body.value("films").toInt(), 2);
        QCOMPARE(body.value("frames").toInteger(), static_cast<qint64>(library->frameCount()));
        // Without this the comparison above would also hold for 0 frames on both sides.
        QVERIFY(library->frameCount() > 0);

        // A damaged frame index: still answered (200), but degraded, with the reason.
        {
            // WriteOnly empties the index before the 4096 bytes go in, and the end of the block
            // closes the file, so refresh() meets the complete damaged content.
            QFile index(QString::fromStdString(FrameIndexPath(database)));
            QVERIFY(index.open(QIODevice::WriteOnly));
            index.write(QByteArray(4096, 'x'));
        }
        QVERIFY(library->refresh());
        auto degraded = plain()->Get("/healthz");
        QVERIFY(degraded);
        QCOMPARE(degraded->status, 200);
        QCOMPARE(jsonOf(degraded).value("status").toString(), QString("degraded"));
        QVERIFY2(jsonOf(degraded).value("reason").toString().contains("frame index"), degraded->body.c_str());
        QVERIFY(plain()->Get("/metrics")->body.find("hollowmere_library_degraded 1") != std::string::npos);

        // Writing the frame index anew from the stored films ends the degraded state, which also
        // leaves a sound library for the tests that follow.
        UpdateFrameIndex(Store(database, Store::Mode::ReadWrite));
        QVERIFY(library->refresh());
        QCOMPARE(jsonOf(plain()->Get("/healthz")).value("status").toString(), QString("ok"));
        QVERIFY(plain()->Get("/metrics")->body.find("hollowmere_library_degraded 0") != std::string::npos);
    }

    // The indexer's status beside the library shows in /metrics as it is written; one left
    // damaged counts as none rather than failing the page.
    void metricsShowTheIndexersStatus()
    {
        // Expecting 0 and not the helper's -1 means the line is there even when no status file
        // exists.
        QCOMPARE(sample(plain()->Get("/metrics")->body, "hollowmere_indexer_status_present"), 0.0);

        IndexerStatus status;
        status.state = "indexing";
        // The pass names the label of the speed below, while the waiting films are written for
        // both passes: 7 for first, 9 for full.
        status.pass = "first";
        status.waitingFirst = 7;
        status.waitingFull = 9;
        status.speedRealtime = 21.5;
        status.updated = 1;
        // No refresh() is needed after this: the status reaches the page without going through the
        // library.
        WriteIndexerStatus(database, status);
        const std::string text = plain()->Get("/metrics")->body;
        QCOMPARE(sample(text, "hollowmere_indexer_status_present"), 1.0);
        QCOMPARE(sample(text, R"(hollowmere_indexer_films_waiting{pass="first"})"), 7.0);
        QCOMPARE(sample(text, R"(hollowmere_indexer_films_waiting{pass="full"})"), 9.0);
        QCOMPARE(sample(text, R"(hollowmere_indexer_state{state="indexing"})"), 1.0);
        QCOMPARE(sample(text, R"(hollowmere_indexer_speed_realtime{pass="first"})"), 21.5);

        {
            QFile file(QString::fromStdString(IndexerStatusPath(database)));
            QVERIFY(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
            // The JSON stops in the middle of a string, as after a write that was cut off.
            file.write("{\"state\": \"ind");
        }
        auto damaged = plain()->Get("/metrics");
        QVERIFY(damaged);
        QCOMPARE(damaged->status, 200);
        QCOMPARE(sample(damaged->body, "hollowmere_indexer_status_present"), 0.0);
        // Removed so that the later tests run without a status file.
        QVERIFY(QFile::remove(QString::fromStdString(IndexerStatusPath(database))));
    }

    void notOnTheSecurePort()
    {
        for (const char* path : {"/healthz", "/metrics"}) {
            auto answer = secure()->Get(path);
            // Checked first so that a failed connection is not taken for a refusal: the server has
            // to answer, and with 404.
            QVERIFY(answer);
            QCOMPARE(answer->status, 404);
        }
    }

    void metricsCountWhatWasAnswered()
    {
        // These requests go over HTTPS while the figures are read on the plain port, so both ports
        // must feed the same counts.
        auto client = secure();
        for (int request = 0; request < 3; ++request) {
            auto answer = client->Post("/v4/en/find.php", "query=1,2,3,&application=test",
                                       "application/x-www-form-urlencoded");
            // Any HTTP status will do here; the test is about counting, not about what the search
            // finds.
            QVERIFY(answer);
        }
        QVERIFY(client->Get("/v4/samples/1.jpg"));
        // A path that matches no route is counted under the route none, not under its own name.
        QVERIFY(client->Get("/no/such/page"));

        auto answer = plain()->Get("/metrics");
        QVERIFY(answer);
        QCOMPARE(answer->status, 200);
        QVERIFY(answer->get_header_value("Content-Type").starts_with("text/plain; version=0.0.4"));
        const std::string& text = answer->body;
        // The three searches may be counted under 200 or 400. A status that never occurred reads
        // as -1 and is raised to 0; otherwise 3 and a missing line would add up to 2.
        double finds = 0;
        for (const char* status : {"200", "400"})
            finds += std::max(
                0.0, sample(text, std::string(R"(hollowmere_http_requests_total{route="find",status=")") +
                                      status + "\"}"));
        QCOMPARE(finds, 3.0);
        // The histogram has no status label, so a single series holds all three searches.
        QCOMPARE(sample(text, R"(hollowmere_http_request_duration_seconds_count{route="find"})"), 3.0);
        QCOMPARE(sample(text, R"(hollowmere_http_request_duration_seconds_bucket{route="find",le="+Inf"})"),
                 3.0);
        // At least one, since other tests may have added to the same count.
        QVERIFY(sample(text, R"(hollowmere_http_requests_total{route="none",status="404"})") >= 1);
        // The health requests of the test before were counted too.
        QVERIFY(sample(text, R"(hollowmere_http_requests_total{route="healthz",status="200"})") >= 1);
        // The two films that healthFollowsTheLibrary stored.
        QCOMPARE(sample(text, "hollowmere_library_films"), 2.0);
        QCOMPARE(sample(text, "hollowmere_library_frames"), static_cast<double>(library->frameCount()));
        QCOMPARE(sample(text, "hollowmere_library_loaded"), 1.0);
        const double age = sample(text, "hollowmere_index_age_seconds");
        // The lower bound also rules out the -1 of a missing line. The database was written during
        // this run, so ten minutes is a generous upper bound.
        QVERIFY(age >= 0 && age < 600);
    }
};

QTEST_GUILESS_MAIN(MonitoringTest)
#include "tst_monitoring.moc"
