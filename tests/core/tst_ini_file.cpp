/*
 * Checks reading and writing of INI settings at two levels: a function that edits a byte array and
 * returns the result, and a class that applies reads and writes to a file on disk. Text editing,
 * string reading and number parsing run from data tables; the remaining tests look at the file
 * itself, its links and failed writes. The running theme is that an edit touches one line and
 * leaves every other byte as it was.
 */
#include "DecimalInteger.h"
#include "IniFile.h"
#include "TestFiles.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <QTest>
#include <limits>

// Each slot ending in _data fills the table for the slot of the same name, which Qt Test then runs
// once per row. Tests that need files make their own temporary folder, so rows share nothing.
class IniFileTest : public QObject
{
    Q_OBJECT

private slots:
    void setValue_data();
    void setValue();
    void readString_data();
    void readString();
    void parseInteger_data();
    void parseInteger();
    void missingFileReadsDefaults();
    void writesGoToTheFileAtOnce();
    void writeThroughLinkChangesTarget();
    void failedWriteNamesTheFile_data();
    void failedWriteNamesTheFile();
};

void IniFileTest::setValue_data()
{
    QTest::addColumn<QByteArray>("before");
    QTest::addColumn<QString>("section");
    QTest::addColumn<QString>("key");
    QTest::addColumn<QString>("value");
    QTest::addColumn<QByteArray>("after");

    // Both the section line and the key line are created, each with a line ending.
    QTest::newRow("empty file") << QByteArray() << "S"
                                << "K"
                                << "v" << QByteArray("[S]\nK=v\n");
    // Everything up to and including the equals sign stays, with its indent and spelling; all
    // after it is replaced. So "  queries = 5" becomes "  queries =7", without the blank that
    // stood before the 5.
    QTest::newRow("key replaced, names in other case keep their spelling")
        << QByteArray("[common]\n  queries = 5\nfound=1\n") << "COMMON"
        << "QUERIES"
        << "7" << QByteArray("[common]\n  queries =7\nfound=1\n");
    // The new line goes after x=1 and before the blank line, so the gap between the sections stays
    // where it was.
    QTest::newRow("new key after the section's last line, blank lines kept")
        << QByteArray("[A]\nx=1\n\n[B]\ny=2\n") << "A"
        << "z"
        << "3" << QByteArray("[A]\nx=1\nz=3\n\n[B]\ny=2\n");
    QTest::newRow("new key in a section that has none") << QByteArray("[A]\n[B]\ny=2\n") << "a"
                                                        << "x"
                                                        << "1" << QByteArray("[A]\nx=1\n[B]\ny=2\n");
    QTest::newRow("new section at the end, comments kept")
        << QByteArray("; settings\n[A]\nx=1\n") << "B"
        << "y"
        << "2" << QByteArray("; settings\n[A]\nx=1\n[B]\ny=2\n");
    // The unfinished line first gets an ending; otherwise the new key would run on as x=1y=2.
    QTest::newRow("last line without an ending") << QByteArray("[A]\nx=1") << "A"
                                                 << "y"
                                                 << "2" << QByteArray("[A]\nx=1\ny=2\n");
    // The added line takes the ending the file already uses, so the file does not end up with
    // mixed endings.
    QTest::newRow("CRLF endings followed") << QByteArray("[A]\r\nx=1\r\n") << "A"
                                           << "y"
                                           << "2" << QByteArray("[A]\r\nx=1\r\ny=2\r\n");
    // The three mark bytes stand directly before [A]. They must not hide the section, or a second
    // [A] would be added at the end.
    QTest::newRow("byte-order mark kept") << QByteArray("\xEF\xBB\xBF[A]\nx=1\n") << "A"
                                          << "x"
                                          << "2" << QByteArray("\xEF\xBB\xBF[A]\nx=2\n");
    QTest::newRow("commented key is not the key") << QByteArray("[A]\n;x=1\n") << "A"
                                                  << "x"
                                                  << "2" << QByteArray("[A]\n;x=1\nx=2\n");
    QTest::newRow("same key in another section untouched") << QByteArray("[A]\nk=1\n[B]\nk=2\n") << "B"
                                                           << "k"
                                                           << "3" << QByteArray("[A]\nk=1\n[B]\nk=3\n");
    // A lone E9 byte is not valid UTF-8. Decoding the whole file and encoding it again would
    // replace such bytes, so untouched lines have to pass through as raw bytes.
    QTest::newRow("8-bit code page bytes elsewhere kept") << QByteArray("[A]\nname=\xE9t\xE9\nx=1\n") << "A"
                                                          << "x"
                                                          << "2" << QByteArray("[A]\nname=\xE9t\xE9\nx=2\n");
    QTest::newRow("value written as UTF-8")
        << QByteArray("[A]\n") << "A"
        << "x" << QString::fromUtf8("Фильм") << QByteArray("[A]\nx=Фильм\n");
    // Reading also takes the first of equal keys, so the changed line is the one a later read
    // finds.
    QTest::newRow("only the first of two equal sections changes")
        << QByteArray("[A]\nx=1\n[A]\nx=2\n") << "A"
        << "x"
        << "3" << QByteArray("[A]\nx=3\n[A]\nx=2\n");
}

void IniFileTest::setValue()
{
    QFETCH(QByteArray, before);
    QFETCH(QString, section);
    QFETCH(QString, key);
    QFETCH(QString, value);
    QFETCH(QByteArray, after);
    // Works on bytes in memory alone; no file is involved until the tests of IniFile.
    QCOMPARE(hm::SetIniValue(before, section, key, value), after);
}

void IniFileTest::readString_data()
{
    QTest::addColumn<QByteArray>("content");
    QTest::addColumn<QString>("section");
    QTest::addColumn<QString>("key");
    QTest::addColumn<QString>("expected");

    // One text for several rows: blanks around a name and value, a value with its own equals sign,
    // and FOUND present only as a comment in COMMON and as a live key in another section.
    const QByteArray file(
        "[Interface]\nLang = ru \n[COMMON]\nQUERIES=12\nurl=a=b\n;FOUND=3\n[Other]\nFOUND=4\n");
    QTest::newRow("names in any case, blanks dropped") << file << "INTERFACE"
                                                       << "lang"
                                                       << "ru";
    // Only the first equals sign separates name and value; the rest belongs to the value.
    QTest::newRow("value holding '='") << file << "common"
                                       << "URL"
                                       << "a=b";
    QTest::newRow("missing section") << file << "SERVICE"
                                     << "HOST"
                                     << "default";
    QTest::newRow("commented and foreign keys not seen") << file << "COMMON"
                                                         << "FOUND"
                                                         << "default";
    // A key that is present but empty gives an empty string, not the default, which is kept for
    // keys that are not found.
    QTest::newRow("empty value") << QByteArray("[A]\nx=\n") << "A"
                                 << "x"
                                 << "";
    QTest::newRow("byte-order mark before the first section")
        << QByteArray("\xEF\xBB\xBF[A]\r\nx=1\r\n") << "A"
        << "x"
        << "1";
    QTest::newRow("UTF-8 value") << QByteArray("[A]\nx=Фильм\n") << "A"
                                 << "x" << QString::fromUtf8("Фильм");
    // Each E9 opens a UTF-8 sequence that is never completed, so each reads as one U+FFFD while
    // the t between them survives.
    QTest::newRow("8-bit value reads replacement characters") << QByteArray("[A]\nx=\xE9t\xE9\n") << "A"
                                                              << "x" << QString::fromUtf8("\uFFFDt\uFFFD");
    // The two keys differ only in case and so count as the same key; the first one wins.
    QTest::newRow("first of two equal keys") << QByteArray("[A]\nx=1\nX=2\n") << "A"
                                             << "x"
                                             << "1";
}

void IniFileTest::readString()
{
    QFETCH(QByteArray, content);
    QFETCH(QString, section);
    QFETCH(QString, key);
    QFETCH(QString, expected);
    QTemporaryDir folder;
    QVERIFY(folder.isValid());
    const QString path = folder.filePath("test.ini");
    // Goes through a real file, because IniFile takes a path and not content.
    writeBytes(path, content);
    QCOMPARE(hm::IniFile(path).readString(section, key, "default"), expected);
}

void IniFileTest::parseInteger_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<int>("expected");

    QTest::newRow("plain") << "12" << 12;
    QTest::newRow("negative") << "-5" << -5;
    QTest::newRow("plus sign") << "+7" << 7;
    QTest::newRow("zero padded") << "007" << 7;
    // Both ends of the int range must still parse; the next two rows step one past them and must
    // get the fallback instead of a wrapped number.
    QTest::newRow("largest") << "2147483647" << std::numeric_limits<int>::max();
    QTest::newRow("smallest") << "-2147483648" << std::numeric_limits<int>::min();
    QTest::newRow("one above largest") << "2147483648" << -1;
    QTest::newRow("one below smallest") << "-2147483649" << -1;
    // Too long even for 64 bits, so parsing into a wider type and checking the range afterwards
    // must also notice the overflow.
    QTest::newRow("far out of range") << "99999999999999999999999" << -1;
    QTest::newRow("letters") << "abc" << -1;
    QTest::newRow("trailing letters") << "12abc" << -1;
    QTest::newRow("inner blank") << "1 2" << -1;
    QTest::newRow("empty") << "" << -1;
    QTest::newRow("sign alone") << "-" << -1;
    // These are digits in Unicode, but only ASCII digits count as a number here.
    QTest::newRow("non-ASCII digits") << QString::fromUtf8("١٢") << -1;
}

void IniFileTest::parseInteger()
{
    QFETCH(QString, text);
    QFETCH(int, expected);
    // The second argument is the fallback, returned when the text as a whole is not a number in
    // range. No row has -1 as a valid result, so -1 always means refusal.
    QCOMPARE(hm::ParseInteger(text, -1), expected);
}

void IniFileTest::missingFileReadsDefaults()
{
    QTemporaryDir folder;
    QVERIFY(folder.isValid());
    const hm::IniFile file(folder.filePath("absent.ini"));
    QCOMPARE(file.readString("A", "x", "default"), QString("default"));
    QCOMPARE(file.readInteger("A", "x", 42), 42);
    // Reading must not create the file as a side effect.
    QVERIFY(!QFileInfo::exists(file.path()));
}

void IniFileTest::writesGoToTheFileAtOnce()
{
    QTemporaryDir folder;
    QVERIFY(folder.isValid());
    const QString path = folder.filePath("test.ini");
    writeBytes(path, "; kept\n[B]\nb=1\n");
    const hm::IniFile file(path);
    // Section A does not exist yet, so it is added after [B], with the comment and the other
    // section kept.
    file.writeString("A", "x", "one");
    // Read back while the object is still alive: a write must not wait for a flush or the
    // destructor.
    QCOMPARE(fileBytes(path), QByteArray("; kept\n[B]\nb=1\n[A]\nx=one\n"));
    // Section b and key B match [B] and b whatever their case, so the existing line changes and
    // keeps its spelling.
    file.writeInteger("b", "B", -3);
    QCOMPARE(fileBytes(path), QByteArray("; kept\n[B]\nb=-3\n[A]\nx=one\n"));
    // The object that wrote the value also reads it back, so it must not hold on to older content.
    QCOMPARE(file.readInteger("B", "b", 0), -3);
}

void IniFileTest::writeThroughLinkChangesTarget()
{
    QTemporaryDir folder;
    QVERIFY(folder.isValid());
    const QString target = folder.filePath("target.ini");
    const QString link = folder.filePath("link.ini");
    writeBytes(target, "[A]\nx=1\n");
    QVERIFY(QFile::link(target, link));
    hm::IniFile(link).writeString("A", "x", "2");
    // A write that puts a new file in place of the old one would turn the link into a plain file
    // and leave the target unchanged; this check and the next rule out both.
    QVERIFY(QFileInfo(link).isSymLink());
    QCOMPARE(fileBytes(target), QByteArray("[A]\nx=2\n"));
}

void IniFileTest::failedWriteNamesTheFile_data()
{
    QTest::addColumn<QString>("relativePath");
    // The rows fail for different reasons: the parent folder is absent, the parent is a regular
    // file, or the path itself is a folder.
    QTest::newRow("folder missing") << "missing/settings.ini";
    QTest::newRow("folder is a file") << "plain/settings.ini";
    QTest::newRow("file is a folder") << "folder.ini";
}

void IniFileTest::failedWriteNamesTheFile()
{
    QFETCH(QString, relativePath);
    QTemporaryDir folder;
    QVERIFY(folder.isValid());
    // Both obstacles are created for every row; the row's path decides which one, if any, is in
    // the way.
    writeBytes(folder.filePath("plain"), "not a folder");
    QVERIFY(QDir(folder.path()).mkdir("folder.ini"));
    const QString path = folder.filePath(relativePath);
    try {
        hm::IniFile(path).writeString("A", "x", "1");
        // Reached only if writeString returns normally: a failed write has to throw, not pass
        // silently.
        QFAIL("the write did not fail");
    } catch (const hm::IniWriteError& error) {
        // The message gives the path with native separators, so the expected path is converted
        // before searching for it.
        QVERIFY2(QString::fromLocal8Bit(error.what()).contains(QDir::toNativeSeparators(path)), error.what());
    }
    // The file standing where a folder was expected must come through the failed write unchanged.
    QCOMPARE(fileBytes(folder.filePath("plain")), QByteArray("not a folder"));
}

QTEST_GUILESS_MAIN(IniFileTest)
#include "tst_ini_file.moc"
