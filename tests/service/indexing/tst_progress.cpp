/*
 * Checks the text an indexing run prints: the line for the whole run, the line for one film, and
 * the escaping of file names. The first and last are driven by tables of rows, while the film line
 * is compared directly. Each test passes plain values in and compares the complete text that comes
 * back, so a change of wording, rounding or spacing fails here. No state is shared between the
 * tests.
 */
#include "Progress.h"

#include <QTest>

using namespace hm::service;

class ProgressTest : public QObject
{
    Q_OBJECT

private slots:
    // The hours shown are doneMs plus currentMs, while the speed comes from decodedMs over the
    // seconds alone. Keeping these apart lets films that needed no decoding count as progress
    // without raising the speed.
    void overallLine_data()
    {
        QTest::addColumn<int>("filmsDone");
        QTest::addColumn<qint64>("doneMs");
        QTest::addColumn<qint64>("currentMs");
        QTest::addColumn<qint64>("decodedMs");
        QTest::addColumn<double>("seconds");
        QTest::addColumn<QString>("expected");
        constexpr qint64 hour = 3'600'000;
        // Ten two-hour films.
        QTest::newRow("nothing decoded yet")
            << 0 << qint64(0) << qint64(0) << qint64(0) << 0.0
            << "films 0/10, 0.0 of 20.0 hours of video, 0.0x realtime, time left ?";
        // Half an hour of the first film in 90 s: 20x; 19.5 hours left take 58.5 minutes.
        QTest::newRow("inside the first film")
            << 0 << qint64(0) << hour / 2 << hour / 2 << 90.0
            << "films 0/10, 0.5 of 20.0 hours of video, 20.0x realtime, time left 0:58:30";
        // Three films were unchanged (no time spent), one indexed at 10x: 12 hours left at 10x.
        QTest::newRow("unchanged films cost no time")
            << 4 << 8 * hour << qint64(0) << 2 * hour << 720.0
            << "films 4/10, 8.0 of 20.0 hours of video, 10.0x realtime, time left 1:12:00";
        // With nothing left the time is a plain zero, unlike the question mark of the first row,
        // where there is no speed yet to divide by.
        QTest::newRow("done")
            << 10 << 20 * hour << qint64(0) << 20 * hour << 3600.0
            << "films 10/10, 20.0 of 20.0 hours of video, 20.0x realtime, time left 0:00:00";
    }

    void overallLine()
    {
        QFETCH(int, filmsDone);
        QFETCH(qint64, doneMs);
        QFETCH(qint64, currentMs);
        QFETCH(qint64, decodedMs);
        QFETCH(double, seconds);
        QFETCH(QString, expected);
        // The totals are the same for each row, ten films and twenty hours, and the expected lines
        // are written for them.
        RunTally tally;
        tally.films = 10;
        tally.totalMs = 20 * 3'600'000LL;
        tally.filmsDone = static_cast<std::size_t>(filmsDone);
        tally.doneMs = doneMs;
        tally.currentMs = currentMs;
        tally.decodedMs = decodedMs;
        tally.decodingSeconds = seconds;
        QCOMPARE(QString::fromStdString(OverallLine(tally)), expected);
    }

    void filmLine()
    {
        // 754'000 ms are 12 minutes 34 seconds, and a speed of 15.26 is rounded to one decimal. In
        // the second call 61'500 ms round up to 62 seconds, and a duration of 0 means unknown, so
        // the "of" part is left out.
        QCOMPARE(QString::fromStdString(FilmLine(4, 120, "Harbour.mkv", 754'000, 7'080'000, 15.26)),
                 QString("[4/120] Harbour.mkv 0:12:34 of 1:58:00, 15.3x realtime"));
        // A container that does not state its duration.
        QCOMPARE(QString::fromStdString(FilmLine(1, 1, "stream.ts", 61'500, 0, 3)),
                 QString("[1/1] stream.ts 0:01:02, 3.0x realtime"));
    }

    // A name may hold any byte but "/" and NUL: none of them may start a line of its own.
    void namesStayOnTheirLine_data()
    {
        QTest::addColumn<QByteArray>("name");
        QTest::addColumn<QByteArray>("printed");
        QTest::newRow("newline") << QByteArray("a\nindexed: forged.mkv")
                                 << QByteArray("a\\nindexed: forged.mkv");
        QTest::newRow("return and tab") << QByteArray("a\rb\tc") << QByteArray("a\\rb\\tc");
        QTest::newRow("escape sequence") << QByteArray("\x1b[2Jclear") << QByteArray("\\x1b[2Jclear");
        QTest::newRow("delete") << QByteArray("a\x7f") << QByteArray("a\\x7f");
        // The backslash itself is doubled; otherwise a name with a backslash and an n would print
        // the same as one with a newline.
        QTest::newRow("backslash") << QByteArray("a\\n") << QByteArray("a\\\\n");
        // Bytes from 0x80 up pass unchanged even where they are not valid UTF-8, so only control
        // characters and the backslash are rewritten.
        QTest::newRow("UTF-8 and Latin-1 bytes stay")
            << QByteArray("\xd0\x9b\xd0\xbe\xd0\xb4\xd0\xba\xd0\xb0 \xe9t\xe9")
            << QByteArray("\xd0\x9b\xd0\xbe\xd0\xb4\xd0\xba\xd0\xb0 \xe9t\xe9");
    }

    void namesStayOnTheirLine()
    {
        QFETCH(QByteArray, name);
        QFETCH(QByteArray, printed);
        const std::string line =
            Printable(std::string_view(name.constData(), static_cast<std::size_t>(name.size())));
        // Compared as bytes: converting to QString would replace the lone Latin-1 bytes and hide a
        // difference.
        QCOMPARE(QByteArray::fromStdString(line), printed);
        QVERIFY(line.find('\n') == std::string::npos && line.find('\r') == std::string::npos);
    }
};

QTEST_APPLESS_MAIN(ProgressTest)
#include "tst_progress.moc"
