// The monitoring figures: counts by route and status, a cumulative latency histogram, the
// library's size and age, all in a text that Prometheus can read.
#include "Metrics.h"

#include <QFile>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QTest>
#include <filesystem>
#include <thread>

namespace {

using hm::service::LibraryFigures;
using hm::service::ServiceMetrics;

// Sample lines by their name and labels, e.g. `x_bucket{route="find",le="0.005"}`.
QMap<QString, double> samples(const std::string& text)
{
    // The key is name and labels together, and insert() replaces, so a series rendered twice shows
    // up here with its last value. A missing key reads as 0 through value() unless the caller
    // passes a default.
    QMap<QString, double> found;
    for (const QString& line : QString::fromStdString(text).split('\n', Qt::SkipEmptyParts)) {
        if (line.startsWith('#'))
            continue;
        // The last space is the split, since a label value may hold spaces while the number after
        // it does not.
        const qsizetype space = line.lastIndexOf(' ');
        found.insert(line.left(space), line.mid(space + 1).toDouble());
    }
    return found;
}

// Every line is a HELP or TYPE comment or a sample of the family its TYPE line announced.
void checkFormat(const std::string& text)
{
    // The third group takes the rest of the line: free text for HELP, the type word for TYPE.
    static const QRegularExpression comment(R"(^# (HELP|TYPE) ([a-zA-Z_:][a-zA-Z0-9_:]*) (.+)$)");
    // Inside quotes a backslash must be followed by a backslash, a quote or n, and a bare quote
    // ends the value. Being anchored at both ends, the pattern also rejects text after the number.
    static const QRegularExpression sample(
        R"(^([a-zA-Z_:][a-zA-Z0-9_:]*)(\{([a-zA-Z_][a-zA-Z0-9_]*="([^"\\\n]|\\[\\"n])*",?)*\})? (-?[0-9.e+-]+|\+Inf)$)");
    // A failed QVERIFY here records the failure and returns from this helper; the calling test
    // goes on.
    QVERIFY(text.empty() || text.back() == '\n');
    QString family;
    QSet<QString> typed;
    for (const QString& line : QString::fromStdString(text).split('\n', Qt::SkipEmptyParts)) {
        // A # line that is neither HELP nor TYPE falls through and fails as a sample, because no
        // sample name starts with #.
        if (const auto match = comment.match(line); match.hasMatch()) {
            // HELP lines leave the family as it is, so HELP may come before its TYPE.
            if (match.captured(1) == "TYPE") {
                family = match.captured(2);
                // With one TYPE line per family, the samples of a family must stand together:
                // coming back to it later would need a second TYPE line.
                QVERIFY2(!typed.contains(family), qPrintable("two TYPE lines for " + family));
                typed.insert(family);
                QVERIFY(QStringList({"counter", "gauge", "histogram"}).contains(match.captured(3)));
            }
            continue;
        }
        const auto match = sample.match(line);
        QVERIFY2(match.hasMatch(), qPrintable("not a sample line: " + line));
        const QString name = match.captured(1);
        // A histogram announces its base name but writes samples with these three suffixes. The
        // type is not remembered, so the suffixes pass for counters and gauges too.
        QVERIFY2(name == family || name == family + "_bucket" || name == family + "_sum" ||
                     name == family + "_count",
                 qPrintable(name + " outside its family " + family));
    }
}

// The slots share no fields: those that count build their own ServiceMetrics, so no figures carry
// over from one test to the next.
class MetricsTest : public QObject
{
    Q_OBJECT

private slots:
    void requestsByRouteAndStatus()
    {
        ServiceMetrics metrics;
        metrics.recordRequest("find", 200, 0.01);
        metrics.recordRequest("find", 200, 0.02);
        metrics.recordRequest("find", 400, 0.001);
        metrics.recordRequest("samples", 404, 0.001);
        const std::string text = metrics.render({});
        checkFormat(text);
        const auto found = samples(text);
        // The two requests took 0.01 and 0.02 seconds but share route and status, so they add up
        // in one series.
        QCOMPARE(found.value(R"(hollowmere_http_requests_total{route="find",status="200"})"), 2.0);
        QCOMPARE(found.value(R"(hollowmere_http_requests_total{route="find",status="400"})"), 1.0);
        QCOMPARE(found.value(R"(hollowmere_http_requests_total{route="samples",status="404"})"), 1.0);
        // Tested with contains() because value() would give 0 for a missing line as well. A pair
        // of route and status that never occurred has no line.
        QVERIFY(!found.contains(R"(hollowmere_http_requests_total{route="samples",status="200"})"));
    }

    void latencyHistogramIsCumulative()
    {
        ServiceMetrics metrics;
        // On a bound counts in that bucket (le: less or equal); past the last only in +Inf.
        for (const double seconds : {0.0004, 0.001, 0.003, 0.2, 0.25, 20.0})
            metrics.recordRequest("find", 200, seconds);
        const std::string text = metrics.render({});
        checkFormat(text);
        const auto found = samples(text);
        // The default of -1 keeps a bucket that is missing, or whose bound is spelled differently,
        // from passing as an empty one.
        const auto bucket = [&](const char* bound) {
            return found.value(
                QString(R"(hollowmere_http_request_duration_seconds_bucket{route="find",le="%1"})")
                    .arg(bound),
                -1);
        };
        // 0.0004 and 0.001 make 2; 0.003 makes 3 from the 0.005 bucket on; 0.2 and 0.25 make 5 at
        // 0.25; 20 is past the 10 bucket, so the sixth appears at +Inf.
        QCOMPARE(bucket("0.001"), 2.0);
        QCOMPARE(bucket("0.0025"), 2.0);
        QCOMPARE(bucket("0.005"), 3.0);
        QCOMPARE(bucket("0.1"), 3.0);
        QCOMPARE(bucket("0.25"), 5.0);
        QCOMPARE(bucket("10"), 5.0);
        QCOMPARE(bucket("+Inf"), 6.0);
        QCOMPARE(found.value(R"(hollowmere_http_request_duration_seconds_count{route="find"})"), 6.0);
        // The sum of floating-point seconds is not exact, hence the tolerance.
        QVERIFY(qAbs(found.value(R"(hollowmere_http_request_duration_seconds_sum{route="find"})") - 20.4544) <
                1e-9);
        // Every bucket is there, in rising order, each at least the one before.
        double previous = 0;
        int buckets = 0;
        // The text is walked again because the map sorts by key and loses the order of the lines.
        // A single route was recorded, so the counts do not start over halfway.
        for (const QString& line : QString::fromStdString(text).split('\n')) {
            if (!line.startsWith("hollowmere_http_request_duration_seconds_bucket"))
                continue;
            const double value = line.mid(line.lastIndexOf(' ') + 1).toDouble();
            QVERIFY(value >= previous);
            previous = value;
            ++buckets;
        }
        // The extra one is +Inf, which is written in addition to the listed bounds.
        QCOMPARE(buckets, static_cast<int>(ServiceMetrics::kLatencyBuckets.size()) + 1);
    }

    void labelValuesAreEscaped()
    {
        ServiceMetrics metrics;
        // The route holds a quote, a backslash and a real newline. Unescaped, the newline would
        // cut the sample into two lines and the quote would end the label early.
        metrics.recordRequest("a\"b\\c\nd", 200, 0.001);
        const std::string text = metrics.render({});
        checkFormat(text);
        // Written without a raw literal: moc does not read those.
        QVERIFY(samples(text).contains(
            "hollowmere_http_requests_total{route=\"a\\\"b\\\\c\\nd\",status=\"200\"}"));
    }

    void libraryFigures()
    {
        ServiceMetrics metrics;
        const std::string none = metrics.render({});
        checkFormat(none);
        // The default of -1 tells a gauge written as 0 from one left out.
        QCOMPARE(samples(none).value("hollowmere_library_loaded", -1), 0.0);
        // Without a library the age has no line at all; a 0 would read as an index written just
        // now.
        QVERIFY(!samples(none).contains("hollowmere_index_age_seconds"));

        // The figures are set by position: loaded, films, frames, age in seconds, and a last
        // member left empty.
        const std::string loaded = metrics.render({true, 12, 34567, 90.5, {}});
        checkFormat(loaded);
        const auto found = samples(loaded);
        QCOMPARE(found.value("hollowmere_library_loaded"), 1.0);
        QCOMPARE(found.value("hollowmere_library_films"), 12.0);
        QCOMPARE(found.value("hollowmere_library_frames"), 34567.0);
        QCOMPARE(found.value("hollowmere_index_age_seconds"), 90.5);
    }

    void countsFromManyThreads()
    {
        ServiceMetrics metrics;
        std::vector<std::thread> threads;
        for (int thread = 0; thread < 4; ++thread) {
            // The thread number is captured by value because the loop changes it. Threads 1 and 3
            // record find, 0 and 2 record frames, so both routes get 2 x 5000 = 10000; an update
            // lost between threads would leave fewer.
            threads.emplace_back([&metrics, thread] {
                for (int request = 0; request < 5000; ++request)
                    metrics.recordRequest(thread % 2 ? "find" : "frames", 200, 0.002);
            });
        }
        // Joined before render() so that the counts are final, and because destroying a
        // std::thread that is still joinable ends the program.
        for (std::thread& thread : threads)
            thread.join();
        const auto found = samples(metrics.render({}));
        QCOMPARE(found.value(R"(hollowmere_http_requests_total{route="find",status="200"})"), 10000.0);
        QCOMPARE(found.value(R"(hollowmere_http_request_duration_seconds_count{route="frames"})"), 10000.0);
    }

    void libraryAge()
    {
        namespace fs = std::filesystem;
        QTemporaryDir folder;
        QVERIFY(folder.isValid());
        const std::string database = folder.filePath("library.db").toStdString();
        // Without a database file there is no age, rather than an age of 0.
        QVERIFY(!hm::service::LibraryAgeSeconds(database));

        QFile file(QString::fromStdString(database));
        // Opening for writing creates the file. It stays empty, as the age comes from the time of
        // the last write.
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.close();
        // The clock of the file times themselves, so the times set below need no conversion.
        const auto now = fs::file_time_type::clock::now();
        fs::last_write_time(database, now - std::chrono::hours(2));
        // Two hours are 7200 seconds; the minute of slack covers the time the test itself takes.
        QVERIFY(qAbs(*hm::service::LibraryAgeSeconds(database) - 7200) < 60);

        // The indexer's latest writes may still sit in the write-ahead log.
        QFile log(QString::fromStdString(database + "-wal"));
        QVERIFY(log.open(QIODevice::WriteOnly));
        log.close();
        fs::last_write_time(database + "-wal", now - std::chrono::minutes(5));
        // The newer of the two files decides: 300 seconds from the log, not 7200 from the
        // database.
        QVERIFY(qAbs(*hm::service::LibraryAgeSeconds(database) - 300) < 60);
    }
};

} // namespace

QTEST_GUILESS_MAIN(MetricsTest)
#include "tst_metrics.moc"
