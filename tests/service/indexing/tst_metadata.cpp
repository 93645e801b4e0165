// A film's texts from its .nfo sidecar are bounded: every find of the film carries them.
#include "Error.h"
#include "Metadata.h"

#include <QFile>
#include <QTemporaryDir>
#include <QTest>

using namespace hm::service;

// Qt Test runs each private slot as a test, and a slot whose name ends in _data fills the rows for
// the slot with the rest of that name. One object serves the whole run, so the files written by
// all slots share one folder.
class MetadataTest : public QObject
{
    Q_OBJECT

private:
    QTemporaryDir folder;

    // Returns the full path of the new file. WriteOnly alone truncates, so rows that reuse a name,
    // as bad.nfo does, leave nothing of the file before, not even its enlarged size. The file is
    // closed when the function returns, before a reader opens it.
    std::filesystem::path write(const QString& name, const QByteArray& text)
    {
        const QString path = folder.filePath(name);
        QFile file(path);
        // The helper returns a value, so the QVERIFY macros, which return nothing, cannot be used
        // here; qFatal ends the program instead.
        if (!file.open(QIODevice::WriteOnly) || file.write(text) != text.size())
            qFatal("cannot write %s", qPrintable(path));
        return path.toStdString();
    }

private slots:
    void longTextsAreCutWithAWarning()
    {
        // The plot's cut falls between the halves of a character outside the BMP.
        const QString plot = QString(kMaximumPlot - 1, QChar(0x0416)) + QString::fromUtf8("\U0001F3AC") +
                             QString(20000, QLatin1Char('x'));
        const QString title = QString(kMaximumTitle + 100, QLatin1Char('T'));
        // The 400 names have 14 to 16 characters each, 6290 in all before any separators. The list
        // must be longer than kMaximumList, or nothing is cut and the checks below fail.
        QStringList actors;
        for (int index = 0; index < 400; ++index)
            actors << QStringLiteral("<actor><name>Actor number %1</name></actor>").arg(index);
        const auto path =
            write(QStringLiteral("long.nfo"), QStringLiteral("<movie><title>%1</title><plot>%2</plot>"
                                                             "<genre>Drama</genre>%3</movie>")
                                                  .arg(title, plot, actors.join(QString()))
                                                  .toUtf8());
        Film film;
        std::string warnings;
        ReadNfoFile(path, film, film.english, &warnings);
        const QString readPlot = QString::fromStdString(film.english.plot);
        // Lengths count UTF-16 units. The pair starts at index kMaximumPlot - 1, so a cut at
        // exactly kMaximumPlot would keep its first half alone; the whole character has to go,
        // which leaves one unit less than the limit.
        QCOMPARE(readPlot.size(), kMaximumPlot - 1);
        QVERIFY(readPlot.endsWith(QChar(0x0416)));
        QCOMPARE(QString::fromStdString(film.english.title), title.left(kMaximumTitle));
        QCOMPARE(QString::fromStdString(film.english.actors).size(), kMaximumList);
        QCOMPARE(film.english.genre, std::string("Drama"));
        for (const char* field : {"plot", "title", "actors"})
            QVERIFY2(warnings.find(std::string("the ") + field + " is cut to") != std::string::npos,
                     warnings.c_str());
        // The short genre is within its limit, so a warning must name only what was really cut.
        QVERIFY2(warnings.find("the genre") == std::string::npos, warnings.c_str());
    }

    void badSidecarThrowsAndLeavesTheFilm_data()
    {
        QTest::addColumn<QByteArray>("text");
        QTest::addColumn<bool>("huge");
        QTest::addColumn<QString>("reason");
        QTest::newRow("too large") << QByteArray("<movie><title>Huge</title></movie>") << true
                                   << "too large for a film description";
        QTest::newRow("not a movie") << QByteArray("<tvshow><title>Show</title></tvshow>") << false
                                     << "not a <movie> description";
        QTest::newRow("broken XML") << QByteArray("<movie><title>Cut</title><year>2004</ye") << false
                                    << "line 1";
    }

    void badSidecarThrowsAndLeavesTheFilm()
    {
        QFETCH(QByteArray, text);
        QFETCH(bool, huge);
        QFETCH(QString, reason);
        const auto path = write(QStringLiteral("bad.nfo"), text);
        // The text at the start stays a well-formed film description, so only the size, one byte
        // over the limit, can be the reason for the error.
        if (huge)
            QVERIFY(QFile::resize(QString::fromStdString(path.string()), kMaximumNfoBytes + 1));
        Film film;
        // Values set beforehand show a partial read: in the broken row the title "Cut" is complete
        // before the XML breaks off, and it must still not replace "Kept".
        film.year = "1999";
        film.english.title = "Kept";
        try {
            ReadNfoFile(path, film, film.english);
            QFAIL("a bad sidecar was read");
        } catch (const Error& error) {
            QVERIFY2(std::string(error.what()).find(reason.toStdString()) != std::string::npos, error.what());
        }
        QCOMPARE(film.english.title, std::string("Kept"));
        QCOMPARE(film.year, std::string("1999"));
    }

    void unreadableSidecarIsAWarningAndTheNameGivesTheTitle()
    {
        // The sidecar differs from the video only in its extension, which is how it is found. Its
        // XML ends inside the title; where ReadNfoFile throws, ReadFilmMetadata must warn and
        // split the file name into title and year.
        const auto video = write(QStringLiteral("The.Night.Watch.2004.mkv"), "not a video");
        write(QStringLiteral("The.Night.Watch.2004.nfo"), "<movie><title>Broken");
        Film film;
        std::string warnings;
        ReadFilmMetadata(video, film, &warnings);
        QCOMPARE(film.english.title, std::string("The Night Watch"));
        QCOMPARE(film.year, std::string("2004"));
        QVERIFY2(warnings.find("the title is taken from the file name") != std::string::npos,
                 warnings.c_str());
    }
};

QTEST_GUILESS_MAIN(MetadataTest)
#include "tst_metadata.moc"
