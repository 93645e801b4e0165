#pragma once

// What an indexing run has done and has left, in the words a person reads: films, hours of
// video, speed as times realtime and the time left.
#include <cstdint>
#include <string>
#include <string_view>

namespace hm::service {

struct RunTally
{
    std::size_t films = 0;      // in the run
    std::size_t filmsDone = 0;  // indexed, unchanged or skipped
    std::int64_t totalMs = 0;   // the video of every film of the run (as far as known)
    std::int64_t doneMs = 0;    // ...of the films done
    std::int64_t currentMs = 0; // the position in the film being indexed
    std::int64_t decodedMs = 0; // video indexed by this run, the current film included
    double decodingSeconds = 0; // the time it took
};

// Times realtime of the run so far; 0 before anything was decoded.
double RunSpeed(const RunTally& tally);

// "films 3/120, 5.2 of 200.0 hours of video, 14.1x realtime, time left 13:20:00"
std::string OverallLine(const RunTally& tally);

// "[4/120] Name.mkv 0:12:34 of 1:58:00, 15.3x realtime"
std::string FilmLine(std::size_t number, std::size_t films, const std::string& name, std::int64_t positionMs,
                     std::int64_t durationMs, double speed);

// A file name or a reason as one line of the indexer's output: control characters are written
// as \n, \t, \r or \xNN and a backslash as \\, so a name that holds a newline cannot forge a
// line of its own. Other bytes (UTF-8 or not) stay as they are.
std::string Printable(std::string_view text);

// "1:02:03" (hours unbounded), for the lines above.
std::string Duration(double seconds);

} // namespace hm::service
