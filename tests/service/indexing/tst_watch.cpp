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

// Waits until the program has written text (times over), reading as it goes; false after the time.
bool waitForOutput(QProcess& process, QByteArray& output, const QByteArray& text, int milliseconds,
                   int times = 1)
{
    QDeadlineTimer deadline(milliseconds);
    while (output.count(text) < times) {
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
        const QString database = folder.filePath("library.db");
        const QString movedIn = folder.filePath("films/field/field.avi");
        indexer.start(HOLLOWMERE_INDEX_PROGRAM,
                      {"--db", database, "--watch", "--settle", "0.3", folder.filePath("films")});
        QByteArray output;
        QVERIFY2(waitForOutput(indexer, output, "watching", 30000), output.constData());
        QVERIFY(QDir().rename(folder.filePath("incoming/field"), folder.filePath("films/field")));
        QVERIFY2(waitForOutput(indexer, output, "indexed: " + movedIn.toUtf8(), 30000), output.constData());
        // An edited sidecar brings its film's new texts.
        QFile sidecar(folder.filePath("films/field/field.nfo"));
        QVERIFY(sidecar.open(QIODevice::WriteOnly));
        sidecar.write("<movie><title>The Quiet Field</title></movie>\n");
        sidecar.close();
        QVERIFY2(waitForOutput(indexer, output, "indexed: " + movedIn.toUtf8(), 30000, 2),
                 output.constData());
        {
            Store store(database.toStdString(), Store::Mode::ReadOnly);
            const auto film = store.filmByPath(movedIn.toStdString());
            QVERIFY(film);
            QCOMPARE(QString::fromStdString(film->english.title), QString("The Quiet Field"));
        }
        // The folder moved away again takes its film along.
        QVERIFY(QDir().rename(folder.filePath("films/field"), folder.filePath("incoming/field")));
        QVERIFY2(waitForOutput(indexer, output, "removed (file gone): " + movedIn.toUtf8(), 30000),
                 output.constData());
        ::kill(static_cast<pid_t>(indexer.processId()), SIGTERM);
        QVERIFY(indexer.waitForFinished(30000));
    }
};

QTEST_GUILESS_MAIN(WatchTest)
#include "tst_watch.moc"
