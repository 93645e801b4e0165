#pragma once

#include "HttpMessage.h"
#include "HttpServerOptions.h"

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace hm::service {

// The HTTPS side and the plain HTTP side, each serving the routes that the modules above
// add. Event driven: connections that wait for bytes cost a socket and a little memory, no
// thread; handlers run on a small pool of workers. The plain side (frames page, monitoring)
// has a thread and a worker of its own, so that no crowd on the HTTPS side delays a probe.
class HttpServer
{
public:
    explicit HttpServer(ServerOptions options);
    ~HttpServer();
    HttpServer(const HttpServer&) = delete;
    HttpServer& operator=(const HttpServer&) = delete;

    using Side = ServerSide;
    using Handler = RouteHandler;
    using RouteErrors = hm::service::RouteErrors;
    // Adds a route before start(): pattern is a regular expression over the whole decoded
    // path, method "GET" (which also answers HEAD) or "POST". A path that a route matches
    // with another method gets 405. Handlers run on the workers and may throw: a RequestError
    // is answered with its status, anything else with a 500, each through errors. name labels
    // the route's answers for the observer. maximumBodyBytes raises or lowers the server's
    // cap for this route's bodies (0: the server's).
    void addRoute(Side side, const std::string& method, const std::string& pattern, Handler handler,
                  const std::string& name, RouteErrors errors = {}, std::size_t maximumBodyBytes = 0);
    // The same for a handler that answers later through its reply (DeferredRouteHandler): a
    // RequestError or another exception it throws before handing the work on is answered as
    // for addRoute; the request counts as in progress until the reply is written.
    void addDeferredRoute(Side side, const std::string& method, const std::string& pattern,
                          DeferredRouteHandler handler, const std::string& name, RouteErrors errors = {},
                          std::size_t maximumBodyBytes = 0);

    // Loads the certificate, binds both ports (refusing a port that is in use) and starts
    // serving on background threads. Throws Error saying what is wrong (a port in use, a
    // certificate that does not fit its key...).
    void start();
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
