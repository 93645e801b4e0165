/*
 * Passes the indexer's state to other processes through a JSON file beside the library, and turns
 * that state into Prometheus text. The writer fills a .part file and renames it over the old one,
 * so a reader meets a whole status, old or new. A missing file reads as nullopt, which the metrics
 * report as such; one that cannot be read or understood throws Error. Writer and reader each spell
 * out the JSON keys, so a key must be changed in both.
 */
#include "IndexerStatus.h"

#include "Error.h"
#include "MetricText.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iterator>
#include <nlohmann/json.hpp>
#include <unistd.h>

namespace hm::service {
namespace {

// Appends a metric that has a single sample. labels is empty or a complete group in braces, whose
// values the caller has already passed through MetricLabel: nothing is escaped here.
void metric(std::string& out, const char* name, const char* type, const char* help, const std::string& labels,
            double value)
{
    MetricHeader(out, name, type, help);
    out += std::string(name) + labels + " " + MetricNumber(value) + "\n";
}

} // namespace

// The suffix follows the whole name, so films.db gives films.db.indexer.json and two libraries in
// one folder keep separate statuses.
std::string IndexerStatusPath(const std::string& libraryPath)
{
    return libraryPath + ".indexer.json";
}

void WriteIndexerStatus(const std::string& libraryPath, const IndexerStatus& status)
{
    const nlohmann::json json = {
        {"state", status.state},
        {"pass", status.pass},
        {"waiting_first", status.waitingFirst},
        {"waiting_full", status.waitingFull},
        {"films_done", status.filmsDone},
        {"speed_realtime", status.speedRealtime},
        {"last_error", status.lastError},
        {"last_error_path", status.lastErrorPath},
        {"last_error_time", status.lastErrorTime},
        {"updated", status.updated},
        {"pid", status.processId},
    };
    // Names are bytes: anything not UTF-8 is replaced rather than refused.
    const std::string text = json.dump(2, ' ', false, nlohmann::json::error_handler_t::replace) + "\n";
    const std::string target = IndexerStatusPath(libraryPath);
    // In the target's own folder, because a rename replaces a file in one step only within one
    // file system.
    const std::string aside = target + ".part";
    {
        std::ofstream file(aside, std::ios::binary | std::ios::trunc);
        file << text;
        // The stream buffers the text, so a full disk may show only when it is flushed; the check
        // has to come after.
        file.flush();
        if (!file)
            throw Error("cannot write " + aside + ": " + std::strerror(errno));
    }
    if (std::rename(aside.c_str(), target.c_str()) != 0) {
        // Kept before unlink, which may change errno.
        const int failure = errno;
        ::unlink(aside.c_str());
        throw Error("cannot write " + target + ": " + std::strerror(failure));
    }
}

std::optional<IndexerStatus> ReadIndexerStatus(const std::string& libraryPath)
{
    const std::string path = IndexerStatusPath(libraryPath);
    std::ifstream file(path, std::ios::binary);
    if (!file) {
        // No file is an ordinary answer, as before an indexer's first run; any other failure to
        // open is an error.
        if (errno == ENOENT)
            return std::nullopt;
        throw Error("cannot read " + path + ": " + std::strerror(errno));
    }
    const std::string text{std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>()};
    try {
        const nlohmann::json json = nlohmann::json::parse(text);
        IndexerStatus status;
        status.state = json.at("state").get<std::string>();
        status.pass = json.at("pass").get<std::string>();
        status.waitingFirst = json.at("waiting_first").get<std::int64_t>();
        status.waitingFull = json.at("waiting_full").get<std::int64_t>();
        status.filmsDone = json.at("films_done").get<std::int64_t>();
        status.speedRealtime = json.at("speed_realtime").get<double>();
        status.lastError = json.at("last_error").get<std::string>();
        status.lastErrorPath = json.at("last_error_path").get<std::string>();
        status.lastErrorTime = json.at("last_error_time").get<double>();
        status.updated = json.at("updated").get<double>();
        // The one key that may be absent: at() throws for a missing key, while this gives 0.
        status.processId = json.value("pid", std::int64_t(0));
        return status;
    } catch (const nlohmann::json::exception& failure) {
        // Text that does not parse and a key that is missing or of the wrong type both arrive
        // here, so callers see one kind of error.
        throw Error(path + ": not an indexer status: " + failure.what());
    }
}

std::string RenderIndexerMetrics(const std::optional<IndexerStatus>& status, double nowSeconds)
{
    std::string out;
    // Written with or without a status, so that an absent indexer shows as 0; the other metrics
    // are left out then.
    metric(out, "hollowmere_indexer_status_present", "gauge",
           "1 when the indexer has written its status beside the library.", "", status ? 1 : 0);
    if (!status)
        return out;
    // nowSeconds must be on the same clock as updated. Should the status lie slightly ahead, as
    // with 1000.5 against 1000, the age is 0 rather than negative.
    metric(out, "hollowmere_indexer_status_age_seconds", "gauge",
           "Seconds since the indexer last wrote its status (it writes every few seconds while it works).",
           "", std::max(0.0, nowSeconds - status->updated));
    // Written out because metric() would repeat the header for each sample, and the format wants
    // it once for a metric.
    out += "# HELP hollowmere_indexer_state The indexer's state: 1 for the one it is in.\n"
           "# TYPE hollowmere_indexer_state gauge\n";
    // Every listed state gets a sample, so a state that has ended drops to 0 instead of vanishing.
    // A state not listed here would leave all four at 0.
    for (const char* state : {"indexing", "watching", "finished", "stopped"})
        out += std::string("hollowmere_indexer_state{state=\"") + state + "\"} " +
               (status->state == state ? "1" : "0") + "\n";
    out += "# HELP hollowmere_indexer_films_waiting Films the run has still to index, by pass (first: "
           "key frames, findable; full: every sampled frame).\n"
           "# TYPE hollowmere_indexer_films_waiting gauge\n";
    out += "hollowmere_indexer_films_waiting{pass=\"first\"} " + std::to_string(status->waitingFirst) + "\n";
    out += "hollowmere_indexer_films_waiting{pass=\"full\"} " + std::to_string(status->waitingFull) + "\n";
    metric(out, "hollowmere_indexer_speed_realtime", "gauge",
           "Seconds of video the pass under way indexes a second.",
           "{pass=\"" + MetricLabel(status->pass) + "\"}", status->speedRealtime);
    metric(out, "hollowmere_indexer_films_indexed_total", "counter",
           "Films indexed in full since the indexer started.", "", static_cast<double>(status->filmsDone));
    // Without a failure the sample has no labels and the value 0. Path and reason are labels, so a
    // different failure starts a new series.
    metric(out, "hollowmere_indexer_last_error_timestamp_seconds", "gauge",
           "When the last film that could not be indexed was tried (0: none); its path and reason as labels.",
           status->lastErrorTime > 0 ? "{path=\"" + MetricLabel(status->lastErrorPath) + "\",reason=\"" +
                                           MetricLabel(status->lastError) + "\"}"
                                     : "",
           status->lastErrorTime);
    return out;
}

} // namespace hm::service
