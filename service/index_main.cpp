// hollowmere-index --db LIBRARY [--watch] [PATH...]
// Indexes the videos under the paths into the library database. Unchanged files are
// skipped, so a run that was stopped resumes with the first film it had not finished.
#include "ConfigFile.h"
#include "FolderWatch.h"
#include "Indexer.h"
#include "IndexerStatus.h"
#include "LibraryIndex.h"
#include "Progress.h"
#include "VideoDecoder.h"

#include <CLI/CLI.hpp>
#include <QGuiApplication>
#include <algorithm>
#include <atomic>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <filesystem>
#include <mutex>
#include <optional>
#include <thread>
#include <unistd.h>

namespace {

namespace fs = std::filesystem;
using hm::service::IndexOutcome;
using hm::service::IndexPass;

// The exit statuses, as --help and the README state them.
constexpr int kAllDone = 0;
constexpr int kSomeSkipped = 1;
constexpr int kCouldNotRun = 2;
constexpr int kStopped = 130;

std::atomic<bool> stopRequested{false};

void requestStop(int)
{
    stopRequested = true;
}

std::string clock(double seconds)
{
    return hm::service::FormatTimeCode(static_cast<std::int64_t>(seconds * 1000));
}

const char* const kDescription = R"(Indexes video files into a Hollowmere library database.
Metadata comes from a Kodi-style NAME.nfo beside each video (NAME.ru.nfo for the Russian
texts; beside a symbolic link before beside its target), else from the file name.
Each film is made findable first from its key frames, then every film is indexed in full.
Unchanged files are skipped, so a stopped run (Ctrl+C) resumes at the pass and the film
where it stopped.
)";

const char* const kFooter =
    R"(Every run brings the frame index beside the library (LIBRARY.index) up to date.
Without PATH, brings the library up to date and decodes no video: a library made by an
earlier version is migrated in place, films whose file is gone are removed, and the frame
index is built from the stored frames.

Removed files: every run removes the films whose video file no longer exists, when the
folder that held it still exists or lies under one of the run's PATHs. A whole folder
that is gone may be a disk that is not mounted: its films are kept until a run names a
PATH above it, e.g. hollowmere-index --db LIBRARY /media/films

Exit status:
  0    every file was indexed or was already up to date
  1    some files or paths were skipped (each reported on stderr)
  2    could not run: bad options, a database that cannot be opened or is not a library,
       or a library that cannot be written (a full disk)
  130  stopped by SIGINT or SIGTERM; run again to resume)";

struct Options
{
    std::string database;
    std::vector<std::string> paths;
    bool watch = false;
    double settleSeconds = 10;
    std::string passes = "both";
    int jobs = 1;
};

// The status file beside the library that the service's /metrics reads: written at every
// film's start and end and every two seconds between. A status that cannot be written is said
// once; indexing goes on without it.
class StatusFile
{
public:
    explicit StatusFile(std::string library) : library_(std::move(library)) { status.processId = getpid(); }

    hm::service::IndexerStatus status;

    void write(bool now)
    {
        const auto time = std::chrono::steady_clock::now();
        if (!now && time - written_ < std::chrono::seconds(2))
            return;
        written_ = time;
        status.updated = unixSeconds();
        try {
            hm::service::WriteIndexerStatus(library_, status);
        } catch (const hm::service::Error& error) {
            if (!warned_)
                std::fprintf(stderr, "hollowmere-index: %s (the indexer's status for /metrics is not kept)\n",
                             hm::service::Printable(error.what()).c_str());
            warned_ = true;
        }
    }

    static double unixSeconds()
    {
        return std::chrono::duration<double>(std::chrono::system_clock::now().time_since_epoch()).count();
    }

private:
    const std::string library_;
    std::chrono::steady_clock::time_point written_;
    bool warned_ = false;
};

// One run over the files found: indexes each in turn, shows progress (two lines that rewrite
// themselves on a terminal, a line per film for the journal), then brings the library's
// upkeep up to date and says what it did.
class IndexRun
{
public:
    IndexRun(hm::service::Store& store, StatusFile& status, std::vector<hm::service::VideoFile> files,
             std::vector<IndexPass> passes = {IndexPass::First, IndexPass::Full}, int jobs = 1)
        : store_(store), status_(status), indexer_(store, optionsFor(jobs)), files_(std::move(files)),
          passes_(std::move(passes)), jobs_(std::max(1, jobs)), terminal_(isatty(STDERR_FILENO))
    {
        indexer_.shareStore(&storeLock_);
        tally_.films = files_.size();
        for (const auto& file : files_) {
            durations_.push_back(hm::service::ProbeDurationMs(file.path.string()));
            tally_.totalMs += durations_.back();
        }
    }

    // The first pass over every film makes each findable; the full pass then refines them
    // one by one. A film the first pass could not decode is not tried again.
    // With several jobs, that many films decode at once, each on one thread.
    void indexFiles()
    {
        failedFirst_.assign(files_.size(), 0);
        firstFrames_.assign(files_.size(), 0);
        for (const IndexPass pass : passes_) {
            pass_ = pass;
            passStarted_ = std::chrono::steady_clock::now();
            tally_ = hm::service::RunTally{};
            tally_.films = files_.size();
            for (const std::int64_t duration : durations_)
                tally_.totalMs += duration;
            std::size_t next = 0;
            const auto work = [&] {
                for (;;) {
                    std::size_t index = 0;
                    {
                        const std::lock_guard lock(mutex_);
                        while (next < files_.size() && failedFirst_[next])
                            ++next;
                        if (next >= files_.size() || stopped_ || storeFailed_)
                            return;
                        index = next++;
                    }
                    indexFile(index);
                }
            };
            std::vector<std::thread> workers;
            for (int job = 1; job < jobs_; ++job)
                workers.emplace_back(work);
            work();
            for (std::thread& worker : workers)
                worker.join();
        }
    }

    bool stopped() const { return stopped_; }
    bool storeFailed() const { return storeFailed_; }
    int indexed() const { return indexed_ + firstPassed_; }

    // Removes the films whose files are gone and keeps the frame index in step (not after a
    // stop or a failed store: the next run does it).
    void upkeep(const std::vector<fs::path>& paths)
    {
        if (stopped_ || storeFailed_)
            return;
        const std::vector<std::string> gone = hm::service::PruneMissingFilms(store_, paths);
        for (const std::string& path : gone)
            std::fprintf(stderr, "removed (file gone): %s\n", hm::service::Printable(path).c_str());
        removed_ = gone.size();
        updateFrameIndex(store_);
    }

    static void updateFrameIndex(hm::service::Store& store)
    {
        hm::service::IndexBuildOptions indexOptions;
        indexOptions.progress = [](const std::string& line) {
            std::fprintf(stderr, "frame index: %s\n", line.c_str());
        };
        const hm::service::IndexUpdate update = hm::service::UpdateFrameIndex(store, indexOptions);
        if (update.rebuilt)
            std::fprintf(stderr, "frame index: built (%zu frames)\n", update.frames);
        else if (!update.unchanged)
            std::fprintf(stderr, "frame index: %zu films added, %zu dropped (%zu frames)\n",
                         update.filmsAdded, update.filmsDropped, update.frames);
    }

    // Prints the run's summary; the exit status.
    int finish(bool pathsSkipped) const
    {
        std::fprintf(stderr,
                     "%s%d indexed (%lld frames), %d unchanged, %d skipped as unreadable, %zu removed; %s\n",
                     stopped_ ? "Stopped; run again to resume. " : "", indexed_,
                     static_cast<long long>(describedFrames_), unchanged_, failed_, removed_,
                     clock(elapsedSeconds(started_)).c_str());
        if (storeFailed_)
            return kCouldNotRun;
        if (stopped_)
            return kStopped;
        return failed_ > 0 || pathsSkipped ? kSomeSkipped : kAllDone;
    }

private:
    static hm::service::IndexerOptions optionsFor(int jobs)
    {
        hm::service::IndexerOptions options;
        options.decodingThreads = jobs > 1 ? 1 : 0;
        return options;
    }

    static double elapsedSeconds(std::chrono::steady_clock::time_point since)
    {
        return std::chrono::duration<double>(std::chrono::steady_clock::now() - since).count();
    }

    // What a film's lines need from its start to its end.
    struct FilmRun
    {
        std::chrono::steady_clock::time_point started = std::chrono::steady_clock::now();
        double decodedBefore = 0;
        std::int64_t msBefore = 0;
        std::int64_t durationMs = 0;
    };

    void indexFile(std::size_t index)
    {
        FilmRun film;
        {
            const std::lock_guard lock(mutex_);
            film.decodedBefore = tally_.decodingSeconds;
            film.msBefore = tally_.decodedMs;
            film.durationMs = durations_[index];
            showWaiting(index);
            status_.write(true);
        }
        const auto progress = [&](std::int64_t positionMs, std::int64_t containerMs) {
            const std::lock_guard lock(mutex_);
            if (containerMs > 0)
                film.durationMs = containerMs;
            // Films at once: the run's figures move as each film ends.
            if (jobs_ == 1) {
                tally_.currentMs = std::min(positionMs, film.durationMs > 0 ? film.durationMs : positionMs);
                tally_.decodedMs = film.msBefore + tally_.currentMs;
                tally_.decodingSeconds = film.decodedBefore + elapsedSeconds(film.started);
                showProgress(index, positionMs, film.durationMs, elapsedSeconds(film.started));
            }
            status_.status.speedRealtime = hm::service::RunSpeed(tally_);
            status_.write(false);
            return !stopRequested.load();
        };
        std::string message;
        std::int64_t frames = 0;
        const auto outcome = indexer_.indexFile(files_[index], progress, &message, &frames, pass_);
        const std::lock_guard lock(mutex_);
        finishFilm(index, film, outcome, message, frames);
    }

    // Counts a film's outcome and says it.
    void finishFilm(std::size_t index, const FilmRun& film, IndexOutcome outcome, const std::string& message,
                    std::int64_t frames)
    {
        const std::string shown = hm::service::Printable(files_[index].foundAs.string());
        const double filmSeconds = elapsedSeconds(film.started);
        if (terminal_ && shownLines_)
            std::fprintf(stderr, "\r\033[K\n\033[K\033[1A");
        shownLines_ = false;
        tally_.currentMs = 0;
        const bool decoded = outcome == IndexOutcome::Indexed;
        tally_.decodedMs = jobs_ > 1 ? tally_.decodedMs + (decoded ? film.durationMs : 0)
                                     : film.msBefore + (decoded ? film.durationMs : 0);
        // Not decoded (unchanged, failed): the speed is that of the films decoded.
        if (jobs_ > 1)
            tally_.decodingSeconds = elapsedSeconds(passStarted_);
        else
            tally_.decodingSeconds = film.decodedBefore + (decoded ? filmSeconds : 0);
        switch (outcome) {
        case IndexOutcome::Indexed:
            indexed_ += pass_ == IndexPass::Full ? 1 : 0;
            firstPassed_ += pass_ == IndexPass::First ? 1 : 0;
            firstFrames_[index] = pass_ == IndexPass::First ? frames : 0;
            describedFrames_ += pass_ == IndexPass::Full ? frames : 0;
            status_.status.filmsDone += pass_ == IndexPass::Full ? 1 : 0;
            break;
        case IndexOutcome::Unchanged:
            // A film whose first pass met only blank key frames was indexed in full then.
            if (pass_ == IndexPass::Full && firstFrames_[index] > 0) {
                ++indexed_;
                describedFrames_ += firstFrames_[index];
            } else {
                unchanged_ += pass_ == IndexPass::Full ? 1 : 0;
            }
            break;
        case IndexOutcome::Failed:
            ++failed_;
            failedFirst_[index] = pass_ == IndexPass::First;
            status_.status.lastError = message;
            status_.status.lastErrorPath = files_[index].path.string();
            status_.status.lastErrorTime = StatusFile::unixSeconds();
            std::fprintf(stderr, "skipped: %s: %s\n", shown.c_str(), hm::service::Printable(message).c_str());
            break;
        case IndexOutcome::StoreFailed:
            storeFailed_ = true;
            std::fprintf(stderr, "hollowmere-index: %s: %s\n", shown.c_str(),
                         hm::service::Printable(message).c_str());
            break;
        case IndexOutcome::Stopped:
            stopped_ = true;
            break;
        }
        status_.status.speedRealtime = hm::service::RunSpeed(tally_);
        showWaiting(index + 1);
        status_.write(true);
        if (outcome == IndexOutcome::Stopped || outcome == IndexOutcome::StoreFailed)
            return;
        ++tally_.filmsDone;
        tally_.totalMs += film.durationMs - durations_[index]; // the container's word over the header's
        tally_.doneMs += film.durationMs;
        if (outcome == IndexOutcome::Indexed)
            std::fprintf(stderr, "%s: %s (%lld frames; %s of video in %s, %.1fx realtime); %s\n%s",
                         pass_ == IndexPass::First ? "findable (first pass)" : "indexed", shown.c_str(),
                         static_cast<long long>(frames), clock(film.durationMs / 1000.0).c_str(),
                         clock(filmSeconds).c_str(),
                         filmSeconds > 0 ? film.durationMs / 1000.0 / filmSeconds : 0.0,
                         hm::service::OverallLine(tally_).c_str(), message.c_str());
    }

    // Two lines that rewrite themselves on a terminal, four times a second at most: the film,
    // and the run as a whole.
    void showProgress(std::size_t index, std::int64_t positionMs, std::int64_t durationMs, double filmSeconds)
    {
        const auto now = std::chrono::steady_clock::now();
        if (!terminal_ || now - lastPrint_ <= std::chrono::milliseconds(250))
            return;
        lastPrint_ = now;
        std::string name = hm::service::Printable(files_[index].foundAs.filename().string());
        if (name.size() > 40)
            name = name.substr(0, 37) + "...";
        const std::string film =
            std::string(pass_ == IndexPass::First ? "first pass " : "") +
            hm::service::FilmLine(index + 1, files_.size(), name, positionMs, durationMs,
                                  filmSeconds > 0 ? positionMs / 1000.0 / filmSeconds : 0.0);
        std::fprintf(stderr, "\r\033[K%s\n\033[K%s\033[1A\r", film.c_str(),
                     hm::service::OverallLine(tally_).c_str());
        shownLines_ = true;
    }

    // Films each pass has still to look at, the one at index included.
    void showWaiting(std::size_t index)
    {
        hm::service::IndexerStatus& status = status_.status;
        const bool first = pass_ == IndexPass::First;
        status.state = "indexing";
        status.pass = first ? "first" : "full";
        status.waitingFirst = first ? static_cast<std::int64_t>(files_.size() - index) : 0;
        const bool fullToCome = std::find(passes_.begin(), passes_.end(), IndexPass::Full) != passes_.end();
        status.waitingFull = 0;
        for (std::size_t other = first ? 0 : index; fullToCome && other < files_.size(); ++other)
            status.waitingFull += failedFirst_[other] ? 0 : 1;
    }

    hm::service::Store& store_;
    StatusFile& status_;
    hm::service::Indexer indexer_;
    const std::vector<hm::service::VideoFile> files_;
    const std::vector<IndexPass> passes_;
    const int jobs_;
    std::vector<std::int64_t> durations_;
    const bool terminal_;
    const std::chrono::steady_clock::time_point started_ = std::chrono::steady_clock::now();
    std::chrono::steady_clock::time_point lastPrint_ = started_;
    hm::service::RunTally tally_;
    std::int64_t describedFrames_ = 0;
    IndexPass pass_ = IndexPass::First;
    std::vector<char> failedFirst_;         // not vector<bool>: threads write their own elements
    std::vector<std::int64_t> firstFrames_; // frames the first pass stored, by film
    std::chrono::steady_clock::time_point passStarted_;
    std::mutex mutex_;     // the run's figures and lines
    std::mutex storeLock_; // the store's connection
    int indexed_ = 0;
    int firstPassed_ = 0; // films made findable whose full pass this run did not reach
    int unchanged_ = 0;
    int failed_ = 0;
    std::size_t removed_ = 0;
    bool stopped_ = false;
    bool storeFailed_ = false;
    bool shownLines_ = false;
};

// --watch: after a first run, follows the folders and indexes a new or replaced file once it
// has stood still for the settle time; a removed file's film leaves the library. Films under a
// folder whose disk was unmounted are kept and the unmount is reported.
int watchFolders(hm::service::Store& store, StatusFile& status, const std::vector<fs::path>& paths,
                 double settleSeconds)
{
    hm::service::FolderWatch watch(
        paths, std::chrono::milliseconds(static_cast<std::int64_t>(settleSeconds * 1000)));
    if (!watch.error().empty()) {
        std::fprintf(stderr, "hollowmere-index: %s\n", watch.error().c_str());
        return kCouldNotRun;
    }
    std::fprintf(stderr, "watching %zu paths (settle time %.1f s)\n", paths.size(), settleSeconds);
    while (!stopRequested.load()) {
        const hm::service::FolderChanges changes = watch.poll(std::chrono::milliseconds(1000));
        bool changed = false;
        for (const fs::path& folder : changes.unmounted)
            std::fprintf(stderr, "unmounted: %s: its films are kept until its disk is back\n",
                         hm::service::Printable(folder.string()).c_str());
        // A removed file or folder takes the films under it, once they are really gone.
        for (const fs::path& removedAs : changes.removed) {
            // Films are stored under their real paths; the watch says them as the paths were given.
            std::error_code ignored;
            const fs::path removed = fs::weakly_canonical(fs::absolute(removedAs), ignored);
            for (const hm::service::Film& film : store.films()) {
                const fs::path relative = fs::path(film.path).lexically_relative(removed);
                std::error_code failure;
                if (relative.empty() || *relative.begin() == ".." || fs::exists(film.path, failure) ||
                    failure)
                    continue;
                if (store.removeFilm(film.id)) {
                    std::fprintf(stderr, "removed (file gone): %s\n",
                                 hm::service::Printable(film.path).c_str());
                    changed = true;
                }
            }
        }
        std::vector<fs::path> settled;
        for (const fs::path& file : changes.settled) {
            // The library's own files (its index, its journal) when it lies among the videos.
            if (fs::absolute(file).string().rfind(fs::absolute(store.path()).string(), 0) == 0)
                continue;
            if (file.extension() != ".nfo") {
                settled.push_back(file);
                continue;
            }
            // An edited sidecar (NAME.nfo, NAME.ru.nfo) brings its video's new texts.
            std::string stem = file.stem().string();
            if (stem.size() > 3 && stem.ends_with(".ru"))
                stem.resize(stem.size() - 3);
            std::error_code failure;
            for (fs::directory_iterator walk(file.parent_path(), failure);
                 !failure && walk != fs::directory_iterator(); walk.increment(failure))
                if (walk->path().stem() == stem && walk->path().extension() != ".nfo")
                    settled.push_back(walk->path());
        }
        if (!settled.empty()) {
            std::vector<std::string> problems;
            std::vector<hm::service::VideoFile> files = hm::service::FindVideos(settled, &problems);
            if (!files.empty()) {
                IndexRun run(store, status, std::move(files));
                run.indexFiles();
                if (run.storeFailed())
                    return kCouldNotRun;
                changed = changed || run.indexed() > 0;
                if (run.stopped())
                    break;
            }
        }
        if (changed)
            IndexRun::updateFrameIndex(store);
        status.status.state = "watching";
        status.status.pass.clear();
        status.write(false);
    }
    status.status.state = "stopped";
    status.write(true);
    std::fprintf(stderr, "watch stopped\n");
    return kAllDone;
}

} // namespace

int main(int argc, char* argv[])
{
    Options options;
    CLI::App parser(kDescription, "hollowmere-index");
    parser.add_option("--db", options.database, "The library database (created when missing)")
        ->required()
        ->option_text("LIBRARY");
    parser
        .add_option(
            "PATH", options.paths,
            "Video files or folders to index (folders are searched recursively; names in any encoding)")
        ->type_name("");
    parser.add_option("--config", "A configuration file: db at its top, PATH as path = [...] under [index]")
        ->option_text("FILE");
    parser.add_flag("--watch", options.watch,
                    "After indexing, follow the paths: index new and replaced files once complete, "
                    "drop removed ones (until SIGINT or SIGTERM)");
    parser
        .add_option("--settle", options.settleSeconds,
                    "With --watch: seconds a changed file must keep its size before it is indexed")
        ->check(CLI::Range(0.1, 3600.0))
        ->option_text("SECONDS (10)");
    parser
        .add_option("--passes", options.passes,
                    "both: the key frames of every film first (each findable in seconds), then the full "
                    "pass; first: stop after the first pass; full: the full pass only")
        ->check(CLI::IsMember({"both", "first", "full"}))
        ->option_text("both|first|full (both)");
    parser
        .add_option("--jobs", options.jobs,
                    "Films decoded at once, each on one thread (1: one film at a time on every core)")
        ->check(CLI::Range(1, 64))
        ->option_text("N (1)");
    parser.footer(kFooter);
    if (const std::optional<int> status = hm::service::ReadOptions(parser, argc, argv, "index", kCouldNotRun))
        return *status;

    // Screen lists are drawn with fonts, which need a GUI application but no display. Qt
    // is given no arguments: it would take some for its own (-platform, -session...).
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    int qtArgc = 1;
    char* qtArgv[] = {argv[0], nullptr};
    QGuiApplication application(qtArgc, qtArgv);

    std::signal(SIGINT, requestStop);
    std::signal(SIGTERM, requestStop);

    try {
        hm::service::Store store(options.database, hm::service::Store::Mode::ReadWrite);
        std::vector<std::string> problems;
        const std::vector<fs::path> paths(options.paths.begin(), options.paths.end());
        std::vector<hm::service::VideoFile> files = hm::service::FindVideos(paths, &problems);
        for (const std::string& problem : problems)
            std::fprintf(stderr, "%s\n", hm::service::Printable(problem).c_str());
        std::vector<IndexPass> passes = {IndexPass::First, IndexPass::Full};
        if (options.passes != "both")
            passes = {options.passes == "first" ? IndexPass::First : IndexPass::Full};
        StatusFile statusFile(store.path());
        IndexRun run(store, statusFile, std::move(files), passes, options.jobs);
        run.indexFiles();
        run.upkeep(paths);
        const int status = run.finish(!problems.empty());
        statusFile.status.state = status == kStopped || status == kCouldNotRun ? "stopped" : "finished";
        statusFile.status.pass.clear();
        if (status != kStopped) // a stopped run's films wait for the next
            statusFile.status.waitingFirst = statusFile.status.waitingFull = 0;
        statusFile.write(true);
        if (!options.watch || status == kCouldNotRun || status == kStopped)
            return status;
        return watchFolders(store, statusFile, paths, options.settleSeconds);
    } catch (const std::exception& error) {
        std::fprintf(stderr, "hollowmere-index: %s\n", error.what());
        return kCouldNotRun;
    }
}
