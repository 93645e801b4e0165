// The frame index at the size of a real collection, on video-like synthetic libraries.
//
//   bench_frame_index make --frames N --index FILE --queries FILE [--library DB]
//       makes a library of N frames (films of shots), builds its index and saves it, and
//       works out the answers of the full scan for a set of queries. With --library it
//       writes a real library database through the store and builds the index beside it
//       the way the indexer does, which hollowmere-service can serve: a 1M-frame library
//       for a server benchmark is
//         bench_frame_index make --frames 1000000 --library LIB.db --queries Q --copies 0 --strangers 0
//   bench_frame_index search --index FILE --queries FILE [--library DB]
//       starts as the service would (maps the index; with --library, loads the library),
//       answers the queries on one thread, and reports latency, agreement with the full
//       scan and resident memory. With --decide each query is a whole find without the
//       server: every reading the decision rule needs, and its verdict (found right, strangers
//       answered).
// Each prints one JSON line of figures; bench/search/run.sh runs both for a list of sizes.
#include "Decision.h"
#include "FrameDistance.h"
#include "FrameIndex.h"
#include "Library.h"
#include "LibraryIndex.h"
#include "Store.h"
#include "SyntheticLibrary.h"
#include "Wire.h"

#include <CLI/CLI.hpp>
#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <fstream>
#include <sys/resource.h>
#include <sys/stat.h>
#include <thread>

using namespace hm::service;
using Clock = std::chrono::steady_clock;

namespace {

// Clock is steady_clock, so a change of the system time during a run cannot make the difference
// jump or turn negative.
double secondsSince(Clock::time_point start)
{
    return std::chrono::duration<double>(Clock::now() - start).count();
}

// The processor time of this thread: what one query costs one core, however busy the
// machine is with other work.
double threadSeconds()
{
    timespec now{};
    // This clock counts the calling thread only. Work that a call hands to other threads would not
    // show in the figure, so both readings of an interval must be taken on the thread that does
    // the work.
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
    return static_cast<double>(now.tv_sec) + static_cast<double>(now.tv_nsec) / 1e9;
}

// /proc/self/status fields in MiB: VmRSS now, VmHWM the peak.
double memoryMiB(const char* field)
{
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line)) {
        // The test is for a prefix, so callers pass the field with its colon, as in "VmRSS:". The
        // number is then read from one character past the colon; stod skips the remaining blanks
        // and stops at the unit. A line with 204800 kB gives 200 MiB.
        if (line.rfind(field, 0) == 0)
            return std::stod(line.substr(std::strlen(field) + 1)) / 1024.0;
    }
    // Reached when no line starts with the field or the status file cannot be opened; the figure
    // then prints as 0 and the run goes on.
    return 0;
}

// Writes a descriptor as the value of the form's query field: the width class, then every value in
// order, with a comma after each one, the last included. Class 3 with the values 12, 0 and 255
// becomes "3,12,0,255,".
std::string queryText(const QueryDescriptor& descriptor)
{
    std::string text = std::to_string(descriptor.widthClass) + ",";
    for (const std::uint8_t value : descriptor.values)
        text += std::to_string(value) + ",";
    return text;
}

// Turns a list of candidates into one answer or none, by distance alone. make applies it to the
// full scan and answerAll to the indexed search, so a disagreement between them comes from the
// frames found and not from two different rules.
std::optional<Candidate> decide(const std::vector<Candidate>& nearest, const QueryDescriptor& descriptor)
{
    // The test for an empty list must stand before front() is read. A nearest frame at exactly
    // notFoundDistance still counts as an answer; only one beyond it is dropped, as is any answer
    // to a picture without features.
    if (IsFeatureless(descriptor.values, descriptor.columnMask) || nearest.empty() ||
        nearest.front().distance > MatchOptions().notFoundDistance)
        return std::nullopt;
    return nearest.front();
}

// Compares an indexed answer with the full scan's, which make stored in the query.
bool agrees(const BenchQuery& query, const std::optional<Candidate>& answer)
{
    // Where at least one side found nothing, they agree only if both found nothing. A stranger
    // that neither search can place therefore counts as agreement.
    if (!answer || !query.exactFound)
        return !answer && !query.exactFound;
    // Neighbouring frames of a shot look nearly alike, so another frame of the same film up to one
    // second away is accepted. With the scan at 61,000 ms, an answer at 62,000 ms agrees and one
    // at 62,001 ms does not.
    return answer->filmId == query.exactFilm && std::llabs(answer->positionMs - query.exactPosition) <= 1000;
}

// Gives 0 for a path that cannot be read, the empty one included. make relies on this to print
// library_mib as 0 when it writes no library.
double fileMiB(const std::string& path)
{
    // The word struct is needed because the function stat has the same name and would otherwise
    // hide the type.
    struct stat status
    {
    };
    return ::stat(path.c_str(), &status) == 0 ? static_cast<double>(status.st_size) / (1024.0 * 1024.0) : 0.0;
}

// Runs in a fixed order: plan the films, build the index from them, then scan it in full to learn
// the true answers, and save the queries with those answers. Films and queries both derive from
// the plan and the seed, so the same arguments give the same material again.
int make(std::size_t frameCount, const std::string& indexPath, const std::string& queriesPath,
         const std::string& libraryPath, int copies, int strangers, std::uint64_t seed, int lists, int groups)
{
    const std::vector<PlannedFilm> films = PlanLibrary(frameCount, seed);
    const auto start = Clock::now();
    // Stays 0 without a library, so the subtraction below leaves the build time whole.
    double writeSeconds = 0;
    std::shared_ptr<const FrameIndex> index;
    IndexBuildOptions options;
    options.lists = lists;
    options.groups = groups;
    // Progress goes to the standard error so that the standard output holds nothing but the JSON
    // line that a script reads.
    options.progress = [&](const std::string& line) {
        std::fprintf(stderr, "%7.1f s  %s\n", secondsSince(start), line.c_str());
    };
    if (!libraryPath.empty()) {
        WriteLibrary(libraryPath, films, seed);
        writeSeconds = secondsSince(start);
        // Opened only after WriteLibrary has returned, because the index is built from the films
        // stored there.
        const Store store(libraryPath, Store::Mode::ReadWrite);
        UpdateFrameIndex(store, options);
        // The index is opened again from its file beside the library, so the full scan below runs
        // on what was written to disk.
        index = FrameIndex::open(FrameIndexPath(libraryPath));
    } else {
        std::vector<IndexedFilm> indexed;
        for (const PlannedFilm& film : films)
            indexed.push_back({film.id, 1});
        options.libraryId = "synthetic";
        // The frames are not collected here first: the callback generates them film by film and
        // hands them to the visitor. The same seed gives the same frames on every call, so the
        // callback can be run again without keeping anything between calls.
        index = FrameIndex::build(
            indexed, frameCount,
            [&](const FrameVisitor& visit) {
                for (const PlannedFilm& film : films)
                    GenerateFilm(film, seed, visit);
            },
            options);
        index->save(indexPath);
    }
    // Leaves out the writing of the library but includes saving or reopening the index. If 90 s
    // have passed and the library took 30 s of them, the build is reported as 60 s.
    const double buildSeconds = secondsSince(start) - writeSeconds;
    // Read before the queries are made and scanned, so their memory cannot raise the figure. It is
    // the peak of the whole process so far, which with a library includes writing it.
    const double peakMiB = memoryMiB("VmHWM:");

    // The full scan: every list visited, on both cores.
    std::vector<BenchQuery> queries = MakeQueries(films, seed, copies, strangers);
    const FrameSearch search(index, {}, nullptr);
    SearchOptions everything;
    // With as many probes as there are lists no list is skipped, which turns the approximate
    // search into an exact one. The wider look gets the same number so that it leaves out none
    // either.
    everything.probes = static_cast<int>(index->listCount());
    everything.widerProbes = everything.probes;
    // decide looks at the nearest frame only, so one candidate is enough.
    everything.candidates = 1;
    const auto scanStart = Clock::now();
    std::vector<std::thread> workers;
    for (unsigned worker = 0; worker < 2; ++worker) {
        workers.emplace_back([&, worker] {
            // Worker 0 takes queries 0, 2, 4 and so on, worker 1 takes 1, 3, 5. Each thread writes
            // only to its own queries and the vector does not change size, so the results need no
            // lock.
            for (std::size_t number = worker; number < queries.size(); number += 2) {
                BenchQuery& query = queries[number];
                // MakeQueries may already have set the planned answer of a copy. Clearing the flag
                // lets the scan have the last word: a copy too disturbed to be found is stored as
                // not found.
                query.exactFound = false;
                if (const auto exact =
                        decide(search.nearest(query.descriptor, everything), query.descriptor)) {
                    query.exactFound = true;
                    query.exactFilm = exact->filmId;
                    query.exactPosition = exact->positionMs;
                    query.exactDistance = exact->distance;
                }
            }
        });
    }
    // Both workers must have ended before the queries are saved, since the threads write into
    // them.
    for (std::thread& worker : workers)
        worker.join();
    // The elapsed time is multiplied by the two workers to give the cost of one scan on one core:
    // 500 queries in 10 s make 10 * 2 / 500 = 0.04 s, printed as 40 ms. With --copies 0
    // --strangers 0 there is nothing to divide by and the figure is 0.
    const double scanSeconds =
        queries.empty() ? 0.0 : secondsSince(scanStart) * 2 / static_cast<double>(queries.size());
    SaveQueries(queriesPath, queries);
    // When the groups were left at 0, the default for the actual number of lists is worked out
    // here so that the report shows a real count instead of 0.
    const int groupsUsed = groups > 0 ? groups : DefaultGroupCount(static_cast<int>(index->listCount()));
    std::printf("{\"frames\":%zu,\"films\":%zu,\"lists\":%zu,\"groups\":%d,\"write_library_s\":%.1f,"
                "\"build_s\":%.1f,\"index_mib\":%.0f,\"library_mib\":%.0f,\"build_peak_mib\":%.0f,"
                "\"full_scan_ms\":%.1f}\n",
                index->size(), films.size(), index->listCount(), groupsUsed, writeSeconds, buildSeconds,
                fileMiB(libraryPath.empty() ? indexPath : FrameIndexPath(libraryPath)), fileMiB(libraryPath),
                peakMiB, scanSeconds * 1000);
    return 0;
}

// Takes the values by copy, so sorting them leaves the caller's order alone. The rank is the
// fraction of the count, cut to a whole number and held to the last index: of 4 values, 0.5 picks
// index 2 and 1.0 would pick 4, which becomes 3, the maximum. No values give 0.
double percentile(std::vector<double> values, double fraction)
{
    std::sort(values.begin(), values.end());
    return values.empty()
               ? 0
               : values[std::min(values.size() - 1, static_cast<std::size_t>(fraction * values.size()))];
}

// What the decision rule made of the queries of one kind: copies of a library's frames, or
// pictures of films it does not hold.
struct Verdicts
{
    int asked = 0;
    int right = 0; // answered with the film the full scan finds
    int wrong = 0; // answered with another film; for strangers, answered at all
    // Readings searched, summed over the queries asked; the report divides it by asked to give the
    // mean per query.
    int searches = 0;

    void add(const BenchQuery& query, const Verdict& verdict, int searched)
    {
        ++asked;
        // Added before the early return, because a query that ends without an answer has cost its
        // searches too.
        searches += searched;
        if (!verdict.found)
            return;
        // An answer is right only for a copy that the full scan also found, and only with the same
        // film. Every other answer is wrong, so one given to a stranger or to a copy the scan
        // could not place counts against the rule. Unanswered queries are neither, and right and
        // wrong together can stay below asked.
        const bool film = query.kind == 0 && query.exactFound && verdict.filmId == query.exactFilm;
        right += film;
        wrong += !film;
    }
    // A percentage of the queries asked: 3 of 40 is 7.5. With none asked it is 0, which keeps a
    // NaN out of the JSON.
    double share(int part) const { return asked ? 100.0 * part / asked : 0.0; }
};

// Whole finds without the server: each query read as the service reads it, the readings
// searched one after another until one is sure.
int decideAll(const std::string& indexPath, const std::string& queriesPath, const LibraryOptions& library)
{
    // The search and the report both use these prepared options, so the printed settings are the
    // ones the finds ran with, even where they differ from the command line.
    const LibraryOptions options = PreparedLibraryOptions(library);
    const std::vector<BenchQuery> queries = LoadQueries(queriesPath);
    const FrameSearch search(FrameIndex::open(indexPath), {}, nullptr);
    // One slot for each kind of query, here and in verdicts: 0 for copies, 1 for strangers. The
    // kind is used directly as the index, so it must be 0 or 1.
    std::vector<double> cpuTimes[2];
    Verdicts verdicts[2];
    for (int round = 0; round < 2; ++round) {
        for (const BenchQuery& query : queries) {
            // Starts again at 0 for each query; the callback passed to RecogniseIn raises it once
            // each time it is called.
            int searched = 0;
            const double cpuBegan = threadSeconds();
            // The find as the library makes it: each reading searched as the library does.
            const Verdict verdict =
                RecogniseIn(search, query.descriptor, options,
                            [&](int, const QueryDescriptor&, std::vector<FilmCandidates>&) { ++searched; });
            const double cpu = (threadSeconds() - cpuBegan) * 1000;
            // The first round pages in what the queries touch; the second is timed.
            if (round == 0)
                continue;
            cpuTimes[query.kind].push_back(cpu);
            verdicts[query.kind].add(query, verdict, searched);
        }
    }
    // A combined copy for the overall percentiles; the times of each kind stay apart for their own
    // figures.
    std::vector<double> all = cpuTimes[0];
    all.insert(all.end(), cpuTimes[1].begin(), cpuTimes[1].end());
    // The arguments follow the keys of the format one by one, so a new figure has to be added at
    // the same place in both. For strangers only the wrong share is printed, since none of their
    // answers can be right.
    std::printf(
        "{\"queries\":%zu,\"probes\":%d,\"wider_probes\":%d,\"wider_frames\":%zu,\"wider_first_probes\":%d,"
        "\"wider_continue\":%.1f,\"first_reach\":%.2f,"
        "\"reading_reach\":%.2f,\"reading_first_probes\":%d,\"reading_continue\":%.2f,\"find_cpu_p50_ms\":%."
        "3f,"
        "\"find_cpu_p99_ms\":%.3f,\"copies_cpu_p50_ms\":%.3f,\"copies_cpu_p99_ms\":%.3f,"
        "\"strangers_cpu_p50_ms\":%.3f,\"strangers_cpu_p99_ms\":%.3f,\"copies\":%d,"
        "\"copies_right_pct\":%.2f,\"copies_wrong_pct\":%.2f,\"copies_searches\":%.2f,\"strangers\":%d,"
        "\"strangers_answered_pct\":%.2f,\"strangers_searches\":%.2f}\n",
        queries.size(), options.search.probes, options.search.widerProbes, options.search.widerFrames,
        options.search.widerFirstProbes, options.search.widerContinueBelow, options.firstReach,
        options.readingReach, options.readingFirstProbes, options.readingContinue, percentile(all, 0.5),
        percentile(all, 0.99), percentile(cpuTimes[0], 0.5), percentile(cpuTimes[0], 0.99),
        percentile(cpuTimes[1], 0.5), percentile(cpuTimes[1], 0.99), verdicts[0].asked,
        verdicts[0].share(verdicts[0].right), verdicts[0].share(verdicts[0].wrong),
        verdicts[0].asked ? static_cast<double>(verdicts[0].searches) / verdicts[0].asked : 0.0,
        verdicts[1].asked, verdicts[1].share(verdicts[1].wrong),
        verdicts[1].asked ? static_cast<double>(verdicts[1].searches) / verdicts[1].asked : 0.0);
    return 0;
}

// What search measured in its timed round.
struct Answered
{
    // Elapsed milliseconds for each timed query, waiting included; cpuTimes holds the calling
    // thread's processor time for the same queries in the same order. search unpacks this struct
    // by position, so the order of the fields matters.
    std::vector<double> latencies;
    std::vector<double> cpuTimes;
    // This array and the two below are indexed by the kind of the query: 0 for copies, 1 for
    // strangers.
    int agreeing[2] = {0, 0};
    int asked[2] = {0, 0};
    // Queries for which the full scan had an answer. It is taken from the queries file and does
    // not depend on the search measured here.
    int foundExact[2] = {0, 0};
};

// Each query answered by the library's whole find when there is a library, else by the index.
Answered answerAll(const std::vector<BenchQuery>& queries, const Library* library, const FrameSearch& search,
                   const SearchOptions& options)
{
    Answered answered;
    std::vector<double>& latencies = answered.latencies;
    std::vector<double>& cpuTimes = answered.cpuTimes;
    // Twice over: the first round pages in what the queries touch; the second is timed.
    for (int round = 0; round < 2; ++round) {
        for (const BenchQuery& query : queries) {
            const auto began = Clock::now();
            const double cpuBegan = threadSeconds();
            std::vector<Candidate> nearest;
            if (library) {
                // The whole find as the server makes it: the posted form read, the JSON written.
                if (AnswerFind(*library, "query=" + queryText(query.descriptor), Language::English).empty())
                    throw std::runtime_error("the find answered nothing");
                // Both times are taken before the candidates are fetched, so the extra lookup that
                // only serves the comparison is not charged to the find.
                cpuTimes.push_back((threadSeconds() - cpuBegan) * 1000);
                latencies.push_back(secondsSince(began) * 1000);
                // The written answer is not read back. The library is asked for its candidates
                // separately, so that decide can judge them just as it judged the full scan.
                nearest = library->candidates(query.descriptor);
            } else {
                nearest = search.nearest(query.descriptor, options);
                cpuTimes.push_back((threadSeconds() - cpuBegan) * 1000);
                latencies.push_back(secondsSince(began) * 1000);
            }
            // The times just added are taken off again, which keeps the two lists in step and
            // holding the second round only. Skipping the rest also keeps each query from being
            // counted twice in asked.
            if (round == 0) {
                latencies.pop_back();
                cpuTimes.pop_back();
                continue;
            }
            ++answered.asked[query.kind];
            answered.foundExact[query.kind] += query.exactFound;
            answered.agreeing[query.kind] += agrees(query, decide(nearest, query.descriptor));
        }
    }
    return answered;
}

// How many frames the first lists of a search hold, and what choosing them costs (without
// --library): the frames, then the milliseconds, of each query.
std::pair<std::vector<double>, std::vector<double>> probeFigures(const std::vector<BenchQuery>& queries,
                                                                 const FrameSearch& search, int probes)
{
    std::vector<double> visited;
    std::vector<double> probeTimes;
    // With a library the search passed in was never given an index, so both lists stay empty and
    // percentile prints them as 0.
    if (search.base()) {
        for (const BenchQuery& query : queries) {
            const double cpuBegan = threadSeconds();
            // Only the choice of lists is timed. Their sizes are added up afterwards: three lists
            // of 900, 1,100 and 400 frames count as 2,400 visited.
            const std::vector<std::uint32_t> lists = search.base()->probe(query.descriptor, probes);
            probeTimes.push_back((threadSeconds() - cpuBegan) * 1000);
            std::size_t frames = 0;
            for (const std::uint32_t list : lists)
                frames += search.base()->listSize(list);
            visited.push_back(static_cast<double>(frames));
        }
    }
    return {visited, probeTimes};
}

// Measures memory three times around the work: before the index is opened, after the start, and
// after the queries. The order of the steps decides what each figure contains.
int search(const std::string& indexPath, const std::string& queriesPath, const std::string& libraryPath,
           const SearchOptions& options)
{
    const std::vector<BenchQuery> queries = LoadQueries(queriesPath);
    // Taken once the queries are loaded, so that their memory belongs to the baseline and not to
    // the index or the library.
    const double baseMiB = memoryMiB("VmRSS:");

    const auto start = Clock::now();
    // Declared before the library so that it is destroyed after it: the library is built on this
    // store.
    std::unique_ptr<Store> store;
    std::unique_ptr<Library> library;
    // Left without an index when a library is served; answerAll then takes its answers from the
    // library and does not touch it.
    FrameSearch search;
    if (!libraryPath.empty()) {
        store = std::make_unique<Store>(libraryPath, Store::Mode::ReadOnly);
        LibraryOptions libraryOptions;
        libraryOptions.search = options;
        libraryOptions.refreshInterval = std::chrono::milliseconds(0);
        library = std::make_unique<Library>(*store, libraryOptions);
    } else {
        search = FrameSearch(FrameIndex::open(indexPath), {}, nullptr);
    }
    // Covers opening the index, or opening the store and loading the library, but not reading the
    // queries.
    const double startSeconds = secondsSince(start);
    const double startMiB = memoryMiB("VmRSS:");

    // The names are bound by position to the fields of Answered, so reordering that struct would
    // silently swap figures of the same type.
    const auto [latencies, cpuTimes, agreeing, asked, foundExact] =
        answerAll(queries, library.get(), search, options);
    // Read before probeFigures runs, so the pages and lists of that extra measurement are not
    // included. Pages of a mapped index count only once they are touched, which is why this can be
    // well above the figure after the start.
    const double queriedMiB = memoryMiB("VmRSS:");
    // Looks at the first probes only; lists added by the wider look are not part of the visited
    // figures.
    const auto [visited, probeTimes] = probeFigures(queries, search, options.probes);
    rusage usage{};
    // The major faults are those of the whole process since it began, so they include the start
    // and the untimed first round, where most pages of a cold index would be read from disk.
    getrusage(RUSAGE_SELF, &usage);
    // The maximum is the percentile at 1.0. Shares of a kind with no queries print as 0 instead of
    // dividing by zero.
    std::printf(
        "{\"queries\":%zu,\"probes\":%d,\"wider_probes\":%d,\"wider_frames\":%zu,\"start_s\":%.3f,\"rss_"
        "start_mib\":%.0f,\"rss_"
        "mib\":%.0f,"
        "\"rss_base_mib\":%.0f,\"cpu_p50_ms\":%.3f,\"cpu_p99_ms\":%.3f,\"p50_ms\":%.3f,\"p99_ms\":%.3f,\"max_"
        "ms\":%.3f,\"copies\":%d,"
        "\"copies_found_by_scan\":%d,\"copies_agree_pct\":%.2f,\"strangers\":%d,\"strangers_found_by_scan\":%"
        "d,"
        "\"strangers_agree_pct\":%.2f,\"major_faults\":%ld,\"visited_p50\":%.0f,\"visited_p99\":%.0f,\"probe_"
        "cpu_p50_ms\":%.3f}\n",
        queries.size(), options.probes, options.widerProbes, options.widerFrames, startSeconds, startMiB,
        queriedMiB, baseMiB, percentile(cpuTimes, 0.5), percentile(cpuTimes, 0.99),
        percentile(latencies, 0.5), percentile(latencies, 0.99), percentile(latencies, 1.0), asked[0],
        foundExact[0], asked[0] ? 100.0 * agreeing[0] / asked[0] : 0.0, asked[1], foundExact[1],
        asked[1] ? 100.0 * agreeing[1] / asked[1] : 0.0, usage.ru_majflt, percentile(visited, 0.5),
        percentile(visited, 0.99), percentile(probeTimes, 0.5));
    return 0;
}

// What the command line sets; the defaults are the service's own.
struct Settings
{
    std::size_t frames = 1'000'000;
    std::string indexPath;
    std::string queriesPath;
    std::string libraryPath;
    int copies = 500;
    int strangers = 500;
    // Read from a default SearchOptions, so a change of the service's defaults reaches this
    // program without an edit here. The other limits taken from SearchOptions and LibraryOptions
    // work the same way.
    int probes = SearchOptions().probes;
    int widerProbes = SearchOptions().widerProbes;
    int widerFirstProbes = SearchOptions().widerFirstProbes;
    double widerContinueBelow = SearchOptions().widerContinueBelow;
    int lists = 0;
    int groups = 0;
    std::size_t widerFrames = SearchOptions().widerFrames;
    std::size_t candidates = SearchOptions().candidates;
    // The seed and the number of frames together fix the planned films. Queries made on their own
    // fit an index only if both are the same as when that index was made.
    std::uint64_t seed = 1;
    double firstReach = LibraryOptions().firstReach;
    double readingReach = LibraryOptions().readingReach;
    int readingFirstProbes = LibraryOptions().readingFirstProbes;
    double readingContinue = LibraryOptions().readingContinue;
    double subtitledWidenAbove = LibraryOptions().subtitledWidenAbove;
    // Unlike the limits above, this does not start from LibraryOptions; decidingOptions copies it
    // over the library's value even when the flag is not given.
    bool probeCompared = false;
    bool decide = false;
};

// Each option is bound to a field of settings and written when the command line is parsed, so
// settings must live until then. An option that is not given leaves the field's default. The app
// owns the command returned; main uses the pointer to see whether it was chosen.
CLI::App* addMakeCommand(CLI::App& app, Settings& settings)
{
    CLI::App* makeCommand =
        app.add_subcommand("make", "Make a library, build its index, answer the queries by a full scan");
    makeCommand->add_option("--frames", settings.frames, "Frames in the library")->required();
    // Neither this nor --library is marked as required, because exactly one of them must be given;
    // run checks that after parsing.
    makeCommand->add_option("--index", settings.indexPath, "The index file (without --library)");
    makeCommand->add_option("--library", settings.libraryPath,
                            "Write a real library database; its index goes beside it");
    makeCommand
        ->add_option("--queries", settings.queriesPath, "Where the queries and the full scan's answers go")
        ->required();
    makeCommand->add_option("--copies", settings.copies,
                            "Queries that are disturbed copies of stored frames");
    makeCommand->add_option("--strangers", settings.strangers, "Queries from films not in the library");
    makeCommand->add_option("--lists", settings.lists, "Lists of the index (0: chosen from the size)");
    makeCommand->add_option("--groups", settings.groups,
                            "Groups the lists are trained in (0: chosen from the lists)");
    makeCommand->add_option("--seed", settings.seed, "Seed of the synthetic library");
    return makeCommand;
}

CLI::App* addSearchCommand(CLI::App& app, Settings& settings)
{
    CLI::App* searchCommand =
        app.add_subcommand("search", "Start as the service would and answer the queries");
    searchCommand->add_option("--index", settings.indexPath, "The index file (without --library)");
    searchCommand->add_option("--library", settings.libraryPath,
                              "Serve a real library database and the index beside it");
    // The file also carries the full scan's answers, without which agreement could not be
    // measured.
    searchCommand->add_option("--queries", settings.queriesPath, "The queries made by make")->required();
    searchCommand->add_option("--probes", settings.probes, "Lists visited by a search");
    searchCommand->add_option("--wider-probes", settings.widerProbes,
                              "Lists visited where the answer is in doubt");
    searchCommand->add_option("--wider-frames", settings.widerFrames,
                              "Frames visited at most where the answer is in doubt (0: no cap)");
    searchCommand->add_option("--wider-first-probes", settings.widerFirstProbes,
                              "Lists the wider look visits first (0: all of --wider-probes)");
    searchCommand->add_option("--wider-continue", settings.widerContinueBelow,
                              "The wider look's other lists only while the nearest frame is within this");
    searchCommand->add_option("--candidates", settings.candidates, "Frames a search returns");
    searchCommand->add_option("--first-reach", settings.firstReach,
                              "With --decide: the query as it is looks wider up to this times its reach (0: "
                              "up to the matcher's band)");
    searchCommand->add_option("--reading-reach", settings.readingReach,
                              "With --decide: the other readings look wider up to this times their reach");
    searchCommand->add_option("--reading-first-probes", settings.readingFirstProbes,
                              "With --decide: lists each reading visits first (0: all)");
    searchCommand->add_option("--reading-continue", settings.readingContinue,
                              "With --decide: the rest only while the nearest frame is within this times the "
                              "reach");
    searchCommand->add_option(
        "--subtitled-widen-above", settings.subtitledWidenAbove,
        "With --decide: the reading without subtitles looks wider unless nearer than this");
    searchCommand->add_flag(
        "--reading-probe-compared", settings.probeCompared,
        "With --decide: the readings after the first choose lists by the values they compare");
    searchCommand->add_flag("--decide", settings.decide,
                            "Whole finds: every reading the decision needs, and its verdicts (with --index)");
    return searchCommand;
}

CLI::App* addQueriesCommand(CLI::App& app, Settings& settings)
{
    // For sizes where a full scan would take too long or no index is at hand. There is no --lists
    // or --groups, since nothing is built.
    CLI::App* queriesCommand = app.add_subcommand(
        "queries", "Make the queries of a library of --frames without its index or the full scan: a copy's "
                   "answer is the frame it copies");
    queriesCommand->add_option("--frames", settings.frames, "Frames in the library")->required();
    queriesCommand->add_option("--queries", settings.queriesPath, "Where the queries go")->required();
    queriesCommand->add_option("--copies", settings.copies,
                               "Queries that are disturbed copies of stored frames");
    queriesCommand->add_option("--strangers", settings.strangers, "Queries from films not in the library");
    queriesCommand->add_option("--seed", settings.seed, "Seed of the synthetic library");
    return queriesCommand;
}

// options with the search's settings applied.
SearchOptions searchOptions(const Settings& settings, SearchOptions options = {})
{
    // Only these six settings are replaced; anything else in the options passed in keeps its
    // value.
    options.probes = settings.probes;
    options.widerProbes = settings.widerProbes;
    options.widerFrames = settings.widerFrames;
    options.widerFirstProbes = settings.widerFirstProbes;
    options.widerContinueBelow = settings.widerContinueBelow;
    options.candidates = settings.candidates;
    return options;
}

// The library's options as --decide searches with them.
LibraryOptions decidingOptions(const Settings& settings)
{
    LibraryOptions options;
    // The library's own search options are the starting point, so whatever the command line cannot
    // set stays as the library has it.
    options.search = searchOptions(settings, options.search);
    options.firstReach = settings.firstReach;
    options.readingReach = settings.readingReach;
    options.readingFirstProbes = settings.readingFirstProbes;
    options.readingContinue = settings.readingContinue;
    options.subtitledWidenAbove = settings.subtitledWidenAbove;
    options.readingProbeCompared = settings.probeCompared;
    return options;
}

// make or search, on an index or a library.
int run(const Settings& settings, bool making)
{
    // The two tests are equal when both paths are given and when neither is, so this one
    // comparison refuses both cases. It returns 2 before any work is done, which keeps wrong usage
    // apart from a failed run, which returns 1.
    if (settings.indexPath.empty() == settings.libraryPath.empty()) {
        std::fprintf(stderr, "give either --index or --library\n");
        return 2;
    }
    // A failure in the store, the index or a find ends as one line on the standard error, with no
    // stack of its own to unwind in main.
    try {
        if (making)
            return make(settings.frames, settings.indexPath, settings.queriesPath, settings.libraryPath,
                        settings.copies, settings.strangers, settings.seed, settings.lists, settings.groups);
        if (settings.decide)
            return decideAll(settings.indexPath, settings.queriesPath, decidingOptions(settings));
        return search(settings.indexPath, settings.queriesPath, settings.libraryPath,
                      searchOptions(settings));
    } catch (const std::exception& error) {
        std::fprintf(stderr, "bench_frame_index: %s\n", error.what());
        return 1;
    }
}

} // namespace

int main(int argc, char* argv[])
{
    CLI::App app("The frame index on video-like synthetic libraries");
    // Exactly one command has to be named; with none or two, parsing fails.
    app.require_subcommand(1);
    // Must be declared before the commands are added, since their options keep references to its
    // fields.
    Settings settings;
    const CLI::App* makeCommand = addMakeCommand(app, settings);
    addSearchCommand(app, settings);
    const CLI::App* queriesCommand = addQueriesCommand(app, settings);
    // On a parse error, and also for --help, this macro prints the text and returns from main with
    // the matching exit code, so the lines below run only with complete settings.
    CLI11_PARSE(app, argc, argv);

    // A command converts to true when it was named on the command line. This one is handled before
    // run, because it takes neither an index nor a library and would fail the check there.
    if (*queriesCommand) {
        SaveQueries(settings.queriesPath, MakeQueries(PlanLibrary(settings.frames, settings.seed),
                                                      settings.seed, settings.copies, settings.strangers));
        return 0;
    }
    // With queries dealt with and one command required, a command that is not make can only be
    // search.
    return run(settings, static_cast<bool>(*makeCommand));
}
