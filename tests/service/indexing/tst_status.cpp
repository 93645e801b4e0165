// The indexer's status beside the library, as the service's /metrics reads it.
#include "Error.h"
#include "IndexerStatus.h"
#include "ServiceFixtures.h"

#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>

using namespace hm::service;

// Covers the status in three steps: written and read back, refused when damaged, and left by a
// real run of the indexer program. Each slot uses a library name of its own in the shared folder,
// so no slot finds the status of another.
class StatusTest : public QObject
{
    Q_OBJECT

private:
    QTemporaryDir folder;

    // Only makes a path; no library is created there, as the status functions take the path to
    // find their own file beside it.
    std::string library(const char* name) const { return folder.filePath(name).toStdString(); }

private slots:
    void writtenStatusReadsBackAndRenders()
    {
        const std::string db = library("a.db");
        // No status yet is an ordinary case and gives an empty result, while a file that exists
        // but cannot be understood throws.
        QVERIFY(!ReadIndexerStatus(db));
        IndexerStatus status;
        status.state = "indexing";
        status.pass = "first";
        status.waitingFirst = 7;
        status.waitingFull = 12;
        status.filmsDone = 3;
        status.speedRealtime = 42.5;
        // The quotes, backslash and newline here and in the path have to survive two escapings: in
        // the stored JSON, and again in the metrics' labels.
        status.lastError = "cannot open: \"Invalid data\"";
        status.lastErrorPath = "/films/a\\b\nc.mkv";
        status.lastErrorTime = 1000;
        status.updated = 2000;
        WriteIndexerStatus(db, status);
        // The temporary .part file must be gone once the write returns.
        QVERIFY(!QFile::exists(QString::fromStdString(IndexerStatusPath(db) + ".part")));
        const auto read = ReadIndexerStatus(db);
        QVERIFY(read);
        QCOMPARE(read->state, status.state);
        QCOMPARE(read->waitingFirst, std::int64_t(7));
        QCOMPARE(read->waitingFull, std::int64_t(12));
        QCOMPARE(read->lastErrorPath, status.lastErrorPath);
        QCOMPARE(read->speedRealtime, 42.5);

        // The time passed in is the present: 2030 less the status's 2000 gives the age of 30
        // seconds. Each expected line includes its newline, so a value of 7 is not matched by 70.
        const std::string metrics = RenderIndexerMetrics(read, 2030);
        for (const char* line :
             {"hollowmere_indexer_status_age_seconds 30\n",
              "hollowmere_indexer_state{state=\"indexing\"} 1\n",
              "hollowmere_indexer_state{state=\"finished\"} 0\n",
              "hollowmere_indexer_films_waiting{pass=\"first\"} 7\n",
              "hollowmere_indexer_films_waiting{pass=\"full\"} 12\n",
              "hollowmere_indexer_speed_realtime{pass=\"first\"} 42.5\n",
              "hollowmere_indexer_films_indexed_total 3\n",
              "hollowmere_indexer_last_error_timestamp_seconds{path=\"/films/a\\\\b\\nc.mkv\","
              "reason=\"cannot open: \\\"Invalid data\\\"\"} 1000\n"})
            QVERIFY2(metrics.find(line) != std::string::npos,
                     (std::string(line) + "\nin\n" + metrics).c_str());
        // Without a status the whole output is compared, since no other metric may appear with an
        // invented value.
        QCOMPARE(
            RenderIndexerMetrics(std::nullopt, 0),
            std::string("# HELP hollowmere_indexer_status_present 1 when the indexer has written its status "
                        "beside the library.\n# TYPE hollowmere_indexer_status_present gauge\n"
                        "hollowmere_indexer_status_present 0\n"));
    }

    void damagedStatusIsAnError_data()
    {
        QTest::addColumn<QByteArray>("text");
        QTest::newRow("not JSON") << QByteArray("{\"state\": \"index");
        QTest::newRow("a field missing") << QByteArray("{\"state\": \"indexing\"}");
        // All ten fields are present and only the state has the wrong type, so the error cannot
        // come from a missing field.
        QTest::newRow("a field of another type") << QByteArray(
            "{\"state\":1,\"pass\":\"\",\"waiting_first\":0,\"waiting_full\":0,\"films_done\":0,"
            "\"speed_realtime\":0,\"last_error\":\"\",\"last_error_path\":\"\","
            "\"last_error_time\":0,\"updated\":0}");
    }
    void damagedStatusIsAnError()
    {
        QFETCH(QByteArray, text);
        const std::string db = library("b.db");
        QFile file(QString::fromStdString(IndexerStatusPath(db)));
        // The rows share one file, so it is truncated for each; it is closed before the read
        // because QFile buffers what is written.
        QVERIFY(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
        file.write(text);
        file.close();
        QVERIFY_THROWS_EXCEPTION(Error, ReadIndexerStatus(db));
    }

    // A run leaves its status: finished, nothing waiting, the film that failed and why.
    void runLeavesItsStatus()
    {
        const QString good = folder.filePath("good.mkv");
        QVERIFY(fixtures::makeClip(good, 2));
        const QString broken = folder.filePath("noise.mp4");
        QFile noise(broken);
        QVERIFY(noise.open(QIODevice::WriteOnly));
        // Equal bytes under a video's extension: the indexer is given the file as a film but
        // cannot read it as one.
        noise.write(QByteArray(50000, '\x5A'));
        noise.close();
        const std::string db = library("run.db");
        QProcess run;
        run.setProcessChannelMode(QProcess::MergedChannels);
        // Runs the real program on one good and one unreadable film, with the good one first.
        run.start(HOLLOWMERE_INDEX_PROGRAM, {"--db", QString::fromStdString(db), good, broken});
        QVERIFY(run.waitForFinished(120000));
        // One failed film makes the exit code 1 even though the other was indexed, which filmsDone
        // confirms below.
        QCOMPARE(run.exitCode(), 1);
        const auto status = ReadIndexerStatus(db);
        QVERIFY(status);
        QCOMPARE(status->state, std::string("finished"));
        // The failed film must not be left counted as waiting in either pass, or a finished run
        // would seem to have work to do.
        QCOMPARE(status->waitingFirst + status->waitingFull, std::int64_t(0));
        QCOMPARE(status->filmsDone, std::int64_t(1));
        QCOMPARE(status->lastErrorPath, broken.toStdString());
        QVERIFY(!status->lastError.empty());
        // The status is written at or after the last error, so its time can equal the error's but
        // not precede it.
        QVERIFY(status->updated > 0 && status->lastErrorTime <= status->updated);
    }
};

QTEST_GUILESS_MAIN(StatusTest)
#include "tst_status.moc"
