#include "HttpServer.h"

#include <httplib.h>
#include <openssl/err.h>
#include <openssl/ssl.h>

#include <chrono>
#include <cstdio>
#include <ctime>
#include <mutex>
#include <optional>
#include <thread>

namespace hm::service {
namespace {

const char* const kJson = "application/json; charset=utf-8";
const char* const kHtml = "text/html; charset=utf-8";

thread_local std::optional<std::chrono::steady_clock::time_point> requestStarted;

Language languageOf(const httplib::Request& request)
{
    return request.matches.size() > 1 && request.matches[1] == "ru" ? Language::Russian : Language::English;
}

void sendPicture(httplib::Response& response, const std::optional<std::vector<std::uint8_t>>& picture)
{
    if (!picture) {
        response.status = 404;
        response.set_content("No such picture.\n", "text/plain; charset=utf-8");
        return;
    }
    response.set_content(reinterpret_cast<const char*>(picture->data()), picture->size(), "image/jpeg");
}

std::string utcNow()
{
    const std::time_t now = std::time(nullptr);
    std::tm parts{};
    gmtime_r(&now, &parts);
    char text[32];
    std::strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%SZ", &parts);
    return text;
}

std::string openSslError()
{
    const unsigned long code = ERR_get_error();
    if (code == 0)
        return "unknown TLS error";
    char text[256];
    ERR_error_string_n(code, text, sizeof text);
    return text;
}

} // namespace

struct HttpServer::Private
{
    const Library& library;
    ServerOptions options;
    std::unique_ptr<httplib::SSLServer> secure;
    httplib::Server plain;
    std::thread secureThread;
    std::thread plainThread;
    int securePort = 0;
    int plainPort = 0;
    std::mutex logMutex;
    std::mutex stopMutex;
    std::string certificateError;

    Private(const Library& shared, ServerOptions chosen) : library(shared), options(std::move(chosen)) {}

    void log(const char* side, const httplib::Request& request, const httplib::Response& response)
    {
        std::string line = "{\"time\":\"" + utcNow() + "\",\"server\":\"" + side + "\",\"remote\":\"" +
                           JsonEscape(request.remote_addr) + "\",\"method\":\"" + JsonEscape(request.method) +
                           "\",\"path\":\"" + JsonEscape(request.path) + "\",\"status\":" +
                           std::to_string(response.status) + ",\"bytes\":" + std::to_string(response.body.size());
        if (requestStarted) {
            const double milliseconds =
                std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - *requestStarted).count();
            char number[32];
            std::snprintf(number, sizeof number, "%.2f", milliseconds);
            line += ",\"ms\":";
            line += number;
            requestStarted.reset();
        }
        line += "}";
        std::lock_guard lock(logMutex);
        if (options.log)
            options.log(line);
        else
            std::fprintf(stderr, "%s\n", line.c_str());
    }

    // Every handler runs inside this: an exception becomes an error answer, never a crash.
    static httplib::Server::Handler guarded(std::function<void(const httplib::Request&, httplib::Response&)> handler)
    {
        return [handler = std::move(handler)](const httplib::Request& request, httplib::Response& response) {
            try {
                handler(request, response);
            } catch (const std::exception& error) {
                response.status = 500;
                response.set_content("{\"result\":false,\"error_code\":3,\"error_message\":\"The service failed: " +
                                         JsonEscape(error.what()) + "\"}",
                                     kJson);
            }
        };
    }

    static void refuseOtherMethods(httplib::Server& server, const std::string& pattern, const char* allowed)
    {
        const auto refuse = [allowed](const httplib::Request&, httplib::Response& response) {
            response.status = 405;
            response.set_header("Allow", allowed);
            response.set_content("Method not allowed.\n", "text/plain; charset=utf-8");
        };
        if (std::string(allowed) != "POST")
            server.Post(pattern, refuse);
        else
            server.Get(pattern, refuse);
        server.Put(pattern, refuse);
        server.Delete(pattern, refuse);
        server.Patch(pattern, refuse);
        server.Options(pattern, refuse);
    }

    void configure(httplib::Server& server, const char* side)
    {
        server.new_task_queue = [threads = options.threads] {
            return new httplib::ThreadPool(static_cast<std::size_t>(std::max(1, threads)));
        };
        server.set_payload_max_length(options.maximumBodyBytes);
        server.set_read_timeout(options.timeoutSeconds, 0);
        server.set_write_timeout(options.timeoutSeconds, 0);
        server.set_keep_alive_timeout(options.timeoutSeconds);
        server.set_pre_routing_handler([](const httplib::Request&, httplib::Response&) {
            requestStarted = std::chrono::steady_clock::now();
            return httplib::Server::HandlerResponse::Unhandled;
        });
        server.set_logger([this, side](const httplib::Request& request, const httplib::Response& response) {
            log(side, request, response);
        });
        server.set_exception_handler([](const httplib::Request&, httplib::Response& response, std::exception_ptr) {
            response.status = 500;
            response.set_content("{\"result\":false,\"error_code\":3,\"error_message\":\"The service failed.\"}", kJson);
        });
        server.set_error_handler([](const httplib::Request&, httplib::Response& response) {
            if (!response.body.empty())
                return;
            const char* text = response.status == 404   ? "Not found.\n"
                               : response.status == 413 ? "The request is too large.\n"
                                                        : "The request cannot be served.\n";
            response.set_content(text, "text/plain; charset=utf-8");
        });
    }

    void routeSecure(httplib::Server& server)
    {
        const std::string find = R"(/v4/(en|ru)/find\.php)";
        const std::string picture = R"(/v4/(en|ru)/show_picture\.php)";
        const std::string samples = R"(/v4/samples/([^/]*))";
        server.Post(find, guarded([this](const httplib::Request& request, httplib::Response& response) {
                        const Language language = languageOf(request);
                        std::optional<std::string> query;
                        if (request.has_param("query"))
                            query = request.get_param_value("query");
                        const Library::Answer answer = library.find(query ? &*query : nullptr, language);
                        if (answer.malformed)
                            response.status = 400;
                        response.set_content(answer.json, kJson);
                    }));
        refuseOtherMethods(server, find, "POST");
        server.Get(picture, guarded([this](const httplib::Request& request, httplib::Response& response) {
                       const std::string id = request.has_param("id") ? request.get_param_value("id") : std::string();
                       sendPicture(response, library.screenList(id, languageOf(request)));
                   }));
        refuseOtherMethods(server, picture, "GET, HEAD");
        server.Get(samples, guarded([this](const httplib::Request& request, httplib::Response& response) {
                       sendPicture(response, library.sample(request.matches[1]));
                   }));
        refuseOtherMethods(server, samples, "GET, HEAD");
        server.Get("/", guarded([this](const httplib::Request&, httplib::Response& response) {
                       response.set_content(library.homePage(), kHtml);
                   }));
        refuseOtherMethods(server, "/", "GET, HEAD");
    }

    void routePlain(httplib::Server& server)
    {
        server.Get("/frames", [](const httplib::Request&, httplib::Response& response) {
            response.set_redirect("/frames/");
        });
        server.Get("/frames/", guarded([this](const httplib::Request&, httplib::Response& response) {
                       response.set_content(library.framesPage(), kHtml);
                   }));
        refuseOtherMethods(server, "/frames/", "GET, HEAD");
        server.Get(R"(/frames/([^/]+))", guarded([this](const httplib::Request& request, httplib::Response& response) {
                       sendPicture(response, library.frame(request.matches[1]));
                   }));
    }
};

HttpServer::HttpServer(const Library& library, ServerOptions options)
    : d(std::make_unique<Private>(library, std::move(options)))
{
}

HttpServer::~HttpServer()
{
    stop();
}

bool HttpServer::start(std::string* error)
{
    const ServerOptions& options = d->options;
    Private* const state = d.get();
    d->secure = std::make_unique<httplib::SSLServer>([state](SSL_CTX& context) {
        const ServerOptions& chosen = state->options;
        if (SSL_CTX_set_min_proto_version(&context, TLS1_2_VERSION) != 1 ||
            SSL_CTX_use_certificate_chain_file(&context, chosen.certificateFile.c_str()) != 1 ||
            SSL_CTX_use_PrivateKey_file(&context, chosen.keyFile.c_str(), SSL_FILETYPE_PEM) != 1 ||
            SSL_CTX_check_private_key(&context) != 1) {
            state->certificateError = openSslError();
            return false;
        }
        return true;
    });
    if (!d->secure->is_valid()) {
        *error = "Cannot use the certificate " + options.certificateFile + " with the key " + options.keyFile + ": " +
                 d->certificateError;
        return false;
    }
    d->configure(*d->secure, "https");
    d->routeSecure(*d->secure);
    d->configure(d->plain, "http");
    d->routePlain(d->plain);

    const auto bind = [&](httplib::Server& server, int port, int* bound) {
        *bound = port == 0 ? server.bind_to_any_port(options.bindAddress) : server.bind_to_port(options.bindAddress, port)
                                                                               ? port
                                                                               : -1;
        if (*bound <= 0) {
            *error = "Cannot listen on " + options.bindAddress + " port " + std::to_string(port) +
                     " (is it in use, or is the address not this machine's?)";
            return false;
        }
        return true;
    };
    if (!bind(*d->secure, options.httpsPort, &d->securePort) || !bind(d->plain, options.httpPort, &d->plainPort))
        return false;
    d->secureThread = std::thread([this] { d->secure->listen_after_bind(); });
    d->plainThread = std::thread([this] { d->plain.listen_after_bind(); });
    // stop() only reaches a server whose loop is running; wait for both so a stop right
    // after start cannot be lost.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (!(d->secure->is_running() && d->plain.is_running()) && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    return true;
}

int HttpServer::httpsPort() const
{
    return d->securePort;
}

int HttpServer::httpPort() const
{
    return d->plainPort;
}

void HttpServer::stop()
{
    std::lock_guard lock(d->stopMutex);
    if (d->secure)
        d->secure->stop();
    d->plain.stop();
    if (d->secureThread.joinable())
        d->secureThread.join();
    if (d->plainThread.joinable())
        d->plainThread.join();
}

} // namespace hm::service
