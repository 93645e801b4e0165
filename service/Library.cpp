/*
 * Answers film queries and web pages from an immutable in-memory snapshot of the store. A load
 * reads the films, stills and search data into a new snapshot, and a watcher thread repeats it
 * when the store's version or the frame index file changes. Requests take a shared pointer to the
 * current snapshot, so a swap never disturbs one in progress. The free functions turn films and
 * errors into JSON text, and check the numbers that arrive in names and ids.
 */
#include "Library.h"

#include "LibraryIndex.h"

#include <cstdio>
#include <sys/stat.h>

namespace hm::service {
namespace {

// Builds a JSON object from left to right. Both adders return the object itself so calls can be
// chained, and keys are written as given, without escaping.
struct JsonObject
{
    std::string text = "{";

    JsonObject& raw(const char* key, const std::string& value)
    {
        // The text starts as a single brace, so a size above 1 means a member is already there and
        // a comma is due.
        if (text.size() > 1)
            text += ',';
        text += '"';
        text += key;
        text += "\":";
        text += value;
        return *this;
    }
    JsonObject& string(const char* key, const std::string& value)
    {
        return raw(key, '"' + JsonEscape(value) + '"');
    }
    std::string done() { return text + '}'; }
};

// Takes "12.jpg" to 12. A bare ".jpg", an upper-case suffix, or a stem that ParseIdentifier
// refuses, such as "012.jpg", gives nothing.
std::optional<std::int64_t> numberBeforeJpg(const std::string& name)
{
    const std::string suffix = ".jpg";
    if (name.size() <= suffix.size() || name.compare(name.size() - suffix.size(), suffix.size(), suffix) != 0)
        return std::nullopt;
    return ParseIdentifier(name.substr(0, name.size() - suffix.size()));
}

const char* const kPageStyle =
    "<style>body{font-family:sans-serif;margin:2em;background:#f7f7f7;color:#222}"
    "table{border-collapse:collapse}td,th{padding:.3em .8em;border-bottom:1px solid #ccc;text-align:left;"
    "vertical-align:top}figure{display:inline-block;margin:.4em;text-align:center}"
    "img{max-width:320px;display:block}</style>";

} // namespace

// Escapes quotes, backslashes and control characters for use inside a JSON string; the caller adds
// the surrounding quotes.
std::string JsonEscape(const std::string& text)
{
    std::string escaped;
    escaped.reserve(text.size() + 8);
    for (const char character : text) {
        // Where char is signed, UTF-8 bytes from 0x80 up are negative and would pass the test for
        // control characters below. The unsigned copy keeps them out of it.
        const auto byte = static_cast<unsigned char>(character);
        switch (character) {
        case '"':
            escaped += "\\\"";
            break;
        case '\\':
            escaped += "\\\\";
            break;
        case '\n':
            escaped += "\\n";
            break;
        case '\r':
            escaped += "\\r";
            break;
        case '\t':
            escaped += "\\t";
            break;
        default:
            if (byte < 0x20) {
                char code[8];
                std::snprintf(code, sizeof code, "\\u%04x", byte);
                escaped += code;
            } else {
                escaped += character; // UTF-8 passes through
            }
        }
    }
    return escaped;
}

// Both kinds of quote are replaced too, so the result also fits inside an attribute value. Each
// input character is handled once, so the ampersands of the replacements are not escaped again.
std::string HtmlEscape(const std::string& text)
{
    std::string escaped;
    for (const char character : text) {
        switch (character) {
        case '&':
            escaped += "&amp;";
            break;
        case '<':
            escaped += "&lt;";
            break;
        case '>':
            escaped += "&gt;";
            break;
        case '"':
            escaped += "&quot;";
            break;
        case '\'':
            escaped += "&#39;";
            break;
        default:
            escaped += character;
        }
    }
    return escaped;
}

// Values the film lacks still appear under their keys: without an outside id the link is an empty
// string, not half an address.
std::string FoundAnswer(const Film& film, std::int64_t positionMs, Language language)
{
    const FilmTexts texts = TextsIn(film, language);
    return JsonObject()
        .raw("result", "true")
        .string("title", texts.title)
        .string("duration", FormatTimeCode(film.durationMs))
        .string("position", FormatTimeCode(positionMs))
        .string("producer", texts.director)
        .string("country", texts.country)
        .string("creation_year", film.year)
        .string("genre", texts.genre)
        .string("actors", texts.actors)
        .string("description", texts.plot)
        .string("imdb",
                film.imdbId.empty() ? std::string() : "https://www.imdb.com/title/" + film.imdbId + "/")
        .string("kinopoisk", film.kinopoiskId.empty()
                                 ? std::string()
                                 : "https://www.kinopoisk.ru/film/" + film.kinopoiskId + "/")
        .raw("video_id", std::to_string(film.id))
        .done();
}

std::string NotFoundAnswer(Language language)
{
    return JsonObject()
        .raw("result", "false")
        .raw("error_code", "1")
        .string("error_message", language == Language::Russian ? "Фильм не найден" : "Film not found")
        .done();
}

// Error code 2 tells a query that could not be read from code 1, a readable one that matched no
// film. The reason is inserted unescaped and in its own language, since string() escapes the whole
// message afterwards.
std::string MalformedQueryAnswer(const std::string& reason, Language language)
{
    const std::string message =
        language == Language::Russian
            ? "Неверный запрос: поле query должно содержать 90 целых чисел, каждое с запятой после него; "
              "первое (класс ширины) от 1 до 3, остальные от 0 до 255. (" +
                  reason + ")"
            : "Malformed query: " + reason;
    return JsonObject().raw("result", "false").raw("error_code", "2").string("error_message", message).done();
}

// Accepts plain decimal digits only, so a sign or a space is refused. Leading zeros are refused as
// well, giving each number one spelling: "0" and "70" pass, "070" does not. The limit of 18 digits
// keeps the largest value, 10^18 - 1, inside 64 signed bits, so the multiplication below cannot
// overflow.
std::optional<std::int64_t> ParseIdentifier(const std::string& text)
{
    if (text.empty() || text.size() > 18 || (text.size() > 1 && text[0] == '0'))
        return std::nullopt;
    std::int64_t value = 0;
    for (const char character : text) {
        if (character < '0' || character > '9')
            return std::nullopt;
        value = value * 10 + (character - '0');
    }
    return value;
}

namespace {

LibraryOptions withMatcher(MatcherOptions matcher)
{
    LibraryOptions options;
    options.matcher = matcher;
    return options;
}

} // namespace

Library::Library(const Store& store, MatcherOptions options) : Library(store, withMatcher(options)) {}

Library::Library(const Store& store, LibraryOptions options) : store_(store), options_(std::move(options))
{
    // The matcher's setting replaces whatever the search options held, so one switch governs both.
    options_.search.compensateGain = options_.matcher.compensateGain;
    // Must come before the thread starts, because refresh() dereferences the current snapshot. If
    // this load throws, there is also no running thread left to join.
    snapshot_ = load(nullptr);
    if (options_.refreshInterval.count() > 0 && !store_.immutable())
        watcher_ = std::thread(&Library::watch, this);
}

// The flag is set under the mutex that watch() waits with, so the wake-up cannot fall between its
// test of the flag and its sleep. A refresh already running is waited for, as it uses the members.
Library::~Library()
{
    {
        std::lock_guard lock(watchMutex_);
        stopping_ = true;
    }
    stopWatching_.notify_all();
    if (watcher_.joinable())
        watcher_.join();
}

// The lock covers only the copy of the pointer. The caller's copy keeps that snapshot alive after
// refresh() has put another in place.
std::shared_ptr<const Library::Snapshot> Library::snapshot() const
{
    std::lock_guard lock(snapshotMutex_);
    return snapshot_;
}

// Tells whether the index file was replaced or rewritten without opening it: device and inode
// change with a new file, size and time with new contents. The time is in nanoseconds, so 5 s and
// 7 ns become 5000000007. A file that cannot be examined gives an empty stamp.
Library::IndexStamp Library::indexStamp() const
{
    struct stat status
    {
    };
    if (::stat(FrameIndexPath(store_.path()).c_str(), &status) != 0)
        return {};
    return {true, static_cast<std::uint64_t>(status.st_dev), static_cast<std::uint64_t>(status.st_ino),
            static_cast<std::uint64_t>(status.st_size),
            static_cast<std::int64_t>(status.st_mtim.tv_sec) * 1'000'000'000 + status.st_mtim.tv_nsec};
}

std::shared_ptr<const Library::Snapshot> Library::load(const Snapshot* previous) const
{
    auto next = std::make_shared<Snapshot>();
    // Both are read before the contents, so a change made while reading shows next time.
    next->dataVersion = store_.dataVersion();
    next->indexStamp = indexStamp();

    std::shared_ptr<const FrameIndex> base;
    // An index file with the same stamp is not opened again, so a warning about it is not logged
    // at every reload either.
    if (previous && previous->indexStamp == next->indexStamp) {
        base = previous->search.base();
    } else if (next->indexStamp.present) {
        // Only index errors are absorbed here, leaving the base null so that the search does
        // without it. Errors from the store go on to the caller.
        try {
            base = FrameIndex::open(FrameIndexPath(store_.path()));
            if (base->libraryId() != store_.libraryId()) {
                log("the frame index " + FrameIndexPath(store_.path()) +
                    " belongs to another library; every frame is searched until hollowmere-index --db " +
                    store_.path() + " builds it anew");
                base.reset();
            }
        } catch (const IndexError& error) {
            log(std::string(error.what()) + "; every frame is searched until hollowmere-index --db " +
                store_.path() + " builds it anew");
        }
    }
    const std::vector<Film> films = store_.films();
    next->search = SearchOverStore(store_, films, std::move(base), previous ? &previous->search : nullptr);
    for (const Film& film : films)
        next->films.emplace(film.id, film);
    next->stills = store_.stills();
    return next;
}

// Returns whether a new snapshot was put in place. One mutex admits a single refresh at a time;
// the other is held just for the swap, so requests go on with the old snapshot during a long load.
// If the load throws, the old one stays.
bool Library::refresh()
{
    std::lock_guard refreshing(refreshMutex_);
    const std::shared_ptr<const Snapshot> current = snapshot();
    if (current->dataVersion == store_.dataVersion() && current->indexStamp == indexStamp())
        return false;
    std::shared_ptr<const Snapshot> next = load(current.get());
    // Counted now because the pointer is moved away below.
    const std::size_t films = next->films.size();
    const std::size_t frames = next->search.size();
    {
        std::lock_guard lock(snapshotMutex_);
        snapshot_ = std::move(next);
    }
    log("library changed: " + std::to_string(films) + " films, " + std::to_string(frames) + " frames");
    return true;
}

void Library::watch()
{
    std::unique_lock lock(watchMutex_);
    // The wait yields false when the interval has passed and true once stopping is asked for, so
    // the body runs once per interval.
    while (!stopWatching_.wait_for(lock, options_.refreshInterval, [this] { return stopping_; })) {
        // Released during the refresh so that the destructor can set the flag without waiting for
        // a load.
        lock.unlock();
        try {
            refresh();
        } catch (const std::exception& error) {
            // An exception leaving the thread's function would end the whole process, so it is
            // logged and the next interval tries again.
            log(std::string("cannot read the changed library (the previous state is served): ") +
                error.what());
        }
        lock.lock();
    }
}

void Library::log(const std::string& line) const
{
    if (options_.log)
        options_.log(line);
}

std::size_t Library::filmCount() const
{
    return snapshot()->films.size();
}

std::size_t Library::frameCount() const
{
    return snapshot()->search.size();
}

// Gives the raw search result, without the blank-picture test and distance limit that find()
// applies.
std::vector<Candidate> Library::candidates(const QueryDescriptor& query) const
{
    return snapshot()->search.nearest(query, options_.search);
}

Library::Answer Library::find(const std::string* query, Language language) const
{
    if (!query)
        return {MalformedQueryAnswer("the request has no \"query\" field.", language), true};
    std::string error;
    const std::optional<QueryDescriptor> descriptor = ParseQueryDescriptor(*query, &error);
    if (!descriptor)
        return {MalformedQueryAnswer(error, language), true};
    // The indexer drops featureless frames by the same test, so such a query is answered without a
    // search.
    if (IsFeatureless(descriptor->values, descriptor->columnMask))
        return {NotFoundAnswer(language)};
    // The search and the film lookup use one snapshot, so a refresh in between cannot pair a
    // candidate with another load's films.
    const std::shared_ptr<const Snapshot> current = snapshot();
    const std::vector<Candidate> nearest = current->search.nearest(*descriptor, options_.search);
    // A distance exactly at the limit still counts as found.
    if (nearest.empty() || nearest.front().distance > options_.matcher.notFoundDistance)
        return {NotFoundAnswer(language)};
    const auto film = current->films.find(nearest.front().filmId);
    if (film == current->films.end())
        return {NotFoundAnswer(language)};
    return {FoundAnswer(film->second, nearest.front().positionMs, language)};
}

// The snapshot decides whether the film is known; the picture itself is read from the store at
// each request.
std::optional<std::vector<std::uint8_t>> Library::screenList(const std::string& id, Language language) const
{
    const auto filmId = ParseIdentifier(id);
    if (!filmId || !snapshot()->films.count(*filmId))
        return std::nullopt;
    return store_.screenList(*filmId, language);
}

std::optional<std::vector<std::uint8_t>> Library::sample(const std::string& name) const
{
    const auto number = numberBeforeJpg(name);
    const std::shared_ptr<const Snapshot> current = snapshot();
    // Names count from 1. The test for an empty list also guards the remainder below against
    // division by zero. With 7 stills, "8.jpg" gives index 7 % 7 = 0, the first still again.
    if (!number || *number < 1 || *number > kSampleCount || current->stills.empty())
        return std::nullopt;
    // A small library repeats its stills so that every one of the hundred names answers.
    return store_.stillPicture(
        current->stills[static_cast<std::size_t>(*number - 1) % current->stills.size()].id);
}

// Here the number is the still's own id, as framesPage() writes it, not a position in the list as
// in sample().
std::optional<std::vector<std::uint8_t>> Library::frame(const std::string& name) const
{
    const auto id = numberBeforeJpg(name);
    if (!id)
        return std::nullopt;
    return store_.stillPicture(*id);
}

// Texts that come from the films pass through HtmlEscape; ids, counts and time codes are inserted
// directly.
std::string Library::homePage() const
{
    const std::shared_ptr<const Snapshot> current = snapshot();
    const auto& films = current->films;
    std::string page =
        "<!DOCTYPE html>\n<html lang=\"en\"><head><meta charset=\"utf-8\"><title>Hollowmere film "
        "library</title>";
    page += kPageStyle;
    page += "</head><body><h1>Hollowmere film library</h1>\n<p>" + std::to_string(films.size()) + " films, " +
            std::to_string(current->search.size()) +
            " described frames. <a href=\"/v4/samples/1.jpg\">Sample 1</a> of " +
            std::to_string(kSampleCount) + ".</p>\n";
    if (films.empty()) {
        page += "<p>The library is empty: index some videos with <code>hollowmere-index</code>.</p>";
    } else {
        page += "<table><tr><th>Title</th><th>Year</th><th>Duration</th><th>Director</th><th>Country</th>"
                "<th>Genre</th><th>Screen list</th></tr>\n";
        for (const auto& [id, film] : films) {
            const std::string link = "/v4/en/show_picture.php?id=" + std::to_string(id);
            page +=
                "<tr><td>" + HtmlEscape(film.english.title) +
                (film.russian.title.empty() ? ""
                                            : "<br><small>" + HtmlEscape(film.russian.title) + "</small>") +
                "</td><td>" + HtmlEscape(film.year) + "</td><td>" + FormatTimeCode(film.durationMs) +
                "</td><td>" + HtmlEscape(film.english.director) + "</td><td>" +
                HtmlEscape(film.english.country) + "</td><td>" + HtmlEscape(film.english.genre) +
                "</td><td><a href=\"" + link + "\">English</a> · <a href=\"" +
                "/v4/ru/show_picture.php?id=" + std::to_string(id) + "\">Русский</a></td></tr>\n";
        }
        page += "</table>";
    }
    page += "\n</body></html>\n";
    return page;
}

// With 250 stills and a sample count of 100 the page starts at index 100 and shows 150; with
// exactly 100 it shows them all.
std::string Library::framesPage() const
{
    const std::shared_ptr<const Snapshot> current = snapshot();
    const std::vector<StillEntry>& stills = current->stills;
    // The samples take the first hundred stills; the page shows the others, or all of
    // them when the library is too small to have others.
    const std::size_t first = stills.size() > static_cast<std::size_t>(kSampleCount) ? kSampleCount : 0;
    std::string page = "<!DOCTYPE html>\n<html lang=\"en\"><head><meta charset=\"utf-8\"><title>More sample "
                       "frames</title>";
    page += kPageStyle;
    page += "</head><body><h1>More sample frames</h1>\n<p>Save a frame and open it in Hollowmere.</p>\n";
    // The start is either 0 or below the number of stills, so this holds only when there are none.
    if (first >= stills.size())
        page += "<p>There are no frames yet.</p>";
    for (std::size_t index = first; index < stills.size(); ++index) {
        const StillEntry& still = stills[index];
        // No caption: naming the film would spoil the sample.
        page += "<figure><img src=\"/frames/" + std::to_string(still.id) +
                ".jpg\" alt=\"\" loading=\"lazy\"></figure>\n";
    }
    page += "</body></html>\n";
    return page;
}

} // namespace hm::service
