/*
 * Turns the counters of an indexing run into the text lines a person reads. OverallLine takes its
 * speed from RunSpeed, while FilmLine is handed one by its caller; both write times through
 * Duration. Printable works apart from them, on single pieces of text, and the functions share no
 * state.
 */
#include "Progress.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

namespace hm::service {

std::string Printable(std::string_view text)
{
    std::string line;
    line.reserve(text.size());
    for (const char character : text) {
        const auto byte = static_cast<unsigned char>(character);
        switch (character) {
        case '\n':
            line += "\\n";
            break;
        case '\t':
            line += "\\t";
            break;
        case '\r':
            line += "\\r";
            break;
        case '\\':
            line += "\\\\";
            break;
        default:
            // Tested as unsigned, so UTF-8 bytes from 0x80 up pass through unchanged. Byte 0x1B
            // becomes \x1b.
            if (byte < 0x20 || byte == 0x7F) {
                static constexpr char kHex[] = "0123456789abcdef";
                line += "\\x";
                line += kHex[byte >> 4];
                line += kHex[byte & 0xF];
            } else {
                line += character;
            }
        }
    }
    return line;
}

std::string Duration(double seconds)
{
    // Negative times show as 0:00:00. 3723.4 rounds to 3723, which gives 3723 / 3600 = 1, 62 % 60
    // = 2 and 3723 % 60 = 3: "1:02:03".
    const auto whole = static_cast<long long>(std::llround(std::max(0.0, seconds)));
    char text[32];
    std::snprintf(text, sizeof text, "%lld:%02lld:%02lld", whole / 3600, whole / 60 % 60, whole % 60);
    return text;
}

double RunSpeed(const RunTally& tally)
{
    // Keeps the division below from a zero time; OverallLine shows the 0 as a time left of "?".
    if (tally.decodingSeconds <= 0 || tally.decodedMs <= 0)
        return 0;
    return static_cast<double>(tally.decodedMs) / 1000.0 / tally.decodingSeconds;
}

std::string OverallLine(const RunTally& tally)
{
    const double speed = RunSpeed(tally);
    // Capped at the total, so the time left cannot go negative when positions run past the known
    // durations.
    const std::int64_t doneMs = std::min(tally.totalMs, tally.doneMs + tally.currentMs);
    // Unchanged films cost next to nothing: the time left is the video left at this speed.
    const std::string left =
        speed > 0 ? Duration(static_cast<double>(tally.totalMs - doneMs) / 1000.0 / speed) : std::string("?");
    char text[160];
    std::snprintf(text, sizeof text,
                  "films %zu/%zu, %.1f of %.1f hours of video, %.1fx realtime, time left %s", tally.filmsDone,
                  tally.films, static_cast<double>(doneMs) / 3.6e6,
                  static_cast<double>(tally.totalMs) / 3.6e6, speed, left.c_str());
    return text;
}

std::string FilmLine(std::size_t number, std::size_t films, const std::string& name, std::int64_t positionMs,
                     std::int64_t durationMs, double speed)
{
    std::string line = "[" + std::to_string(number) + "/" + std::to_string(films) + "] " + name + " " +
                       Duration(static_cast<double>(positionMs) / 1000.0);
    // A film of unknown length shows its position alone.
    if (durationMs > 0)
        line += " of " + Duration(static_cast<double>(durationMs) / 1000.0);
    char rate[32];
    std::snprintf(rate, sizeof rate, ", %.1fx realtime", speed);
    return line + rate;
}

} // namespace hm::service
