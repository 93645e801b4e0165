// The whole way: a clip made here is indexed by hollowmere-index, served by
// hollowmere-service on loopback, and the client, offscreen, names the film and the moment
// of a screenshot taken from it.
#include "MainWindow.h"
#include "ServiceFixtures.h"
#include "Session.h"
#include "ShowMessage.h"
#include "Windows.h"

#include <QFile>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>

// Setup builds one library and starts one service process, which every data row then shares. Each
// row cuts its own frame from the clip, loads it through the main form and compares the form's
// fields and the session with the expected film. Cleanup stops the service and counts the requests
// in its log, so a new row, or another search in a row, changes the count expected there.
class EndToEndTest : public QObject
{
    Q_OBJECT

private:
    QTemporaryDir folder;
    // Declared after the folder and so destroyed before it: the process is gone before the files
    // it serves are removed.
    QProcess service;
    QByteArray serviceLog;
    int httpsPort = 0;

private slots:
    void initTestCase()
    {
        QVERIFY(folder.isValid());
        QVERIFY(QDir(folder.path()).mkpath("films"));
        const QString clip = folder.filePath("films/Glass.Harbour.2012.mkv");
        // The hue turns with time, so every moment of the pattern looks different.
        QVERIFY(fixtures::makeClip(clip, 6, "320x180", "hue=h=50*t"));
        // The Russian row expects this title, the English one the words of the clip's name. No
        // year is given here; 2012 stands only in the file names.
        QFile nfo(folder.filePath("films/Glass.Harbour.2012.ru.nfo"));
        QVERIFY(nfo.open(QIODevice::WriteOnly));
        nfo.write("<movie><title>Стеклянная гавань</title><director>Режиссёр</director></movie>");
        // Flushes the text to disk before the indexer, a separate process, reads it.
        nfo.close();

        QString output;
        QVERIFY2(fixtures::run(HOLLOWMERE_INDEX_PROGRAM,
                               {"--db", folder.filePath("library.db"), folder.filePath("films")}, &output),
                 qPrintable(output));
        QVERIFY2(output.contains("1 indexed"), qPrintable(output));
        QVERIFY(fixtures::makeCertificate(folder.path()));

        // Port 0 lets the system pick a free port, so the real one is known only once the service
        // reports it.
        service.start(HOLLOWMERE_SERVICE_PROGRAM,
                      {"--db", folder.filePath("library.db"), "--cert", folder.filePath("cert.pem"), "--key",
                       folder.filePath("key.pem"), "--https-port", "0", "--http-port", "0", "--bind",
                       "127.0.0.1"});
        QVERIFY(service.waitForStarted());
        httpsPort = fixtures::WaitForListening(service, serviceLog);
        QVERIFY2(httpsPort > 0, serviceLog.constData());
    }

    void cleanupTestCase()
    {
        if (service.state() == QProcess::NotRunning)
            return;
        // SIGTERM: the service finishes what it serves and exits cleanly.
        service.terminate();
        QVERIFY(service.waitForFinished(20000));
        // Read after the exit, because the line checked below is written as the service stops.
        serviceLog += service.readAllStandardError();
        QCOMPARE(service.exitStatus(), QProcess::NormalExit);
        QCOMPARE(service.exitCode(), 0);
        QVERIFY2(serviceLog.contains("\"event\":\"stopped\""), serviceLog.constData());
        // One log line per request: the two searches and nothing else.
        QCOMPARE(serviceLog.count("\"path\":\"/v4/"), 2);
    }

    void clientNamesTheFilmAndTheMoment_data()
    {
        QTest::addColumn<QString>("language");
        QTest::addColumn<double>("seconds");
        QTest::addColumn<QString>("title");
        QTest::addColumn<QString>("position");
        // Half seconds keep clear of a change of the shown second: a frame at 3.25 or 3.75 still
        // reads 0:00:03.
        QTest::newRow("English") << "en" << 3.5 << "Glass Harbour"
                                 << "0:00:03";
        QTest::newRow("Russian") << "ru" << 1.5 << "Стеклянная гавань"
                                 << "0:00:01";
    }
    void clientNamesTheFilmAndTheMoment()
    {
        QFETCH(QString, language);
        QFETCH(double, seconds);
        QFETCH(QString, title);
        QFETCH(QString, position);
        const QString screenshot = folder.filePath(QStringLiteral("shot-%1.png").arg(language));
        QVERIFY(fixtures::grabFrame(folder.filePath("films/Glass.Harbour.2012.mkv"), seconds, screenshot));

        auto start = std::make_unique<hm::Session>(QStringLiteral("localhost:%1").arg(httpsPort));
        start->LanguageCode = language;
        // The session moves into the windows and start is left empty; from here it is reached
        // through the form.
        Windows windows(std::move(start));
        TForm1& form = windows.main();
        const hm::Session& session = form.session();
        form.Timer1->stop(); // it would read a settings file beside the test
        QString error;
        QVERIFY2(form.search().http().setExtraCertificateAuthorities(folder.filePath("cert.pem"), &error),
                 qPrintable(error));
        QStringList messages;
        SetShowMessageHandler([&](const QString& text, const QString&) { messages << text; });
        // The handler refers to the local list, so it is reset on every way out, including a
        // failed check's early return.
        const auto restore = qScopeGuard([] { SetShowMessageHandler({}); });

        form.OpenDialog1->setFileName(screenshot);
        // The checks follow without running an event loop, so they rely on the search being
        // finished when this returns.
        form.LoadScreenshotFile();

        // Compared first, so that a failed search shows its message.
        QCOMPARE(messages, QStringList());
        QVERIFY(session.FilmFound);
        QCOMPARE(session.FoundCount, 1);
        QCOMPARE(form.Edit1->text(), title);
        QCOMPARE(form.Edit2->text(), QStringLiteral("0:00:06"));
        QCOMPARE(form.Edit3->text(), position);
        QCOMPARE(form.Edit6->text(), QStringLiteral("2012"));
        QVERIFY(session.VideoId > 0);
    }
};

QTEST_MAIN(EndToEndTest)
#include "tst_end_to_end.moc"
