/*
 * Fills a film's titles, texts, year and ids from XML sidecars beside the video, or from the file
 * name. ReadFilmMetadata finds the sidecars, reads the English one, parses the file name if that
 * gave no title, and reads the Russian one last. A sidecar goes from bytes to raw elements to
 * bounded texts, and film is written only once the XML has parsed without error. The two sidecars
 * have separate texts but share the year and ids, so a well-formed value in the Russian file
 * replaces the earlier one.
 */
#include "Metadata.h"

#include "Error.h"
#include "Progress.h"

#include <QByteArray>
#include <QRegularExpression>
#include <QStringList>
#include <QXmlStreamReader>
#include <cerrno>
#include <cstring>
#include <fstream>
#include <iterator>

namespace hm::service {
namespace {

// The text of the current element, nested markup dropped.
QString elementText(QXmlStreamReader& reader)
{
    return reader.readElementText(QXmlStreamReader::IncludeChildElements).trimmed();
}

// The text cut to at most limit characters (never inside a surrogate pair), with a line for
// the warnings when it was.
std::string bounded(QString text, int limit, const char* field, const std::filesystem::path& path,
                    std::string* warnings)
{
    if (text.size() <= limit)
        return text.toStdString();
    const qsizetype original = text.size();
    // Sizes are UTF-16 units. With limit 500, a high surrogate at index 499 would lose its other
    // half, so 499 units are kept. The limit must be at least 1.
    qsizetype kept = limit;
    if (text.at(kept - 1).isHighSurrogate())
        --kept;
    text.truncate(kept);
    if (warnings)
        *warnings += Printable(path.string()) + ": the " + field + " is cut to " + std::to_string(kept) +
                     " of its " + std::to_string(original) + " characters\n";
    return text.toStdString();
}

// What a <movie> element holds, as read: lists are joined and texts bounded afterwards.
struct MovieElements
{
    QString title;
    QString plot;
    QString year;
    QString imdb;
    QString kinopoisk;
    QStringList directors;
    QStringList countries;
    QStringList genres;
    QStringList actors;
};

// Reads the children of <movie>; the reader is left after it, or at its error.
MovieElements readMovie(QXmlStreamReader& reader)
{
    MovieElements movie;
    // Each branch has to consume its element up to the end tag, or the next call would descend
    // into its children. Malformed XML also ends the loop; the error stays in the reader for the
    // caller to check.
    while (reader.readNextStartElement()) {
        const auto name = reader.name();
        // <year> wins over <premiered> in either order: it overwrites a year already taken from
        // there, and once it is set <premiered> is skipped. "1999-03-31" gives "1999".
        if (name == QLatin1String("title"))
            movie.title = elementText(reader);
        else if (name == QLatin1String("year"))
            movie.year = elementText(reader);
        else if (name == QLatin1String("premiered") && movie.year.isEmpty())
            movie.year = elementText(reader).left(4);
        else if (name == QLatin1String("director"))
            movie.directors << elementText(reader);
        else if (name == QLatin1String("country"))
            movie.countries << elementText(reader);
        else if (name == QLatin1String("genre"))
            movie.genres << elementText(reader);
        else if (name == QLatin1String("plot"))
            movie.plot = elementText(reader);
        else if (name == QLatin1String("uniqueid")) {
            // The attributes belong to the start tag, so they are read before elementText moves
            // the reader past it.
            const QString type = reader.attributes().value(QLatin1String("type")).toString().toLower();
            const QString value = elementText(reader);
            if (type == QLatin1String("imdb"))
                movie.imdb = value;
            else if (type == QLatin1String("kinopoisk"))
                movie.kinopoisk = value;
        } else if (name == QLatin1String("actor")) {
            while (reader.readNextStartElement()) {
                if (reader.name() == QLatin1String("name"))
                    movie.actors << elementText(reader);
                else
                    reader.skipCurrentElement();
            }
        } else {
            reader.skipCurrentElement();
        }
    }
    // A null QString equals an empty one, so this drops the entries of empty elements, which would
    // otherwise leave stray separators in the joined lists.
    for (QStringList* list : {&movie.directors, &movie.countries, &movie.genres, &movie.actors})
        list->removeAll(QString());
    return movie;
}

// The sidecar's bytes; throws Error when it cannot be read or is too large.
std::string readSidecar(const std::filesystem::path& path)
{
    // A failed size query is not reported here: opening the file below then gives the reason.
    std::error_code sizeFailure;
    if (const auto size = std::filesystem::file_size(path, sizeFailure);
        !sizeFailure && size > kMaximumNfoBytes) {
        throw Error(Printable(path.string()) + ": " + std::to_string(size >> 20) +
                    " MiB, too large for a film description");
    }
    // Read through the C++ library: the name is bytes, which QString would not keep.
    std::ifstream file(path, std::ios::binary);
    if (!file)
        throw Error(Printable(path.string()) + ": " + std::strerror(errno));
    std::string content{std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>()};
    if (file.bad())
        throw Error(Printable(path.string()) + ": read failure");
    return content;
}

} // namespace

void ReadNfoFile(const std::filesystem::path& path, Film& film, FilmTexts& texts, std::string* warnings)
{
    const std::string content = readSidecar(path);
    // fromRawData does not copy, so content must outlive the reader. Passing bytes lets the reader
    // follow the encoding the XML declares.
    QXmlStreamReader reader(QByteArray::fromRawData(content.data(), static_cast<qsizetype>(content.size())));
    if (!reader.readNextStartElement() || reader.name() != QLatin1String("movie"))
        throw Error(Printable(path.string()) + ": not a <movie> description");
    const MovieElements movie = readMovie(reader);
    // Checked before film or texts is touched, which is what leaves them unchanged on an error.
    // Reading stopped at </movie>, so anything after it is not parsed.
    if (reader.hasError())
        throw Error(Printable(path.string()) + ": line " + std::to_string(reader.lineNumber()) + ": " +
                    reader.errorString().toStdString());
    FilmTexts read;
    read.title = bounded(movie.title, kMaximumTitle, "title", path, warnings);
    read.plot = bounded(movie.plot, kMaximumPlot, "plot", path, warnings);
    read.director =
        bounded(movie.directors.join(QStringLiteral(", ")), kMaximumList, "director", path, warnings);
    read.country =
        bounded(movie.countries.join(QStringLiteral(", ")), kMaximumList, "country", path, warnings);
    read.genre = bounded(movie.genres.join(QStringLiteral(", ")), kMaximumList, "genre", path, warnings);
    read.actors = bounded(movie.actors.join(QStringLiteral("\n")), kMaximumList, "actors", path, warnings);
    // All the texts are replaced at once: those the sidecar lacks become empty.
    texts = read;
    // Only well-formed ids become links: an nfo is free text.
    static const QRegularExpression imdbPattern(QStringLiteral("^tt\\d{5,10}$"));
    static const QRegularExpression digits(QStringLiteral("^\\d{1,10}$"));
    if (imdbPattern.match(movie.imdb).hasMatch())
        film.imdbId = movie.imdb.toStdString();
    if (digits.match(movie.kinopoisk).hasMatch())
        film.kinopoiskId = movie.kinopoisk.toStdString();
    // A value that does not match, such as "1999-2001", leaves the film's present year alone; the
    // ids above behave the same way.
    static const QRegularExpression yearPattern(QStringLiteral("^\\d{4}$"));
    if (yearPattern.match(movie.year).hasMatch())
        film.year = movie.year.toStdString();
}

void TitleFromFileName(const std::filesystem::path& path, Film& film)
{
    QString name = QString::fromStdString(path.filename().string());
    // The extension goes first, while its dot can still be told from the dots that stand for
    // spaces.
    if (const qsizetype dot = name.lastIndexOf(QLatin1Char('.')); dot >= 0)
        name.truncate(dot);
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
    // "The Night Watch 2004 1080p" is cut at 15, giving "The Night Watch" and 2004. A year needs a
    // separator before it, so "2012" alone stays a title. A match at 0, as in "(2009) Film", would
    // leave no title, so the whole name is kept and no year is set.
    QString title = cut > 0 ? name.left(cut) : name;
    title = title.simplified();
    film.english.title = (title.isEmpty() ? name.simplified() : title).toStdString();
    if (cut > 0)
        film.year = year.toStdString();
}

Sidecars FindSidecars(const std::filesystem::path& foundAs, const std::filesystem::path& target)
{
    namespace fs = std::filesystem;
    // Only the last extension is replaced: "A.B.2004.mkv" gives "A.B.2004.ru.nfo".
    const auto beside = [](const fs::path& video, const char* suffix) {
        fs::path sidecar = video;
        sidecar.replace_extension(suffix);
        return sidecar;
    };
    // Each suffix is searched on its own, so the English sidecar may come from beside foundAs and
    // the Russian one from beside target. A path that cannot be examined counts as absent; an
    // empty path means none was found.
    const auto first = [&](const char* suffix) {
        for (const fs::path& video : {foundAs, target}) {
            std::error_code failure;
            const fs::path sidecar = beside(video, suffix);
            if (fs::exists(sidecar, failure))
                return sidecar;
        }
        return fs::path();
    };
    return {first(".nfo"), first(".ru.nfo")};
}

void ReadFilmMetadata(const std::filesystem::path& foundAs, const std::filesystem::path& target, Film& film,
                      std::string* warnings)
{
    // Unlike in ReadNfoFile, warnings must not be null here: the handlers below append to it
    // unchecked.
    const Sidecars sidecars = FindSidecars(foundAs, target);
    bool haveEnglish = false;
    if (!sidecars.english.empty()) {
        try {
            ReadNfoFile(sidecars.english, film, film.english, warnings);
            haveEnglish = true;
        } catch (const Error& error) {
            *warnings += std::string(error.what()) + " (the title is taken from the file name)\n";
        }
    }
    // Also covers a sidecar that was read but has no title; its plot and lists are kept, as only
    // the title and the year are set from the name.
    if (!haveEnglish || film.english.title.empty())
        TitleFromFileName(foundAs, film);
    if (sidecars.russian.empty())
        return;
    try {
        ReadNfoFile(sidecars.russian, film, film.russian, warnings);
    } catch (const Error& error) {
        *warnings += std::string(error.what()) + "\n";
    }
}

} // namespace hm::service
