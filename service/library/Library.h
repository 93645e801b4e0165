#pragma once

#include "Decision.h"
#include "FrameIndex.h"
#include "FullScan.h"
#include "PictureCheck.h"
#include "Store.h"

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace hm::service {

inline constexpr int kSampleCount = 100;

struct LibraryOptions
{
    MatchOptions matcher;
    SearchOptions search{.framesPerFilm = 4}; // the decision weighs the best other film too
    DecisionOptions decision;
    // How far each reading of a query looks (SearchHint::reach). The query as it is looks
    // wider where its nearest frame is in doubt (search.widenAbove to widenBelow), only up to
    // firstReach times its reach when that is set (0: up to widenBelow): a frame further off
    // cannot make an answer. The other readings likewise up to readingReach times theirs (0,
    // the default: up to widenBelow). In a crowded library a reading's frame often lies
    // outside the lists nearest the reading, and the wide look is what finds it: on
    // bench/accuracy's crowded round readingReach 1 with readingFirstProbes 2 lost 3 points
    // over all forms (subtitles 21), while at 10M frames it made a find with all its readings
    // twelve times cheaper (docs/accuracy.md). Both are options, not the default.
    double firstReach = 1.0;
    double readingReach = 0;
    // Each reading after the first visits its readingFirstProbes nearest lists first (0: all
    // of search.probes at once) and the rest only while its nearest frame is within
    // readingContinue times its reach.
    int readingFirstProbes = 0;
    double readingContinue = 2.0;
    // SearchOptions::probeCompared for the readings after the first (the one without
    // subtitles always chooses its lists so).
    bool readingProbeCompared = false;
    // The reading without subtitles looks wider unless its nearest frame is nearer than this
    // (SearchOptions::widenAbove for the others). Its frame at 2 to 6 is no sure answer: in a
    // crowded library a frame of the same shot found there hid the frame itself in the lists
    // further off (bench/accuracy's crowded round: subtitles 90.6% at 6, 95.2% at 2).
    double subtitledWidenAbove = 2.0;
    // How often the store and its frame index are looked at for changes made by the indexer;
    // zero: only when refresh() is called.
    std::chrono::milliseconds refreshInterval{1000};
    // A line for the service's log when the library changes or cannot be read; optional.
    std::function<void(const std::string&)> log;
};

// What the service answers, with no HTTP in it. Requests read an immutable snapshot of the
// library (films, stills, frame search); when the indexer changes the store or rewrites the
// frame index, a new snapshot is made beside it and swapped in, and requests still running
// finish on the one they started with. The store's own connection is serialised by SQLite.
class Library
{
public:
    explicit Library(const Store& store, MatchOptions options = {});
    Library(const Store& store, LibraryOptions options);
    // Opens the library file itself, read-only, and opens it again when it is replaced (a
    // new file in its place) or, read as unchanging, when its owner changes it. Throws
    // StoreError when it cannot be opened.
    Library(const std::string& path, LibraryOptions options);
    ~Library();
    Library(const Library&) = delete;
    Library& operator=(const Library&) = delete;

    struct Found
    {
        Film film;
        std::int64_t positionMs = 0;
        int similarity = 0; // how sure, 0 to 100 (see Decision.h)
    };
    // The film and the moment a query shows; nullopt unless the evidence points at one film.
    std::optional<Found> find(const QueryDescriptor& query) const;
    // A find's verdict, whether or not it answers, with the reading it was made on and that
    // reading's candidates grouped by film (nearest film first): what a list of several
    // films is drawn from, by the same rule as find().
    struct Recognition
    {
        Verdict verdict;
        QueryDescriptor reading;
        std::vector<FilmCandidates> candidates;
    };
    Recognition recognise(const QueryDescriptor& query) const;
    std::optional<Film> film(std::int64_t id) const;
    // The stored frames of a film from fromMs to toMs, by position (every way each is shown).
    std::vector<FrameDescriptor> framesBetween(std::int64_t filmId, std::int64_t fromMs,
                                               std::int64_t toMs) const;
    // The stored frames nearest a query, nearest first, by the exact distance.
    std::vector<Candidate> candidates(const QueryDescriptor& query) const;

    // Pictures by the texts of the request; nullopt means "no such picture" (404).
    std::optional<std::vector<std::uint8_t>> screenList(const std::string& id, Language language) const;
    std::optional<std::vector<std::uint8_t>> sample(const std::string& name) const; // "1.jpg" to "100.jpg"
    std::optional<std::vector<std::uint8_t>>
    frame(const std::string& name) const; // "N.jpg" on the frames page

    std::vector<Film> films() const;        // ordered by id
    std::vector<StillEntry> stills() const; // in the order samples take them

    std::size_t filmCount() const;
    std::size_t frameCount() const;

    // Looks for changes now and swaps in a new snapshot when there are; true if it did.
    // Throws StoreError or IndexError when the new state cannot be read (the old one stays).
    bool refresh();

    // Why the library is served in part or from an older state, for /healthz; empty when
    // everything on disk is read as it is.
    std::string problem() const;

private:
    struct FileStamp
    {
        bool present = false;
        std::uint64_t device = 0, inode = 0, size = 0;
        std::int64_t modified = 0;
        bool operator==(const FileStamp&) const = default;
        bool sameFile(const FileStamp& other) const { return device == other.device && inode == other.inode; }
    };
    struct Snapshot
    {
        std::shared_ptr<const Store> store;
        FileStamp libraryStamp; // of the file store opened
        std::map<std::int64_t, Film> films;
        std::vector<StillEntry> stills;
        FrameSearch search;
        std::int64_t dataVersion = 0;
        FileStamp indexStamp;
        std::string indexProblem; // why the index file beside it is not searched
    };

    static FileStamp stampOf(const std::string& path);
    // The frames the readings find checked on the snapshot's stored pictures.
    static FrameCheck checkIn(const Snapshot& snapshot);
    std::shared_ptr<const Snapshot> snapshot() const;
    std::shared_ptr<const Snapshot> load(std::shared_ptr<const Store> store, const FileStamp& libraryStamp,
                                         const Snapshot* previous) const;
    void start();
    void watch();
    void log(const std::string& line) const;
    // Logs a failure once, however often it recurs, until it is over.
    void reportProblem(const std::string& line);

    std::string path_; // when the library opens its file itself
    LibraryOptions options_;
    mutable std::mutex problemMutex_;
    std::string problem_;
    mutable std::mutex snapshotMutex_;
    std::shared_ptr<const Snapshot> snapshot_;
    std::mutex refreshMutex_;
    std::mutex watchMutex_;
    std::condition_variable stopWatching_;
    bool stopping_ = false;
    std::thread watcher_;
};

// The options the library searches with: the search's gain and its wider look as the matcher's.
LibraryOptions PreparedLibraryOptions(LibraryOptions options);

// The search options of one reading of a query (see LibraryOptions::firstReach).
SearchOptions ReadingSearchOptions(const LibraryOptions& options, const SearchHint& hint);

// A whole find on a frame search, as the library makes it: every reading the decision needs,
// each searched as ReadingSearchOptions says, and the frames they found checked as check
// says when it is given (the library: on their stored pictures). searched, when given, sees each reading
// searched (its place in ReadingsOf(), its query) and its candidates. options as PreparedLibraryOptions makes
// them.
using SearchedReading =
    std::function<void(int reading, const QueryDescriptor&, std::vector<FilmCandidates>&)>;
Verdict RecogniseIn(const FrameSearch& search, const QueryDescriptor& query, const LibraryOptions& options,
                    const SearchedReading& searched = {}, const FrameCheck& check = {});

// A strictly decimal number without sign, blanks or leading zeros, up to 18 digits.
std::optional<std::int64_t> ParseIdentifier(const std::string& text);

} // namespace hm::service
