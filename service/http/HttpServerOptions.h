#pragma once

// How a server is set up, and the figures it counts.
#include <atomic>
#include <cstdint>
#include <functional>
#include <string>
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

    // Open connections one client address may hold on each side (0: no cap); the sides are
    // counted apart, so a crowd on the HTTPS port never locks /healthz out of the plain one.
    int connectionsPerAddress = 64;
    // Addresses that are never capped per address: a local proxy or load balancer, which
    // brings every client from one address (still under the caps of all connections).
    std::vector<std::string> uncappedAddresses;
    // All open connections of the HTTPS side; the plain side (frames page, monitoring) has
    // its own eighth beside it. Both are lowered at start to fit the descriptor limit.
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

// Counters for monitoring; read them at any time.
struct ServerStatistics
{
    std::atomic<std::uint64_t> connectionsAccepted{0};
    std::atomic<std::uint64_t> connectionsRefused{0}; // over a cap
    std::atomic<std::uint64_t> connectionsRefusedPerAddress{0};
    std::atomic<std::uint64_t> connectionsRefusedTotal{0}; // over the cap of all connections
    std::atomic<std::int64_t> connectionCap{0};            // of the HTTPS side, as started
    std::atomic<std::int64_t> connectionsOpen{0};
    std::atomic<std::uint64_t> requests{0};
    std::atomic<std::uint64_t> responsesByClass[6]{}; // [status / 100]
    std::atomic<std::uint64_t> handlerMicroseconds{0};
};

} // namespace hm::service
