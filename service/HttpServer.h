#pragma once

#include "Library.h"

#include <functional>
#include <memory>
#include <string>

namespace hm::service {

struct ServerOptions
{
    std::string bindAddress = "127.0.0.1";
    int httpsPort = 8443; // 0 picks a free port
    int httpPort = 8080;
    std::string certificateFile; // PEM, the chain from the server's certificate up
    std::string keyFile;
    int threads = 8;
    std::size_t maximumBodyBytes = 8192; // a query is under 400 bytes
    int timeoutSeconds = 10;             // reading a request, writing an answer, idle keep-alive
    // One JSON line per request; stderr when empty.
    std::function<void(const std::string&)> log;
};

// The HTTPS side (search, screen lists, samples, home page) and the plain HTTP side (the
// frames page) over one library.
class HttpServer
{
public:
    HttpServer(const Library& library, ServerOptions options);
    ~HttpServer();
    HttpServer(const HttpServer&) = delete;
    HttpServer& operator=(const HttpServer&) = delete;

    // Loads the certificate, binds both ports and starts serving on background threads.
    bool start(std::string* error);
    int httpsPort() const;
    int httpPort() const;
    // Stops accepting, finishes the requests in progress and joins the threads. Safe to
    // call more than once and from any thread.
    void stop();

private:
    struct Private;
    std::unique_ptr<Private> d;
};

} // namespace hm::service
