/*
 * Answers queries about films from an immutable snapshot holding the film map, the stills, the
 * frame search and the store they came from. Constructors load the first snapshot and then start a
 * watcher thread, which calls refresh at each interval; refresh compares file stamps and the data
 * version, loads a new snapshot and swaps the pointer. A method that reads several parts takes the
 * pointer once and works on that copy, so a swap halfway cannot mix two states. Finds go through
 * RecogniseIn, which searches each reading with its own options and can check the frames on stored
 * pictures.
 */
#include "Library.h"

#include "LibraryIndex.h"

#include <algorithm>
#include <cstdio>
#include <sys/stat.h>

namespace hm::service {
namespace {

// "12.jpg" gives 12. A bare ".jpg" is refused by the size test, and the digits follow
// ParseIdentifier's rules, so "012.jpg" gives nothing.
std::optional<std::int64_t> numberBeforeJpg(const std::string& name)
{
    const std::string suffix = ".jpg";
    if (name.size() <= suffix.size() || name.compare(name.size() - suffix.size(), suffix.size(), suffix) != 0)
        return std::nullopt;
    return ParseIdentifier(name.substr(0, name.size() - suffix.size()));
}

} // namespace

std::optional<std::int64_t> ParseIdentifier(const std::string& text)
{
    // Eighteen digits stay below the largest int64, about 9.2e18, so the sum below cannot
    // overflow. "0" alone passes while "007" does not, which leaves each number just one spelling.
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

LibraryOptions withMatcher(MatchOptions matcher)
{
    LibraryOptions options;
    options.matcher = matcher;
    return options;
}

LibraryOptions prepared(LibraryOptions options)
{
    return PreparedLibraryOptions(std::move(options));
}

} // namespace

// Applying this twice changes nothing more, so options already prepared may be handed to a
// Library. With a notFoundDistance of 20, a widenBelow of 15 becomes 26, while one of 30 stays.
LibraryOptions PreparedLibraryOptions(LibraryOptions options)
{
    options.search.compensateGain = options.matcher.compensateGain;
    // Searched wider where the answer turns on the threshold.
    options.search.widenBelow = std::max(options.search.widenBelow, options.matcher.notFoundDistance + 6.0);
    return options;
}

// Starts from the shared search options and adjusts a copy for the reading in hint. The order
// matters: the subtitled case comes last because it undoes bounds set before it.
SearchOptions ReadingSearchOptions(const LibraryOptions& options, const SearchHint& hint)
{
    SearchOptions search = options.search;
    const double times = hint.reading == 0 ? options.firstReach : options.readingReach;
    // The reach can only narrow the wide look: with widenBelow 30, reach 12 and times 1 it becomes
    // 12, with reach 40 it stays 30. Zero times leaves it as prepared.
    if (times > 0)
        search.widenBelow = std::min(search.widenBelow, hint.reach * times);
    if (hint.reading > 0) {
        search.probeCompared = options.readingProbeCompared;
        search.firstProbes = options.readingFirstProbes;
        // With a reach of 10 and the default readingContinue of 2, the remaining lists are visited
        // only while the nearest frame is within 20.
        search.continueBelow = hint.reach * options.readingContinue;
    }
    if (hint.kind == Reading::Subtitled) {
        // The rows it leaves out hold the subtitles: lists chosen by them lie away from the
        // frame, and a frame of the same shot found there, nearer than the search looks wider
        // for, hides it. It finds its frame far beyond its reach in a crowded library (the
        // crowded round with readingReach 3: subtitles 93.1% bounded, 95.2% not), and costs a
        // stranger little: it is made only where the query as it is lies near some frame.
        search.probeCompared = true;
        search.widenAbove = std::min(search.widenAbove, options.subtitledWidenAbove);
        // Takes back the bound readingReach may have set above, so this reading looks as wide as
        // the prepared options allow.
        search.widenBelow = options.search.widenBelow;
    }
    return search;
}

// Recognise calls the lambda for a reading it wants searched, and the lambda returns that
// reading's candidates grouped by film.
Verdict RecogniseIn(const FrameSearch& search, const QueryDescriptor& query, const LibraryOptions& options,
                    const SearchedReading& searched, const FrameCheck& check)
{
    return Recognise(
        query,
        [&](const QueryDescriptor& reading, const SearchHint& hint) {
            std::vector<FilmCandidates> candidates =
                GroupByFilm(search.nearest(reading, ReadingSearchOptions(options, hint)));
            // Called before Recognise gets the candidates, and by non-const reference, so whatever
            // the callback changes or moves out is what the decision then sees.
            if (searched)
                searched(hint.reading, reading, candidates);
            return candidates;
        },
        options.decision, check);
}

Library::Library(const Store& store, MatchOptions options) : Library(store, withMatcher(options)) {}

// path_ stays empty here, so refresh never opens the file again and notices changes only through
// the borrowed store's data version and the index stamp. The store must outlive the library and
// its snapshots.
Library::Library(const Store& store, LibraryOptions options) : options_(prepared(std::move(options)))
{
    // Not the library's to own or to open again: the caller keeps it.
    std::shared_ptr<const Store> borrowed(&store, [](const Store*) {});
    const FileStamp stamp = stampOf(store.path());
    snapshot_ = load(std::move(borrowed), stamp, nullptr);
    start();
}

Library::Library(const std::string& path, LibraryOptions options)
    : path_(path), options_(prepared(std::move(options)))
{
    // Stamped before opening: a file put in its place meanwhile is seen at the next look.
    const FileStamp stamp = stampOf(path);
    snapshot_ = load(std::make_shared<const Store>(path, Store::Mode::ReadOnly), stamp, nullptr);
    start();
}

// Called last in the constructors, because the watcher it starts reads snapshot_ and options_ at
// once.
void Library::start()
{
    if (!snapshot_->indexProblem.empty())
        log(snapshot_->indexProblem);
    // An unchanging store still has to be looked at when the library can be opened anew.
    if (options_.refreshInterval.count() > 0 && (!snapshot_->store->immutable() || !path_.empty()))
        watcher_ = std::thread(&Library::watch, this);
}

Library::~Library()
{
    {
        // Set under the mutex the watcher waits with; otherwise the notification could fall
        // between its test of stopping_ and its sleep, and be lost until the interval ran out.
        std::lock_guard lock(watchMutex_);
        stopping_ = true;
    }
    stopWatching_.notify_all();
    // A refresh under way is finished first, since the thread uses the members. Without a refresh
    // interval no thread was started and there is nothing to join.
    if (watcher_.joinable())
        watcher_.join();
}

std::shared_ptr<const Library::Snapshot> Library::snapshot() const
{
    // Held only while the pointer is copied. The copy keeps the snapshot and its store pointer
    // alive after a swap, for as long as the caller holds it.
    std::lock_guard lock(snapshotMutex_);
    return snapshot_;
}

Library::FileStamp Library::stampOf(const std::string& path)
{
    struct stat status
    {
    };
    // A file that cannot be looked at gives the default stamp. Two such stamps are equal, so an
    // index that stays absent does not count as a change.
    if (::stat(path.c_str(), &status) != 0)
        return {};
    return {true, static_cast<std::uint64_t>(status.st_dev), static_cast<std::uint64_t>(status.st_ino),
            static_cast<std::uint64_t>(status.st_size),
            static_cast<std::int64_t>(status.st_mtim.tv_sec) * 1'000'000'000 + status.st_mtim.tv_nsec};
}

// Builds a complete snapshot without touching snapshot_, so an exception leaves the served state
// as it was. previous is only a source of parts to reuse and may be null.
std::shared_ptr<const Library::Snapshot> Library::load(std::shared_ptr<const Store> store,
                                                       const FileStamp& libraryStamp,
                                                       const Snapshot* previous) const
{
    const Store& source = *store;
    const std::string libraryId = source.libraryId();
    // What was read of another library (one put in this one's place) is of no use.
    if (previous && previous->store != store && previous->store->libraryId() != libraryId)
        previous = nullptr;
    // With previous cleared, the index is opened again even if its stamp is the same, and no films
    // are carried over from the old search.
    auto next = std::make_shared<Snapshot>();
    next->store = std::move(store);
    next->libraryStamp = libraryStamp;
    // Both are read before the contents, so a change made while reading shows next time.
    next->dataVersion = source.dataVersion();
    const std::string indexPath = FrameIndexPath(source.path());
    next->indexStamp = stampOf(indexPath);

    std::shared_ptr<const FrameIndex> base;
    const std::string rebuild = " until hollowmere-index --db " + source.path() + " builds it anew";
    // An unchanged index file is not read again, and its problem, if it had one, is carried along.
    // This also covers a file absent both times, where base stays null.
    if (previous && previous->indexStamp == next->indexStamp) {
        base = previous->search.base();
        next->indexProblem = previous->indexProblem;
    } else if (next->indexStamp.present) {
        try {
            base = FrameIndex::open(indexPath);
            if (base->libraryId() != libraryId) {
                next->indexProblem = "the frame index " + indexPath +
                                     " belongs to another library; every frame is searched" + rebuild;
                // With base null the search falls back to scanning the stored frames, so queries
                // are still answered.
                base.reset();
            }
        } catch (const IndexError& error) {
            // The copy read before the file changed was whole when read and cannot change:
            // it stays the one searched, with the films stored since added beside it.
            if (previous && previous->search.base() && previous->search.base()->libraryId() == libraryId) {
                base = previous->search.base();
                next->indexProblem =
                    std::string(error.what()) + "; the index read before it changed is searched" + rebuild;
            } else {
                next->indexProblem = std::string(error.what()) + "; every frame is searched" + rebuild;
            }
        }
    }
    // Read once for both the search and the map below, so that a film the search was built from
    // can also be looked up by its id.
    const std::vector<Film> films = source.films();
    next->search = SearchOverStore(source, films, std::move(base), previous ? &previous->search : nullptr);
    for (const Film& film : films)
        next->films.emplace(film.id, film);
    next->stills = source.stills();
    return next;
}

bool Library::refresh()
{
    // Keeps the watcher and direct callers from loading side by side, where the slower one could
    // put an older state over a newer. Queries do not wait for it: they need only snapshotMutex_,
    // taken briefly for the swap.
    std::lock_guard refreshing(refreshMutex_);
    const std::shared_ptr<const Snapshot> current = snapshot();
    std::shared_ptr<const Store> store = current->store;
    FileStamp libraryStamp = current->libraryStamp;
    bool reopened = false;
    if (!path_.empty()) {
        // A library deleted and made anew, or (read as unchanging) changed by its owner:
        // the connection open would keep answering from the old file, so open it again.
        // While no file is there, the last state read is served.
        const FileStamp now = stampOf(path_);
        // A store that is not immutable is opened again only for another device or inode; changes
        // within the same file show in its data version. An immutable one is opened again for a
        // new size or modification time too.
        if (now.present && (!now.sameFile(current->libraryStamp) ||
                            (current->store->immutable() && now != current->libraryStamp))) {
            store = std::make_shared<const Store>(path_, Store::Mode::ReadOnly);
            libraryStamp = now;
            reopened = true;
        }
    }
    // A store just opened is loaded without this comparison, as its data version could happen to
    // equal the old connection's.
    if (!reopened && current->dataVersion == store->dataVersion() &&
        current->indexStamp == stampOf(FrameIndexPath(store->path())))
        return false;
    std::shared_ptr<const Snapshot> next = load(store, libraryStamp, current.get());
    // An index problem that persists over several reloads is logged once, not at each change of
    // the library.
    if (!next->indexProblem.empty() && next->indexProblem != current->indexProblem)
        log(next->indexProblem);
    // Counted now because next is moved from below. The old snapshot is still held by current, so
    // the swap does not destroy it under the lock.
    const std::size_t films = next->films.size();
    const std::size_t frames = next->search.size();
    {
        std::lock_guard lock(snapshotMutex_);
        snapshot_ = std::move(next);
    }
    log(std::string(reopened ? "library opened anew" : "library changed") + ": " + std::to_string(films) +
        " films, " + std::to_string(frames) + " frames");
    return true;
}

void Library::watch()
{
    std::unique_lock lock(watchMutex_);
    // wait_for returns the predicate: true ends the loop, false means the interval passed and it
    // is time to look again.
    while (!stopWatching_.wait_for(lock, options_.refreshInterval, [this] { return stopping_; })) {
        // Released during the refresh, so that the destructor can set stopping_ without waiting
        // for a long load.
        lock.unlock();
        try {
            refresh();
            // Reached only when refresh did not throw; the empty line marks an earlier failure as
            // over.
            reportProblem({});
        } catch (const std::exception& error) {
            reportProblem(std::string("cannot read the changed library (the previous state is served): ") +
                          error.what());
        }
        lock.lock();
    }
}

void Library::reportProblem(const std::string& line)
{
    {
        std::lock_guard lock(problemMutex_);
        if (line == problem_)
            return;
        // Equal lines have returned already, so an empty one here means that a failure was
        // recorded before and has now ended.
        const bool over = line.empty();
        problem_ = line;
        if (over) {
            log("the library can be read again");
            return;
        }
    }
    log(line);
}

// A failed refresh comes before an index problem, since it means that the whole snapshot may be
// out of date.
std::string Library::problem() const
{
    {
        std::lock_guard lock(problemMutex_);
        if (!problem_.empty())
            return problem_;
    }
    return snapshot()->indexProblem;
}

// The callback is optional. It runs on the watcher's thread as well as on the callers', so it has
// to bear both.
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

std::vector<Candidate> Library::candidates(const QueryDescriptor& query) const
{
    // Searches the query once with the prepared options, without the bounds per reading and
    // without grouping by film.
    return snapshot()->search.nearest(query, options_.search);
}

// Makes the same decision as find, but keeps the candidates of each reading searched and
// afterwards picks those of the reading the verdict names.
Library::Recognition Library::recognise(const QueryDescriptor& query) const
{
    const std::shared_ptr<const Snapshot> current = snapshot();
    std::vector<std::pair<QueryDescriptor, std::vector<FilmCandidates>>> searched;
    Recognition recognition;
    recognition.verdict = RecogniseIn(
        current->search, query, options_,
        [&](int, const QueryDescriptor& reading, std::vector<FilmCandidates>& candidates) {
            // Copied, not moved: the decision still needs the list after this callback.
            searched.emplace_back(reading, candidates);
        },
        checkIn(*current));
    const std::vector<QueryReading> readings = ReadingsOf(query);
    const auto index = static_cast<std::size_t>(recognition.verdict.reading);
    // A place outside the readings falls back to the query itself; a negative one becomes a huge
    // size_t and ends here too.
    recognition.reading = index < readings.size() ? readings[index].query : query;
    // Readings are matched by content: the masks, the ignored parts and the descriptor bytes. The
    // first match is taken, and without one the candidates stay empty.
    const auto same = [](const QueryDescriptor& a, const QueryDescriptor& b) {
        return a.columnMask == b.columnMask && a.ignoredRows == b.ignoredRows &&
               a.ignoredBlocks == b.ignoredBlocks &&
               std::equal(a.values, a.values + kDescriptorBytes, b.values);
    };
    for (auto& [reading, candidates] : searched)
        if (same(reading, recognition.reading)) {
            recognition.candidates = std::move(candidates);
            break;
        }
    return recognition;
}

// The returned check refers to the snapshot without owning it. Callers must hold the shared
// pointer until the find is over, as find and recognise do with current.
FrameCheck Library::checkIn(const Snapshot& snapshot)
{
    return [&snapshot](const QueryDescriptor& query, const std::vector<CheckedFrame>& frames,
                       Reading weighedAs) {
        return CheckOnPictures(
            query, frames,
            [&snapshot](std::int64_t filmId, std::int64_t positionMs) -> std::optional<ShapedPicture> {
                const auto film = snapshot.films.find(filmId);
                // Without a positive width and height there is no shape to give, and a zero height
                // would be a division by zero.
                if (film == snapshot.films.end() || film->second.width <= 0 || film->second.height <= 0)
                    return std::nullopt;
                // A picture that cannot be read leaves its frame unchecked: the find goes on.
                std::optional<FramePicture> picture;
                try {
                    picture = snapshot.store->framePictureNear(filmId, positionMs);
                } catch (const StoreError&) {
                    return std::nullopt;
                }
                if (!picture)
                    return std::nullopt;
                // The cast keeps the fraction: 1920 by 1080 gives about 1.78, where whole numbers
                // would give 1.
                return ShapedPicture{*picture, static_cast<double>(film->second.width) / film->second.height};
            },
            weighedAs);
    };
}

std::optional<Library::Found> Library::find(const QueryDescriptor& query) const
{
    const std::shared_ptr<const Snapshot> current = snapshot();
    const Verdict verdict = RecogniseIn(current->search, query, options_, {}, checkIn(*current));
    if (!verdict.found)
        return std::nullopt;
    // A verdict for a film the snapshot does not list counts as not found.
    const auto film = current->films.find(verdict.filmId);
    if (film == current->films.end())
        return std::nullopt;
    return Found{film->second, verdict.positionMs, verdict.similarity};
}

std::optional<Film> Library::film(std::int64_t id) const
{
    const std::shared_ptr<const Snapshot> current = snapshot();
    const auto found = current->films.find(id);
    if (found == current->films.end())
        return std::nullopt;
    return found->second;
}

std::vector<FrameDescriptor> Library::framesBetween(std::int64_t filmId, std::int64_t fromMs,
                                                    std::int64_t toMs) const
{
    std::vector<FrameDescriptor> frames;
    // The temporary snapshot lives until the whole call ends, so the store stays valid while the
    // callback collects frames.
    snapshot()->store->forEachFrameBetween(
        filmId, fromMs, toMs, [&](std::int64_t, const FrameDescriptor& frame) { frames.push_back(frame); });
    return frames;
}

std::optional<std::vector<std::uint8_t>> Library::screenList(const std::string& id, Language language) const
{
    const auto filmId = ParseIdentifier(id);
    const std::shared_ptr<const Snapshot> current = snapshot();
    // The film must be in the snapshot, so one just added to the store has no screen list until a
    // refresh has taken it in.
    if (!filmId || !current->films.count(*filmId))
        return std::nullopt;
    return current->store->screenList(*filmId, language);
}

std::optional<std::vector<std::uint8_t>> Library::sample(const std::string& name) const
{
    const auto number = numberBeforeJpg(name);
    const std::shared_ptr<const Snapshot> current = snapshot();
    // Refuses "0.jpg" and "101.jpg", and an empty list of stills, which would make the modulo
    // below divide by zero. With 3 stills, "5.jpg" takes index 4 % 3 = 1, the second one.
    if (!number || *number < 1 || *number > kSampleCount || current->stills.empty())
        return std::nullopt;
    // A small library repeats its stills so that every one of the hundred names answers.
    return current->store->stillPicture(
        current->stills[static_cast<std::size_t>(*number - 1) % current->stills.size()].id);
}

std::optional<std::vector<std::uint8_t>> Library::frame(const std::string& name) const
{
    const auto id = numberBeforeJpg(name);
    if (!id)
        return std::nullopt;
    // Here the number is the still's own id, not a place in the list as in sample, and it goes to
    // the store without a look at the snapshot's stills.
    return snapshot()->store->stillPicture(*id);
}

std::vector<Film> Library::films() const
{
    const std::shared_ptr<const Snapshot> current = snapshot();
    std::vector<Film> films;
    films.reserve(current->films.size());
    // The map is keyed by id, which gives the promised order without sorting.
    for (const auto& entry : current->films)
        films.push_back(entry.second);
    return films;
}

std::vector<StillEntry> Library::stills() const
{
    return snapshot()->stills;
}

} // namespace hm::service
