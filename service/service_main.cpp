// hollowmere-service --db FILE --cert PEM --key PEM [--https-port 8443] [--http-port 8080]
//                    [--bind 127.0.0.1] [--threads 8]
// Serves a library made by hollowmere-index. SIGINT or SIGTERM stops it cleanly.
#include "HttpServer.h"

#include <csignal>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <map>
#include <pthread.h>

namespace {

const char* const kUsage =
    "Usage: hollowmere-service --db FILE --cert PEM --key PEM [--https-port 8443] [--http-port 8080]\n"
    "                          [--bind 127.0.0.1] [--threads 8]\n";

bool readPort(const std::string& text, int* port)
{
    const auto value = hm::service::ParseIdentifier(text);
    if (!(text == "0" || value) || (value && *value > 65535))
        return false;
    *port = value ? static_cast<int>(*value) : 0;
    return true;
}

bool readable(const std::string& path)
{
    return std::ifstream(path).good();
}

} // namespace

int main(int argc, char* argv[])
{
    std::map<std::string, std::string> arguments = {
        {"--https-port", "8443"}, {"--http-port", "8080"}, {"--bind", "127.0.0.1"}, {"--threads", "8"}};
    for (int index = 1; index < argc; ++index) {
        const std::string name = argv[index];
        if (name == "--help" || name == "-h") {
            std::fputs(kUsage, stdout);
            return 0;
        }
        if (!arguments.count(name) && name != "--db" && name != "--cert" && name != "--key") {
            std::fprintf(stderr, "Unknown option %s\n%s", name.c_str(), kUsage);
            return 1;
        }
        if (index + 1 >= argc) {
            std::fprintf(stderr, "%s needs a value\n%s", name.c_str(), kUsage);
            return 1;
        }
        arguments[name] = argv[++index];
    }
    for (const char* required : {"--db", "--cert", "--key"}) {
        if (!arguments.count(required)) {
            std::fprintf(stderr, "%s is required\n%s", required, kUsage);
            return 1;
        }
        if (!readable(arguments[required])) {
            std::fprintf(stderr, "hollowmere-service: cannot read %s (%s)\n", arguments[required].c_str(), required);
            return 1;
        }
    }
    hm::service::ServerOptions options;
    options.bindAddress = arguments["--bind"];
    options.certificateFile = arguments["--cert"];
    options.keyFile = arguments["--key"];
    const auto threads = hm::service::ParseIdentifier(arguments["--threads"]);
    if (!readPort(arguments["--https-port"], &options.httpsPort) ||
        !readPort(arguments["--http-port"], &options.httpPort) || !threads || *threads < 1 || *threads > 256) {
        std::fprintf(stderr, "hollowmere-service: ports are 0 to 65535 (0: any free port), threads 1 to 256\n");
        return 1;
    }
    options.threads = static_cast<int>(*threads);

    // The signals are taken by sigwait below, so every thread started from here on must
    // have them blocked.
    sigset_t stopSignals;
    sigemptyset(&stopSignals);
    sigaddset(&stopSignals, SIGINT);
    sigaddset(&stopSignals, SIGTERM);
    pthread_sigmask(SIG_BLOCK, &stopSignals, nullptr);
    std::signal(SIGPIPE, SIG_IGN);

    try {
        const hm::service::Store store(arguments["--db"], hm::service::Store::Mode::ReadOnly);
        const hm::service::Library library(store);
        hm::service::HttpServer server(library, options);
        std::string error;
        if (!server.start(&error)) {
            std::fprintf(stderr, "hollowmere-service: %s\n", error.c_str());
            return 1;
        }
        std::fprintf(stderr,
                     "{\"event\":\"listening\",\"bind\":\"%s\",\"https_port\":%d,\"http_port\":%d,\"films\":%zu,"
                     "\"frames\":%zu}\n",
                     hm::service::JsonEscape(options.bindAddress).c_str(), server.httpsPort(), server.httpPort(),
                     library.filmCount(), library.frameCount());
        int received = 0;
        sigwait(&stopSignals, &received);
        server.stop();
        std::fprintf(stderr, "{\"event\":\"stopped\",\"signal\":\"%s\"}\n", received == SIGINT ? "SIGINT" : "SIGTERM");
        return 0;
    } catch (const std::exception& error) {
        std::fprintf(stderr, "hollowmere-service: %s\n", error.what());
        return 1;
    }
}
