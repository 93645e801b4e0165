/*
 * Counts the answered requests in memory and writes them, with the library's and the connections'
 * figures, as Prometheus text. recordRequest adds to two maps under mutex_ and render reads them
 * under the same lock, so one page never shows a request half recorded. The library's figures come
 * from the caller and the connections' from the server's own counters, both outside that lock. The
 * library's age is read from the change times of its files.
 */
#include "Metrics.h"

#include "MetricText.h"

#include <algorithm>
#include <chrono>
#include <filesystem>

namespace hm::service {

void ServiceMetrics::recordRequest(const std::string& route, int status, double seconds)
{
    std::size_t bucket = 0;
    // Bounds are inclusive, as the "le" label says: 0.003 s passes 0.001 and 0.0025 and lands in
    // the bucket of 0.005, and so does exactly 0.005.
    while (bucket < kLatencyBuckets.size() && seconds > kLatencyBuckets[bucket])
        ++bucket;
    const std::lock_guard lock(mutex_);
    ++requests_[{route, status}];
    Latency& latency = latency_[route];
    // A request slower than the last bound, say 12 s against 10, enters no bucket. It still counts
    // in count and sum, and so appears under "+Inf".
    if (bucket < kLatencyBuckets.size())
        ++latency.buckets[bucket];
    ++latency.count;
    latency.sum += seconds;
}

std::string ServiceMetrics::render(const LibraryFigures& library) const
{
    std::string out;
    {
        const std::lock_guard lock(mutex_);
        MetricHeader(out, "hollowmere_http_requests_total", "counter",
                     "Requests answered, by route and status.");
        for (const auto& [key, count] : requests_) {
            out += "hollowmere_http_requests_total{route=\"" + MetricLabel(key.first) + "\",status=\"" +
                   std::to_string(key.second) + "\"} " + std::to_string(count) + "\n";
        }
        MetricHeader(out, "hollowmere_http_request_duration_seconds", "histogram",
                     "Time from a request's arrival to its answer, by route.");
        for (const auto& [route, latency] : latency_) {
            const std::string name = "hollowmere_http_request_duration_seconds";
            const std::string routeLabel = "route=\"" + MetricLabel(route) + "\"";
            // Prometheus expects each bucket to include the smaller ones, while the stored ones
            // are separate: 2, 0, 3 is written as 2, 2, 5. Adding up here keeps recordRequest to
            // one increment.
            std::uint64_t cumulative = 0;
            for (std::size_t bucket = 0; bucket < kLatencyBuckets.size(); ++bucket) {
                cumulative += latency.buckets[bucket];
                out += name + "_bucket{" + routeLabel + ",le=\"" + MetricNumber(kLatencyBuckets[bucket]) +
                       "\"} " + std::to_string(cumulative) + "\n";
            }
            // The total count, not the running sum, which lacks the requests beyond the last
            // bound.
            out += name + "_bucket{" + routeLabel + ",le=\"+Inf\"} " + std::to_string(latency.count) + "\n";
            out += name + "_sum{" + routeLabel + "} " + MetricNumber(latency.sum) + "\n";
            out += name + "_count{" + routeLabel + "} " + std::to_string(latency.count) + "\n";
        }
    }
    MetricHeader(out, "hollowmere_library_loaded", "gauge", "1 while a library is loaded and searched.");
    out += std::string("hollowmere_library_loaded ") + (library.loaded ? "1" : "0") + "\n";
    MetricHeader(
        out, "hollowmere_library_degraded", "gauge",
        "1 while part of the library on disk cannot be trusted and is searched around (see /healthz).");
    out += std::string("hollowmere_library_degraded ") + (library.problem.empty() ? "0" : "1") + "\n";
    MetricHeader(out, "hollowmere_library_films", "gauge", "Films in the library.");
    out += "hollowmere_library_films " + std::to_string(library.films) + "\n";
    MetricHeader(out, "hollowmere_library_frames", "gauge", "Frames of all films in the library.");
    out += "hollowmere_library_frames " + std::to_string(library.frames) + "\n";
    // An unknown age is left out altogether, since a 0 would read as a library changed just now.
    if (library.indexAgeSeconds) {
        MetricHeader(out, "hollowmere_index_age_seconds", "gauge",
                     "Seconds since the indexer last changed the library.");
        out += "hollowmere_index_age_seconds " + MetricNumber(*library.indexAgeSeconds) + "\n";
    }
    return out;
}

std::string RenderConnections(const ServerStatistics& statistics)
{
    std::string out;
    MetricHeader(out, "hollowmere_connections_open", "gauge", "Connections open, both sides.");
    // Each figure is loaded by itself, so the numbers on one page may be moments apart.
    out += "hollowmere_connections_open " + std::to_string(statistics.connectionsOpen.load()) + "\n";
    MetricHeader(out, "hollowmere_connections_cap", "gauge",
                 "Connections the HTTPS side takes at once, under the descriptor limit.");
    out += "hollowmere_connections_cap " + std::to_string(statistics.connectionCap.load()) + "\n";
    MetricHeader(out, "hollowmere_connections_refused_total", "counter",
                 "Connections closed at once, by the cap met.");
    out += "hollowmere_connections_refused_total{cap=\"per_address\"} " +
           std::to_string(statistics.connectionsRefusedPerAddress.load()) + "\n";
    out += "hollowmere_connections_refused_total{cap=\"all\"} " +
           std::to_string(statistics.connectionsRefusedTotal.load()) + "\n";
    return out;
}

std::optional<double> LibraryAgeSeconds(const std::string& databasePath)
{
    namespace fs = std::filesystem;
    std::optional<fs::file_time_type> newest;
    // A change can sit in the write-ahead log before it reaches the database file, so the
    // database's own time may be too old. Changed 600 s ago, with a log changed 20 s ago and no
    // index file, the library is 20 s old.
    for (const std::string& path : {databasePath, databasePath + "-wal", databasePath + ".index"}) {
        std::error_code failure;
        const fs::file_time_type changed = fs::last_write_time(path, failure);
        // A file that is missing or unreadable is passed over; only when all three are is there no
        // age.
        if (!failure && (!newest || changed > *newest))
            newest = changed;
    }
    if (!newest)
        return std::nullopt;
    const auto age = fs::file_time_type::clock::now() - *newest;
    // A file time ahead of the clock would give a negative age, so it is raised to 0.
    return std::max(0.0, std::chrono::duration<double>(age).count());
}

} // namespace hm::service
