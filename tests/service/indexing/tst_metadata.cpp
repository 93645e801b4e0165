// A film's texts from its .nfo sidecar are bounded: every find of the film carries them.
#include "Metadata.h"

#include <QFile>
#include <QTemporaryDir>
#include <QTest>

using namespace hm::service;

class MetadataTest : public QObject
{
    Q_OBJECT

private:
    QTemporaryDir folder;

    std::filesystem::path write(const QString& name, const QByteArray& text)
    {
        const QString path = folder.filePath(name);
        QFile file(path);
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
        QStringList actors;
        for (int index = 0; index < 400; ++index)
            actors << QStringLiteral("<actor><name>Actor number %1</name></actor>").arg(index);
        const auto path =
            write(QStringLiteral("long.nfo"), QStringLiteral("<movie><title>%1</title><plot>%2</plot>"
                                                             "<genre>Drama</genre>%3</movie>")
                                                  .arg(title, plot, actors.join(QString()))
                                                  .toUtf8());
        Film film;
        std::string error;
        std::string warnings;
        QVERIFY2(ReadNfoFile(path, film, film.english, &error, &warnings), error.c_str());
        const QString readPlot = QString::fromStdString(film.english.plot);
        QCOMPARE(readPlot.size(), kMaximumPlot - 1);
        QVERIFY(readPlot.endsWith(QChar(0x0416)));
        QCOMPARE(QString::fromStdString(film.english.title), title.left(kMaximumTitle));
        QCOMPARE(QString::fromStdString(film.english.actors).size(), kMaximumList);
        QCOMPARE(film.english.genre, std::string("Drama"));
        for (const char* field : {"plot", "title", "actors"})
            QVERIFY2(warnings.find(std::string("the ") + field + " is cut to") != std::string::npos,
                     warnings.c_str());
        QVERIFY2(warnings.find("the genre") == std::string::npos, warnings.c_str());
    }

    void hugeSidecarIsRefusedUnread()
    {
        const auto path = write(QStringLiteral("huge.nfo"), "<movie><title>Huge</title></movie>");
        QVERIFY(QFile::resize(QString::fromStdString(path.string()), kMaximumNfoBytes + 1));
        Film film;
        std::string error;
        QVERIFY(!ReadNfoFile(path, film, film.english, &error));
        QVERIFY2(error.find("too large for a film description") != std::string::npos, error.c_str());
        QVERIFY(film.english.title.empty());
    }
};

QTEST_GUILESS_MAIN(MetadataTest)
#include "tst_metadata.moc"
