#pragma once

// The rounds: the screenshots answered as the service answers them, against a library of some
// of the clips, and what tells a right answer from a wrong one.
#include "Decision.h"
#include "FrameIndex.h"
#include "Library.h"
#include "Shots.h"

#include <array>
#include <cstdint>
#include <limits>
#include <memory>
#include <optional>
#include <vector>

// The query the service reads from a screenshot's values; none for a screenshot not described.
std::optional<hm::service::QueryDescriptor> QueryOf(const std::vector<int>& values);

// A clip whose pictures are all in another one, as the matcher sees them (a re-encoding, a
// cut, a brightness change of it), is the same film: it is indexed under the other's title and
// left out with it. So is a clip known to show another's pictures laid out anew (a menu made
// for another disc format). Returns each clip's film id, and prints the copies found.
std::vector<std::int64_t> FilmsOfClips(const std::vector<Clip>& clips);

// One screenshot in one form, answered in one round.
struct Outcome
{
    int form = 0;
    bool inLibrary = false; // the clip's film is in this round's library
    bool rightFilm = false; // the best film is the clip's own
    int similarity = -1;    // -1: no film at all (a blank picture, an empty library)
    double errorSeconds = 0;
    std::size_t shot = 0;
    hm::service::Evidence evidence;
    int reading = 0;
    std::array<double, 4> filmDistances{}; // of the candidate films, for --features
    // The film answered (numbered as the clips' films), and whether it holds a stored frame
    // that shows the same picture as the screenshot (within distance 1 of the bare frame's
    // descriptor, as copies are told): a wrong film that truly shows the picture.
    std::int64_t answeredFilm = 0;
    bool samePicture = false;
    // Every reading searched, in order, for --readings: what a change of the weighing does.
    struct Tried
    {
        hm::service::Evidence evidence;
        bool rightFilm = false;
        std::int64_t film = 0;
        bool samePicture = false;
        int reading = 0;              // its place in ReadingsOf()
        double errorSeconds = -1;     // of the best frame, when it is of the right film
        int compared = 0;             // values the reading compares
        std::int64_t positionMs = -1; // of the best frame
    };
    std::vector<Tried> tried;
};

// The stored frames of a clip that show the same picture as a screenshot: a player cannot
// tell those moments apart, so answering any of them is no error in position.
std::vector<std::int64_t> SamePictureTimes(const Clip& clip,
                                           const std::optional<hm::service::QueryDescriptor>& lossless);

// What a round answers and how: the clips, their screenshots as the service reads them, and the
// run's options.
struct Round
{
    const std::vector<Clip>& clips;
    const std::vector<Shot>& shots;
    const std::vector<std::int64_t>& films; // of each clip
    const std::vector<std::vector<std::optional<hm::service::QueryDescriptor>>>& queries;
    const std::vector<std::vector<std::int64_t>>& sameTimes; // of each shot
    // As paste and capture describe them: none where trimming changes nothing.
    const std::vector<std::vector<std::optional<hm::service::QueryDescriptor>>>& trimmedQueries;
    bool keepReadings = false;
    // Only the screenshots that trimming changes, as paste and capture send them.
    bool trimmedOnly = false;
    // Only the screenshots of films left out of the library (for --readings).
    bool strangersOnly = false;
    // How each reading is searched: the library's defaults unless the options change them.
    hm::service::LibraryOptions searchedAs;
    // The clips from this one on are strangers: films of other footage, never in the library
    // and answered only in a round of their own.
    std::size_t firstStranger = std::numeric_limits<std::size_t>::max();

    // Whether a film (numbered as the clips' films) holds a stored frame within distance 1 of
    // the shot's bare frame: it shows the same picture.
    bool showsSamePicture(std::int64_t film, std::size_t shot) const;
};

// A round's answers to the screenshots as they are (as Open sends them) and as paste and
// capture send them.
struct RoundOutcomes
{
    std::vector<Outcome> whole;
    std::vector<Outcome> trimmed;
};

// Which screenshots a round answers: the set's, or the strangers'.
enum class Answered { Set, Strangers };

// crowd: an index of other films (bench_frame_index make) the clips are added to, as the
// service adds films indexed after its index was made.
RoundOutcomes AnswerRound(const Round& round, const std::vector<bool>& inLibrary,
                          Answered answered = Answered::Set,
                          const std::shared_ptr<const hm::service::FrameIndex>& crowd = nullptr);
