/*
 * Checks how settings travel between a StoredSettings value and an INI file on disk. The tests
 * that touch the disk work in a temporary folder of their own and compare the file byte by byte or
 * field by field. Reading gives an empty optional when there is no file, and default values where
 * a key is missing. Writing edits the text that is already there instead of rebuilding it, and
 * throws IniWriteError when it fails. The service host and the CA file are read but not written
 * back.
 */
#include "IniFile.h"
#include "SettingsFile.h"
#include "TestFiles.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QTest>

class SettingsFileTest : public QObject
{
    Q_OBJECT

private slots:
    void pathIsInsideTheFolder();
    void noFileReadsNothing();
    void read_data();
    void read();
    void freshFileHasSixLines();
    void writeKeepsOtherContent();
    void failedWriteNamesTheFile();
};

void SettingsFileTest::pathIsInsideTheFolder()
{
    QCOMPARE(hm::SettingsFilePath("/opt/hollowmere"), QString("/opt/hollowmere/Hollowmere.ini"));
    // The root folder already ends in a slash, and no second one may be added.
    QCOMPARE(hm::SettingsFilePath("/"), QString("/Hollowmere.ini"));
}

void SettingsFileTest::noFileReadsNothing()
{
    QTemporaryDir folder;
    QVERIFY(folder.isValid());
    QVERIFY(!hm::ReadSettingsFile(folder.filePath("Hollowmere.ini")).has_value());
    // A folder of that name is no settings file either.
    QVERIFY(QDir(folder.path()).mkdir("Hollowmere.ini"));
    QVERIFY(!hm::ReadSettingsFile(folder.filePath("Hollowmere.ini")).has_value());
}

void SettingsFileTest::read_data()
{
    QTest::addColumn<QByteArray>("content");
    QTest::addColumn<QString>("language");
    QTest::addColumn<int>("queries");
    QTest::addColumn<int>("found");
    QTest::addColumn<int>("notFound");
    QTest::addColumn<QString>("host");
    QTest::addColumn<QString>("caFile");

    QTest::newRow("Russian with counters")
        << QByteArray("[INTERFACE]\nLANG=ru\n[COMMON]\nQUERIES=12\nFOUND=10\nNOT_FOUND=2\n") << "ru" << 12
        << 10 << 2 << ""
        << "";
    QTest::newRow("language taken as written")
        << QByteArray("[INTERFACE]\nLANG=RU\n") << "RU" << 0 << 0 << 0 << ""
        << "";
    // An empty LANG is not the same as a missing one: the key is there, so the default "en" does
    // not step in.
    QTest::newRow("empty language stays empty")
        << QByteArray("[INTERFACE]\nLANG=\n") << "" << 0 << 0 << 0 << ""
        << "";
    // Text, nothing at all, and 4294967296 (2 to the power of 32, too large for a 32-bit counter)
    // all read as 0. The language is "en" because the file has no LANG key.
    QTest::newRow("counters that are not numbers")
        << QByteArray("[COMMON]\nQUERIES=abc\nFOUND=\nNOT_FOUND=4294967296\n") << "en" << 0 << 0 << 0 << ""
        << "";
    // The counters are read independently of each other: 1 and 1 do not make 5, and nothing is
    // corrected.
    QTest::newRow("counters that do not add up")
        << QByteArray("[COMMON]\nQUERIES=5\nFOUND=1\nNOT_FOUND=1\n") << "en" << 5 << 1 << 1 << ""
        << "";
    // The first section has to be recognised behind the three bytes of the mark. The \xBF escape
    // ends at the bracket because that is no hex digit; a letter from a to f in its place would
    // become part of the escape.
    QTest::newRow("names in other case, Windows line endings, byte-order mark")
        << QByteArray("\xEF\xBB\xBF[interface]\r\nlang=ru\r\n[Common]\r\nQueries=-3\r\n") << "ru" << -3 << 0
        << 0 << ""
        << "";
    QTest::newRow("service keys") << QByteArray("[SERVICE]\nHOST=films.lan:9443\nCA_FILE=ca.pem\n") << "en"
                                  << 0 << 0 << 0 << "films.lan:9443"
                                  << "ca.pem";
}

void SettingsFileTest::read()
{
    QFETCH(QByteArray, content);
    QTemporaryDir folder;
    QVERIFY(folder.isValid());
    const QString path = hm::SettingsFilePath(folder.path());
    writeBytes(path, content);
    const auto settings = hm::ReadSettingsFile(path);
    QVERIFY(settings.has_value());
    QTEST(settings->languageCode, "language");
    // QTEST fetches the named column with the type of its first argument, so the cast has to match
    // addColumn<int>.
    QTEST(int(settings->queryCount), "queries");
    QTEST(int(settings->foundCount), "found");
    QTEST(int(settings->notFoundCount), "notFound");
    QTEST(settings->serviceHost, "host");
    QTEST(settings->certificateAuthoritiesFile, "caFile");
}

void SettingsFileTest::freshFileHasSixLines()
{
    QTemporaryDir folder;
    QVERIFY(folder.isValid());
    const QString path = hm::SettingsFilePath(folder.path());
    // A default StoredSettings gives "en" and three zeros. Its service fields are not written, so
    // no [SERVICE] section appears.
    hm::WriteSettingsFile(path, hm::StoredSettings{});
    QCOMPARE(fileBytes(path),
             QByteArray("[INTERFACE]\nLANG=en\n[COMMON]\nQUERIES=0\nFOUND=0\nNOT_FOUND=0\n"));
}

void SettingsFileTest::writeKeepsOtherContent()
{
    QTemporaryDir folder;
    QVERIFY(folder.isValid());
    const QString path = hm::SettingsFilePath(folder.path());
    writeBytes(
        path,
        "; written by hand\n[SERVICE]\nHOST=films.lan\n\n[common]\nfound=1\nCOLOUR=blue\n\n[Window]\nX=10\n");
    hm::StoredSettings settings;
    settings.languageCode = "ru";
    // 2147483648 does not fit an int, so the smallest value is reached by way of -2147483647.
    settings.queryCount = -2147483647 - 1;
    settings.foundCount = 7;
    settings.notFoundCount = 2147483647;
    // These two values must not reach the file: HOST stays films.lan and no CA_FILE line appears.
    settings.serviceHost = "ignored.example";
    settings.certificateAuthoritiesFile = "ignored.pem";
    hm::WriteSettingsFile(path, settings);
    // The found line changes in place and keeps its lower-case name. QUERIES and NOT_FOUND are
    // new, so they go behind the last key of [common] and before the blank line. The whole
    // [INTERFACE] section is new and goes to the end of the file.
    QCOMPARE(fileBytes(path),
             QByteArray("; written by hand\n[SERVICE]\nHOST=films.lan\n\n[common]\nfound=7\nCOLOUR=blue\n"
                        "QUERIES=-2147483648\nNOT_FOUND=2147483647\n\n[Window]\nX=10\n"
                        "[INTERFACE]\nLANG=ru\n"));
    const auto reread = hm::ReadSettingsFile(path);
    QVERIFY(reread.has_value());
    QCOMPARE(reread->queryCount, settings.queryCount);
    QCOMPARE(reread->notFoundCount, settings.notFoundCount);
    QCOMPARE(reread->serviceHost, QString("films.lan"));
}

void SettingsFileTest::failedWriteNamesTheFile()
{
    QTemporaryDir folder;
    QVERIFY(folder.isValid());
    // The parent folder does not exist and WriteSettingsFile() does not make it, so the write has
    // to throw.
    const QString path = hm::SettingsFilePath(folder.filePath("no such folder"));
    try {
        hm::WriteSettingsFile(path, hm::StoredSettings{});
        QFAIL("the write did not fail");
    } catch (const hm::IniWriteError& error) {
        // The message names the path with the platform's own separators, so the path is converted
        // before it is looked for.
        QVERIFY2(QString::fromLocal8Bit(error.what()).contains(QDir::toNativeSeparators(path)), error.what());
    }
}

QTEST_GUILESS_MAIN(SettingsFileTest)
#include "tst_settings_file.moc"
