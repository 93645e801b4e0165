#pragma once

// The server's state that its connections share, and what the route table holds. Only the
// transport's own sources include this.
#include "HttpMessage.h"
#include "HttpServerOptions.h"
#include "LogLine.h"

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
#include <map>
#include <memory>
#include <mutex>
#include <openssl/err.h>
#include <openssl/ssl.h>
#include <optional>
#include <regex>
#include <thread>
#include <unordered_map>
#include <utility>
#include <variant>

namespace hm::service::front {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
namespace ssl = asio::ssl;
using tcp = asio::ip::tcp;
using Clock = std::chrono::steady_clock;

// "%2F" and friends in a path; nullopt for a broken escape or a NUL.
inline std::optional<std::string> percentDecoded(std::string_view text)
{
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
        if (index + 2 >= text.size() || hex(text[index + 1]) < 0 || hex(text[index + 2]) < 0)
            return std::nullopt;
        decoded += static_cast<char>(hex(text[index + 1]) * 16 + hex(text[index + 2]));
        index += 2;
    }
    if (decoded.find('\0') != std::string::npos)
        return std::nullopt;
    return decoded;
}

struct Route
{
    std::string method;
    std::regex pattern;
    RouteHandler handler;
    DeferredRouteHandler deferred; // instead of handler, for a route that answers later
    std::string name;
    RouteErrors errors;
    std::size_t maximumBodyBytes = 0;
};

// Per client address: open connections and a token bucket for the request rate.
struct AddressState
{
    int connections = 0;            // both sides
    std::array<int, 2> bySide = {}; // each side has its own cap, so a crowd on one spares the other
    double tokens = 0;
    Clock::time_point refilled{};
};

using Side = ServerSide;
using Handler = RouteHandler;

// The answers of deferred routes still to come. A reply holds no connection itself: the server
// keeps each waiting connection here, so that a reply kept past the server's stop (in a queue
// of cuts, say) neither keeps a connection nor touches the server; stop() closes the gate.
struct DeferredReplies
{
    std::mutex mutex;
    bool open = true;
    std::uint64_t lastNumber = 0;
    struct Waiting
    {
        std::function<void(HttpResponse)> send; // posts the answer to the connection
        std::function<HttpResponse()> failed;   // the route's 500, for a reply dropped uncalled
    };
    std::unordered_map<std::uint64_t, Waiting> waiting; // by number

    std::uint64_t add(Waiting connection)
    {
        std::lock_guard lock(mutex);
        waiting.emplace(++lastNumber, std::move(connection));
        return lastNumber;
    }
    // Sends the answer of a waiting connection (the route's 500 when response is empty), once;
    // false when it was answered already or the server has stopped.
    bool answer(std::uint64_t number, std::optional<HttpResponse> response)
    {
        std::lock_guard lock(mutex);
        if (!open)
            return false;
        const auto found = waiting.find(number);
        if (found == waiting.end())
            return false;
        const Waiting connection = std::move(found->second);
        waiting.erase(found);
        connection.send(response ? std::move(*response) : connection.failed());
        return true;
    }
};

// Gives the heap's free pages back to the system (glibc keeps them otherwise).
void ReturnFreeMemory();

// The server's state, shared by its sessions.
struct Server
{
    ServerOptions options;
    std::vector<Route> routes[2]; // by Side
    // The largest body any route takes: a request is read up to it until its route is known.
    std::size_t largestBody = 0;
    ServerStatistics statistics;
    std::shared_ptr<DeferredReplies> replies = std::make_shared<DeferredReplies>();

    std::mutex logMutex;
    std::mutex addressMutex;
    std::unordered_map<std::string, AddressState> addresses;
    std::array<std::int64_t, 2> openBySide = {};
    std::array<std::int64_t, 2> sideCaps = {}; // set at start, under the descriptor limit
    std::int64_t peakSinceTrim = 0;
    // Refusals are logged at most once in a while, with how many there were meanwhile.
    Clock::time_point refusalLogged{};
    std::uint64_t refusalsUnlogged = 0;

    std::mutex stopMutex;
    std::mutex activeMutex;
    std::condition_variable activeChanged;
    int activeRequests = 0;
    std::atomic<bool> stopping{false};
    bool started = false;

    // Declared in this order so that sessions, destroyed with the I/O contexts, still find
    // the state above, and the workers are joined before the contexts go. Each side has its
    // own context, threads and workers: a crowd of finds and TLS handshakes on the HTTPS side
    // never keeps a monitoring probe on the plain side waiting for a thread.
    ssl::context tls{ssl::context::tls_server};
    std::array<asio::io_context, 2> io; // by Side
    std::optional<tcp::acceptor> secureAcceptor;
    std::optional<tcp::acceptor> plainAcceptor;
    std::vector<std::thread> networkThreads;
    std::array<std::optional<asio::thread_pool>, 2> workers; // by Side
    int securePort = 0;
    int plainPort = 0;

    explicit Server(ServerOptions chosen) : options(std::move(chosen)), largestBody(options.maximumBodyBytes)
    {}

    void writeLog(const std::string& line)
    {
        std::lock_guard lock(logMutex);
        if (options.log)
            options.log(line);
        else
            WriteLogLine(line);
    }

    void logRequest(Side side, const std::string& remote, const std::string& method, const std::string& path,
                    int status, std::size_t bytes, std::optional<double> milliseconds)
    {
        LogLine line;
        line.add("server", side == Side::Secure ? "https" : "http")
            .add("remote", remote)
            .add("method", method)
            .add("path", path)
            .add("status", status)
            .add("bytes", bytes);
        if (milliseconds)
            line.add("ms", std::round(*milliseconds * 100) / 100);
        writeLog(line.text());
    }

    // Connection caps; false refuses the connection.
    bool admit(Side side, const std::string& address)
    {
        const auto index = static_cast<std::size_t>(side);
        const char* refusedBy = nullptr;
        {
            std::lock_guard lock(addressMutex);
            AddressState& state = addresses[address];
            const bool uncapped =
                std::find(options.uncappedAddresses.begin(), options.uncappedAddresses.end(), address) !=
                options.uncappedAddresses.end();
            if (openBySide[index] >= sideCaps[index]) {
                refusedBy = "connections";
                ++statistics.connectionsRefusedTotal;
            } else if (!uncapped && options.connectionsPerAddress > 0 &&
                       state.bySide[index] >= options.connectionsPerAddress) {
                refusedBy = "connections-per-address";
                ++statistics.connectionsRefusedPerAddress;
            } else {
                ++state.connections;
                ++state.bySide[index];
                ++openBySide[index];
                ++statistics.connectionsOpen;
                peakSinceTrim = std::max<std::int64_t>(peakSinceTrim, statistics.connectionsOpen.load());
                return true;
            }
            if (state.connections == 0 && state.refilled == Clock::time_point{})
                addresses.erase(address);
            ++statistics.connectionsRefused;
            ++refusalsUnlogged;
            const Clock::time_point now = Clock::now();
            if (now - refusalLogged < std::chrono::seconds(10))
                return false;
            refusalLogged = now;
        }
        std::uint64_t count = 0;
        {
            std::lock_guard lock(addressMutex);
            count = std::exchange(refusalsUnlogged, 0);
        }
        writeLog(LogLine("connections refused")
                     .add("server", side == Side::Secure ? "https" : "http")
                     .add("remote", address)
                     .add("cap", refusedBy)
                     .add("refused", count)
                     .text());
        return false;
    }

    void release(Side side, const std::string& address)
    {
        bool trim = false;
        {
            std::lock_guard lock(addressMutex);
            const auto found = addresses.find(address);
            if (found != addresses.end()) {
                --found->second.bySide[static_cast<std::size_t>(side)];
                if (--found->second.connections <= 0 &&
                    (options.requestsPerSecond <= 0 || found->second.tokens >= options.requestBurst))
                    addresses.erase(found);
            }
            --openBySide[static_cast<std::size_t>(side)];
            const std::int64_t open = --statistics.connectionsOpen;
            // After a crowd has gone, the memory its connections took goes back to the system.
            if (peakSinceTrim >= 256 && open <= peakSinceTrim / 4) {
                peakSinceTrim = open;
                trim = true;
            }
        }
        if (trim)
            ReturnFreeMemory();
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
        if (--activeRequests == 0)
            activeChanged.notify_all();
    }

    // Finds the handler; a response for a path no route serves with this method.
    std::variant<std::pair<const Route*, std::vector<std::string>>, HttpResponse>
    route(Side side, const std::string& method, const std::string& path)
    {
        const std::string asked = method == "HEAD" ? "GET" : method;
        std::string allowed;
        for (const Route& candidate : routes[static_cast<int>(side)]) {
            std::smatch match;
            if (!std::regex_match(path, match, candidate.pattern))
                continue;
            if (candidate.method == asked) {
                std::vector<std::string> groups;
                for (const auto& group : match)
                    groups.push_back(group.str());
                return std::pair{&candidate, std::move(groups)};
            }
            if (allowed.find(candidate.method) == std::string::npos)
                allowed += (allowed.empty() ? "" : ", ") + candidate.method +
                           (candidate.method == "GET" ? ", HEAD" : "");
        }
        if (allowed.empty())
            return TextResponse(404, "Not found.\n");
        HttpResponse refused = TextResponse(405, "Method not allowed.\n");
        refused.headers.emplace_back("Allow", allowed);
        return refused;
    }

    std::optional<tcp::acceptor>& acceptorOf(Side side)
    {
        return side == Side::Secure ? secureAcceptor : plainAcceptor;
    }
    asio::io_context& contextOf(Side side) { return io[static_cast<std::size_t>(side)]; }
    asio::thread_pool& workersOf(Side side) { return *workers[static_cast<std::size_t>(side)]; }

    // Binds the side's port (0: any free one) and returns the one bound; throws Error.
    int listen(Side side, int port);
    void accept(Side side);
};

} // namespace hm::service::front
