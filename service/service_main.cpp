// hollowmere-service: serves a library made by hollowmere-index. SIGINT or SIGTERM stops
// it cleanly. Run with --help for the options.
#include "ConfigFile.h"
#include "HttpServer.h"
#include "LogLine.h"
#include "MediaRoutes.h"
#include "Metrics.h"
#include "Monitoring.h"
#include "SearchRoutes.h"
#include "UploadRoutes.h"

#include <CLI/CLI.hpp>
#include <csignal>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <pthread.h>
#include <unistd.h>

namespace {

// CLI11 fills this in place: addOptions binds the options to these fields by reference, so the
// object must outlive the parse. What a field holds before the parse is its default, and
// capture_default_str shows that in --help.
struct CommandLine
{
    std::string database;
    hm::service::ServerOptions server;
    std::string mediaCache; // empty: beside the library
    std::uint64_t mediaCacheMegabytes = 512;
    hm::service::UploadOptions uploads;
};

// Every option of the service, with its check; --help is made from these.
void addOptions(CLI::App& app, CommandLine& line)
{
    hm::service::ServerOptions& server = line.server;
    app.add_option("--db", line.database,
                   "The library made by hollowmere-index (made empty when missing: the indexer fills it)")
        ->required()
        ->check(CLI::Validator(
            [](const std::string& path) -> std::string {
                // A bare name such as films.db has an empty parent path, which is_directory would
                // refuse; the current folder is checked in its place.
                const std::filesystem::path folder = std::filesystem::path(path).parent_path();
                // With an error code is_directory answers false instead of throwing, so a folder
                // that cannot be examined is reported like a missing one.
                std::error_code failure;
                if (!std::filesystem::is_directory(folder.empty() ? "." : folder, failure))
                    return "No folder for the library: " + folder.string();
                // To CLI11 an empty string means the value passed; any other text is the message
                // of the refusal.
                return {};
            },
            "LIBRARY"));
    app.add_option("--cert", server.certificateFile,
                   "PEM file: the certificate chain, the server's own first")
        ->required()
        ->check(CLI::ExistingFile);
    app.add_option("--key", server.keyFile, "PEM file: the certificate's private key")
        ->required()
        ->check(CLI::ExistingFile);
    app.add_option("--https-port", server.httpsPort,
                   "Port of the search, pictures and home page (0: any free port)")
        ->capture_default_str()
        ->check(CLI::Range(0, 65535));
    app.add_option("--http-port", server.httpPort, "Port of the plain HTTP frames page (0: any free port)")
        ->capture_default_str()
        ->check(CLI::Range(0, 65535));
    app.add_option("--bind", server.bindAddress, "IP address to listen on")->capture_default_str();
    app.add_option("--threads", server.threads, "Workers that answer requests")
        ->capture_default_str()
        ->check(CLI::Range(1, 256));
    app.add_option("--network-threads", server.networkThreads, "Threads that move bytes for every connection")
        ->capture_default_str()
        ->check(CLI::Range(1, 64));
    app.add_option("--connections-per-address", server.connectionsPerAddress,
                   "Open connections one client address may hold (0: no cap)")
        ->capture_default_str()
        ->check(CLI::Range(0, 1000000));
    app.add_option("--uncapped-address", server.uncappedAddresses,
                   "An address never capped per address, such as a local proxy's (may be repeated)")
        ->option_text("IP");
    app.add_option("--idle-timeout", server.idleSeconds,
                   "Seconds a kept-alive connection may wait between requests")
        ->capture_default_str()
        ->check(CLI::Range(1, 3600));
    app.add_option("--request-timeout", server.requestSeconds,
                   "Seconds a client has to send a whole request (and a new connection its first)")
        ->capture_default_str()
        ->check(CLI::Range(1, 300));
    app.add_option("--rate-limit", server.requestsPerSecond,
                   "Requests a second one client address may make; beyond it 429 (0: no limit)")
        ->capture_default_str()
        ->check(CLI::Range(0.0, 1e6));
    app.add_option("--rate-burst", server.requestBurst,
                   "Requests a client may make at once under --rate-limit")
        ->capture_default_str()
        ->check(CLI::Range(1.0, 1e6));
    app.add_option(
           "--media-cache", line.mediaCache,
           "Folder that keeps the stills and previews cut for answers (default: scene-cache beside the "
           "library)")
        ->option_text("FOLDER");
    // The upper bound, 1 << 20, is 1048576 megabytes: one tebibyte.
    app.add_option("--media-cache-mb", line.mediaCacheMegabytes, "Megabytes the stills and previews may take")
        ->capture_default_str()
        ->check(CLI::Range(1, 1 << 20));
    app.add_flag("--fetch-picture-urls", line.uploads.fetchUrls,
                 "Let POST /api/v1/search?url= fetch a picture from a public web address");
    // Bound to no field: the option is only declared here, and nothing in this function opens the
    // file.
    app.add_option("--config",
                   "A configuration file (TOML): db at its top, the other options under [service]; "
                   "the command line wins")
        ->option_text("FILE");
}

// Log lines of the service's own, such as the library changing under it.
void logEvent(const std::string& event, const std::string& detail)
{
    hm::service::WriteLogLine(hm::service::LogLine(event).add("detail", detail).text());
}

// Without --media-cache the folder is derived from the library's path: /srv/films.db gives
// /srv/scene-cache, and a bare films.db gives scene-cache under the working folder.
hm::service::SceneMediaOptions mediaOptions(const CommandLine& line)
{
    hm::service::SceneMediaOptions options;
    options.cache.folder = line.mediaCache.empty()
                               ? (std::filesystem::path(line.database).parent_path() / "scene-cache").string()
                               : line.mediaCache;
    // Megabytes to bytes: 512 becomes 536870912. The largest value the option admits becomes 2^40,
    // well within the 64-bit field.
    options.cache.maximumBytes = line.mediaCacheMegabytes << 20;
    return options;
}

// The stills and previews beside the library by default; where the library's folder cannot be
// written (a service that only reads it), in the system's temporary folder instead.
std::unique_ptr<hm::service::SceneMedia> makeSceneMedia(const CommandLine& line,
                                                        hm::service::FilmVideoLocator locate)
{
    hm::service::SceneMediaOptions options = mediaOptions(line);
    // Only the service's own Error leads to the temporary folder; any other exception goes
    // straight on to main.
    try {
        // locate is copied rather than moved, because the second attempt below needs it after this
        // one has failed.
        return std::make_unique<hm::service::SceneMedia>(options, locate);
    } catch (const hm::service::Error& failure) {
        // A folder named on the command line or in the configuration is not swapped for another:
        // main reports the error and the service does not start.
        if (!line.mediaCache.empty())
            throw;
        // The user id keeps apart the folders of services run by different users on one machine:
        // user 1000 gets hollowmere-scene-cache-1000.
        options.cache.folder =
            (std::filesystem::temp_directory_path() / ("hollowmere-scene-cache-" + std::to_string(getuid())))
                .string();
        logEvent("media", std::string(failure.what()) + "; keeping them in " + options.cache.folder);
        // An error from this second attempt is not caught here, so it ends the start.
        return std::make_unique<hm::service::SceneMedia>(options, locate);
    }
}

// Asks the library on each call and remembers nothing, so the path and revision are those the
// library gives at that moment. An id it does not hold gives nullopt. The revision, set on every
// save, tells one version of a film from the next.
std::optional<hm::service::FilmVideo> filmVideo(const hm::service::Library& library, std::int64_t filmId)
{
    const std::optional<hm::service::Film> film = library.film(filmId);
    if (!film)
        return std::nullopt;
    return hm::service::FilmVideo{film->path, film->revision};
}

} // namespace

// Options come first, then the signal mask, the library, the server with its routes, and the wait
// for a stop signal. The status is 0 after a stop by signal and 1 when the ports clash or an
// exception arrives; ReadOptions chooses its own.
int main(int argc, char* argv[])
{
    CLI::App app("Answers Hollowmere's searches from a film library over HTTPS; serves the frames page over "
                 "plain HTTP.",
                 "hollowmere-service");
    app.footer("GET /healthz and GET /metrics (Prometheus' text format) answer on the plain HTTP port.");
    CommandLine line;
    addOptions(app, line);
    // A value here is the exit status and ends the run before the library is touched; nullopt
    // means that line is filled and the service goes on.
    if (const std::optional<int> status = hm::service::ReadOptions(app, argc, argv, "service", 1))
        return *status;
    // Two zeros pass, since each asks for any free port; the same number twice, such as 8443 and
    // 8443, is refused before the library is opened.
    if (line.server.httpsPort != 0 && line.server.httpsPort == line.server.httpPort) {
        std::fprintf(stderr, "hollowmere-service: --https-port and --http-port must differ\n");
        return 1;
    }

    // The signals are taken by sigwait below, so every thread started from here on must
    // have them blocked.
    sigset_t stopSignals;
    sigemptyset(&stopSignals);
    sigaddset(&stopSignals, SIGINT);
    sigaddset(&stopSignals, SIGTERM);
    // A new thread inherits this mask. A thread without it could be handed the signal, whose
    // default action ends the process before server.stop() runs.
    pthread_sigmask(SIG_BLOCK, &stopSignals, nullptr);
    // Writing to a connection the client has closed would otherwise raise SIGPIPE and end the
    // process; ignored, it makes the write fail with an error.
    std::signal(SIGPIPE, SIG_IGN);

    try {
        // Before the indexer's first run there is no library: the service starts on an empty
        // one (/healthz says 503) and takes the films in as the indexer stores them.
        if (std::error_code failure; !std::filesystem::exists(line.database, failure) && !failure) {
            // Reached only when the file is known to be missing: if the check itself failed, the
            // path is left for Library to open or refuse. The store is a temporary, destroyed at
            // the end of this statement, before Library opens the same path.
            hm::service::Store(line.database, hm::service::Store::Mode::ReadWrite);
            logEvent("library",
                     "no library at " + line.database + ": made an empty one for hollowmere-index to fill");
        }
        hm::service::LibraryOptions libraryOptions;
        libraryOptions.log = [](const std::string& detail) { logEvent("library", detail); };
        // The library opens its file itself, so that it can open a rebuilt one in its place.
        const hm::service::Library library(line.database, libraryOptions);
        // Declared before the server because the observer below holds a reference to it: locals
        // are destroyed in reverse order, so the metrics outlive the server.
        hm::service::ServiceMetrics metrics;
        line.server.observe = [&metrics](const std::string& route, int status, double seconds) {
            metrics.recordRequest(route, status, seconds);
        };
        hm::service::HttpServer server(line.server);
        // The page is told of the same fetchUrls setting that the upload routes get below, so that
        // both follow one option.
        hm::service::AddSearchRoutes(server, library,
                                     hm::service::PageOptions{.urlSearch = line.uploads.fetchUrls});
        // The locator refers to library, which is declared earlier and so outlives media. It must
        // exist before the upload routes are added, since they take its linker.
        const std::unique_ptr<hm::service::SceneMedia> media =
            makeSceneMedia(line, [&library](std::int64_t filmId) { return filmVideo(library, filmId); });
        hm::service::AddMediaRoutes(server, *media);
        hm::service::AddUploadRoutes(server, library, media->linker(), line.uploads);
        hm::service::AddMonitoringRoutes(server, library, metrics, line.database);
        // Started only once every route has been added, so that the first request already finds
        // them all.
        server.start();
        // The ports are asked of the started server, not of the options: with --http-port 0 the
        // option still says 0, while the server knows the port it was given.
        hm::service::WriteLogLine(hm::service::LogLine("listening")
                                      .add("bind", line.server.bindAddress)
                                      .add("https_port", server.httpsPort())
                                      .add("http_port", server.httpPort())
                                      .add("films", library.filmCount())
                                      .add("frames", library.frameCount())
                                      .text());
        int received = 0;
        // This thread sleeps here while the others serve. A stop signal that came during the start
        // has stayed pending since the mask was set, so it is taken at once rather than lost.
        sigwait(&stopSignals, &received);
        server.stop();
        hm::service::WriteLogLine(
            hm::service::LogLine("stopped").add("signal", received == SIGINT ? "SIGINT" : "SIGTERM").text());
        return 0;
    } catch (const std::exception& error) {
        // The locals of the try block, server and library among them, have already been destroyed
        // when this prints.
        std::fprintf(stderr, "hollowmere-service: %s\n", error.what());
        return 1;
    }
}
