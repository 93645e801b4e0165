#pragma once

// The service's and the indexer's log: one JSON object a line, the time first. Values are
// escaped by the JSON writer, so a name that holds a newline or a quote cannot forge a line.
#include <nlohmann/json.hpp>
#include <string>
#include <string_view>

namespace hm::service {

class LogLine
{
public:
    // A line with the time only (a request's line names no event).
    LogLine();
    // A line about something that happened: its "event" follows the time.
    explicit LogLine(std::string_view event);

    template <typename Value> LogLine& add(std::string_view key, const Value& value)
    {
        line_[std::string(key)] = value;
        return *this;
    }

    // The line without its newline; bytes that are not UTF-8 become U+FFFD.
    std::string text() const;

private:
    nlohmann::ordered_json line_;
};

// Writes the line and a newline to stderr in one call, so lines of several threads never mix.
void WriteLogLine(const std::string& text);

} // namespace hm::service
