#pragma once

#include "Library.h"

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace hm::service {

struct ServerOptions
{
    std::string bindAddress = "127.0.0.1";
    int httpsPort = 8443; // 0 picks a free port
    int httpPort = 8080;
    std::string certificateFile; // PEM, the chain from the server's certificate up
    std::string keyFile;
    int threads = 2;        // workers that run the handlers (finds, pictures, pages)
    int networkThreads = 2; // threads that move bytes; a waiting connection holds none

    std::size_t maximumBodyBytes = 8192;   // a query is under 400 bytes
    std::size_t maximumHeaderBytes = 8192; // the request line and every header line together
    int maximumHeaderCount = 64;

    int handshakeSeconds = 5; // the TLS handshake
    int requestSeconds = 5;   // a request from its first byte to its last; a new connection's first
    int idleSeconds = 15;     // between requests on a kept-alive connection
    int writeSeconds = 10;    // an answer, to a client that reads slowly

    int connectionsPerAddress = 64; // 0: no cap
    int maximumConnections = 8192;
    // A request rate per client address (token bucket; 0 turns it off): beyond it a client
    // gets 429 with Retry-After.
    double requestsPerSecond = 0;
    double requestBurst = 20;

    // One JSON line per request; stderr when empty.
    std::function<void(const std::string&)> log;
    // Told of every answer: the name of the route that answered ("none" when no route did),
    // the status and the seconds from the request's first byte; optional, called on the
    // network threads.
    std::function<void(const std::string& route, int status, double seconds)> observe;
};

// A request as a handler sees it.
struct HttpRequest
{
    std::string method;
    std::string path;  // decoded
    std::string query; // the raw text after "?"
    std::string body;
    std::string remoteAddress;
    std::vector<std::string> matches; // the route pattern's groups, [0] the whole path
};

struct HttpResponse
{
    int status = 200;
    std::string contentType = "text/plain; charset=utf-8";
    std::string body;
    std::vector<std::pair<std::string, std::string>> headers;
};

// Counters for monitoring; read them at any time.
struct ServerStatistics
{
    std::atomic<std::uint64_t> connectionsAccepted{0};
    std::atomic<std::uint64_t> connectionsRefused{0}; // over a cap
    std::atomic<std::int64_t> connectionsOpen{0};
    std::atomic<std::uint64_t> requests{0};
    std::atomic<std::uint64_t> responsesByClass[6]{}; // [status / 100]
    std::atomic<std::uint64_t> handlerMicroseconds{0};
};

// The HTTPS side (search, screen lists, samples, home page) and the plain HTTP side (the
// frames page) over one library. Event driven: connections that wait for bytes cost a
// socket and a little memory, no thread; handlers run on a small pool of workers.
class HttpServer
{
public:
    HttpServer(const Library& library, ServerOptions options);
    ~HttpServer();
    HttpServer(const HttpServer&) = delete;
    HttpServer& operator=(const HttpServer&) = delete;

    enum class Side { Secure, Plain };
    using Handler = std::function<HttpResponse(const HttpRequest&)>;
    // Adds a route before start(): pattern is a regular expression over the whole decoded
    // path, method "GET" (which also answers HEAD) or "POST". A path that a route matches
    // with another method gets 405. Handlers run on the workers and may throw: the client
    // then gets a 500. name labels the route's answers for the observer.
    void addRoute(Side side, const std::string& method, const std::string& pattern, Handler handler,
                  const std::string& name);

    // Loads the certificate, binds both ports (refusing a port that is in use) and starts
    // serving on background threads.
    bool start(std::string* error);
    int httpsPort() const;
    int httpPort() const;
    const ServerStatistics& statistics() const;
    // Stops accepting, lets the requests in progress finish (a few seconds at most) and
    // joins the threads. Safe to call more than once and from any thread.
    void stop();

private:
    struct Private;
    std::unique_ptr<Private> d;
};

} // namespace hm::service
