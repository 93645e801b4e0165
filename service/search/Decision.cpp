#include "Decision.h"

#include "Readings.h"

#include <algorithm>
#include <cmath>

namespace hm::service {
namespace {

constexpr int kBlackLevel = 12; // a black bar, after JPEG and scaling

// The weights and levels below were fitted on bench/accuracy (logistic regression over every
// screenshot form, films in and out of the library); docs/accuracy.md has the figures.
//
// The score grows as the distance shrinks and as the best film leads the best other one, and
// a picture with more contrast may lie further from its frame: JPEG noise, a logo or a slight
// crop move a detailed picture's values more, while a dark, flat picture is near many frames
// of any film.
constexpr double kDistanceWeight = 4.648;
constexpr double kInformationWeight = 1.775;
constexpr double kLeadWeight = 1.025;
constexpr double kLeadCounted = 1.5; // a lead past e^1.5 = 4.5 times says nothing more
constexpr double kBias = 3.297;
// A reading that undoes a tone curve finds a frame for more strangers too; one that leaves
// out the bottom of the picture compares fewer values. Its penalty was set high by blank
// frames under subtitles; since a reading of one level is refused, a lower one answers no
// more strangers on bench/accuracy and finds most subtitled pictures it missed.
constexpr double kTonedPenalty = 1.149;
constexpr double kSubtitledPenalty = 3.0;
// Mirroring undoes nothing but the order of the values, yet it is one more chance for a
// stranger: on bench/accuracy a penalty of 0.5 refused 6 of its 23 wrong answers for films
// not in the library and none of its right ones.
constexpr double kMirroredPenalty = 0.5;
// Subtitles cover part of the grid's two last rows and two blocks: even were every value
// there changed by half the range, the picture as it is would lie within about this distance
// of its frame. A query whose nearest frame as it is lies further is no subtitled picture of
// any film, and the reading without the bottom is not made for it (on bench/accuracy it
// answered 28 strangers and 3 wrong films that way, and no right film).
constexpr double kSubtitledAsIsDistance = 40.0;
// A placement re-samples the grid between its sample points, so even its own frame lies
// further: its score has weights of its own, fitted on the placements of bench/accuracy's
// screenshots that nothing else answers, films in and out of the library and other footage
// (bench/accuracy/reweigh_readings.py), and it answers from a higher score: the one that lets
// through 10 of those strangers.
constexpr double kReframedDistanceWeight = 3.685;
constexpr double kReframedInformationWeight = 2.662;
constexpr double kReframedLeadWeight = 2.019;
constexpr double kReframedBias = -2.166;
constexpr double kReframedAnswerScore = 2.820;
// A frame checked on its stored picture is compared cell by cell wherever the picture lies,
// the cells around it by how near they come to one plain colour. Fitted on bench/accuracy's
// screenshots that no reading answers, of films in the library and of films not in it: the
// set's left out and 49 clips of other footage (bench/accuracy/fit_pictured.py --search),
// leaving out the pictures the check refuses as near-uniform (PictureCheck.h). The distance
// and the information carry it, and the lead over the next film counts for more than a
// logistic fit gives it: the answer score is set by the few strangers nearest to it, and the
// lead is what they lack. The answer score lets through 20 of the 34,272 checked screenshots
// of films not in the library, 11 of them naming a film of the same pictures.
constexpr double kPicturedDistanceWeight = 4.719;
constexpr double kPicturedInformationWeight = 1.335;
constexpr double kPicturedLeadWeight = 2.629;
constexpr double kPicturedComparedWeight = 0.613;
constexpr double kPicturedBias = 1.435;
constexpr double kPicturedAnswerScore = 3.50;
// Placed this near its film's picture, a picture with this much in it counts its lead up to
// e^2 = 7.4 times: a window or a crop of a detailed picture lies at 3 to 5 from its own film
// with no other film near, where the lead of 4.5 times counted elsewhere leaves it short. On
// bench/accuracy it answered 118 more right films (window + JPEG 91.9 to 93.3%, crop +
// subtitles 89.9 to 90.4%) and no more wrong ones, in the crowded round too (windows 91.6 to
// 92.6%). The nearest strangers it would have answered were the two progress-bar
// screencasts named as each other, placed at 4.7 and farther.
constexpr double kPicturedNearDistance = 4.5;
constexpr double kPicturedNearInformation = 10.0;
constexpr double kPicturedNearLeadCounted = 2.0;
// The check without the bottom rows and blocks, made where the whole check answers nothing:
// subtitles over a crop or a window count against the right frame's every placement. It is
// one more chance for a stranger, so it answers from a higher score of the same weighing:
// on bench/accuracy's screenshots it is made for, 4.3 let through 10 strangers and 2 clips
// of the same pictures, and 603 right films (4.0: 12, 19 and 643; 4.5: 9, 2 and 570).
// Weights of its own, fitted on half the clips, set answer scores 5 to 8 apart between the
// halves. Unlike the reading without subtitles it is made however far the picture as it is
// lies: a crop moves every value of a detailed picture.
constexpr double kPicturedSubtitledAnswerScore = 4.30;
// Made only where the whole check placed its film this near: subtitles over a quarter of the
// cells move a placement's mean by less. On bench/accuracy every answer it made lay within
// 14.7, and the limit left out 38% of the checks it would have made.
constexpr double kBottomlessCheckedWithin = 20.0;
// The weakest answer given; the score from which answers are right 99 times in 100 one by
// one; and the score of certainty.
constexpr double kAnswerScore = 1.15;
constexpr double kSureScore = 5.15;
constexpr double kCertainScore = 7.5;
// The best film must lead the best other one: its distance (+0.5) at least 1.35 times
// smaller. Two films that both match answer "not found" here; the check on pictures names
// one of two copies of a film, whose frames show the same picture (PictureCheck.cpp).
constexpr double kLeastLead = 0.3; // natural logarithm of 1.35
// From here answers are right 99 times in 100.
constexpr int kSureSimilarity = 90;

double leadOf(const Evidence& evidence)
{
    return std::log((evidence.rival + 0.5) / (evidence.distance + 0.5));
}

double penaltyOf(Reading reading)
{
    return reading == Reading::Toned       ? kTonedPenalty
           : reading == Reading::Subtitled ? kSubtitledPenalty
           : reading == Reading::Mirrored  ? kMirroredPenalty
                                           : 0.0;
}

// A reading's weights; the offset is its bias, less its penalty, moved so that its answer
// score falls on the other readings' own (kAnswerScore).
struct Weighing
{
    double distance = 0;
    double information = 0;
    double lead = 0;
    double compared = 0;
    double offset = 0;

    double score(double distanceSeen, double informationSeen, double leadCounted, double comparedShare) const
    {
        return -distance * std::log(distanceSeen + 0.5) + information * std::log(informationSeen + 1.0) +
               lead * leadCounted + compared * comparedShare + offset;
    }
};

Weighing weighingOf(Reading reading)
{
    if (reading == Reading::Pictured || reading == Reading::PicturedSubtitled) {
        const double answerScore =
            reading == Reading::Pictured ? kPicturedAnswerScore : kPicturedSubtitledAnswerScore;
        return {kPicturedDistanceWeight, kPicturedInformationWeight, kPicturedLeadWeight,
                kPicturedComparedWeight, kPicturedBias - answerScore + kAnswerScore};
    }
    if (reading == Reading::Reframed)
        return {kReframedDistanceWeight, kReframedInformationWeight, kReframedLeadWeight, 0.0,
                kReframedBias - kReframedAnswerScore + kAnswerScore};
    return {kDistanceWeight, kInformationWeight, kLeadWeight, 0.0, kBias - penaltyOf(reading)};
}

double leadCountedOf(const Evidence& evidence)
{
    const bool nearPicture = evidence.reading == Reading::Pictured &&
                             evidence.distance < kPicturedNearDistance &&
                             evidence.information >= kPicturedNearInformation;
    return std::min(leadOf(evidence), nearPicture ? kPicturedNearLeadCounted : kLeadCounted);
}

double scoreOf(const Evidence& evidence)
{
    return weighingOf(evidence.reading)
        .score(evidence.distance, evidence.information, leadCountedOf(evidence), evidence.comparedShare);
}

} // namespace

namespace {

// What the weighing reads from the query itself: how much its compared values vary, and the
// share of them that is not black (the distance is what the rest differs by).
struct QueryMeasure
{
    double information = 0;
    double contentShare = 1;
};

// A letterbox's bars: the grid rows at the top and the bottom that are black all across, and
// then the black blocks of the central square, which reaches into them.
std::uint8_t barRowsOf(const QueryDescriptor& query)
{
    const auto blackRow = [&](int row) {
        bool any = false;
        for (int column = 0; column < kGridColumns; ++column) {
            const int cell = kDescriptorBlocks + row * kGridColumns + column;
            if (!IsCompared(query, query.columnMask, cell))
                continue;
            if (query.values[cell] > kBlackLevel)
                return false;
            any = true;
        }
        return any;
    };
    std::uint8_t rows = 0;
    for (int row = 0; row < kGridRows && blackRow(row); ++row)
        rows |= static_cast<std::uint8_t>(1u << row);
    for (int row = kGridRows - 1; row >= 0 && blackRow(row); --row)
        rows |= static_cast<std::uint8_t>(1u << row);
    return rows;
}

QueryMeasure measureOf(const QueryDescriptor& query)
{
    const auto compared = [&](int cell) { return IsCompared(query, query.columnMask, cell); };
    // The information is the mean absolute deviation of the compared values of the picture
    // itself: bars would raise it for any boxed picture, however little the picture says.
    const std::uint8_t barRows = barRowsOf(query);
    const auto inBars = [&](int cell) {
        return barRows && query.values[cell] <= kBlackLevel &&
               (cell < kDescriptorBlocks || (barRows & (1u << CellRow(cell))));
    };
    int count = 0;
    int pictureCount = 0;
    double pictureSum = 0;
    // Black bars match the bars of any boxed frame: the distance is what the rest differs by.
    int black = 0;
    for (int cell = 0; cell < kDescriptorBytes; ++cell) {
        if (!compared(cell))
            continue;
        ++count;
        black += query.values[cell] <= kBlackLevel;
        if (!inBars(cell)) {
            pictureSum += query.values[cell];
            ++pictureCount;
        }
    }
    const double mean = pictureCount ? pictureSum / pictureCount : 0;
    double deviation = 0;
    for (int cell = 0; cell < kDescriptorBytes; ++cell)
        if (compared(cell) && !inBars(cell))
            deviation += std::fabs(query.values[cell] - mean);
    QueryMeasure measure;
    measure.information = pictureCount ? deviation / pictureCount : 0;
    measure.contentShare = count ? std::max(0.25, 1.0 - static_cast<double>(black) / count) : 1.0;
    return measure;
}

// The score at which an answer has this similarity: SimilarityOf's map undone.
double scoreAt(int similarity)
{
    if (similarity >= kSureSimilarity)
        return kSureScore + (kCertainScore - kSureScore) * (similarity - 90) / 10.0;
    if (similarity >= 50)
        return kAnswerScore + (kSureScore - kAnswerScore) * (similarity - 50) / 40.0;
    return kAnswerScore - 3.0 + 3.0 * similarity / 50.0;
}

} // namespace

Evidence EvidenceOf(const QueryDescriptor& query, const std::vector<FilmCandidates>& candidates,
                    Reading reading)
{
    Evidence evidence;
    evidence.reading = reading;
    const QueryMeasure measure = measureOf(query);
    evidence.information = measure.information;
    const double contentShare = measure.contentShare;

    evidence.distance = evidence.rival = kNoRival;
    if (candidates.empty())
        return evidence;
    evidence.distance = candidates.front().distance / contentShare;
    evidence.rival = std::max(evidence.distance, kNoRival);
    for (std::size_t film = 1; film < candidates.size(); ++film)
        evidence.rival = std::min(evidence.rival, candidates[film].distance / contentShare);
    return evidence;
}

double ReachOf(const QueryDescriptor& reading, Reading kind, int similarity)
{
    // The score with the best lead counted, solved for the distance.
    const QueryMeasure measure = measureOf(reading);
    const double wanted = scoreAt(similarity);
    const Weighing weighing = weighingOf(kind);
    // At a distance of 0.5 the distance's term is 0 (ln 1): the score is the rest.
    const double rest = weighing.score(0.5, measure.information, kLeadCounted, 1.0);
    const double logDistance = (rest - wanted) / weighing.distance;
    return std::max(0.0, std::exp(logDistance) - 0.5) * measure.contentShare;
}

int SimilarityOf(const Evidence& evidence)
{
    // Piecewise linear in the score: the weakest answer is 50, "sure" is 90, certain is 100.
    const double score = scoreOf(evidence);
    double similarity = 0;
    if (score >= kSureScore)
        similarity = 90 + 10 * (score - kSureScore) / (kCertainScore - kSureScore);
    else if (score >= kAnswerScore)
        similarity = 50 + 40 * (score - kAnswerScore) / (kSureScore - kAnswerScore);
    else
        similarity = 50 * (score - (kAnswerScore - 3.0)) / 3.0;
    const double lead = leadOf(evidence);
    if (lead < kLeastLead)
        similarity = std::min(similarity, 49.0 * std::max(0.0, lead) / kLeastLead);
    return static_cast<int>(std::clamp(std::floor(similarity), 0.0, 100.0));
}

Verdict Decide(const QueryDescriptor& query, const std::vector<FilmCandidates>& candidates,
               const DecisionOptions& options, Reading reading)
{
    Verdict verdict;
    if (IsFeatureless(query) || candidates.empty() || candidates.front().frames.empty())
        return verdict;
    verdict.evidence = EvidenceOf(query, candidates, reading);
    verdict.similarity = SimilarityOf(verdict.evidence);
    verdict.filmId = candidates.front().filmId;
    verdict.positionMs = candidates.front().frames.front().positionMs;
    verdict.found = verdict.similarity >= options.answerSimilarity;
    return verdict;
}

QueryDescriptor WithoutSubtitles(const QueryDescriptor& query)
{
    // Two lines of subtitles cover the grid's last two rows and the two lowest blocks.
    QueryDescriptor subtitled = query;
    subtitled.ignoredRows = static_cast<std::uint8_t>(subtitled.ignoredRows | 0x60u);
    subtitled.ignoredBlocks = static_cast<std::uint16_t>(subtitled.ignoredBlocks | (1u << 8) | (1u << 11));
    return subtitled;
}

std::vector<QueryReading> ReadingsOf(const QueryDescriptor& query)
{
    std::vector<QueryReading> readings{{query, Reading::AsIs, "as is"}};
    // A gamma of 0.8 or 1.25 on the screenshot, undone. A mean over a region is not the
    // mean of its pixels' curve, but near enough for the exact distance to finish the job.
    for (const double exponent : {1.25, 0.8}) {
        QueryDescriptor toned = query;
        for (int cell = 0; cell < kDescriptorBytes; ++cell)
            toned.values[cell] = static_cast<std::uint8_t>(
                std::lround(255.0 * std::pow(query.values[cell] / 255.0, exponent)));
        readings.push_back({toned, Reading::Toned, exponent > 1 ? "undone gamma 0.8" : "undone gamma 1.25"});
    }
    readings.push_back({WithoutSubtitles(query), Reading::Subtitled, "without subtitles"});
    readings.push_back({Mirrored(query), Reading::Mirrored, "mirrored"});
    // A player's window: a title bar above the picture (its centre moves down by half the
    // bar) and a thin frame. A picture 0.80 of the height and strips of 0.95 or a crop to 1.17
    // were tried too: on bench/accuracy they answered more strangers than films.
    for (const double scale : {0.92, 0.86})
        readings.push_back({Reframed(query, {scale, 0.0, (1.0 - scale) / 2.0 - 0.005}), Reading::Reframed,
                            "window " + std::to_string(scale).substr(0, 4)});
    // A region drawn around the picture: strips of the desktop of up to 5% a side.
    readings.push_back({Reframed(query, {0.90, 0.0, 0.0}), Reading::Reframed, "strips 0.90"});
    // A crop of 4 to 8% on every side: the picture 1.09 to 1.19 times the screenshot.
    readings.push_back({Reframed(query, {1.11, 0.0, 0.0}), Reading::Reframed, "crop 1.11"});
    return readings;
}

Verdict Recognise(const QueryDescriptor& query, const FilmSearch& search, const DecisionOptions& options)
{
    return Recognise(
        query, [&](const QueryDescriptor& reading, const SearchHint&) { return search(reading); }, options);
}

Verdict Recognise(const QueryDescriptor& query, const HintedFilmSearch& search,
                  const DecisionOptions& options, const FrameCheck& check)
{
    const auto hint = [&](const QueryDescriptor& reading, Reading kind, int index) {
        return SearchHint{index, kind, ReachOf(reading, kind, options.searchSimilarity)};
    };
    // Most screenshots of films in the library are sure as they are: the other readings are
    // only made when they are not.
    Verdict best = Decide(query, search(query, hint(query, Reading::AsIs, 0)), options);
    // A blank picture stays "not found" however it is read.
    if (best.similarity >= kSureSimilarity || IsFeatureless(query.values, query.columnMask))
        return best;
    const std::vector<QueryReading> readings = ReadingsOf(query);
    const double asIsDistance = best.evidence.distance;
    // The best frame of each reading's best film, for the check.
    std::vector<CheckedFrame> found;
    const auto keepFound = [&](const std::vector<FilmCandidates>& candidates, Reading kind) {
        if (!candidates.empty() && !candidates.front().frames.empty())
            found.push_back({candidates.front().filmId, candidates.front().frames.front().positionMs,
                             kind == Reading::Mirrored});
    };
    if (best.filmId != 0)
        found.push_back({best.filmId, best.positionMs, false});
    for (std::size_t reading = 1; reading < readings.size(); ++reading) {
        const QueryReading& read = readings[reading];
        const int index = static_cast<int>(reading);
        if (read.reading == Reading::Subtitled && asIsDistance > kSubtitledAsIsDistance)
            continue;
        const std::vector<FilmCandidates> candidates =
            search(read.query, hint(read.query, read.reading, index));
        keepFound(candidates, read.reading);
        Verdict verdict = Decide(read.query, candidates, options, read.reading);
        verdict.reading = index;
        if (verdict.similarity > best.similarity)
            best = verdict;
        // The readings that undo more come last and are not made once one is sure.
        if (best.similarity >= kSureSimilarity && read.reading != Reading::Toned)
            break;
    }
    if (!check)
        return best;
    if (best.similarity < options.searchSimilarity) {
        if (found.empty())
            return best;
        const auto keep = [&](Verdict checked, int index) {
            checked.reading = index;
            checked.found = checked.similarity >= options.answerSimilarity;
            if (checked.similarity > best.similarity)
                best = checked;
        };
        const int checkIndex = static_cast<int>(readings.size());
        const Verdict whole = check(query, found, Reading::Pictured);
        keep(whole, checkIndex);
        if (whole.similarity < options.searchSimilarity && whole.filmId != 0 &&
            whole.evidence.distance <= kBottomlessCheckedWithin) {
            // Subtitles change only the bottom: placed whole, the picture still lies nearest its
            // own film. Where the whole check names another, the top alone matched a stranger
            // (on bench/accuracy a dark picture in a window named a black field so).
            Verdict bottomless = check(WithoutSubtitles(query), found, Reading::PicturedSubtitled);
            if (bottomless.filmId == whole.filmId)
                keep(bottomless, checkIndex + 1);
        }
    } else if (readings[static_cast<std::size_t>(best.reading)].reading == Reading::Reframed) {
        // A reading that moves the picture finds a frame near the one shown, in a moving shot
        // not always its own: the pictures stored around it tell which (the film stays the
        // reading's). The other readings keep the picture where it is and find their frame.
        const Verdict placed = check(query, {{best.filmId, best.positionMs, false}}, Reading::Pictured);
        if (placed.filmId == best.filmId)
            best.positionMs = placed.positionMs;
    }
    return best;
}

} // namespace hm::service
