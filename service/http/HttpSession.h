#pragma once

// One connection, TLS or plain: reads requests within their deadlines and limits, hands
// each to its route on the workers, writes the answers and logs them.
#include "HttpServerState.h"

#include <limits>

namespace hm::service::front {

template <class Stream> class Session : public std::enable_shared_from_this<Session<Stream>>
{
public:
    Session(Server& server, Stream stream, std::string remote)
        : server_(server), stream_(std::move(stream)), remote_(std::move(remote)),
          buffer_(server.options.maximumHeaderBytes + server.largestBody + 4096)
    {}

    ~Session() { server_.release(kSide, remote_); }

    void start()
    {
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
    static constexpr bool kSecure = !std::is_same_v<Stream, beast::tcp_stream>;
    static constexpr Side kSide = kSecure ? Side::Secure : Side::Plain;

    beast::tcp_stream& lowest() { return beast::get_lowest_layer(stream_); }

    // Waits for the first byte of a request: a new connection within the request
    // deadline, a kept-alive one within the idle timeout. No worker is held meanwhile.
    void awaitRequest(bool first)
    {
        parser_.emplace();
        parser_->header_limit(static_cast<std::uint32_t>(server_.options.maximumHeaderBytes));
        // The route's cap is set once the head names the route, so that a body announced above
        // it is refused in the route's own form; the buffer bounds what is read meanwhile.
        parser_->body_limit(std::numeric_limits<std::uint64_t>::max());
        headRoute_ = nullptr;
        // A large upload's room goes back once it is read: a kept-alive connection waits small.
        if (buffer_.size() == 0 && buffer_.capacity() > 64 * 1024)
            buffer_.shrink_to_fit();
        if (buffer_.size() > 0) { // a pipelined request is already here
            readHead(false);
            return;
        }
        lowest().expires_after(
            std::chrono::seconds(first ? server_.options.requestSeconds : server_.options.idleSeconds));
        deadline_ = Clock::now() + std::chrono::seconds(server_.options.requestSeconds);
        stream_.async_read_some(buffer_.prepare(4096), [self = this->shared_from_this(),
                                                        first](beast::error_code error, std::size_t bytes) {
            if (error)
                return; // closed, or idle too long: nothing to answer
            self->buffer_.commit(bytes);
            self->readHead(first);
        });
    }

    void readHead(bool keepDeadline)
    {
        started_ = Clock::now();
        routeName_ = "none";
        if (!keepDeadline) {
            deadline_ = Clock::now() + std::chrono::seconds(server_.options.requestSeconds);
            lowest().expires_at(deadline_);
        }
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
        version_ = head.version() == 10 ? 10 : 11;
        method_ = std::string(head.method_string());
        target_ = std::string(head.target());
        if (std::distance(head.begin(), head.end()) > server_.options.maximumHeaderCount) {
            refuse(431, "Too many header lines.\n");
            return;
        }
        // RFC 9112: a body framed by any coding but chunked cannot be told from the next
        // request (a smuggling shape behind a proxy), and HTTP/1.1 names its host once.
        const auto coding = head.find(http::field::transfer_encoding);
        if (coding != head.end() && !beast::iequals(trimmed(coding->value()), "chunked")) {
            refuse(400, "Transfer-Encoding other than chunked is not accepted.\n");
            return;
        }
        if (version_ == 11 && head.count(http::field::host) != 1) {
            refuse(400, "An HTTP/1.1 request names its Host once.\n");
            return;
        }
        if (!limitBody())
            return;
        if (parser_->is_done()) {
            onRequest();
            return;
        }
        if (beast::iequals(head[http::field::expect], "100-continue")) {
            auto interim = std::make_shared<http::response<http::empty_body>>(http::status::continue_, 11);
            // The interim answer and the body both fall within the request's own deadline.
            lowest().expires_at(deadline_);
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
        lowest().expires_at(deadline_);
        http::async_read(stream_, buffer_, *parser_,
                         [self = this->shared_from_this()](beast::error_code error, std::size_t) {
                             if (error)
                                 self->refuseUnreadable(error);
                             else
                                 self->onRequest();
                         });
    }

    // The body cap of the route the head asks for; a body announced above it is refused
    // before it is read, in the route's own form. false when refused.
    bool limitBody()
    {
        headRoute_ = routeOfHead();
        const std::size_t cap = headRoute_ ? headRoute_->maximumBodyBytes : server_.options.maximumBodyBytes;
        const boost::optional<std::uint64_t> length = parser_->content_length();
        if (length && *length > cap) {
            refuseTooLarge();
            return false;
        }
        parser_->body_limit(cap);
        return true;
    }

    const Route* routeOfHead()
    {
        const auto& head = parser_->get();
        const std::string_view target = head.target();
        const std::optional<std::string> path = percentDecoded(target.substr(0, target.find('?')));
        if (!path)
            return nullptr;
        auto routed = server_.route(kSide, std::string(head.method_string()), *path);
        auto* found = std::get_if<0>(&routed);
        if (!found)
            return nullptr;
        headMatches_ = std::move(found->second);
        return found->first;
    }

    // In the route's own form (the route may have been looked up yet: the head can be
    // refused for a body above every route's cap).
    void refuseTooLarge()
    {
        if (!headRoute_ && parser_ && parser_->is_header_done())
            headRoute_ = routeOfHead();
        if (!headRoute_) {
            refuse(413, "The request is too large.\n");
            return;
        }
        method_ = std::string(parser_->get().method_string());
        target_ = std::string(parser_->get().target());
        routeName_ = headRoute_->name;
        HttpRequest request;
        request.method = method_;
        request.path = pathForLog();
        if (const std::size_t question = target_.find('?'); question != std::string::npos)
            request.query = target_.substr(question + 1);
        request.remoteAddress = remote_;
        request.matches = headMatches_;
        const RequestError refusal(413, "The request's body is larger than " +
                                            std::to_string(headRoute_->maximumBodyBytes) + " bytes.");
        keepAlive_ = false;
        refused_ = true;
        send(refused(*headRoute_, request, refusal), false);
    }

    // A request that could not be read whole: say why when the client can still listen,
    // then close; nothing after it on this connection is read as a request.
    void refuseUnreadable(beast::error_code error)
    {
        if (error == http::error::header_limit || error == http::error::buffer_overflow)
            refuse(431, "The request's header is too large.\n");
        else if (error == http::error::body_limit)
            refuseTooLarge();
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
        if (parser_ && parser_->is_header_done()) {
            method_ = std::string(parser_->get().method_string());
            target_ = std::string(parser_->get().target());
        }
        keepAlive_ = false;
        if (!answer) {
            server_.logRequest(kSide, remote_, method_, pathForLog(), status, 0, std::nullopt);
            ++server_.statistics.responsesByClass[status / 100];
            observe(status);
            return;
        }
        refused_ = true;
        send(TextResponse(status, text), false);
    }

    void observe(int status) const
    {
        if (server_.options.observe)
            server_.options.observe(routeName_, status,
                                    std::chrono::duration<double>(Clock::now() - started_).count());
    }

    static std::string_view trimmed(std::string_view text)
    {
        while (!text.empty() && (text.front() == ' ' || text.front() == '\t'))
            text.remove_prefix(1);
        while (!text.empty() && (text.back() == ' ' || text.back() == '\t'))
            text.remove_suffix(1);
        return text;
    }

    std::string pathForLog() const
    {
        return std::string(std::string_view(target_).substr(0, target_.find('?')));
    }

    void onRequest()
    {
        ++server_.statistics.requests;
        auto message = parser_->release();
        keepAlive_ = message.keep_alive() && !server_.stopping;
        HttpRequest request;
        request.method = std::string(message.method_string());
        request.remoteAddress = remote_;
        const std::string_view target = message.target();
        const std::size_t question = target.find('?');
        if (question != std::string_view::npos)
            request.query = std::string(target.substr(question + 1));
        const std::optional<std::string> path = percentDecoded(target.substr(0, question));
        if (!path || path->empty() || path->front() != '/') {
            send(TextResponse(400, "The request's path cannot be read.\n"), keepAlive_);
            return;
        }
        request.path = *path;
        head_ = request.method == "HEAD";

        auto routed = server_.route(kSide, request.method, request.path);
        auto* found = std::get_if<0>(&routed);
        if (found)
            request.matches = found->second;
        for (const auto& field : message)
            request.headers.emplace_back(std::string(field.name_string()), std::string(field.value()));
        if (const int wait = server_.rateLimited(remote_); wait > 0) {
            HttpResponse response = found && found->first->errors.tooManyRequests
                                        ? found->first->errors.tooManyRequests(request, wait)
                                        : TextResponse(429, "Too many requests.\n");
            response.status = 429;
            response.headers.emplace_back("Retry-After", std::to_string(wait));
            send(std::move(response), keepAlive_);
            return;
        }
        if (!found) {
            send(std::move(std::get<HttpResponse>(routed)), keepAlive_);
            return;
        }
        const Route* route = found->first;
        routeName_ = route->name;
        request.body = std::move(message.body());
        server_.requestStarted();
        inFlight_ = true;
        asio::post(server_.workersOf(kSide), [self = this->shared_from_this(), route = route,
                                              request = std::move(request)] {
            const Clock::time_point begun = Clock::now();
            HttpResponse response;

            try {
                if (route->deferred) {
                    self->defer(*route, request);
                    return;
                }
                response = route->handler(request);
            } catch (const RequestError& refusal) {
                response = refused(*route, request, refusal);
            } catch (const std::exception& failure) {
                response = self->failed(*route, request, failure.what());
            } catch (...) {
                response = self->failed(*route, request, "unknown exception");
            }
            const double handlerMs = std::chrono::duration<double, std::milli>(Clock::now() - begun).count();
            self->server_.statistics.handlerMicroseconds += static_cast<std::uint64_t>(handlerMs * 1000);
            asio::post(self->stream_.get_executor(), [self, response = std::move(response)]() mutable {
                self->send(std::move(response), self->keepAlive_);
            });
        });
    }

    // Hands the request to a deferred route's handler with a reply that answers it whenever it
    // comes; an exception thrown before the handing on is answered as for any route.
    void defer(const Route& route, const HttpRequest& request)
    {
        // Answers the route's 500 when the last copy of the reply goes uncalled.
        struct Pending
        {
            std::shared_ptr<DeferredReplies> replies;
            std::uint64_t number = 0;
            ~Pending() { replies->answer(number, std::nullopt); }
        };
        HttpRequest forErrors; // what the route's error answers may read: all but the body
        forErrors.method = request.method;
        forErrors.path = request.path;
        forErrors.query = request.query;
        forErrors.remoteAddress = request.remoteAddress;
        forErrors.matches = request.matches;
        forErrors.headers = request.headers;
        auto pending = std::make_shared<Pending>();
        pending->replies = server_.replies;
        pending->number = server_.replies->add(
            {[self = this->shared_from_this()](HttpResponse response) {
                 asio::post(self->stream_.get_executor(), [self, response = std::move(response)]() mutable {
                     self->send(std::move(response), self->keepAlive_);
                 });
             },
             [self = this->shared_from_this(), &route, forErrors = std::move(forErrors)] {
                 return self->failed(route, forErrors, "the answer was dropped");
             }});
        Reply reply = [pending](HttpResponse response) {
            pending->replies->answer(pending->number, std::move(response));
        };
        try {
            route.deferred(request, std::move(reply));
        } catch (const RequestError& refusal) {
            server_.replies->answer(pending->number, refused(route, request, refusal));
        } catch (const std::exception& failure) {
            server_.replies->answer(pending->number, failed(route, request, failure.what()));
        } catch (...) {
            server_.replies->answer(pending->number, failed(route, request, "unknown exception"));
        }
    }

    static HttpResponse refused(const Route& route, const HttpRequest& request, const RequestError& refusal)
    {
        HttpResponse response = route.errors.refused ? route.errors.refused(request, refusal)
                                                     : TextResponse(0, refusal.what() + std::string("\n"));
        // A status that is no client or server error would tell the client it worked.
        response.status = refusal.status() >= 400 && refusal.status() <= 599 ? refusal.status() : 500;
        return response;
    }

    HttpResponse failed(const Route& route, const HttpRequest& request, const char* what)
    {
        server_.writeLog(LogLine("handler failed").add("path", request.path).add("error", what).text());
        HttpResponse response =
            route.errors.failed ? route.errors.failed(request) : TextResponse(500, "The service failed.\n");
        response.status = 500;
        return response;
    }

    void send(HttpResponse response, bool keepAlive)
    {
        keepAlive_ = keepAlive;
        auto message = std::make_shared<http::response<http::string_body>>(
            static_cast<http::status>(response.status), version_);
        message->set(http::field::content_type, response.contentType);
        for (const auto& [name, value] : response.headers)
            message->set(name, value);
        const std::size_t bytes = response.body.size();
        if (head_) {
            message->content_length(bytes);
        } else {
            message->body() = std::move(response.body);
            message->prepare_payload();
        }
        message->keep_alive(keepAlive);
        ++server_.statistics.responsesByClass[std::min(5, response.status / 100)];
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
        if (inFlight_) {
            inFlight_ = false;
            server_.requestFinished();
        }
        if (error)
            return;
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
        lowest().expires_after(std::chrono::seconds(1));
        drainSome(256 * 1024);
    }

    void drainSome(std::size_t budget)
    {
        if (!drained_)
            drained_ = std::make_unique<std::array<char, 4096>>();
        lowest().async_read_some(asio::buffer(*drained_), [self = this->shared_from_this(), budget](
                                                              beast::error_code error, std::size_t bytes) {
            if (!error && bytes < budget)
                self->drainSome(budget - bytes);
        });
    }

    Server& server_;
    Stream stream_;
    std::string remote_;
    beast::flat_buffer buffer_;
    std::optional<http::request_parser<http::string_body>> parser_;
    Clock::time_point started_{};
    Clock::time_point deadline_{};         // of the request being read
    std::string routeName_ = "none";       // the route that answers the request being read
    const Route* headRoute_ = nullptr;     // the route its head asks for, once read
    std::vector<std::string> headMatches_; // and that route pattern's groups
    std::string method_;
    std::string target_;
    unsigned version_ = 11;
    bool keepAlive_ = true;
    bool head_ = false;
    bool inFlight_ = false;
    bool refused_ = false;
    std::unique_ptr<std::array<char, 4096>> drained_; // only after a refusal: idle ones cost less
};

} // namespace hm::service::front
