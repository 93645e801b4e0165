/*
 * Sets up, runs and shuts down the two listening sides, one for HTTPS and one for plain HTTP.
 * Routes are registered first; start() then prepares TLS, works out the connection caps, binds
 * both ports and launches the threads. Each accepted socket passes the admission check and is
 * handed to a session, which shares the Server state with the accept loops and the route table.
 * stop() takes this down in a fixed order: no new connections, a wait for running requests,
 * deferred replies cut off, then the network threads and the workers joined.
 */
#include "HttpServer.h"

#include "HttpSession.h"

#include <ctime>
#include <malloc.h>
#include <openssl/x509.h>
#include <sys/resource.h>

namespace hm::service {
namespace {

using namespace front;

// TLS 1.2 with forward secrecy and AEAD ciphers only, and TLS 1.3.
const char* const kTls12Ciphers = "ECDHE-ECDSA-AES128-GCM-SHA256:ECDHE-RSA-AES128-GCM-SHA256:"
                                  "ECDHE-ECDSA-AES256-GCM-SHA384:ECDHE-RSA-AES256-GCM-SHA384:"
                                  "ECDHE-ECDSA-CHACHA20-POLY1305:ECDHE-RSA-CHACHA20-POLY1305";
const char* const kTls13Suites = "TLS_AES_128_GCM_SHA256:TLS_AES_256_GCM_SHA384:TLS_CHACHA20_POLY1305_SHA256";

// Supplies no pass phrase: it leaves the buffer alone and reports a length of 0. The flag behind
// asked, not the return value, tells start() that the key is encrypted.
int refusePassPhrase(char*, int, int, void* asked)
{
    *static_cast<bool*>(asked) = true;
    return 0;
}

// Clients refuse a certificate out of its dates; the service starts all the same (it may be
// renewed in place) but says so where the operator looks.
std::string certificateWarning(X509* certificate)
{
    if (!certificate)
        return {};
    const auto dateText = [](const ASN1_TIME* time) {
        std::tm parts{};
        if (ASN1_TIME_to_tm(time, &parts) != 1)
            return std::string("an unreadable date");
        // The text takes 20 characters and a NUL for a four-digit year, so 32 bytes hold it.
        char text[32];
        std::strftime(text, sizeof text, "%Y-%m-%d %H:%M UTC", &parts);
        return std::string(text);
    };
    const ASN1_TIME* notAfter = X509_get0_notAfter(certificate);
    const ASN1_TIME* notBefore = X509_get0_notBefore(certificate);
    // X509_cmp_current_time gives a negative value for a time not after now, a positive one for a
    // later time and 0 for a date it cannot read. Both tests are therefore strict, and an
    // unreadable date yields no warning here.
    if (X509_cmp_current_time(notAfter) < 0)
        return "the certificate expired on " + dateText(notAfter) + ": clients will refuse it";
    if (X509_cmp_current_time(notBefore) > 0)
        return "the certificate is not valid before " + dateText(notBefore) + ": clients will refuse it";
    return {};
}

// Takes the oldest entry off the calling thread's OpenSSL error queue, so it has to run on the
// thread where the call failed, and a second call reports the next entry.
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

namespace front {

// Called by Server::release() once open connections fall to a quarter of a peak of at least 256,
// for example from 400 to 100. It does nothing where the C library is not glibc.
void ReturnFreeMemory()
{
#ifdef __GLIBC__
    malloc_trim(0);
#endif
}

int Server::listen(Side side, int port)
{
    std::optional<tcp::acceptor>& acceptor = acceptorOf(side);
    beast::error_code failure;
    const asio::ip::address address = asio::ip::make_address(options.bindAddress, failure);
    if (failure)
        throw Error("Cannot listen on " + options.bindAddress + ": not an IP address");
    const tcp::endpoint endpoint(address, static_cast<unsigned short>(port));
    // From here each step runs only if the one before succeeded, so failure still holds the first
    // error when the message is built.
    acceptor.emplace(contextOf(side));
    acceptor->open(endpoint.protocol(), failure);
    // SO_REUSEADDR only lets a restart bind while old connections linger; unlike
    // SO_REUSEPORT it never lets a second server listen on the same port.
    if (!failure)
        acceptor->set_option(asio::socket_base::reuse_address(true), failure);
    if (!failure)
        acceptor->bind(endpoint, failure);
    if (!failure)
        acceptor->listen(asio::socket_base::max_listen_connections, failure);
    if (failure)
        throw Error("Cannot listen on " + options.bindAddress + " port " + std::to_string(port) + ": " +
                    (failure == asio::error::address_in_use
                         ? std::string("the port is in use (is another service running?)")
                     : failure == boost::system::errc::address_not_available
                         ? std::string("the address is not this machine's")
                         : failure.message()));
    // With port 0 the system has picked the port, so the number comes from the bound socket and
    // not from the argument.
    return acceptor->local_endpoint().port();
}

void Server::accept(Side side)
{
    tcp::acceptor& acceptor = *acceptorOf(side);
    // Each new socket gets its own strand, so that handlers of one connection run through it do
    // not overlap even though several network threads may run the HTTPS context.
    acceptor.async_accept(asio::make_strand(contextOf(side)), [this, side](beast::error_code error,
                                                                           tcp::socket socket) {
        if (stopping)
            return;
        if (error) {
            // Out of descriptors or memory: wait a little rather than spin on the error.
            auto timer = std::make_shared<asio::steady_timer>(contextOf(side), std::chrono::milliseconds(50));
            // The handler holds the timer because destroying it would cancel the wait and call
            // accept() again at once.
            timer->async_wait([this, side, timer](beast::error_code) {
                if (!stopping)
                    accept(side);
            });
            return;
        }
        // The next accept is armed before this connection is examined, so the early returns below
        // drop one socket and never end the accept loop.
        accept(side);
        beast::error_code failure;
        // The client may already have gone; the overload with an error code keeps that from
        // throwing out of the network thread.
        const tcp::endpoint remote = socket.remote_endpoint(failure);
        if (failure)
            return;
        std::string address = remote.address().to_string();
        // A true result has already counted the connection against its side and address;
        // Server::release() is what takes it off again.
        if (!admit(side, address))
            return; // the socket closes as it goes
        ++statistics.connectionsAccepted;
        // Small answers go out at once instead of waiting for the client's acknowledgement.
        socket.set_option(tcp::no_delay(true), failure);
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

struct HttpServer::Private : front::Server
{
    using Server::Server;
};

HttpServer::HttpServer(ServerOptions options) : d(std::make_unique<Private>(std::move(options))) {}

HttpServer::~HttpServer()
{
    // The threads must be joined before the state goes: destroying a std::thread that is still
    // joinable terminates the process.
    stop();
}

void HttpServer::addRoute(Side side, const std::string& method, const std::string& pattern, Handler handler,
                          const std::string& name, RouteErrors errors, std::size_t maximumBodyBytes)
{
    const std::size_t cap = maximumBodyBytes > 0 ? maximumBodyBytes : d->options.maximumBodyBytes;
    // This only grows. With a server cap of 8192, a route taking 20000 raises it to 20000, while
    // one taking 1000 leaves it alone and is held to its own cap.
    d->largestBody = std::max(d->largestBody, cap);
    // Order matters: Server::route() takes the first route whose pattern and method both match.
    d->routes[static_cast<int>(side)].push_back(
        {method, std::regex(pattern), std::move(handler), nullptr, name, std::move(errors), cap});
}

void HttpServer::addDeferredRoute(Side side, const std::string& method, const std::string& pattern,
                                  DeferredRouteHandler handler, const std::string& name, RouteErrors errors,
                                  std::size_t maximumBodyBytes)
{
    addRoute(side, method, pattern, nullptr, name, std::move(errors), maximumBodyBytes);
    // back() is the route just added; it has a null handler, and deferred is set in its place.
    d->routes[static_cast<int>(side)].back().deferred = std::move(handler);
}

void HttpServer::start()
{
    const ServerOptions& options = d->options;
    // Two zeros are allowed, since each side then gets a free port of its own.
    if (options.httpsPort != 0 && options.httpsPort == options.httpPort)
        throw Error("The HTTPS and HTTP ports must differ (both are " + std::to_string(options.httpsPort) +
                    ")");
    SSL_CTX* const context = d->tls.native_handle();
    SSL_CTX_set_options(context, SSL_OP_NO_RENEGOTIATION | SSL_OP_NO_COMPRESSION);
    // Idle connections give their TLS buffers back.
    SSL_CTX_set_mode(context, SSL_MODE_RELEASE_BUFFERS);
    if (SSL_CTX_set_min_proto_version(context, TLS1_2_VERSION) != 1 ||
        SSL_CTX_set_cipher_list(context, kTls12Ciphers) != 1 ||
        SSL_CTX_set_ciphersuites(context, kTls13Suites) != 1 ||
        SSL_CTX_set1_groups_list(context, "X25519:prime256v1:secp384r1") != 1)
        throw Error("Cannot set up TLS: " + openSslError());
    // A service has nobody at a terminal: a key under a pass phrase is refused, never asked for.
    bool passPhraseAsked = false;
    SSL_CTX_set_default_passwd_cb(context, refusePassPhrase);
    SSL_CTX_set_default_passwd_cb_userdata(context, &passPhraseAsked);
    const bool loaded =
        SSL_CTX_use_certificate_chain_file(context, options.certificateFile.c_str()) == 1 &&
        SSL_CTX_use_PrivateKey_file(context, options.keyFile.c_str(), SSL_FILETYPE_PEM) == 1 &&
        SSL_CTX_check_private_key(context) == 1;
    // The context outlives this call but passPhraseAsked does not, so the pointer to it must not
    // stay behind.
    SSL_CTX_set_default_passwd_cb(context, nullptr);
    SSL_CTX_set_default_passwd_cb_userdata(context, nullptr);
    if (passPhraseAsked) {
        // This error is reported in words of its own, so the queued entries are dropped lest a
        // later openSslError() on this thread return them.
        ERR_clear_error();
        throw Error("The key " + options.keyFile +
                    " is encrypted with a pass phrase; the service needs the key without one "
                    "(openssl pkey -in KEY -out KEY.plain)");
    }
    if (!loaded)
        throw Error("Cannot use the certificate " + options.certificateFile + " with the key " +
                    options.keyFile + ": " + openSslError());
    if (const std::string warning = certificateWarning(SSL_CTX_get0_certificate(context)); !warning.empty())
        d->writeLog(
            LogLine("certificate").add("file", options.certificateFile).add("warning", warning).text());
    // Every connection takes a descriptor: the caps stay under the limit, with room for the
    // library's files and the log, so the service never stalls on EMFILE.
    struct rlimit limit
    {
    };
    std::int64_t descriptors = 1024;
    if (::getrlimit(RLIMIT_NOFILE, &limit) == 0) {
        if (limit.rlim_cur < limit.rlim_max) {
            // Raises the soft limit to the hard one, then reads it back, so the caps follow the
            // limit in force even if the raise was refused.
            limit.rlim_cur = limit.rlim_max;
            ::setrlimit(RLIMIT_NOFILE, &limit);
            ::getrlimit(RLIMIT_NOFILE, &limit);
        }
        if (limit.rlim_cur != RLIM_INFINITY)
            descriptors = static_cast<std::int64_t>(limit.rlim_cur);
        else
            descriptors = 1 << 20;
    }
    // With 1024 descriptors, usable is 960; the default 8192 connections are cut to 840 (seven
    // eighths), and the plain side gets the smaller of 120 left over and 840 / 8 + 8, which is
    // 113.
    const std::int64_t usable = std::max<std::int64_t>(16, descriptors - 64);
    const std::int64_t secure =
        std::min<std::int64_t>(std::max(1, options.maximumConnections), usable * 7 / 8);
    d->sideCaps = {secure,
                   std::max<std::int64_t>(8, std::min<std::int64_t>(usable - secure, secure / 8 + 8))};
    d->statistics.connectionCap = secure;
    // Both ports are bound before any thread exists, so a failure on the second throws with
    // nothing to join; started is still false and stop() returns at once.
    d->securePort = d->listen(Side::Secure, options.httpsPort);
    d->plainPort = d->listen(Side::Plain, options.httpPort);
    // The plain side (frames page, /healthz, /metrics) is light: one thread and one worker.
    d->workers[static_cast<std::size_t>(Side::Secure)].emplace(
        static_cast<std::size_t>(std::max(1, options.threads)));
    d->workers[static_cast<std::size_t>(Side::Plain)].emplace(1);
    // The accepts are queued before the threads start, because run() returns immediately on a
    // context without work.
    d->accept(Side::Secure);
    d->accept(Side::Plain);
    for (int index = 0; index < std::max(1, options.networkThreads); ++index)
        d->networkThreads.emplace_back([this] { d->contextOf(Side::Secure).run(); });
    d->networkThreads.emplace_back([this] { d->contextOf(Side::Plain).run(); });
    d->started = true;
}

int HttpServer::httpsPort() const
{
    // 0 until start() has bound the port; afterwards the real number, even when the options asked
    // for 0.
    return d->securePort;
}

int HttpServer::httpPort() const
{
    return d->plainPort;
}

const ServerStatistics& HttpServer::statistics() const
{
    return d->statistics;
}

void HttpServer::stop()
{
    // Held to the end, so a second caller waits for the first to finish and then finds started
    // false.
    std::lock_guard lock(d->stopMutex);
    if (!d->started)
        return;
    d->started = false;
    // Set before the acceptors close, so the accept that the close aborts sees it and does not arm
    // another.
    d->stopping = true;
    for (const Side side : {Side::Secure, Side::Plain})
        asio::post(d->contextOf(side), [this, side] {
            beast::error_code ignored;
            d->acceptorOf(side)->close(ignored);
        });
    {
        std::unique_lock active(d->activeMutex);
        // Waits until no request is active, but for five seconds at most; requestFinished() wakes
        // it when the count reaches 0.
        d->activeChanged.wait_for(active, std::chrono::seconds(5), [this] { return d->activeRequests == 0; });
    }
    // Replies that come after this find nothing to answer; the connections they would have
    // answered go with the server.
    {
        std::lock_guard gate(d->replies->mutex);
        d->replies->open = false;
        d->replies->waiting.clear();
    }
    // Let the answers just made leave before the loop stops.
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    for (asio::io_context& context : d->io)
        context.stop();
    for (std::thread& thread : d->networkThreads)
        thread.join();
    d->networkThreads.clear();
    // Joining waits for handlers still running, so one that outlasts the five seconds above delays
    // the return from stop().
    for (auto& pool : d->workers)
        pool->join();
}

} // namespace hm::service
