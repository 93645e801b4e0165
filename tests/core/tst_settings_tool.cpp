// hollowmere-settings, which scripts use to point the client at a service.
#include "TestFiles.h"

#include <QProcess>
#include <QTemporaryDir>
#include <QTest>

// The tests start the real program and judge it by its exit code, its error output and the bytes
// of the file. They share m_folder, so each uses a file name of its own.
class SettingsToolTest : public QObject
{
    Q_OBJECT

private slots:
    void setsKeysAndKeepsTheRest();
    void makesAMissingFile();
    void refusesWhatIsNotAnAssignment_data();
    void refusesWhatIsNotAnAssignment();
    void reportsAFileThatCannotBeWritten();

private:
    int run(const QStringList& arguments, QByteArray* errors = nullptr);
    QTemporaryDir m_folder;
};

// Starts the program without a shell, so an argument with a blank in it arrives whole. Gives -1
// when the program does not start, crashes or runs longer than 30 seconds, and errors is left
// untouched then.
int SettingsToolTest::run(const QStringList& arguments, QByteArray* errors)
{
    QProcess tool;
    tool.start(QStringLiteral(HOLLOWMERE_SETTINGS_TOOL), arguments);
    if (!tool.waitForFinished(30000) || tool.exitStatus() != QProcess::NormalExit)
        return -1;
    if (errors != nullptr)
        *errors = tool.readAllStandardError();
    return tool.exitCode();
}

void SettingsToolTest::setsKeysAndKeepsTheRest()
{
    const QString path = m_folder.filePath("kept.ini");
    writeBytes(path,
               "; note\r\n[interface]\r\nlang=ru\r\n[Service]\r\nhost=old:1\r\n[COMMON]\r\nQUERIES=7\r\n");
    // Names match in any case, so HOST lands on the existing host line, which keeps its spelling.
    // CA_FILE is new: it goes to the end of [Service] and takes on the file's \r\n ending. The
    // slashes and the blank in its value come through unchanged.
    QCOMPARE(run({path, "SERVICE/HOST=localhost:8443", "SERVICE/CA_FILE=/srv/ca files/ca.pem"}), 0);
    QCOMPARE(fileBytes(path),
             QByteArray("; note\r\n[interface]\r\nlang=ru\r\n[Service]\r\nhost=localhost:8443\r\n"
                        "CA_FILE=/srv/ca files/ca.pem\r\n[COMMON]\r\nQUERIES=7\r\n"));
}

void SettingsToolTest::makesAMissingFile()
{
    const QString path = m_folder.filePath("new.ini");
    // Two assignments to one key leave a single line with the later value.
    QCOMPARE(run({path, "SERVICE/HOST=films.lan:9443", "SERVICE/HOST=films.lan:443"}), 0);
    QCOMPARE(fileBytes(path), QByteArray("[SERVICE]\nHOST=films.lan:443\n"));
}

void SettingsToolTest::refusesWhatIsNotAnAssignment_data()
{
    QTest::addColumn<QStringList>("arguments");
    // The only row without %1: the tool gets a single argument, and that has to be refused as
    // well.
    QTest::newRow("no key") << QStringList{"SERVICE/HOST=x"};
    QTest::newRow("no section") << QStringList{"%1", "HOST=x"};
    QTest::newRow("empty key") << QStringList{"%1", "SERVICE/=x"};
    QTest::newRow("no value") << QStringList{"%1", "SERVICE/HOST"};
    QTest::newRow("one good, one bad") << QStringList{"%1", "SERVICE/HOST=x", "/KEY=y"};
}

void SettingsToolTest::refusesWhatIsNotAnAssignment()
{
    QFETCH(QStringList, arguments);
    const QString path = m_folder.filePath("refused.ini");
    writeBytes(path, "[SERVICE]\nHOST=kept\n");
    for (QString& argument : arguments)
        argument.replace("%1", path);
    QByteArray errors;
    // Exit code 2 stands for bad arguments, while a failed write gives 1, as the next test shows.
    QCOMPARE(run(arguments, &errors), 2);
    QVERIFY(!errors.isEmpty());
    // Nothing is written unless every assignment is good.
    QCOMPARE(fileBytes(path), QByteArray("[SERVICE]\nHOST=kept\n"));
}

void SettingsToolTest::reportsAFileThatCannotBeWritten()
{
    const QString path = m_folder.filePath("missing/folder/x.ini");
    QByteArray errors;
    QCOMPARE(run({path, "SERVICE/HOST=x"}, &errors), 1);
    // Looks for the file name alone, which is found whichever separators the message uses.
    QVERIFY2(errors.contains("x.ini"), errors.constData());
}

QTEST_GUILESS_MAIN(SettingsToolTest)
#include "tst_settings_tool.moc"
