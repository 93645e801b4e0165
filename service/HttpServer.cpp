/*
 * Serves searches, pictures and pages over HTTPS and the frames pages over plain HTTP. An accept
 * loop for each side hands admitted sockets to Sessions. A Session reads a request, checks the
 * rate limit, finds a route and posts its handler to the worker pool; the answer returns to the
 * connection's strand, is written, and the next request is awaited. Sessions share one Server,
 * whose address table, log and count of running requests each have a mutex. Routes must be added
 * before start(); stop() gives running requests a few seconds before it joins the threads.
 */
#include "HttpServer.h"

#include "Pages.h"
#include "Wire.h"

#include <array>
#include <boost/asio/bind_executor.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/ssl.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/thread_pool.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/ssl.hpp>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <cstdio>
#include <ctime>
#include <map>
#include <mutex>
#include <nlohmann/json.hpp>
#include <openssl/err.h>
#include <openssl/ssl.h>
#include <optional>
#include <regex>
#include <thread>
#include <unordered_map>
#include <variant>

namespace hm::service {
namespace {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
namespace ssl = asio::ssl;
using tcp = asio::ip::tcp;
using Clock = std::chrono::steady_clock;

const char* const kJson = "application/json; charset=utf-8";
const char* const kHtml = "text/html; charset=utf-8";

// TLS 1.2 with forward secrecy and AEAD ciphers only, and TLS 1.3.
const char* const kTls12Ciphers = "ECDHE-ECDSA-AES128-GCM-SHA256:ECDHE-RSA-AES128-GCM-SHA256:"
                                  "ECDHE-ECDSA-AES256-GCM-SHA384:ECDHE-RSA-AES256-GCM-SHA384:"
                                  "ECDHE-ECDSA-CHACHA20-POLY1305:ECDHE-RSA-CHACHA20-POLY1305";
const char* const kTls13Suites = "TLS_AES_128_GCM_SHA256:TLS_AES_256_GCM_SHA384:TLS_CHACHA20_POLY1305_SHA256";

// gmtime_r fills a local tm; gmtime would share one buffer among the threads that log at the same
// time.
std::string utcNow()
{
    const std::time_t now = std::time(nullptr);
    std::tm parts{};
    gmtime_r(&now, &parts);
    char text[32];
    std::strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%SZ", &parts);
    return text;
}

// Takes the oldest error off this thread's OpenSSL queue, which is where a chain of failures
// began; later ones stay queued. An empty queue gives code 0 and the fixed text.
std::string openSslError()
{
    const unsigned long code = ERR_get_error();
    if (code == 0)
        return "unknown TLS error";
    char text[256];
    ERR_error_string_n(code, text, sizeof text);
    return text;
}

// Sets no content type, so the answer keeps the default of HttpResponse.
HttpResponse textResponse(int status, const std::string& text)
{
    HttpResponse response;
    response.status = status;
    response.body = text;
    return response;
}

// Turns a missing picture into a 404, so the picture routes need no check of their own.
HttpResponse pictureResponse(const std::optional<std::vector<std::uint8_t>>& picture)
{
    if (!picture)
        return textResponse(404, "No such picture.\n");
    HttpResponse response;
    response.contentType = "image/jpeg";
    response.body.assign(picture->begin(), picture->end());
    return response;
}

// "%2F" and friends in a path; nullopt for a broken escape or a NUL.
std::optional<std::string> percentDecoded(std::string_view text)
{
    // Decodes in one pass: "%2F" gives 2 * 16 + 15 = 47, a slash, while "%252F" gives the text
    // "%2F" and is not decoded again. A plus sign stays a plus sign.
    std::string decoded;
    decoded.reserve(text.size());
    const auto hex = [](char c) {
        return c >= '0' && c <= '9'   ? c - '0'
               : c >= 'a' && c <= 'f' ? c - 'a' + 10
               : c >= 'A' && c <= 'F' ? c - 'A' + 10
                                      : -1;
    };
    for (std::size_t index = 0; index < text.size(); ++index) {
        if (text[index] != '%') {
            decoded += text[index];
            continue;
        }
        // Both digits have to be there: a "%" at index 5 of a 7-character text has one character
        // after it, 5 + 2 >= 7, and is refused before text[7] would be read.
        if (index + 2 >= text.size() || hex(text[index + 1]) < 0 || hex(text[index + 2]) < 0)
            return std::nullopt;
        decoded += static_cast<char>(hex(text[index + 1]) * 16 + hex(text[index + 2]));
        index += 2;
    }
    if (decoded.find('\0') != std::string::npos)
        return std::nullopt;
    return decoded;
}

// The pattern has to match the whole decoded path, and its groups reach the handler as
// HttpRequest::matches. The name labels the route for the observe callback.
struct Route
{
    std::string method;
    std::regex pattern;
    HttpServer::Handler handler;
    std::string name;
};

// Per client address: open connections and a token bucket for the request rate.
struct AddressState
{
    int connections = 0;
    double tokens = 0;
    // The default value marks an address that has made no request yet; rateLimited() then starts
    // it with a full bucket.
    Clock::time_point refilled{};
};

} // namespace

namespace front {

using Side = HttpServer::Side;
using Handler = HttpServer::Handler;

// The server's state, shared by its sessions.
struct Server
{
    // Held by reference: the library has to outlive the server.
    const Library& library;
    ServerOptions options;
    // Read without a lock by the network threads and pointed into by running requests, so the
    // vectors must not change once start() has run.
    std::vector<Route> routes[2]; // by Side
    ServerStatistics statistics;

    std::mutex logMutex;
    std::mutex addressMutex;
    std::unordered_map<std::string, AddressState> addresses;

    // Lets one stop() run at a time; a second caller waits for the first and then finds nothing
    // left to do.
    std::mutex stopMutex;
    std::mutex activeMutex;
    std::condition_variable activeChanged;
    // Requests from their hand-over to the workers until the write of their answer has ended, well
    // or badly.
    int activeRequests = 0;
    // Set by stop() and read without a lock by the accept loops and the sessions.
    std::atomic<bool> stopping{false};
    bool started = false;

    // Declared in this order so that sessions, destroyed with the I/O context, still find
    // the state above, and the workers are joined before the context goes.
    ssl::context tls{ssl::context::tls_server};
    asio::io_context io;
    std::optional<tcp::acceptor> secureAcceptor;
    std::optional<tcp::acceptor> plainAcceptor;
    std::vector<std::thread> networkThreads;
    std::optional<asio::thread_pool> workers;
    // The ports really bound, which differ from the options' when those are 0.
    int securePort = 0;
    int plainPort = 0;

    Server(const Library& shared, ServerOptions chosen) : library(shared), options(std::move(chosen)) {}

    // The lock is held while options.log runs, so the callback gets one line at a time. A callback
    // that made this server log again would deadlock.
    void writeLog(const std::string& line)
    {
        std::lock_guard lock(logMutex);
        if (options.log)
            options.log(line);
        else
            std::fprintf(stderr, "%s\n", line.c_str());
    }

    void logRequest(Side side, const std::string& remote, const std::string& method, const std::string& path,
                    int status, std::size_t bytes, std::optional<double> milliseconds)
    {
        nlohmann::ordered_json line;
        line["time"] = utcNow();
        line["server"] = side == Side::Secure ? "https" : "http";
        line["remote"] = remote;
        line["method"] = method;
        line["path"] = path;
        line["status"] = status;
        line["bytes"] = bytes;
        // Rounded to hundredths: 12.3456 becomes 12.35. The field is left out for a refusal that
        // could not be sent.
        if (milliseconds)
            line["ms"] = std::round(*milliseconds * 100) / 100;
        // Method and path come from the client and may hold bytes that are not UTF-8. By default
        // dump() throws on those; here it writes a replacement character.
        writeLog(line.dump(-1, ' ', false, nlohmann::detail::error_handler_t::replace));
    }

    // Connection caps; false refuses the connection.
    bool admit(const std::string& address)
    {
        // The total is compared and raised under one lock, and release() lowers it under the same
        // one, so two accepts cannot both take the last place.
        std::lock_guard lock(addressMutex);
        if (statistics.connectionsOpen.load() >= options.maximumConnections)
            return false;
        AddressState& state = addresses[address];
        if (options.connectionsPerAddress > 0 && state.connections >= options.connectionsPerAddress)
            return false;
        ++state.connections;
        ++statistics.connectionsOpen;
        return true;
    }

    void release(const std::string& address)
    {
        std::lock_guard lock(addressMutex);
        const auto found = addresses.find(address);
        // The decrement sits inside the condition and happens whenever the entry exists. The entry
        // goes with its last connection if there is no rate limit or the bucket is full; a bucket
        // with tokens spent has to stay, or reconnecting would give the client a fresh burst.
        if (found != addresses.end() && --found->second.connections <= 0 &&
            (options.requestsPerSecond <= 0 || found->second.tokens >= options.requestBurst))
            addresses.erase(found);
        --statistics.connectionsOpen;
    }

    // Seconds to wait before the next request is allowed; 0 lets this one through.
    int rateLimited(const std::string& address)
    {
        if (options.requestsPerSecond <= 0)
            return 0;
        std::lock_guard lock(addressMutex);
        const Clock::time_point now = Clock::now();
        if (addresses.size() > 100000) // many addresses, each seen once: forget the idle ones
            std::erase_if(addresses, [&](const auto& entry) {
                return entry.second.connections == 0 && now - entry.second.refilled > std::chrono::minutes(1);
            });
        // Tokens are brought up to date on each request rather than by a timer: at 2 requests a
        // second, 3 tokens left and 1.5 seconds gone make 3 + 1.5 * 2 = 6, or requestBurst if that
        // is less.
        AddressState& state = addresses[address];
        if (state.refilled == Clock::time_point{})
            state.tokens = options.requestBurst;
        else
            state.tokens =
                std::min(options.requestBurst,
                         state.tokens + std::chrono::duration<double>(now - state.refilled).count() *
                                            options.requestsPerSecond);
        state.refilled = now;
        if (state.tokens >= 1) {
            state.tokens -= 1;
            return 0;
        }
        // With 0.5 tokens and 0.25 requests a second, (1 - 0.5) / 0.25 makes 2 seconds. The result
        // is at least 1 because 0 means that the request may go on. A refused request takes no
        // token.
        return std::max(1, static_cast<int>(std::ceil((1 - state.tokens) / options.requestsPerSecond)));
    }

    void requestStarted()
    {
        std::lock_guard lock(activeMutex);
        ++activeRequests;
    }

    void requestFinished()
    {
        std::lock_guard lock(activeMutex);
        // stop() waits for zero alone, so other changes need to wake nobody.
        if (--activeRequests == 0)
            activeChanged.notify_all();
    }

    // Finds the handler; a response for a path no route serves with this method.
    std::variant<std::pair<const Route*, std::vector<std::string>>, HttpResponse>
    route(Side side, const std::string& method, const std::string& path)
    {
        // A HEAD request runs the GET handler; send() then leaves the body out.
        const std::string asked = method == "HEAD" ? "GET" : method;
        std::string allowed;
        // The first route that fits both path and method wins, so the built-in ones, added by the
        // constructor, come before those of addRoute().
        for (const Route& candidate : routes[static_cast<int>(side)]) {
            std::smatch match;
            if (!std::regex_match(path, match, candidate.pattern))
                continue;
            if (candidate.method == asked) {
                std::vector<std::string> groups;
                // Group 0 is the whole path and group 1 the first pair of parentheses, which is
                // why handlers read matches[1].
                for (const auto& group : match)
                    groups.push_back(group.str());
                return std::pair{&candidate, std::move(groups)};
            }
            // Gathers the Allow header from the routes that fit the path alone: DELETE on a path
            // with a GET route answers 405 with "GET, HEAD". A method already listed is not added
            // again.
            if (allowed.find(candidate.method) == std::string::npos)
                allowed += (allowed.empty() ? "" : ", ") + candidate.method +
                           (candidate.method == "GET" ? ", HEAD" : "");
        }
        if (allowed.empty())
            return textResponse(404, "Not found.\n");
        HttpResponse refused = textResponse(405, "Method not allowed.\n");
        refused.headers.emplace_back("Allow", allowed);
        return refused;
    }

    void addBuiltInRoutes()
    {
        const auto add = [this](Side side, const char* name, const char* method, const char* pattern,
                                Handler handler) {
            routes[static_cast<int>(side)].push_back({method, std::regex(pattern), std::move(handler), name});
        };
        // The language is dereferenced without a check because the pattern lets just "en" and "ru"
        // through. A new code in the pattern has to be known to LanguageOfCode first.
        add(Side::Secure, "find", "POST", R"(/v4/(en|ru)/find\.php)", [this](const HttpRequest& request) {
            const FindReply reply = AnswerFind(library, request.body, *LanguageOfCode(request.matches[1]));
            HttpResponse response;
            response.status = reply.status;
            response.contentType = kJson;
            response.body = reply.json;
            return response;
        });
        // A request without an id is passed on as an empty id, and the library decides whether
        // there is a picture.
        add(Side::Secure, "screen_list", "GET", R"(/v4/(en|ru)/show_picture\.php)",
            [this](const HttpRequest& request) {
                return pictureResponse(library.screenList(FormField(request.query, "id").value_or(""),
                                                          *LanguageOfCode(request.matches[1])));
            });
        add(Side::Secure, "samples", "GET", R"(/v4/samples/([^/]*))", [this](const HttpRequest& request) {
            return pictureResponse(library.sample(request.matches[1]));
        });
        add(Side::Secure, "home", "GET", "/", [this](const HttpRequest&) {
            HttpResponse response;
            response.contentType = kHtml;
            response.body = HomePage(library);
            return response;
        });
        add(Side::Plain, "frames", "GET", "/frames", [](const HttpRequest&) {
            HttpResponse response = textResponse(301, "Moved to /frames/\n");
            response.headers.emplace_back("Location", "/frames/");
            return response;
        });
        add(Side::Plain, "frames", "GET", "/frames/", [this](const HttpRequest&) {
            HttpResponse response;
            response.contentType = kHtml;
            response.body = FramesPage(library);
            return response;
        });
        // The plus asks for at least one character, so /frames/ itself is left to the page above.
        // The path is decoded before it is matched, so a name with a slash in it, even one sent as
        // %2F, does not fit.
        add(Side::Plain, "frame", "GET", R"(/frames/([^/]+))", [this](const HttpRequest& request) {
            return pictureResponse(library.frame(request.matches[1]));
        });
    }

    bool listen(std::optional<tcp::acceptor>& acceptor, int port, int* bound, std::string* error);
    void accept(Side side);
};

// One connection from its start to its close, for either kind of stream. The callback of each
// pending operation holds a shared_ptr to the session; once a callback returns without starting
// another operation, the session is destroyed and its socket closes. One operation is pending at a
// time, so the members need no lock.
template <class Stream> class Session : public std::enable_shared_from_this<Session<Stream>>
{
public:
    // The buffer may grow to a full header, a full body and one more read of 4096 bytes; beyond
    // that Beast reports buffer_overflow.
    Session(Server& server, Stream stream, std::string remote)
        : server_(server), stream_(std::move(stream)), remote_(std::move(remote)),
          buffer_(server.options.maximumHeaderBytes + server.options.maximumBodyBytes + 4096)
    {}

    // Gives back the place that Server::admit() took before the session was made.
    ~Session() { server_.release(remote_); }

    void start()
    {
        // A handshake that fails or takes too long ends the session without an answer, since there
        // is no TLS channel yet to send one through.
        if constexpr (kSecure) {
            lowest().expires_after(std::chrono::seconds(server_.options.handshakeSeconds));
            stream_.async_handshake(ssl::stream_base::server,
                                    [self = this->shared_from_this()](beast::error_code error) {
                                        if (!error)
                                            self->awaitRequest(true);
                                    });
        } else {
            awaitRequest(true);
        }
    }

private:
    // A bare tcp_stream means plain HTTP. Both constants are settled at compile time and choose
    // the code branches and the set of routes.
    static constexpr bool kSecure = !std::is_same_v<Stream, beast::tcp_stream>;
    static constexpr Side kSide = kSecure ? Side::Secure : Side::Plain;

    // Deadlines are set on the TCP stream also under TLS, because that is the layer whose reads
    // and writes they can end.
    beast::tcp_stream& lowest() { return beast::get_lowest_layer(stream_); }

    // Waits for the first byte of a request: a new connection within the request
    // deadline, a kept-alive one within the idle timeout. No worker is held meanwhile.
    void awaitRequest(bool first)
    {
        // A Beast parser reads a single message, so each request gets a new one and the limits are
        // set again.
        parser_.emplace();
        parser_->header_limit(static_cast<std::uint32_t>(server_.options.maximumHeaderBytes));
        parser_->body_limit(server_.options.maximumBodyBytes);
        if (buffer_.size() > 0) { // a pipelined request is already here
            // Waiting for the socket instead could stall, as the client may have sent all it has
            // to say.
            readHead(false);
            return;
        }
        lowest().expires_after(
            std::chrono::seconds(first ? server_.options.requestSeconds : server_.options.idleSeconds));
        stream_.async_read_some(buffer_.prepare(4096), [self = this->shared_from_this(),
                                                        first](beast::error_code error, std::size_t bytes) {
            if (error)
                return; // closed, or idle too long: nothing to answer
            // The parser takes what is in buffer_ before it reads from the socket, so these first
            // bytes are not lost to it.
            self->buffer_.commit(bytes);
            self->readHead(first);
        });
    }

    void readHead(bool keepDeadline)
    {
        // The clock starts with the request's first bytes, so idle time before them does not count
        // as time spent on it. A kept-alive connection also gets a new deadline here; a first
        // request keeps the one awaitRequest() set, which covers the wait as well.
        started_ = Clock::now();
        routeName_ = "none";
        if (!keepDeadline)
            lowest().expires_after(std::chrono::seconds(server_.options.requestSeconds));
        http::async_read_header(
            stream_, buffer_, *parser_,
            [self = this->shared_from_this()](beast::error_code error, std::size_t) { self->onHead(error); });
    }

    void onHead(beast::error_code error)
    {
        if (error) {
            refuseUnreadable(error);
            return;
        }
        const auto& head = parser_->get();
        // Answers go out in the client's version, with 1.1 for anything other than 1.0.
        version_ = head.version() == 10 ? 10 : 11;
        method_ = std::string(head.method_string());
        target_ = std::string(head.target());
        // Counted apart from the limit in bytes, which many short lines would pass.
        if (std::distance(head.begin(), head.end()) > server_.options.maximumHeaderCount) {
            refuse(431, "Too many header lines.\n");
            return;
        }
        // A request without a body is complete as soon as its header is.
        if (parser_->is_done()) {
            onRequest();
            return;
        }
        // Such a client holds its body back until it is told to go on. The callback captures
        // interim because the message has to outlive the asynchronous write.
        if (beast::iequals(head[http::field::expect], "100-continue")) {
            auto interim = std::make_shared<http::response<http::empty_body>>(http::status::continue_, 11);
            lowest().expires_after(std::chrono::seconds(server_.options.writeSeconds));
            http::async_write(
                stream_, *interim,
                [self = this->shared_from_this(), interim](beast::error_code failure, std::size_t) {
                    if (!failure)
                        self->readBody();
                });
            return;
        }
        readBody();
    }

    void readBody()
    {
        // The body shares the request's deadline, which is still running.
        http::async_read(stream_, buffer_, *parser_,
                         [self = this->shared_from_this()](beast::error_code error, std::size_t) {
                             if (error)
                                 self->refuseUnreadable(error);
                             else
                                 self->onRequest();
                         });
    }

    // A request that could not be read whole: say why when the client can still listen,
    // then close; nothing after it on this connection is read as a request.
    void refuseUnreadable(beast::error_code error)
    {
        if (error == http::error::header_limit || error == http::error::buffer_overflow)
            refuse(431, "The request's header is too large.\n");
        else if (error == http::error::body_limit)
            refuse(413, "The request is too large.\n");
        else if (error == beast::error::timeout)
            refuse(408, "The request took too long.\n", false);
        else if (error == http::error::end_of_stream || error == asio::error::eof ||
                 error == asio::error::connection_reset || error == asio::error::operation_aborted ||
                 error == asio::ssl::error::stream_truncated)
            return; // the client went away
        else
            refuse(400, "The request cannot be read.\n");
    }

    void refuse(int status, const char* text, bool answer = true)
    {
        // When the body was at fault, the log can still name method and path. When the header was,
        // both are empty, since onWritten() cleared the last request's.
        if (parser_ && parser_->is_header_done()) {
            method_ = std::string(parser_->get().method_string());
            target_ = std::string(parser_->get().target());
        }
        keepAlive_ = false;
        // Beast closes the socket when a deadline passes, so a 408 is logged and counted but
        // cannot be sent. Nothing is pending after the return, and the session ends.
        if (!answer) {
            server_.logRequest(kSide, remote_, method_, pathForLog(), status, 0, std::nullopt);
            ++server_.statistics.responsesByClass[status / 100];
            observe(status);
            return;
        }
        // Makes close() drain the connection, since the rest of the request may still be on its
        // way.
        refused_ = true;
        send(textResponse(status, text), false);
    }

    // Reports seconds since the request's first bytes, whereas the log line has milliseconds.
    void observe(int status) const
    {
        if (server_.options.observe)
            server_.options.observe(routeName_, status,
                                    std::chrono::duration<double>(Clock::now() - started_).count());
    }

    std::string pathForLog() const
    {
        // Cuts the query off; without a question mark find() gives npos and substr() the whole
        // target. The path stays percent-encoded, as the client sent it.
        return std::string(std::string_view(target_).substr(0, target_.find('?')));
    }

    void onRequest()
    {
        ++server_.statistics.requests;
        // Takes the message out of the parser. target below is a view into it and is valid until
        // this method returns; what the worker needs is copied or moved into request.
        auto message = parser_->release();
        keepAlive_ = message.keep_alive() && !server_.stopping;
        HttpRequest request;
        request.method = std::string(message.method_string());
        request.remoteAddress = remote_;
        const std::string_view target = message.target();
        // "/frames/a%20b?x=1" gives the path "/frames/a b" and the query "x=1", which is passed on
        // undecoded. Splitting before decoding keeps an encoded question mark in the path.
        const std::size_t question = target.find('?');
        if (question != std::string_view::npos)
            request.query = std::string(target.substr(question + 1));
        const std::optional<std::string> path = percentDecoded(target.substr(0, question));
        if (!path || path->empty() || path->front() != '/') {
            send(textResponse(400, "The request's path cannot be read.\n"), keepAlive_);
            return;
        }
        request.path = *path;
        head_ = request.method == "HEAD";

        // Comes before routing, so a request for an unknown path uses up a token as well.
        if (const int wait = server_.rateLimited(remote_); wait > 0) {
            HttpResponse response;
            response.status = 429;
            // A search is refused as JSON in the language of its address. No route has been
            // matched yet, so the code is cut out by hand: characters 4 and 5 of "/v4/en/find.php"
            // are "en". The length check comes first because substr() throws when it starts beyond
            // the end.
            const std::optional<Language> language =
                request.path.size() > 4 && request.path.compare(0, 4, "/v4/") == 0
                    ? LanguageOfCode(std::string_view(request.path).substr(4, 2))
                    : std::nullopt;
            if (language && request.path.ends_with("/find.php")) {
                response.contentType = kJson;
                response.body = TooManyRequestsAnswer(wait, *language);
            } else {
                response.body = "Too many requests.\n";
            }
            response.headers.emplace_back("Retry-After", std::to_string(wait));
            send(std::move(response), keepAlive_);
            return;
        }

        auto routed = server_.route(kSide, request.method, request.path);
        if (auto* refused = std::get_if<HttpResponse>(&routed)) {
            send(std::move(*refused), keepAlive_);
            return;
        }
        // The refusal has returned above, so the variant holds the pair. Here route points into
        // Server::routes.
        auto [route, groups] = std::get<0>(std::move(routed));
        routeName_ = route->name;
        request.matches = std::move(groups);
        request.body = std::move(message.body());
        // Counted before the hand-over, so that stop() cannot find zero while this job is still
        // queued. inFlight_ tells onWritten() that there is a count to give back, unlike for the
        // answers sent above without a worker.
        server_.requestStarted();
        inFlight_ = true;
        // Handlers run on the pool, so a slow search holds up no network thread. The lambda owns
        // the request and keeps the session alive meanwhile.
        asio::post(*server_.workers, [self = this->shared_from_this(), route = route,
                                      request = std::move(request)] {
            const Clock::time_point begun = Clock::now();
            HttpResponse response;

            // Whatever a handler throws becomes an answer; without one the client would be left
            // waiting and the request would stay counted as running.
            try {
                response = route->handler(request);
            } catch (const std::exception& failure) {
                response = self->failed(request, failure.what());
            } catch (...) {
                response = self->failed(request, "unknown exception");
            }
            const double handlerMs = std::chrono::duration<double, std::milli>(Clock::now() - begun).count();
            // Time in the handler alone, without the wait for a free worker, which the log's "ms"
            // includes. 1.5 ms adds 1500.
            self->server_.statistics.handlerMicroseconds += static_cast<std::uint64_t>(handlerMs * 1000);
            // Goes back to the connection's strand, where the stream is written and the session's
            // members are changed.
            asio::post(self->stream_.get_executor(), [self, response = std::move(response)]() mutable {
                self->send(std::move(response), self->keepAlive_);
            });
        });
    }

    // The cause goes to the log; the client gets a fixed answer without it.
    HttpResponse failed(const HttpRequest& request, const char* what)
    {
        nlohmann::ordered_json line;
        line["time"] = utcNow();
        line["event"] = "handler failed";
        line["path"] = request.path;
        line["error"] = what;
        server_.writeLog(line.dump(-1, ' ', false, nlohmann::detail::error_handler_t::replace));
        HttpResponse response;
        response.status = 500;
        // matches has a second element when the route's pattern has a group, which for the search
        // is the language. A code that LanguageOfCode does not know falls back to English.
        if (request.matches.size() > 1 && request.path.ends_with("/find.php")) {
            response.contentType = kJson;
            response.body =
                ServiceFailedAnswer(LanguageOfCode(request.matches[1]).value_or(Language::English));
        } else {
            response.body = "The service failed.\n";
        }
        return response;
    }

    // Refusals, routing errors and handler results all leave through here, so the statistics, the
    // log line and the write deadline are handled in one place.
    void send(HttpResponse response, bool keepAlive)
    {
        keepAlive_ = keepAlive;
        auto message = std::make_shared<http::response<http::string_body>>(
            static_cast<http::status>(response.status), version_);
        message->set(http::field::content_type, response.contentType);
        // set() replaces a field of the same name, so a handler's own header wins over the content
        // type above.
        for (const auto& [name, value] : response.headers)
            message->set(name, value);
        const std::size_t bytes = response.body.size();
        // A HEAD answer announces the length that GET would send, and carries no body.
        if (head_) {
            message->content_length(bytes);
        } else {
            message->body() = std::move(response.body);
            message->prepare_payload();
        }
        message->keep_alive(keepAlive);
        // 404 counts in class 4; a status of 600 or more counts in class 5 rather than indexing
        // further.
        ++server_.statistics.responsesByClass[std::min(5, response.status / 100)];
        // Logged before the write, so the time runs from the request's first bytes to the finished
        // answer and leaves out the sending.
        server_.logRequest(kSide, remote_, method_, pathForLog(), response.status, bytes,
                           std::chrono::duration<double, std::milli>(Clock::now() - started_).count());
        observe(response.status);
        lowest().expires_after(std::chrono::seconds(server_.options.writeSeconds));
        // Head and body leave in one write (the TLS stream gathers them into one record).
        http::async_write(stream_, *message,
                          [self = this->shared_from_this(), message](beast::error_code error, std::size_t) {
                              self->onWritten(error);
                          });
    }

    void onWritten(beast::error_code error)
    {
        // Comes before the error check: a client that has left must not keep the count up and
        // stop() waiting.
        if (inFlight_) {
            inFlight_ = false;
            server_.requestFinished();
        }
        if (error)
            return;
        // Cleared for the next request, which would otherwise be logged under this one's method
        // and path if its header could not be read.
        head_ = false;
        method_.clear();
        target_.clear();
        if (keepAlive_ && !server_.stopping) {
            awaitRequest(false);
            return;
        }
        close();
    }

    void close()
    {
        if (refused_) {
            drain();
            return;
        }
        // TLS says goodbye with its own closing message and waits up to a second for the client's.
        // Plain HTTP shuts down its sending side, and the socket closes with the session, which
        // nothing holds any longer.
        if constexpr (kSecure) {
            lowest().expires_after(std::chrono::seconds(1));
            stream_.async_shutdown([self = this->shared_from_this()](beast::error_code) {
                beast::error_code ignored;
                self->lowest().socket().shutdown(tcp::socket::shutdown_both, ignored);
            });
        } else {
            beast::error_code ignored;
            lowest().socket().shutdown(tcp::socket::shutdown_send, ignored);
        }
    }

    // After a refusal the client may still be sending: read and drop what comes for a
    // moment, so that closing does not reset the connection before it has read the answer.
    void drain()
    {
        beast::error_code ignored;
        lowest().socket().shutdown(tcp::socket::shutdown_send, ignored);
        // Set once for the whole drain and not renewed by drainSome(), so a client that keeps
        // sending is cut off after a second or 256 KiB, whichever comes first.
        lowest().expires_after(std::chrono::seconds(1));
        drainSome(256 * 1024);
    }

    void drainSome(std::size_t budget)
    {
        // Reads below TLS, since the bytes are dropped without being decrypted. A read of 4096
        // bytes with 262144 left goes on with 258048; the read that uses up the budget ends the
        // chain and the session.
        lowest().async_read_some(asio::buffer(drained_), [self = this->shared_from_this(), budget](
                                                             beast::error_code error, std::size_t bytes) {
            if (!error && bytes < budget)
                self->drainSome(budget - bytes);
        });
    }

    Server& server_;
    Stream stream_;
    std::string remote_;
    // Bytes received beyond the end of one request stay here for the next one, so it is not
    // cleared in between.
    beast::flat_buffer buffer_;
    std::optional<http::request_parser<http::string_body>> parser_;
    Clock::time_point started_{};
    std::string routeName_ = "none"; // the route that answers the request being read
    std::string method_;
    std::string target_;
    unsigned version_ = 11;
    bool keepAlive_ = true;
    bool head_ = false;
    bool inFlight_ = false;
    bool refused_ = false;
    std::array<char, 4096> drained_{};
};

// Each step runs if the ones before it went well, so failure keeps the first error and the message
// fits it. With port 0 the system picks a free one, and bound receives the port really in use.
bool Server::listen(std::optional<tcp::acceptor>& acceptor, int port, int* bound, std::string* error)
{
    beast::error_code failure;
    const asio::ip::address address = asio::ip::make_address(options.bindAddress, failure);
    if (failure) {
        *error = "Cannot listen on " + options.bindAddress + ": not an IP address";
        return false;
    }
    const tcp::endpoint endpoint(address, static_cast<unsigned short>(port));
    acceptor.emplace(io);
    acceptor->open(endpoint.protocol(), failure);
    // SO_REUSEADDR only lets a restart bind while old connections linger; unlike
    // SO_REUSEPORT it never lets a second server listen on the same port.
    if (!failure)
        acceptor->set_option(asio::socket_base::reuse_address(true), failure);
    if (!failure)
        acceptor->bind(endpoint, failure);
    if (!failure)
        acceptor->listen(asio::socket_base::max_listen_connections, failure);
    if (failure) {
        *error = "Cannot listen on " + options.bindAddress + " port " + std::to_string(port) + ": " +
                 (failure == asio::error::address_in_use
                      ? std::string("the port is in use (is another service running?)")
                  : failure == boost::system::errc::address_not_available
                      ? std::string("the address is not this machine's")
                      : failure.message());
        return false;
    }
    *bound = acceptor->local_endpoint().port();
    return true;
}

void Server::accept(Side side)
{
    tcp::acceptor& acceptor = side == Side::Secure ? *secureAcceptor : *plainAcceptor;
    // Each new socket gets a strand of its own, so the callbacks of one connection do not overlap
    // although several threads run io.
    acceptor.async_accept(asio::make_strand(io), [this, side](beast::error_code error, tcp::socket socket) {
        if (stopping)
            return;
        if (error) {
            // Out of descriptors or memory: wait a little rather than spin on the error.
            auto timer = std::make_shared<asio::steady_timer>(io, std::chrono::milliseconds(50));
            timer->async_wait([this, side, timer](beast::error_code) {
                if (!stopping)
                    accept(side);
            });
            return;
        }
        // Asks for the next connection before dealing with this one, so the early returns below do
        // not end the loop.
        accept(side);
        beast::error_code failure;
        // Fails when the client has already gone; the socket then closes on return.
        const tcp::endpoint remote = socket.remote_endpoint(failure);
        if (failure)
            return;
        // The port is left out, so all connections from one address share its limits.
        std::string address = remote.address().to_string();
        if (!admit(address)) {
            ++statistics.connectionsRefused;
            return; // the socket closes as it goes
        }
        ++statistics.connectionsAccepted;
        // Small answers go out at once instead of waiting for the client's acknowledgement.
        socket.set_option(tcp::no_delay(true), failure);
        // From here the session holds the place that admit() gave and returns it in its
        // destructor.
        if (side == Side::Secure) {
            auto session = std::make_shared<Session<beast::ssl_stream<beast::tcp_stream>>>(
                *this, beast::ssl_stream<beast::tcp_stream>(beast::tcp_stream(std::move(socket)), tls),
                std::move(address));
            session->start();
        } else {
            auto session = std::make_shared<Session<beast::tcp_stream>>(
                *this, beast::tcp_stream(std::move(socket)), std::move(address));
            session->start();
        }
    });
}

} // namespace front

// Gives the nested type its body here, which keeps Asio and Beast types inside this source.
struct HttpServer::Private : front::Server
{
    using Server::Server;
};

HttpServer::HttpServer(const Library& library, ServerOptions options)
    : d(std::make_unique<Private>(library, std::move(options)))
{
    // Registered first, so a route added later cannot take over a built-in path and method.
    d->addBuiltInRoutes();
}

HttpServer::~HttpServer()
{
    // Does nothing if the server never started or has already stopped. Otherwise the threads have
    // to be joined before d goes, because destroying a joinable std::thread ends the program.
    stop();
}

// Call it before start(): nothing locks the routes, and growing the vector would move those that
// running requests point to. A pattern that is no valid expression throws std::regex_error.
void HttpServer::addRoute(Side side, const std::string& method, const std::string& pattern, Handler handler,
                          const std::string& name)
{
    d->routes[static_cast<int>(side)].push_back({method, std::regex(pattern), std::move(handler), name});
}

bool HttpServer::start(std::string* error)
{
    const ServerOptions& options = d->options;
    // Two zeros are allowed, since the system then picks a free port for each side.
    if (options.httpsPort != 0 && options.httpsPort == options.httpPort) {
        *error = "The HTTPS and HTTP ports must differ (both are " + std::to_string(options.httpsPort) + ")";
        return false;
    }
    SSL_CTX* const context = d->tls.native_handle();
    SSL_CTX_set_options(context, SSL_OP_NO_RENEGOTIATION | SSL_OP_NO_COMPRESSION);
    // Idle connections give their TLS buffers back.
    SSL_CTX_set_mode(context, SSL_MODE_RELEASE_BUFFERS);
    // OpenSSL keeps the TLS 1.3 suites apart from the older ciphers, hence two calls for the two
    // lists. Each of these functions returns 1 on success.
    if (SSL_CTX_set_min_proto_version(context, TLS1_2_VERSION) != 1 ||
        SSL_CTX_set_cipher_list(context, kTls12Ciphers) != 1 ||
        SSL_CTX_set_ciphersuites(context, kTls13Suites) != 1 ||
        SSL_CTX_set1_groups_list(context, "X25519:prime256v1:secp384r1") != 1) {
        *error = "Cannot set up TLS: " + openSslError();
        return false;
    }
    // The chain file begins with the server's own certificate. The last call checks that the key
    // belongs to it, so a mismatched pair stops the start instead of failing at each handshake.
    if (SSL_CTX_use_certificate_chain_file(context, options.certificateFile.c_str()) != 1 ||
        SSL_CTX_use_PrivateKey_file(context, options.keyFile.c_str(), SSL_FILETYPE_PEM) != 1 ||
        SSL_CTX_check_private_key(context) != 1) {
        *error = "Cannot use the certificate " + options.certificateFile + " with the key " +
                 options.keyFile + ": " + openSslError();
        return false;
    }
    // Both ports are bound before any thread starts, so a port in use is reported while nothing is
    // running yet.
    if (!d->listen(d->secureAcceptor, options.httpsPort, &d->securePort, error) ||
        !d->listen(d->plainAcceptor, options.httpPort, &d->plainPort, error))
        return false;
    d->workers.emplace(static_cast<std::size_t>(std::max(1, options.threads)));
    // Queued before the threads start, because io.run() returns at once when there is no work.
    d->accept(Side::Secure);
    d->accept(Side::Plain);
    for (int index = 0; index < std::max(1, options.networkThreads); ++index)
        d->networkThreads.emplace_back([this] { d->io.run(); });
    // Set last, so that stop() has nothing to do after a failed start.
    d->started = true;
    return true;
}

// 0 until start() has bound the port.
int HttpServer::httpsPort() const
{
    return d->securePort;
}

int HttpServer::httpPort() const
{
    return d->plainPort;
}

// These are the live counters, which go on changing while the server runs; the reference is valid
// as long as the server exists.
const ServerStatistics& HttpServer::statistics() const
{
    return d->statistics;
}

// Must not be called from a handler or a network thread, since it waits for both kinds of thread
// to end.
void HttpServer::stop()
{
    std::lock_guard lock(d->stopMutex);
    if (!d->started)
        return;
    d->started = false;
    d->stopping = true;
    // Runs on a network thread. The pending accepts end with an error, and their callbacks see
    // stopping, which is already set, and ask for no further connection.
    asio::post(d->io, [this] {
        beast::error_code ignored;
        d->secureAcceptor->close(ignored);
        d->plainAcceptor->close(ignored);
    });
    {
        // Waits until the running requests are answered, but five seconds at most; after that the
        // shutdown goes on without them.
        std::unique_lock active(d->activeMutex);
        d->activeChanged.wait_for(active, std::chrono::seconds(5), [this] { return d->activeRequests == 0; });
    }
    // Let the answers just made leave before the loop stops.
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    // Makes run() return in the network threads; callbacks still waiting are not called.
    d->io.stop();
    for (std::thread& thread : d->networkThreads)
        thread.join();
    d->networkThreads.clear();
    // Waits without a time limit for handlers still queued or running. Answers they post to io
    // from now on are not sent.
    d->workers->join();
}

} // namespace hm::service
