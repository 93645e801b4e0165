#pragma once

// A server for the tests: free loopback ports, the test's own certificate, its log lines kept
// for checks, and clients that trust that certificate only.
#include "HttpServer.h"
#include "Library.h"
#include "SearchRoutes.h"

#include <QTemporaryDir>
#include <functional>
#include <httplib.h>
#include <memory>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

namespace fixtures {

class ServerLog
{
public:
    std::function<void(const std::string&)> sink()
    {
        return [this](const std::string& line) {
            std::lock_guard lock(mutex_);
            lines_.push_back(line);
        };
    }
    // The lines since the last call.
    std::vector<std::string> take()
    {
        std::lock_guard lock(mutex_);
        return std::exchange(lines_, {});
    }

private:
    std::mutex mutex_;
    std::vector<std::string> lines_;
};

// The certificate and key are the ones makeCertificate() wrote into folder.
inline hm::service::ServerOptions LoopbackOptions(const QTemporaryDir& folder, ServerLog& log)
{
    hm::service::ServerOptions options;
    options.httpsPort = 0;
    options.httpPort = 0;
    options.certificateFile = folder.filePath("cert.pem").toStdString();
    options.keyFile = folder.filePath("key.pem").toStdString();
    options.log = log.sink();
    return options;
}

// A server with the search routes over the library, not started.
inline std::unique_ptr<hm::service::HttpServer> SearchServer(const hm::service::Library& library,
                                                             const hm::service::ServerOptions& options)
{
    auto server = std::make_unique<hm::service::HttpServer>(options);
    hm::service::AddSearchRoutes(*server, library);
    return server;
}

inline std::unique_ptr<httplib::SSLClient> SecureClient(const QTemporaryDir& folder, int port)
{
    auto client = std::make_unique<httplib::SSLClient>("localhost", port);
    client->set_ca_cert_path(folder.filePath("cert.pem").toStdString().c_str());
    client->enable_server_certificate_verification(true);
    client->set_connection_timeout(5);
    client->set_read_timeout(10);
    return client;
}

inline std::unique_ptr<httplib::Client> PlainClient(int port)
{
    auto client = std::make_unique<httplib::Client>("127.0.0.1", port);
    client->set_connection_timeout(5);
    client->set_read_timeout(10);
    return client;
}

} // namespace fixtures
