// Where the settings file lives: beside the program in a build folder or an unpacked copy, in
// the user's settings folder when the program is installed or its folder is read-only.
#include "HttpClient.h"
#include "SearchController.h"
#include "Session.h"
#include "SessionSettings.h"
#include "SettingsLocation.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QTest>

namespace {

// Makes the parent folders as needed. Without bytes it leaves an empty file, and writing 0 of 0
// bytes still counts as success; a short write gives false.
bool writeFile(const QString& path, const QByteArray& bytes = {})
{
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile file(path);
    return file.open(QIODevice::WriteOnly) && file.write(bytes) == bytes.size();
}

// HOLLOWMERE_APP_ID has to be a string literal, since the compiler joins the three neighbouring
// literals into one. The path is relative to the install prefix, which is why the tests put "usr/"
// in front of it.
const QString kDesktopEntry = QStringLiteral("share/applications/" HOLLOWMERE_APP_ID ".desktop");

} // namespace

class SettingsLocationTest : public QObject
{
    Q_OBJECT

private slots:
    // The rows pin down which rule wins. A bin folder with the desktop entry under its prefix
    // counts as installed and leads to the user's folder, even with an old file beside the
    // program. Otherwise a writable file already there is used, and without one the program's
    // folder is taken unless it is read-only.
    void choice_data()
    {
        QTest::addColumn<QString>("programFolder"); // inside a temporary folder
        QTest::addColumn<QStringList>("files");     // made there first
        QTest::addColumn<bool>("readOnly");         // the program's folder is made read-only
        QTest::addColumn<bool>("besideProgram");

        QTest::newRow("build folder") << "build/app" << QStringList{} << false << true;
        QTest::newRow("file already beside") << "copy" << QStringList{"copy/Hollowmere.ini"} << false << true;
        QTest::newRow("installed under a prefix")
            << "usr/bin" << QStringList{"usr/bin/hollowmere", "usr/" + kDesktopEntry} << false << false;
        QTest::newRow("installed, with an old file beside")
            << "usr/bin" << QStringList{"usr/bin/Hollowmere.ini", "usr/" + kDesktopEntry} << false << false;
        // This row and the next take away one half of the installed layout each: first a bin
        // folder without the desktop entry, then the entry without a bin folder. Neither half is
        // enough, so both stay beside the program.
        QTest::newRow("a bin folder of some other prefix")
            << "opt/tools/bin" << QStringList{} << false << true;
        QTest::newRow("desktop entry, but not a bin folder")
            << "usr/libexec" << QStringList{"usr/" + kDesktopEntry} << false << true;
        QTest::newRow("read-only folder") << "ro" << QStringList{} << true << false;
        // A file that can be written settles the matter, although nothing new could be made in its
        // folder.
        QTest::newRow("read-only folder, writable file in it")
            << "ro" << QStringList{"ro/Hollowmere.ini"} << true << true;
        // Writing there fails and says so, as it always has.
        QTest::newRow("folder that is not there") << "missing" << QStringList{} << false << true;
    }

    void choice()
    {
        QFETCH(QString, programFolder);
        QFETCH(QStringList, files);
        QFETCH(bool, readOnly);
        QFETCH(bool, besideProgram);
        QTemporaryDir root;
        QVERIFY(root.isValid());
        const QString folder = root.filePath(programFolder);
        // The "missing" row needs a folder that does not exist, so it is the one that is not made.
        if (programFolder != "missing")
            QVERIFY(QDir().mkpath(folder));
        // The files come before the change of permissions, because they could not be made in a
        // read-only folder.
        for (const QString& file : files)
            QVERIFY(writeFile(root.filePath(file)));
        if (readOnly) {
            // The execute permission stays, since without it the entries inside the folder could
            // not be reached.
            QVERIFY(QFile::setPermissions(folder, QFile::ReadOwner | QFile::ExeOwner));
            // An account such as root is not held back by the permission bits. Making a file shows
            // whether this is so, and the file is removed again so that ChooseSettingsFile() sees
            // the folder as the row describes it.
            QFile probe(QDir(folder).filePath("probe"));
            const bool stillWritable = probe.open(QIODevice::WriteOnly);
            if (stillWritable)
                probe.remove();
            // Only a row without files depends on the folder refusing writes. With
            // ro/Hollowmere.ini in place the answer is beside the program either way, so that row
            // still runs.
            if (stillWritable && files.isEmpty()) {
                // QSKIP leaves the function, so the reset further down would not be reached and
                // has to happen here.
                QVERIFY(
                    QFile::setPermissions(folder, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner));
                QSKIP("this user may write to read-only folders");
            }
        }
        const QString user = root.filePath("home/.config/Hollowmere");
        const QString chosen = hm::ChooseSettingsFile(folder, user);
        // Comes before the comparison because a failing QCOMPARE returns at once, and
        // QTemporaryDir could not empty a folder that is still read-only.
        if (readOnly)
            QFile::setPermissions(folder, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
        QCOMPARE(chosen, besideProgram ? QDir(folder).filePath("Hollowmere.ini") : user + "/Hollowmere.ini");
    }

    void installedProgramKeepsItsSettingsInTheUsersFolder()
    {
        QTemporaryDir root;
        QVERIFY(root.isValid());
        QVERIFY(writeFile(root.filePath("usr/" + kDesktopEntry)));
        QVERIFY(QDir().mkpath(root.filePath("usr/bin")));
        const QString user = root.filePath("home/.config/Hollowmere");

        {
            // The inner block is the first run. Its objects are gone before the second run builds
            // new ones, so the values can get across only through the file. They are destroyed in
            // reverse order, settings before the search and the session it was given.
            hm::Session session(QStringLiteral("unused.example"));
            session.AppFolder = root.filePath("usr/bin");
            session.LanguageCode = QStringLiteral("ru");
            session.QueryCount = 7;
            session.FoundCount = 5;
            session.NotFoundCount = 2;
            hm::SearchController search(session);
            hm::SessionSettings settings(session, search.http());
            // Has to come before write(), so that the file lands under the temporary root, where
            // the test looks for it.
            settings.setUserFolder(user);
            // The first run: the user's folder is made.
            settings.write();
        }
        // The program's folder can be written to here, so it is the desktop entry that keeps the
        // file out of it.
        QVERIFY(!QFileInfo::exists(root.filePath("usr/bin/Hollowmere.ini")));
        QFile file(user + "/Hollowmere.ini");
        QVERIFY(file.open(QIODevice::ReadOnly));
        QCOMPARE(file.readAll(),
                 QByteArray("[INTERFACE]\nLANG=ru\n[COMMON]\nQUERIES=7\nFOUND=5\nNOT_FOUND=2\n"));
        file.close();

        // The next run reads it back.
        hm::Session session(QStringLiteral("unused.example"));
        session.AppFolder = root.filePath("usr/bin");
        hm::SearchController search(session);
        hm::SessionSettings settings(session, search.http());
        settings.setUserFolder(user);
        // QString() compares equal to any empty string, so a null and an empty answer both pass.
        QCOMPARE(settings.read(), QString());
        QCOMPARE(session.LanguageCode, QStringLiteral("ru"));
        QCOMPARE(session.QueryCount, 7);
        QCOMPARE(session.FoundCount, 5);
        QCOMPARE(session.NotFoundCount, 2);
    }

    void userFolderFollowsXdgConfigHome()
    {
        QTemporaryDir root;
        QVERIFY(root.isValid());
        // qgetenv() gives an empty array both for an unset variable and for an empty one, so
        // wasSet is kept separately to restore the right one of the two.
        const QByteArray saved = qgetenv("XDG_CONFIG_HOME");
        const bool wasSet = qEnvironmentVariableIsSet("XDG_CONFIG_HOME");
        qputenv("XDG_CONFIG_HOME", root.path().toUtf8());
        const QString folder = hm::UserSettingsFolder();
        // The variable is put back before the comparison: a failing QCOMPARE returns, and whatever
        // runs later in this process would still see the temporary folder.
        if (wasSet)
            qputenv("XDG_CONFIG_HOME", saved);
        else
            qunsetenv("XDG_CONFIG_HOME");
        QCOMPARE(folder, root.filePath("Hollowmere"));
    }
};

QTEST_GUILESS_MAIN(SettingsLocationTest)
#include "tst_settings_location.moc"
