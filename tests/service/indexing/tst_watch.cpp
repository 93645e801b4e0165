// hollowmere-index --watch: files indexed once complete, removed ones dropped.
#include "ServiceFixtures.h"
#include "Store.h"

#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>
#include <csignal>

using namespace hm::service;

namespace {

// Waits until the program has written text, reading as it goes; false after the time.
bool waitForOutput(QProcess& process, QByteArray& output, const QByteArray& text, int milliseconds)
{
    QDeadlineTimer deadline(milliseconds);
    while (!output.contains(text)) {
        if (deadline.hasExpired() || process.state() == QProcess::NotRunning)
            return false;
        process.waitForReadyRead(100);
        output += process.readAll();
    }
    return true;
}

} // namespace

class WatchTest : public QObject
{
    Q_OBJECT

private slots:
    // A file copied in slowly is indexed once, whole, after it stops growing; a removed file
    // leaves the library; a stop ends the watch cleanly.
    void indexesCompleteFilesAndDropsRemovedOnes()
    {
        QTemporaryDir folder;
        QVERIFY(folder.isValid());
        const QString clip = folder.filePath("clip.mkv");
        QVERIFY(fixtures::makeClip(clip, 3));
        QFile source(clip);
        QVERIFY(source.open(QIODevice::ReadOnly));
        const QByteArray bytes = source.readAll();
        QVERIFY(QDir(folder.path()).mkpath("films/shelf"));
        const QString database = folder.filePath("library.db");
        const QString copy = folder.filePath("films/shelf/harbour.mkv");

        QProcess indexer;
        indexer.setProcessChannelMode(QProcess::MergedChannels);
        indexer.start(HOLLOWMERE_INDEX_PROGRAM,
                      {"--db", database, "--watch", "--settle", "1", folder.filePath("films")});
        QByteArray output;
        QVERIFY2(waitForOutput(indexer, output, "watching", 30000), output.constData());

        // Copied in pieces over about twice the settle time: never still long enough before its end.
        {
            QFile target(copy);
            QVERIFY(target.open(QIODevice::WriteOnly));
            const qsizetype piece = bytes.size() / 12 + 1;
            for (qsizetype at = 0; at < bytes.size(); at += piece) {
                target.write(bytes.mid(at, piece));
                target.flush();
                QTest::qWait(150);
                output += indexer.readAll();
            }
        }
        const QByteArray indexed = "indexed: " + copy.toUtf8();
        QVERIFY2(waitForOutput(indexer, output, indexed, 30000), output.constData());
        QVERIFY2(!output.contains("skipped:"), output.constData());
        {
            Store store(database.toStdString(), Store::Mode::ReadOnly);
            const auto film = store.filmByPath(copy.toStdString());
            QVERIFY(film);
            QCOMPARE(film->fileSize, static_cast<std::int64_t>(bytes.size()));
            QVERIFY2(film->durationMs >= 2900, std::to_string(film->durationMs).c_str());
        }

        QVERIFY(QFile::remove(copy));
        QVERIFY2(waitForOutput(indexer, output, "removed (file gone): " + copy.toUtf8(), 30000),
                 output.constData());
        // Indexed once: the pieces written while it grew did not each start a run.
        QCOMPARE(output.count(indexed), 1);

        ::kill(static_cast<pid_t>(indexer.processId()), SIGTERM);
        QVERIFY(indexer.waitForFinished(30000));
        output += indexer.readAll();
        QVERIFY2(indexer.exitStatus() == QProcess::NormalExit && indexer.exitCode() == 0, output.constData());
        Store store(database.toStdString(), Store::Mode::ReadOnly);
        QVERIFY(!store.filmByPath(copy.toStdString()));
    }

    // A folder made while watching (a film moved in with its folder) is followed too.
    void followsFoldersMovedIn()
    {
        QTemporaryDir folder;
        QVERIFY(folder.isValid());
        QVERIFY(QDir(folder.path()).mkpath("films"));
        QVERIFY(QDir(folder.path()).mkpath("incoming/field"));
        QVERIFY(fixtures::makeClip(folder.filePath("incoming/field/field.avi"), 2));
        QProcess indexer;
        indexer.setProcessChannelMode(QProcess::MergedChannels);
        indexer.start(HOLLOWMERE_INDEX_PROGRAM, {"--db", folder.filePath("library.db"), "--watch", "--settle",
                                                 "0.3", folder.filePath("films")});
        QByteArray output;
        QVERIFY2(waitForOutput(indexer, output, "watching", 30000), output.constData());
        QVERIFY(QDir().rename(folder.filePath("incoming/field"), folder.filePath("films/field")));
        QVERIFY2(waitForOutput(indexer, output,
                               "indexed: " + folder.filePath("films/field/field.avi").toUtf8(), 30000),
                 output.constData());
        // The folder moved away again takes its film along.
        QVERIFY(QDir().rename(folder.filePath("films/field"), folder.filePath("incoming/field")));
        QVERIFY2(waitForOutput(indexer, output,
                               "removed (file gone): " + folder.filePath("films/field/field.avi").toUtf8(),
                               30000),
                 output.constData());
        ::kill(static_cast<pid_t>(indexer.processId()), SIGTERM);
        QVERIFY(indexer.waitForFinished(30000));
    }
};

QTEST_GUILESS_MAIN(WatchTest)
#include "tst_watch.moc"
