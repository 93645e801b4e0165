// hollowmere-index --db LIBRARY [PATH...]
// Indexes the videos under the paths into the library database. Unchanged files are
// skipped, so a run that was stopped resumes with the first film it had not finished.
#include "ConfigFile.h"
#include "Indexer.h"
#include "LibraryIndex.h"

#include <CLI/CLI.hpp>
#include <QGuiApplication>
#include <atomic>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <filesystem>
#include <optional>
#include <unistd.h>

namespace {

namespace fs = std::filesystem;
using hm::service::IndexOutcome;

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
Unchanged files are skipped, so a stopped run (Ctrl+C) resumes where it stopped.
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
};

std::int64_t sizeOf(const fs::path& file)
{
    std::error_code failure;
    const auto size = fs::file_size(file, failure);
    return failure ? std::int64_t{0} : static_cast<std::int64_t>(size);
}

// One run over the files found: indexes each in turn, shows progress on a terminal, then
// brings the library's upkeep up to date and says what it did.
class IndexRun
{
public:
    IndexRun(hm::service::Store& store, std::vector<hm::service::VideoFile> files)
        : store_(store), indexer_(store), files_(std::move(files)), terminal_(isatty(STDERR_FILENO))
    {
        for (const auto& file : files_)
            totalBytes_ += sizeOf(file.path);
    }

    void indexFiles()
    {
        for (std::size_t index = 0; index < files_.size() && !stopped_ && !storeFailed_; ++index)
            indexFile(index);
    }

    // Removes the films whose files are gone and keeps the frame index in step (not after a
    // stop or a failed store: the next run does it).
    void upkeep(const std::vector<fs::path>& paths)
    {
        if (stopped_ || storeFailed_)
            return;
        const std::vector<std::string> gone = hm::service::PruneMissingFilms(store_, paths);
        for (const std::string& path : gone)
            std::fprintf(stderr, "removed (file gone): %s\n", path.c_str());
        removed_ = gone.size();
        hm::service::IndexBuildOptions indexOptions;
        indexOptions.progress = [](const std::string& line) {
            std::fprintf(stderr, "frame index: %s\n", line.c_str());
        };
        const hm::service::IndexUpdate update = hm::service::UpdateFrameIndex(store_, indexOptions);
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
                     clock(elapsedSeconds()).c_str());
        if (storeFailed_)
            return kCouldNotRun;
        if (stopped_)
            return kStopped;
        return failed_ > 0 || pathsSkipped ? kSomeSkipped : kAllDone;
    }

private:
    double elapsedSeconds() const
    {
        return std::chrono::duration<double>(std::chrono::steady_clock::now() - started_).count();
    }

    void indexFile(std::size_t index)
    {
        const hm::service::VideoFile& file = files_[index];
        const std::string shown = file.foundAs.string();
        const std::int64_t size = sizeOf(file.path);
        const auto progress = [&](std::int64_t positionMs, std::int64_t durationMs) {
            ++decodedFrames_;
            showProgress(index, size, positionMs, durationMs);
            return !stopRequested.load();
        };
        std::string message;
        std::int64_t frames = 0;
        const auto outcome = indexer_.indexFile(file, progress, &message, &frames);
        if (terminal_)
            std::fprintf(stderr, "\r\033[K");
        switch (outcome) {
        case IndexOutcome::Indexed:
            ++indexed_;
            describedFrames_ += frames;
            std::fprintf(stderr, "indexed: %s (%lld frames)\n%s", shown.c_str(),
                         static_cast<long long>(frames), message.c_str());
            break;
        case IndexOutcome::Unchanged:
            ++unchanged_;
            break;
        case IndexOutcome::Failed:
            ++failed_;
            std::fprintf(stderr, "skipped: %s: %s\n", shown.c_str(), message.c_str());
            break;
        case IndexOutcome::StoreFailed:
            storeFailed_ = true;
            std::fprintf(stderr, "hollowmere-index: %s: %s\n", shown.c_str(), message.c_str());
            break;
        case IndexOutcome::Stopped:
            stopped_ = true;
            break;
        }
        doneBytes_ += size;
    }

    // A line that rewrites itself on a terminal, four times a second at most.
    void showProgress(std::size_t index, std::int64_t size, std::int64_t positionMs, std::int64_t durationMs)
    {
        const auto now = std::chrono::steady_clock::now();
        if (!terminal_ || now - lastPrint_ <= std::chrono::milliseconds(250))
            return;
        lastPrint_ = now;
        const double elapsed = elapsedSeconds();
        const double part = durationMs > 0 ? std::min(1.0, static_cast<double>(positionMs) / durationMs) : 0;
        const double done =
            totalBytes_ > 0
                ? (static_cast<double>(doneBytes_) + part * static_cast<double>(size)) / totalBytes_
                : 0;
        const std::string left = done > 0.001 ? clock(elapsed * (1 - done) / done) : "?";
        const std::string name = files_[index].foundAs.filename().string();
        std::fprintf(stderr, "\r\033[K[%zu/%zu] %.40s  %s  %lld frames, %.0f fps, time left %s", index + 1,
                     files_.size(), name.c_str(), clock(positionMs / 1000.0).c_str(),
                     static_cast<long long>(decodedFrames_), decodedFrames_ / std::max(elapsed, 0.001),
                     left.c_str());
    }

    hm::service::Store& store_;
    hm::service::Indexer indexer_;
    const std::vector<hm::service::VideoFile> files_;
    const bool terminal_;
    const std::chrono::steady_clock::time_point started_ = std::chrono::steady_clock::now();
    std::chrono::steady_clock::time_point lastPrint_ = started_;
    std::int64_t totalBytes_ = 0;
    std::int64_t doneBytes_ = 0;
    std::int64_t decodedFrames_ = 0;
    std::int64_t describedFrames_ = 0;
    int indexed_ = 0;
    int unchanged_ = 0;
    int failed_ = 0;
    std::size_t removed_ = 0;
    bool stopped_ = false;
    bool storeFailed_ = false;
};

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
            std::fprintf(stderr, "%s\n", problem.c_str());
        IndexRun run(store, std::move(files));
        run.indexFiles();
        run.upkeep(paths);
        return run.finish(!problems.empty());
    } catch (const std::exception& error) {
        std::fprintf(stderr, "hollowmere-index: %s\n", error.what());
        return kCouldNotRun;
    }
}
