/*
 * Builds a log line as a JSON object stamped with the UTC time of its construction, then writes
 * its text to stderr.
 */
#include "LogLine.h"

#include <cstdio>
#include <ctime>

namespace hm::service {
namespace {

std::string utcNow()
{
    const std::time_t now = std::time(nullptr);
    std::tm parts{};
    gmtime_r(&now, &parts);
    char text[32];
    std::strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%SZ", &parts);
    return text;
}

} // namespace

LogLine::LogLine()
{
    line_["time"] = utcNow();
}

// Delegates first so that the time is inserted before the event: ordered_json keeps insertion
// order.
LogLine::LogLine(std::string_view event) : LogLine()
{
    line_["event"] = event;
}

std::string LogLine::text() const
{
    return line_.dump(-1, ' ', false, nlohmann::detail::error_handler_t::replace);
}

void WriteLogLine(const std::string& text)
{
    const std::string line = text + '\n';
    std::fwrite(line.data(), 1, line.size(), stderr);
}

} // namespace hm::service
