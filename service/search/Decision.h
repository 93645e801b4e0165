#pragma once

#include "FrameIndex.h"

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace hm::service {

// How a query is read: as it is, with a tone curve undone, without the bottom of the
// picture that subtitles cover, mirrored, or with a placement of the picture in the
// screenshot undone (a window, strips, a crop). Readings other than the first need stronger
// evidence, and one that undoes more needs more. Pictured is no reading of the query but the
// check of the frames the readings found on their stored pictures (PictureCheck.h);
// PicturedSubtitled the same check without the bottom of the picture.
enum class Reading { AsIs, Toned, Subtitled, Mirrored, Reframed, Pictured, PicturedSubtitled };

// What a query's candidates say, before any threshold. Distances are the matcher's (mean
// absolute difference per compared value), over the part of the picture that is not black.
struct Evidence
{
    double distance = 0;    // of the nearest frame of the best film
    double rival = 0;       // of the nearest frame of any other film (kNoRival when there is none)
    double information = 0; // how much the picture varies: little for a uniform or dark picture
    Reading reading = Reading::AsIs;
    double comparedShare = 1; // of the query's values; weighed for the checks on pictures only
};

// The distance assumed for the best other film when the library holds only one film.
inline constexpr double kNoRival = 40.0;

struct Verdict
{
    bool found = false;
    std::int64_t filmId = 0;
    std::int64_t positionMs = 0;
    int similarity = 0; // 0 to 100; answers of 90 or more were right 99.9 times in 100 on bench/accuracy
    Evidence evidence;
    int reading = 0; // of ReadingsOf() the verdict was made on; past them, the checks in turn
};

struct DecisionOptions
{
    // Answers with a lower similarity say "not found".
    int answerSimilarity = 50;
    // A reading's search looks further only for frames that could still make an answer of
    // this similarity (see SearchHint::reach); the service's answer threshold. A benchmark
    // that asks for every verdict (answerSimilarity 0) still searches as the service does.
    int searchSimilarity = 50;
};

// Reads the evidence out of a query and its candidates grouped by film (nearest film first).
Evidence EvidenceOf(const QueryDescriptor& query, const std::vector<FilmCandidates>& candidates,
                    Reading reading = Reading::AsIs);

// Weighs the evidence into a similarity from 0 to 100.
int SimilarityOf(const Evidence& evidence);

// Answers a film only when the evidence points at that film and at no other.
Verdict Decide(const QueryDescriptor& query, const std::vector<FilmCandidates>& candidates,
               const DecisionOptions& options = {}, Reading reading = Reading::AsIs);

// The query as it is, then as the picture may have been before a common change on its way
// to a screenshot: a brighter or darker tone curve (a player's or a screen's gamma),
// burnt-in subtitles over its bottom (which that reading leaves out), mirrored, in a
// player's window under a title bar, inside strips of a desktop, cropped.
struct QueryReading
{
    QueryDescriptor query;
    Reading reading = Reading::AsIs;
    std::string name; // for tables and logs: "as is", "window 0.92"...
};
std::vector<QueryReading> ReadingsOf(const QueryDescriptor& query);

// The query without the grid's last two rows and two lowest blocks, where subtitles lie.
QueryDescriptor WithoutSubtitles(const QueryDescriptor& query);

// The candidates of one reading, grouped by film.
using FilmSearch = std::function<std::vector<FilmCandidates>(const QueryDescriptor&)>;

// What the decision tells the search of one reading before it is searched.
struct SearchHint
{
    int reading = 0; // of ReadingsOf(); 0: the query as it is
    Reading kind = Reading::AsIs;
    // The distance (as the search measures it) beyond which no frame of this reading can
    // make an answer of DecisionOptions::searchSimilarity, however far the best other film
    // lies: looking further for a nearer frame is only worth it below this.
    double reach = 0;
};
using HintedFilmSearch =
    std::function<std::vector<FilmCandidates>(const QueryDescriptor&, const SearchHint&)>;

// See SearchHint::reach.
double ReachOf(const QueryDescriptor& reading, Reading kind, int similarity);

// A frame a reading found nearest in its best film, to be checked by other means than the
// descriptor (see FrameCheck).
struct CheckedFrame
{
    std::int64_t filmId = 0;
    std::int64_t positionMs = 0;
    bool mirrored = false; // found by the mirrored reading
};
// A verdict on those frames from what the readings cannot see (PictureCheck.h), weighed as
// the check of that kind.
using FrameCheck = std::function<Verdict(const QueryDescriptor& query,
                                         const std::vector<CheckedFrame>& frames, Reading weighedAs)>;

// Decides on each reading in turn, cheap ones first, and keeps the surest verdict; a sure
// answer ends the search there. When no reading makes an answer, check (when given) weighs the
// frames they found, then, where it makes none either and the picture may carry subtitles,
// weighs them again without the picture's bottom; a verdict is kept when it is surer. When a
// reading that moves the picture (Reading::Reframed) answers, check places its frame and the
// answer takes the position check finds.
Verdict Recognise(const QueryDescriptor& query, const FilmSearch& search,
                  const DecisionOptions& options = {});
Verdict Recognise(const QueryDescriptor& query, const HintedFilmSearch& search,
                  const DecisionOptions& options = {}, const FrameCheck& check = {});

} // namespace hm::service
