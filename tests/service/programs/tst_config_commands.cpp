// The programs read the configuration file that their systemd units name: the values work,
// the command line wins, and a bad file stops the program with its name and line.
#include "ServiceFixtures.h"

#include <QDir>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QTest>
#include <httplib.h>

namespace {

struct Run
{
    int exitCode = -1;
    QString errors;
};

// Returns only for a program that ended normally; a timeout or a crash aborts the whole test
// program through qFatal. Callers can therefore compare exitCode without looking at the exit
// status.
Run run(const QString& program, const QStringList& arguments)
{
    QProcess process;
    process.start(program, arguments);
    if (!process.waitForFinished(120000) || process.exitStatus() != QProcess::NormalExit)
        qFatal("%s did not finish", qPrintable(program));
    return {process.exitCode(), QString::fromUtf8(process.readAllStandardError())};
}

// Each test writes a configuration file into the shared folder, starts a program with --config and
// checks exit code, standard error and the files left behind. The tests use different library
// names, so a database made by one cannot satisfy a check in another.
class ConfigCommandsTest : public QObject
{
    Q_OBJECT

private:
    QTemporaryDir folder;

    // Replaces a file of the same name, which lets the data rows reuse one name. The QFile closes
    // on return, so the text is on disk before a program is started with the path.
    QString write(const QString& name, const QByteArray& text)
    {
        const QString path = folder.filePath(name);
        QFile file(path);
        if (!file.open(QIODevice::WriteOnly) || file.write(text) != text.size())
            qFatal("cannot write %s", qPrintable(path));
        return path;
    }

private slots:
    void initTestCase() { QVERIFY(folder.isValid()); }

    void indexerTakesLibraryAndFoldersFromTheFile()
    {
        // Only videos is made; unplugged is named in the file below but never created.
        QVERIFY(QDir(folder.path()).mkpath("videos"));
        const QString library = folder.filePath("library.db");
        // db stands above [index] because a key after a section header belongs to that section.
        const QString config = write("index.conf", "db = \"" + library.toUtf8() + "\"\n[index]\npath = [\"" +
                                                       folder.filePath("videos").toUtf8() + "\", \"" +
                                                       folder.filePath("unplugged").toUtf8() + "\"]\n");
        // The folder that is not there is reported and skipped: status 1, the library is made.
        const Run indexed = run(HOLLOWMERE_INDEX_PROGRAM, {"--config", config});
        QCOMPARE(indexed.exitCode, 1);
        QVERIFY2(indexed.errors.contains(folder.filePath("unplugged")), qPrintable(indexed.errors));
        // The colon marks a message about the folder itself, in the form "PATH: reason"; the
        // folder that exists must not have one.
        QVERIFY(!indexed.errors.contains(folder.filePath("videos") + ":"));
        QVERIFY(QFileInfo(library).size() > 0);

        // A PATH on the command line replaces the file's list.
        const Run replaced = run(HOLLOWMERE_INDEX_PROGRAM, {"--config=" + config, folder.filePath("videos")});
        // Status 0 instead of 1 shows that the missing folder was not visited: the list was
        // replaced, not extended.
        QVERIFY2(replaced.exitCode == 0, qPrintable(replaced.errors));
        QVERIFY(!replaced.errors.contains("unplugged"));

        // So does --db: the file's library is left alone.
        const QString other = folder.filePath("other.db");
        // --db stands before --config here, so the command line wins by its kind and not by coming
        // later.
        const Run elsewhere =
            run(HOLLOWMERE_INDEX_PROGRAM, {"--db", other, "--config", config, folder.filePath("videos")});
        QVERIFY2(elsewhere.exitCode == 0, qPrintable(elsewhere.errors));
        QVERIFY(QFileInfo::exists(other));
    }

    void badFileStopsTheIndexer_data()
    {
        QTest::addColumn<QByteArray>("text");
        QTest::addColumn<QString>("expected");
        QTest::newRow("unknown key") << QByteArray("db = \"x.db\"\n[index]\nfolders = [\"/srv\"]\n")
                                     << ":3: unknown key 'folders' in [index]";
        // The value lacks its quotes. Only the line number is expected, so the parser's wording is
        // free to change.
        QTest::newRow("syntax") << QByteArray("[index]\npath = /srv\n") << ":2: ";
        QTest::newRow("unknown section")
            << QByteArray("[indexer]\npath = [\"/srv\"]\n") << ":1: unknown section";
    }

    void badFileStopsTheIndexer()
    {
        QFETCH(QByteArray, text);
        QFETCH(QString, expected);
        const QString config = write("bad.conf", text);
        const QString library = folder.filePath("untouched.db");
        // The command line gives a usable --db, which leaves the file as the only thing to refuse.
        const Run result = run(HOLLOWMERE_INDEX_PROGRAM, {"--config", config, "--db", library});
        // 2 means that the indexer did not start its work; 1 is the status for a run that skipped
        // something.
        QCOMPARE(result.exitCode, 2);
        QVERIFY2(result.errors.startsWith("hollowmere-index: " + config + expected),
                 qPrintable(result.errors));
        // The file is judged before the library is opened, so a refused run leaves no new database
        // behind.
        QVERIFY(!QFileInfo::exists(library));
    }

    // The service's keys sit at the top (db) and under [service]; the certificate and the key
    // are given on the command line, as the unit does with systemd's credentials.
    void serviceTakesItsOptionsFromTheFile()
    {
        QVERIFY(fixtures::makeCertificate(folder.path()));
        // No library yet: the indexer has not run.
        const QString library = folder.filePath("served.db");
        // The file binds an address that cannot exist; --bind on the command line wins.
        const QString config = write("service.conf", "db = \"" + library.toUtf8() +
                                                         "\"\n[index]\npath = [\"/srv\"]\n"
                                                         "[service]\nhttps-port = 0\nhttp-port = 0\n"
                                                         "bind = \"192.0.2.1\"\nthreads = 3\n");
        QProcess service;
        service.start(HOLLOWMERE_SERVICE_PROGRAM,
                      {"--config", config, "--bind", "127.0.0.1", "--cert", folder.filePath("cert.pem"),
                       "--key", folder.filePath("key.pem")});
        QVERIFY(service.waitForStarted());
        QByteArray log;
        static const QRegularExpression listening(QStringLiteral("\"http_port\":(\\d+)"));
        // Also ends when the process has stopped, so a service that refuses its options fails at
        // once with its log shown, and not after 20 seconds.
        QTRY_VERIFY_WITH_TIMEOUT((log += service.readAllStandardError(), listening.match(log).hasMatch()) ||
                                     service.state() == QProcess::NotRunning,
                                 20000);
        const auto match = listening.match(log);
        QVERIFY2(match.hasMatch(), log.constData());
        QVERIFY(log.contains("\"bind\":\"127.0.0.1\""));

        // The library the file names is made empty and served: not healthy yet.
        QVERIFY2(log.contains("made an empty one"), log.constData());
        QVERIFY(QFileInfo(library).size() > 0);
        httplib::Client plain("127.0.0.1", match.captured(1).toInt());
        // A service that accepts the connection but never answers fails the test after 10 seconds.
        plain.set_read_timeout(10);
        const auto health = plain.Get("/healthz");
        // The result is empty when the request failed, so it must be checked before it is
        // dereferenced.
        QVERIFY(health);
        QCOMPARE(health->status, 503);
        // A missing or non-numeric films field gives -1, so it cannot be mistaken for the expected
        // 0.
        QCOMPARE(QJsonDocument::fromJson(QByteArray::fromStdString(health->body))
                     .object()
                     .value("films")
                     .toInt(-1),
                 0);

        // Sends SIGTERM on Unix, which the service must answer with a clean exit.
        service.terminate();
        QVERIFY(service.waitForFinished(20000));
        QCOMPARE(service.exitCode(), 0);
    }

    void badFileStopsTheService_data()
    {
        QTest::addColumn<QByteArray>("text");
        QTest::addColumn<QString>("expected");
        QTest::newRow("unknown key") << QByteArray("[service]\nport = 8443\n")
                                     << ":2: unknown key 'port' in [service]";
        // The text after the section is the option's own check message, passed on behind the
        // file's name and line.
        QTest::newRow("refused value") << QByteArray("[service]\nthreads = 0\n")
                                       << ":2: 'threads' in [service]: --threads: Value 0 not in range";
        QTest::newRow("library that is not there")
            << QByteArray("db = \"no/such.db\"\n") << ":1: 'db': --db: ";
        // path is known only inside [index], so at the top it is a fault for the service.
        QTest::newRow("indexer's key at the top") << QByteArray("path = [\"/srv\"]\n") << ":1: ";
    }

    void badFileStopsTheService()
    {
        QFETCH(QByteArray, text);
        QFETCH(QString, expected);
        const QString config = write("bad-service.conf", text);
        // --cert and --key are missing too, yet the message must begin with the file's fault: the
        // file is applied before required options are checked.
        const Run result = run(HOLLOWMERE_SERVICE_PROGRAM, {"--config", config});
        // The service refuses with 1 where the indexer uses 2.
        QCOMPARE(result.exitCode, 1);
        QVERIFY2(result.errors.startsWith("hollowmere-service: " + config + expected),
                 qPrintable(result.errors));
    }

    void missingFileStopsTheIndexer()
    {
        const Run result =
            run(HOLLOWMERE_INDEX_PROGRAM, {"--config", folder.filePath("none.conf"), "--db", "x.db"});
        // An unreadable file counts like a bad one: status 2, even though --db is given.
        QCOMPARE(result.exitCode, 2);
        QVERIFY2(result.errors.contains("none.conf: cannot read the file"), qPrintable(result.errors));
    }
};

} // namespace

QTEST_GUILESS_MAIN(ConfigCommandsTest)
#include "tst_config_commands.moc"
