// hollowmere-index --db FILE PATH...
// Indexes the videos under the paths into the library database. Unchanged files are
// skipped, so a run that was stopped resumes with the first film it had not finished.
#include "Indexer.h"

#include <QCommandLineParser>
#include <QFileInfo>
#include <QGuiApplication>

#include <atomic>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <unistd.h>

namespace {

std::atomic<bool> stopRequested{false};

void requestStop(int)
{
    stopRequested = true;
}

std::string clock(double seconds)
{
    return hm::service::FormatTimeCode(static_cast<std::int64_t>(seconds * 1000));
}

} // namespace

int main(int argc, char* argv[])
{
    // Screen lists are drawn with fonts, which need a GUI application but no display.
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QGuiApplication application(argc, argv);
    QCoreApplication::setApplicationName("hollowmere-index");

    QCommandLineParser parser;
    parser.setApplicationDescription("Indexes video files into a Hollowmere library database. Metadata comes from "
                                     "a Kodi-style NAME.nfo beside each video (NAME.ru.nfo for Russian texts), "
                                     "else from the file name.");
    parser.addHelpOption();
    const QCommandLineOption databaseOption("db", "The library database (created when missing).", "FILE");
    parser.addOption(databaseOption);
    parser.addPositionalArgument("PATH", "Video files or folders to index (folders are searched recursively).",
                                 "PATH...");
    parser.process(application);
    if (!parser.isSet(databaseOption) || parser.positionalArguments().isEmpty()) {
        std::fprintf(stderr, "Usage: hollowmere-index --db FILE PATH...\n");
        return 1;
    }

    std::signal(SIGINT, requestStop);
    std::signal(SIGTERM, requestStop);

    std::vector<std::string> paths;
    for (const QString& path : parser.positionalArguments())
        paths.push_back(path.toStdString());
    std::vector<std::string> problems;
    const std::vector<std::string> files = hm::service::FindVideoFiles(paths, &problems);
    for (const std::string& problem : problems)
        std::fprintf(stderr, "%s\n", problem.c_str());

    try {
        hm::service::Store store(parser.value(databaseOption).toStdString(), hm::service::Store::Mode::ReadWrite);
        hm::service::Indexer indexer(store);

        std::int64_t totalBytes = 0;
        for (const std::string& file : files)
            totalBytes += QFileInfo(QString::fromStdString(file)).size();
        const bool terminal = isatty(STDERR_FILENO);
        const auto started = std::chrono::steady_clock::now();
        std::int64_t doneBytes = 0;
        std::int64_t decodedFrames = 0;
        std::int64_t describedFrames = 0;
        int indexed = 0;
        int unchanged = 0;
        int failed = 0;
        bool stopped = false;
        auto lastPrint = started;

        for (std::size_t index = 0; index < files.size() && !stopped; ++index) {
            const std::string& file = files[index];
            const std::int64_t size = QFileInfo(QString::fromStdString(file)).size();
            const std::string name = QFileInfo(QString::fromStdString(file)).fileName().toStdString();
            const auto progress = [&](std::int64_t positionMs, std::int64_t durationMs) {
                ++decodedFrames;
                const auto now = std::chrono::steady_clock::now();
                if (terminal && now - lastPrint > std::chrono::milliseconds(250)) {
                    lastPrint = now;
                    const double elapsed = std::chrono::duration<double>(now - started).count();
                    const double part = durationMs > 0 ? std::min(1.0, static_cast<double>(positionMs) / durationMs) : 0;
                    const double done =
                        totalBytes > 0 ? (static_cast<double>(doneBytes) + part * static_cast<double>(size)) / totalBytes : 0;
                    const std::string left = done > 0.001 ? clock(elapsed * (1 - done) / done) : "?";
                    std::fprintf(stderr, "\r\033[K[%zu/%zu] %.40s  %s  %lld frames, %.0f fps, time left %s", index + 1,
                                 files.size(), name.c_str(), clock(positionMs / 1000.0).c_str(),
                                 static_cast<long long>(decodedFrames), decodedFrames / std::max(elapsed, 0.001),
                                 left.c_str());
                }
                return !stopRequested.load();
            };
            std::string message;
            std::int64_t frames = 0;
            const auto outcome = indexer.indexFile(file, progress, &message, &frames);
            if (terminal)
                std::fprintf(stderr, "\r\033[K");
            switch (outcome) {
            case hm::service::IndexOutcome::Indexed:
                ++indexed;
                describedFrames += frames;
                std::fprintf(stderr, "indexed: %s (%lld frames)\n%s", file.c_str(), static_cast<long long>(frames),
                             message.c_str());
                break;
            case hm::service::IndexOutcome::Unchanged:
                ++unchanged;
                break;
            case hm::service::IndexOutcome::Failed:
                ++failed;
                std::fprintf(stderr, "skipped: %s: %s\n", file.c_str(), message.c_str());
                break;
            case hm::service::IndexOutcome::Stopped:
                stopped = true;
                break;
            }
            doneBytes += size;
        }
        const double elapsed =
            std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
        std::fprintf(stderr, "%s%d indexed (%lld frames), %d unchanged, %d skipped as unreadable; %s\n",
                     stopped ? "Stopped; run again to resume. " : "", indexed, static_cast<long long>(describedFrames),
                     unchanged, failed, clock(elapsed).c_str());
        return stopped ? 130 : 0;
    } catch (const std::exception& error) {
        std::fprintf(stderr, "hollowmere-index: %s\n", error.what());
        return 1;
    }
}
