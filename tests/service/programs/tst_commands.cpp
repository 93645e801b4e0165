// The two programs as a user starts them: options checked once with clear messages, and
// the service stopped cleanly by a signal.
#include "ServiceFixtures.h"
#include "Store.h"

#include <QProcess>
#include <QRegularExpression>
#include <QTcpServer>
#include <QTemporaryDir>
#include <QTest>
#include <csignal>

// Starts the service and the indexer as child processes and judges them by exit status and by the
// text they print. initTestCase fills one temporary folder with what a good start needs, plus a
// text file that is no database. The refusal tests take validArguments, change an option or two
// and pass the list to runService, which waits for the program to end. Tests that need a living
// service hold their own QProcess and collect its log until the awaited event appears, and only
// then connect a rival or send a signal.
class CommandsTest : public QObject
{
    Q_OBJECT

private:
    QTemporaryDir folder;
    // Empty until initTestCase sets it; validArguments reads it, so it must be set before a test
    // builds its arguments.
    QString database;

    struct Finished
    {
        // Stays -1 after a timeout or a crash, so neither can pass for a refusal, which exits with
        // 1.
        int exitCode = -1;
        QString errors;
    };

    static Finished runService(const QStringList& arguments)
    {
        QProcess process;
        process.start(HOLLOWMERE_SERVICE_PROGRAM, arguments);
        // A service that wrongly accepts its options would run on, so the wait is limited to 20
        // seconds. The second wait lets the killed child end before the QProcess is destroyed.
        if (!process.waitForFinished(20000)) {
            process.kill();
            process.waitForFinished();
            return {};
        }
        // QProcess gives a meaningful exit code only after a normal exit, so a crash is mapped to
        // -1.
        return {process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1,
                QString::fromUtf8(process.readAllStandardError())};
    }

    QStringList validArguments() const
    {
        // Each option is followed directly by its value, because the tests find an option with
        // indexOf and replace the entry after it. Port 0 lets the system choose a free port, so
        // runs do not collide.
        return {"--db",         database,
                "--cert",       folder.filePath("cert.pem"),
                "--key",        folder.filePath("key.pem"),
                "--https-port", "0",
                "--http-port",  "0"};
    }

private slots:
    void initTestCase()
    {
        QVERIFY(folder.isValid());
        QVERIFY(fixtures::makeCertificate(folder.path()));
        database = folder.filePath("library.db");
        // The store is a temporary that is destroyed at the end of this statement, before a
        // program opens the same database. The one film saved here is the "films":1 that
        // interruptStopsTheServiceCleanly looks for.
        hm::service::Store(database.toStdString(), hm::service::Store::Mode::ReadWrite)
            .saveFilm(fixtures::syntheticFilm("/v/a.mkv", 4, 1));
        QFile notes(folder.filePath("notes.txt"));
        QVERIFY(notes.open(QIODevice::WriteOnly));
        notes.write("not a database\n");
    }

    void badOptionsAreRefusedWithAReason_data()
    {
        QTest::addColumn<QStringList>("change"); // pairs of option and value; a lone option is removed
        QTest::addColumn<QString>("reason");
        QTest::newRow("no database") << QStringList{"--db"} << "--db is required";
        QTest::newRow("no key") << QStringList{"--key"} << "--key is required";
        QTest::newRow("unreadable certificate") << QStringList{"--cert", "/nonexistent/cert.pem"}
                                                << "--cert: File does not exist: /nonexistent/cert.pem";
        QTest::newRow("port too large")
            << QStringList{"--https-port", "70000"} << "--https-port: Value 70000 not in range";
        QTest::newRow("port of letters") << QStringList{"--http-port", "http"} << "--http-port";
        QTest::newRow("no threads") << QStringList{"--threads", "0"}
                                    << "--threads: Value 0 not in range 1 to 256";
        QTest::newRow("unknown option") << QStringList{"--verbose", "1"} << "not expected: 1 --verbose";
        // Two pairs change both ports. validArguments also gives both the same number, 0, and that
        // starts, so equality is refused for a fixed port such as 8443.
        QTest::newRow("one port for both") << QStringList{"--http-port", "8443", "--https-port", "8443"}
                                           << "--https-port and --http-port must differ";
        QTest::newRow("not a database") << QStringList{"--db", "notes.txt"} << "Cannot open the library";
        QTest::newRow("library in no folder") << QStringList{"--db", "/nonexistent/library.db"}
                                              << "--db: No folder for the library: /nonexistent";
        // The certificate file exists, so the path is acceptable and the refusal comes from its
        // content.
        QTest::newRow("key is a certificate")
            << QStringList{"--key", "cert.pem"} << "Cannot use the certificate";
        QTest::newRow("address not ours") << QStringList{"--bind", "192.0.2.1"} << "Cannot listen";
    }
    void badOptionsAreRefusedWithAReason()
    {
        QFETCH(QStringList, change);
        QFETCH(QString, reason);
        QStringList arguments = validArguments();
        // A lone option is removed with its value: {"--db"} takes out two entries. The loop below
        // then does nothing, since 0 + 1 < 1 is false.
        if (change.size() == 1)
            arguments.remove(arguments.indexOf(change[0]), 2);
        for (qsizetype pair = 0; pair + 1 < change.size(); pair += 2) {
            const qsizetype at = arguments.indexOf(change[pair]);
            const QString& given = change[pair + 1];
            // A value with a dot and no slash, such as cert.pem, becomes a path in the test
            // folder. 70000 and /nonexistent/cert.pem pass unchanged.
            const QString value =
                given.contains('/') || !given.contains('.') ? given : folder.filePath(given);
            // Options that validArguments leaves out, such as --threads, are appended; the others
            // get their value replaced in place, so no option is given twice.
            if (at < 0)
                arguments << change[pair] << value;
            else
                arguments[at + 1] = value;
        }
        const Finished result = runService(arguments);
        QCOMPARE(result.exitCode, 1);
        QVERIFY2(result.errors.contains(reason), qPrintable(result.errors));
    }

    void portInUseIsReported()
    {
        // Holds a port chosen by the system and must stay alive until runService returns, or the
        // port would be free again.
        QTcpServer taken;
        QVERIFY(taken.listen(QHostAddress::LocalHost));
        QStringList arguments = validArguments();
        arguments[arguments.indexOf("--https-port") + 1] = QString::number(taken.serverPort());
        const Finished result = runService(arguments);
        QCOMPARE(result.exitCode, 1);
        QVERIFY2(
            result.errors.contains(QStringLiteral("port %1: the port is in use").arg(taken.serverPort())),
            qPrintable(result.errors));
    }

    // A second service on a port the first one serves must not start and share it.
    void secondServiceOnTheSamePortIsRefused()
    {
        // If a check below fails and the slot returns early, the QProcess destructor kills the
        // child.
        QProcess first;
        first.start(HOLLOWMERE_SERVICE_PROGRAM, validArguments());
        QVERIFY(first.waitForStarted());
        QByteArray log;
        static const QRegularExpression ports(QStringLiteral("\"https_port\":(\\d+),\"http_port\":(\\d+)"));
        // Standard error can arrive in pieces, so each try appends what is new and matches the
        // whole log again.
        QTRY_VERIFY_WITH_TIMEOUT((log += first.readAllStandardError(), ports.match(log).hasMatch()), 20000);
        const auto match = ports.match(log);
        // The side is also the number of the capture group: 1 is the HTTPS port, 2 the HTTP port.
        // The other port stays 0, so only the one under test can clash.
        for (int side : {1, 2}) {
            QStringList arguments = validArguments();
            arguments[arguments.indexOf(side == 1 ? "--https-port" : "--http-port") + 1] =
                match.captured(side);
            const Finished second = runService(arguments);
            QCOMPARE(second.exitCode, 1);
            QVERIFY2(second.errors.contains("the port is in use"), qPrintable(second.errors));
        }
        ::kill(static_cast<pid_t>(first.processId()), SIGTERM);
        QVERIFY(first.waitForFinished(20000));
        QCOMPARE(first.exitCode(), 0);
    }

    void helpIsMadeFromTheOptions()
    {
        QProcess process;
        process.start(HOLLOWMERE_SERVICE_PROGRAM, {"--help"});
        QVERIFY(process.waitForFinished(20000));
        QCOMPARE(process.exitCode(), 0);
        const QString help = QString::fromUtf8(process.readAllStandardOutput());
        // The option name doubles as the failure message, which tells which one the help lacks.
        for (const char* option :
             {"--db", "--cert", "--key", "--https-port", "--http-port", "--bind", "--threads",
              "--connections-per-address", "--idle-timeout", "--request-timeout", "--rate-limit"})
            QVERIFY2(help.contains(QLatin1String(option)), option);
    }

    void interruptStopsTheServiceCleanly()
    {
        QProcess service;
        service.start(HOLLOWMERE_SERVICE_PROGRAM, validArguments());
        QVERIFY(service.waitForStarted());
        QByteArray log;
        QTRY_VERIFY_WITH_TIMEOUT(
            (log += service.readAllStandardError(), log.contains("\"event\":\"listening\"")), 20000);
        QVERIFY(log.contains("\"films\":1"));
        QCOMPARE(::kill(static_cast<pid_t>(service.processId()), SIGINT), 0);
        QVERIFY(service.waitForFinished(20000));
        // The signal is logged after the loop above stopped reading, so the rest must be fetched
        // before the check for SIGINT.
        log += service.readAllStandardError();
        // A process killed by an unhandled SIGINT would be reported as CrashExit; a normal exit
        // shows that the service caught the signal and ended by itself.
        QCOMPARE(service.exitStatus(), QProcess::NormalExit);
        QCOMPARE(service.exitCode(), 0);
        QVERIFY2(log.contains("\"signal\":\"SIGINT\""), log.constData());
    }

    void indexerNeedsADatabaseAndPaths()
    {
        QString output;
        // Paths without --db are refused, even when the folder exists.
        QVERIFY(!fixtures::run(HOLLOWMERE_INDEX_PROGRAM, {folder.path()}, &output));
        QVERIFY2(output.contains("--db is required"), qPrintable(output));
        // A path that does not exist is reported, and the exit status says something was skipped.
        QVERIFY(!fixtures::run(HOLLOWMERE_INDEX_PROGRAM,
                               {"--db", folder.filePath("other.db"), folder.filePath("no-such-folder")},
                               &output));
        QVERIFY2(output.contains("no-such-folder: no such file or folder"), qPrintable(output));
        QVERIFY2(output.contains("0 indexed"), qPrintable(output));
    }
};

QTEST_GUILESS_MAIN(CommandsTest)
#include "tst_commands.moc"
