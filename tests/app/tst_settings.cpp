/*
 * Runs the program's start-up step and its closing against a settings file in the test's own
 * folder, and compares that file byte for byte. A test may first write the file; start() then
 * reads it into the session and the widgets, and closing the main window or exiting through the
 * menu writes it back. restart() closes the windows and opens new ones over the same folder, so
 * stored values it finds can only come from the file. Messages the program shows are collected in
 * a list that the tests check.
 */
#include "../core/TestFiles.h"
#include "Application.h"
#include "ClientSession.h"
#include "MainWindow.h"

#include <QAction>
#include <QDir>
#include <QFile>
#include <QGroupBox>
#include <QLabel>
#include <QTest>
#include <QTimer>

namespace {

// What closing writes for a session that holds only defaults. Comparison is by bytes, so the order
// of sections and keys counts as well.
const QByteArray kFreshFile("[INTERFACE]\nLANG=en\n[COMMON]\nQUERIES=0\nFOUND=0\nNOT_FOUND=0\n");

} // namespace

class SettingsTest : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void cleanup();
    void startAndClose_data();
    void startAndClose();
    void clearStatThenClose();
    void exitWritesTheFile();
    void switchedLanguageIsStoredAndRestored();
    void serviceKeysAreReadNeverWritten();
    void unusableCertificateFileIsReportedAfterStartUp();
    void unwritableFileIsReportedAndTheProgramStillEnds_data();
    void unwritableFileIsReportedAndTheProgramStillEnds();

private:
    // Asked from the session each time, as restart() replaces the windows and a kept reference
    // would point to the old one.
    TForm1& form() const { return m_session.form(); }
    TForm2& screenList() const { return m_session.screenList(); }
    TForm3& about() const { return m_session.about(); }
    TForm5& samples() const { return m_session.samples(); }
    hm::Session& session() const { return m_session.state(); }
    QString settingsPath() const { return m_session.filePath("Hollowmere.ini"); }
    void start();
    void restart();

    // The tests run the start-up step themselves; the timer is left as the program sets it.
    hm::test::ClientSession m_session{hm::test::ClientSession::StartUp::Running};
    QStringList& m_messages = m_session.messages();
    QString m_builtInFindUrl;
};

void SettingsTest::initTestCase()
{
    // Taken from a new session that has read no settings file, so the test of the HOST key does
    // not need to repeat the built-in address.
    m_builtInFindUrl = hm::Session().FindUrlEn;
}

void SettingsTest::init()
{
    QVERIFY(m_session.open());
}

void SettingsTest::cleanup()
{
    // The order matters: the windows close while the folder still exists, then the folder is made
    // writable, and only then can close() remove it.
    m_session.closeWindows();
    // A test may have left the folder read-only; it cannot be removed so.
    if (!m_session.folderPath().isEmpty())
        QFile::setPermissions(m_session.folderPath(), QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    m_session.close();
}

// The start-up step, run as the timer's tick runs it: the settings file is read.
void SettingsTest::start()
{
    form().show();
    // Called directly rather than waited for, so the step is finished when start() returns.
    // RunGuarded() turns an exception from it into a message, which the tests then find in
    // m_messages.
    RunGuarded([this] { form().Timer1Timer(); });
}

// A new run of the program in the same folder.
void SettingsTest::restart()
{
    m_session.closeWindows();
    m_session.createWindows(hm::test::ClientSession::StartUp::Running);
    start();
}

void SettingsTest::startAndClose_data()
{
    QTest::addColumn<QByteArray>("stored");
    QTest::addColumn<QStringList>("labels");
    QTest::addColumn<bool>("russian");
    QTest::addColumn<QByteArray>("written");

    const QStringList zeros{"All queries: 0", "Found: 0", "Not found: 0"};
    // Empty bytes stand for no file at all, see startAndClose().
    QTest::newRow("no file") << QByteArray() << zeros << false << kFreshFile;
    QTest::newRow("Russian with counters")
        << QByteArray("[INTERFACE]\nLANG=ru\n[COMMON]\nQUERIES=12\nFOUND=10\nNOT_FOUND=2\n")
        << QStringList{QString::fromUtf8("Всего запросов: 12"), QString::fromUtf8("Найдено: 10"),
                       QString::fromUtf8("Не найдено: 2")}
        << true << QByteArray("[INTERFACE]\nLANG=ru\n[COMMON]\nQUERIES=12\nFOUND=10\nNOT_FOUND=2\n");
    // The value is matched with its case, so RU is not ru and falls back to English, and closing
    // then stores en. Names are matched without case: the last row reads lang under [interface].
    QTest::newRow("RU in capitals is English")
        << QByteArray("[INTERFACE]\nLANG=RU\n") << zeros << false
        << QByteArray("[INTERFACE]\nLANG=en\n[COMMON]\nQUERIES=0\nFOUND=0\n"
                      "NOT_FOUND=0\n");
    QTest::newRow("another language is English") << QByteArray("[INTERFACE]\nLANG=de\n") << zeros << false
                                                 << QByteArray("[INTERFACE]\nLANG=en\n[COMMON]\nQUERIES=0\n"
                                                               "FOUND=0\nNOT_FOUND=0\n");
    // Text and an empty value both read as 0, while the valid 3 beside them is kept. The missing
    // [INTERFACE] section is added at the end, not at its usual place.
    QTest::newRow("letters for a counter")
        << QByteArray("[COMMON]\nQUERIES=abc\nFOUND=3\nNOT_FOUND=\n")
        << QStringList{"All queries: 0", "Found: 3", "Not found: 0"} << false
        << QByteArray("[COMMON]\nQUERIES=0\nFOUND=3\nNOT_FOUND=0\n[INTERFACE]\nLANG=en\n");
    // 5 is not 1 + 1, but each counter is taken and stored as it stands.
    QTest::newRow("counters that do not add up")
        << QByteArray("[COMMON]\nQUERIES=5\nFOUND=1\nNOT_FOUND=1\n")
        << QStringList{"All queries: 5", "Found: 1", "Not found: 1"} << false
        << QByteArray("[COMMON]\nQUERIES=5\nFOUND=1\nNOT_FOUND=1\n[INTERFACE]\nLANG=en\n");
    // Missing keys go to the end of their section, here after FOUND, and existing ones keep their
    // place and spelling; the comment, the blank line and the unknown keys come through unchanged.
    QTest::newRow("other sections and keys are kept")
        << QByteArray(
               "; my notes\n[Window]\nLeft=10\n\n[interface]\nlang=ru\nTheme=dark\n[COMMON]\nFOUND=2\n")
        << QStringList{QString::fromUtf8("Всего запросов: 0"), QString::fromUtf8("Найдено: 2"),
                       QString::fromUtf8("Не найдено: 0")}
        << true
        << QByteArray("; my notes\n[Window]\nLeft=10\n\n[interface]\nlang=ru\nTheme=dark\n[COMMON]\nFOUND=2\n"
                      "QUERIES=0\nNOT_FOUND=0\n");
}

void SettingsTest::startAndClose()
{
    QFETCH(QByteArray, stored);
    QFETCH(QStringList, labels);
    QFETCH(bool, russian);
    QFETCH(QByteArray, written);
    if (!stored.isEmpty())
        writeBytes(settingsPath(), stored);

    start();
    QCOMPARE((QStringList{form().Label1->text(), form().Label2->text(), form().Label3->text()}), labels);
    QCOMPARE(session().LanguageCode, QString(russian ? "ru" : "en"));
    QCOMPARE(form().MenuItem7->isChecked(), russian);
    QCOMPARE(form().MenuItem6->isChecked(), !russian);
    QCOMPARE(form().GroupBox1->title(), russian ? QString::fromUtf8("Результаты") : QString("Results"));
    // Reading never writes.
    QCOMPARE(fileBytes(settingsPath()), stored.isEmpty() ? QByteArray("<missing>") : stored);

    QVERIFY(form().close());
    QCOMPARE(fileBytes(settingsPath()), written);
    QVERIFY(m_messages.isEmpty());
}

void SettingsTest::clearStatThenClose()
{
    const QByteArray stored("[INTERFACE]\nLANG=en\n[COMMON]\nQUERIES=12\nFOUND=10\nNOT_FOUND=2\n");
    writeBytes(settingsPath(), stored);
    start();
    QCOMPARE(form().Label1->text(), QString("All queries: 12"));

    form().MenuItem25->trigger();
    QCOMPARE((QStringList{form().Label1->text(), form().Label2->text(), form().Label3->text()}),
             (QStringList{"All queries: 0", "Found: 0", "Not found: 0"}));
    QCOMPARE(session().QueryCount, 0);
    QCOMPARE(session().FoundCount, 0);
    QCOMPARE(session().NotFoundCount, 0);
    // Until the program closes the file keeps the old counters (a killed process loses the clear).
    QCOMPARE(fileBytes(settingsPath()), stored);

    QVERIFY(form().close());
    QCOMPARE(fileBytes(settingsPath()), kFreshFile);
}

void SettingsTest::exitWritesTheFile()
{
    start();
    session().QueryCount = 3;
    session().FoundCount = 2;
    session().NotFoundCount = 1;
    int exitCode = -1;
    // The zero timer lets the menu item run once exec() is going; a request to quit made before
    // the loop starts would have no effect.
    QTimer::singleShot(0, &form(), [this] { form().MenuItem4->trigger(); });
    // Ends the loop after 5 seconds if the menu item does not, with a code that fails the check
    // below instead of hanging the test run.
    QTimer::singleShot(5000, [] { QCoreApplication::exit(99); });
    exitCode = QCoreApplication::exec();
    QCOMPARE(exitCode, 0);
    QCOMPARE(fileBytes(settingsPath()),
             QByteArray("[INTERFACE]\nLANG=en\n[COMMON]\nQUERIES=3\nFOUND=2\nNOT_FOUND=1\n"));
}

void SettingsTest::switchedLanguageIsStoredAndRestored()
{
    start();
    form().MenuItem7->trigger();
    QVERIFY(form().close());
    QCOMPARE(fileBytes(settingsPath()),
             QByteArray("[INTERFACE]\nLANG=ru\n[COMMON]\nQUERIES=0\nFOUND=0\nNOT_FOUND=0\n"));

    restart();
    QCOMPARE(session().LanguageCode, QString("ru"));
    QVERIFY(form().MenuItem7->isChecked());
    QCOMPARE(form().Label1->text(), QString::fromUtf8("Всего запросов: 0"));

    form().MenuItem6->trigger();
    QVERIFY(form().close());
    QCOMPARE(fileBytes(settingsPath()), kFreshFile);
}

void SettingsTest::serviceKeysAreReadNeverWritten()
{
    const QByteArray stored("[SERVICE]\nHOST=films.lan:9443\n");
    writeBytes(settingsPath(), stored);
    start();
    QCOMPARE(session().FindUrlEn, QString("https://films.lan:9443/v4/en/find.php"));
    // Only the host name is taken over here: the port 9443 belongs to the search address, and the
    // frames page keeps plain http and 8080.
    QCOMPARE(session().FramesPageUrl, QString("http://films.lan:8080/frames/"));
    QVERIFY(form().close());
    // The section read at the start is kept as it was and the usual sections follow it; no SERVICE
    // key is added.
    QCOMPARE(fileBytes(settingsPath()), stored + kFreshFile);

    // Without the key the built-in host stays.
    QFile::remove(settingsPath());
    // The closing above left HOST in the file, so without removing it the restart would read
    // films.lan again.
    restart();
    QCOMPARE(session().FindUrlEn, m_builtInFindUrl);
}

void SettingsTest::unusableCertificateFileIsReportedAfterStartUp()
{
    writeBytes(m_session.filePath("empty.pem"), "no certificate here\n");
    writeBytes(settingsPath(), "[INTERFACE]\nLANG=ru\n[COMMON]\nQUERIES=4\n[SERVICE]\nCA_FILE=empty.pem\n");
    start();
    QCOMPARE(m_messages.size(), 1);
    QVERIFY2(m_messages.first().contains("empty.pem"), qPrintable(m_messages.first()));
    // The rest of the start-up step still happened.
    QCOMPARE(session().LanguageCode, QString("ru"));
    QCOMPARE(form().Label1->text(), QString::fromUtf8("Всего запросов: 4"));
}

void SettingsTest::unwritableFileIsReportedAndTheProgramStillEnds_data()
{
    QTest::addColumn<bool>("exitFromMenu");
    QTest::addColumn<bool>("folderIsAFile");
    QTest::newRow("read-only folder, close button") << false << false;
    QTest::newRow("read-only folder, File > Exit") << true << false;
    QTest::newRow("folder that is a file, close button") << false << true;
    QTest::newRow("folder that is a file, File > Exit") << true << true;
}

void SettingsTest::unwritableFileIsReportedAndTheProgramStillEnds()
{
    QFETCH(bool, exitFromMenu);
    QFETCH(bool, folderIsAFile);
    start();
    QString path;
    if (folderIsAFile) {
        // A plain file used as a folder: nothing can be created below it, whatever rights the user
        // has. start() has already run, so only the writing meets the obstacle.
        writeBytes(m_session.filePath("program"), "a file where the program's folder should be");
        session().AppFolder = m_session.filePath("program");
        path = QDir(session().AppFolder).filePath("Hollowmere.ini");
    } else {
        QVERIFY(QFile::setPermissions(m_session.folderPath(), QFile::ReadOwner | QFile::ExeOwner));
        // Root, for one, is not held back by permission bits, so a trial write decides whether the
        // case can be tested at all. cleanup() makes the folder writable again even after the
        // skip.
        QFile probe(m_session.filePath("probe"));
        if (probe.open(QIODevice::WriteOnly))
            QSKIP("this user may write to read-only folders");
        // The file moves to the user's settings folder, which here lies in the read-only
        // folder too.
        path = form().settings().filePath();
        QVERIFY(path != settingsPath());
    }

    if (exitFromMenu) {
        QTimer::singleShot(0, &form(), [this] { form().MenuItem4->trigger(); });
        QTimer::singleShot(5000, [] { QCoreApplication::exit(99); });
        QCOMPARE(QCoreApplication::exec(), 0);
    } else {
        QVERIFY(form().close());
        QVERIFY(!form().isVisible());
    }
    QVERIFY(!m_messages.isEmpty());
    for (const QString& message : std::as_const(m_messages))
        QVERIFY2(message.contains(QDir::toNativeSeparators(path)), qPrintable(message));
    // One report and no more, with File > Exit as with the close button.
    QCOMPARE(m_messages.size(), 1);
}

QTEST_MAIN(SettingsTest)
#include "tst_settings.moc"
