#pragma once
// What the service exposes for monitoring at GET /metrics, in Prometheus' text format:
// requests by route and status, their latency, the library's size and the index's age.
#include "HttpServerOptions.h"

#include <array>
#include <cstdint>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <utility>

namespace hm::service {

struct LibraryFigures
{
    bool loaded = false;
    std::uint64_t films = 0;
    std::uint64_t frames = 0;
    // Seconds since the indexer last changed the library; none when unknown.
    std::optional<double> indexAgeSeconds;
    // Why the library is served in part or from an older state; empty when it is not.
    std::string problem;
};

class ServiceMetrics
{
public:
    // Upper bounds of the latency buckets, in seconds.
    static constexpr std::array<double, 12> kLatencyBuckets = {0.001, 0.0025, 0.005, 0.01, 0.025, 0.05,
                                                               0.1,   0.25,   0.5,   1,    2.5,   10};

    // route is the name of the route that answered (a fixed set: never the raw path, which a
    // client chooses). Safe from any thread.
    void recordRequest(const std::string& route, int status, double seconds);

    std::string render(const LibraryFigures& library) const;

private:
    struct Latency
    {
        std::array<std::uint64_t, kLatencyBuckets.size()> buckets{}; // not cumulative
        std::uint64_t count = 0;
        double sum = 0;
    };
    mutable std::mutex mutex_;
    std::map<std::pair<std::string, int>, std::uint64_t> requests_;
    std::map<std::string, Latency> latency_;
};

// The connections of the server: open, its cap, and those refused by which cap.
std::string RenderConnections(const ServerStatistics& statistics);

// The age of a library: the newest change of its database, write-ahead log and frame index.
std::optional<double> LibraryAgeSeconds(const std::string& databasePath);

} // namespace hm::service
