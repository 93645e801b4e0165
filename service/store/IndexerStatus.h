#pragma once

// What the indexer is doing, for the service's /metrics: the indexer writes it to a small
// file beside the library (LIBRARY.indexer.json) as it goes; the service reads it when asked.
// Its own small library (no FFmpeg, no Qt), so that the service can read it cheaply.
#include <cstdint>
#include <optional>
#include <string>

namespace hm::service {

struct IndexerStatus
{
    std::string state;             // "indexing", "watching", "finished", "stopped"
    std::string pass;              // "first" or "full" while indexing, else empty
    std::int64_t waitingFirst = 0; // films the first pass has still to look at in this run
    std::int64_t waitingFull = 0;  // ...and the full pass
    std::int64_t filmsDone = 0;    // films indexed in full since the indexer started
    double speedRealtime = 0;      // of the pass under way (or the last): video seconds a second
    std::string lastError;         // the last film that could not be indexed, and why
    std::string lastErrorPath;
    double lastErrorTime = 0; // Unix seconds; 0 when none
    double updated = 0;       // Unix seconds of this status
    std::int64_t processId = 0;
};

// LIBRARY.indexer.json.
std::string IndexerStatusPath(const std::string& libraryPath);

// Replaces the file whole (written aside, then renamed): a reader never sees half of it.
// Throws Error when it cannot be written.
void WriteIndexerStatus(const std::string& libraryPath, const IndexerStatus& status);

// nullopt when there is none (no indexer has run beside this library). Throws Error when
// the file cannot be read or is not such a status.
std::optional<IndexerStatus> ReadIndexerStatus(const std::string& libraryPath);

// The status as Prometheus' text format, the lines /metrics appends: films waiting per pass,
// speed, films done, the last error (its time, and its path and reason as labels) and the
// status's age, which tells an indexer that stopped writing. Nothing but the absence when
// status is nullopt.
std::string RenderIndexerMetrics(const std::optional<IndexerStatus>& status, double nowSeconds);

} // namespace hm::service
