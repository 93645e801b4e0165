/*
 * Fills a Film from the sidecar descriptions beside a video, with the video's file name as the
 * fallback. ReadFilmMetadata drives the work: the English sidecar is parsed first, the file name
 * is used when that yields no title, and the Russian sidecar comes last. ReadNfoFile streams
 * through the XML into local variables and touches the film only once the whole element has
 * parsed. The year and the ids belong to the film rather than to one language, so a well-formed
 * value read later replaces an earlier one.
 */
#include "Metadata.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>
#include <QStringList>
#include <QXmlStreamReader>

namespace hm::service {
namespace {

std::string joined(const QStringList& items, const QString& separator)
{
    return items.join(separator).toStdString();
}

// The text of the current element, nested markup dropped.
QString elementText(QXmlStreamReader& reader)
{
    // Leaves the reader on the element's end tag, from which the loops in ReadNfoFile go on to the
    // next sibling.
    return reader.readElementText(QXmlStreamReader::IncludeChildElements).trimmed();
}

} // namespace

bool ReadNfoFile(const std::string& path, Film& film, FilmTexts& texts, std::string* error)
{
    QFile file(QString::fromStdString(path));
    if (!file.open(QIODevice::ReadOnly)) {
        *error = path + ": " + file.errorString().toStdString();
        return false;
    }
    QXmlStreamReader reader(&file);
    if (!reader.readNextStartElement() || reader.name() != QLatin1String("movie")) {
        *error = path + ": not a <movie> description";
        return false;
    }
    FilmTexts read;
    // A premiere date stands in only while no year has been read: "2004-07-08" is cut to "2004",
    // and a year element further down still replaces it.
    QString year;
    QString imdb;
    QString kinopoisk;
    QStringList directors;
    QStringList countries;
    QStringList genres;
    QStringList actors;
    // The call returns false at the end tag of the enclosing element, so each branch must consume
    // its own element whole, or the loop would step into children. Anything after the closing
    // movie tag is not read.
    while (reader.readNextStartElement()) {
        const auto name = reader.name();
        if (name == QLatin1String("title"))
            read.title = elementText(reader).toStdString();
        else if (name == QLatin1String("year"))
            year = elementText(reader);
        else if (name == QLatin1String("premiered") && year.isEmpty())
            year = elementText(reader).left(4);
        else if (name == QLatin1String("director"))
            directors << elementText(reader);
        else if (name == QLatin1String("country"))
            countries << elementText(reader);
        else if (name == QLatin1String("genre"))
            genres << elementText(reader);
        else if (name == QLatin1String("plot"))
            read.plot = elementText(reader).toStdString();
        else if (name == QLatin1String("uniqueid")) {
            // The attributes must be fetched first: reading the text moves the reader to the end
            // tag, which has none.
            const QString type = reader.attributes().value(QLatin1String("type")).toString().toLower();
            const QString value = elementText(reader);
            if (type == QLatin1String("imdb"))
                imdb = value;
            else if (type == QLatin1String("kinopoisk"))
                kinopoisk = value;
        } else if (name == QLatin1String("actor")) {
            while (reader.readNextStartElement()) {
                if (reader.name() == QLatin1String("name"))
                    actors << elementText(reader);
                else
                    reader.skipCurrentElement();
            }
        } else {
            reader.skipCurrentElement();
        }
    }
    // Malformed XML ends the loop just as the closing tag does, so only this check tells them
    // apart. It must stay ahead of the first write to texts or film.
    if (reader.hasError()) {
        *error = path + ": line " + std::to_string(reader.lineNumber()) + ": " + reader.errorString().toStdString();
        return false;
    }
    // A null QString compares equal to an empty one, so this drops blank elements, which would
    // otherwise leave doubled separators in the joined text.
    directors.removeAll(QString());
    countries.removeAll(QString());
    genres.removeAll(QString());
    actors.removeAll(QString());
    read.director = joined(directors, QStringLiteral(", "));
    read.country = joined(countries, QStringLiteral(", "));
    read.genre = joined(genres, QStringLiteral(", "));
    read.actors = joined(actors, QStringLiteral("\n"));
    texts = read;
    // Only well-formed ids become links: an nfo is free text.
    static const QRegularExpression imdbPattern(QStringLiteral("^tt\\d{5,10}$"));
    static const QRegularExpression digits(QStringLiteral("^\\d{1,10}$"));
    if (imdbPattern.match(imdb).hasMatch())
        film.imdbId = imdb.toStdString();
    if (digits.match(kinopoisk).hasMatch())
        film.kinopoiskId = kinopoisk.toStdString();
    static const QRegularExpression yearPattern(QStringLiteral("^\\d{4}$"));
    if (yearPattern.match(year).hasMatch())
        film.year = year.toStdString();
    return true;
}

void TitleFromFileName(const std::string& path, Film& film)
{
    // Only the last suffix goes: "The.Night.Watch.2004.1080p.mkv" becomes "The Night Watch 2004
    // 1080p", then " 2004 " matches and the title is "The Night Watch". "1080p" is no year because
    // it starts with neither 19 nor 20.
    QString name = QFileInfo(QString::fromStdString(path)).completeBaseName();
    name.replace(QLatin1Char('.'), QLatin1Char(' ')).replace(QLatin1Char('_'), QLatin1Char(' '));
    // The last year-like word after the first one ends the title: "Blade Runner 2049 (2017)".
    static const QRegularExpression yearPattern(QStringLiteral("[\\(\\[ ]((?:19|20)\\d\\d)(?:[\\)\\] ]|$)"));
    qsizetype cut = -1;
    QString year;
    auto matches = yearPattern.globalMatch(name);
    while (matches.hasNext()) {
        const auto match = matches.next();
        cut = match.capturedStart(0);
        year = match.captured(1);
    }
    // A cut at 0 would leave no title, so the full name is kept then, as it is when no year was
    // found (-1).
    QString title = cut > 0 ? name.left(cut) : name;
    title = title.simplified();
    film.english.title = (title.isEmpty() ? name.simplified() : title).toStdString();
    if (cut > 0)
        film.year = year.toStdString();
}

void ReadFilmMetadata(const std::string& videoPath, Film& film, std::string* warnings)
{
    const QFileInfo video(QString::fromStdString(videoPath));
    const QString stem = video.dir().filePath(video.completeBaseName());
    const std::string english = (stem + QStringLiteral(".nfo")).toStdString();
    const std::string russian = (stem + QStringLiteral(".ru.nfo")).toStdString();
    std::string error;
    bool haveEnglish = false;
    // A missing sidecar is normal and gives no warning; only one that exists but fails to parse
    // does.
    if (QFileInfo::exists(QString::fromStdString(english))) {
        haveEnglish = ReadNfoFile(english, film, film.english, &error);
        if (!haveEnglish)
            *warnings += error + " (the title is taken from the file name)\n";
    }
    if (!haveEnglish || film.english.title.empty())
        TitleFromFileName(videoPath, film);
    if (QFileInfo::exists(QString::fromStdString(russian)) && !ReadNfoFile(russian, film, film.russian, &error))
        *warnings += error + "\n";
}

} // namespace hm::service
