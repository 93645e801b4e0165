#include "Decision.h"

#include <algorithm>
#include <cmath>

namespace hm::service {
namespace {

constexpr int kBlockCount = 12;

// The weights and levels below were fitted on bench/accuracy (logistic regression over every
// screenshot form, films in and out of the library); docs/accuracy.md has the figures.
//
// The score grows as the distance shrinks, and a picture with more contrast may lie further
// from its frame: JPEG noise, a logo or a slight crop move a detailed picture's values more,
// while a dark, flat picture is near many frames of any film.
constexpr double kDistanceWeight = 4.78;
constexpr double kInformationWeight = 2.90;
constexpr double kBias = 2.58;
// The weakest answer given; the score from which answers are right 99 times in 100 one by
// one; and the score of certainty.
constexpr double kAnswerScore = 2.8;
constexpr double kSureScore = 4.6;
constexpr double kCertainScore = 6.9;
// The best film must lead the best other one: its distance (+0.5) at least 1.35 times
// smaller. Two films that both match (a film and its copy) answer "not found".
constexpr double kLeastLead = 0.3; // natural logarithm of 1.35

double scoreOf(const Evidence& evidence)
{
    return -kDistanceWeight * std::log(evidence.distance + 0.5) +
           kInformationWeight * std::log(evidence.information + 1.0) + kBias;
}

} // namespace

Evidence EvidenceOf(const QueryDescriptor& query, const std::vector<FilmCandidates>& candidates)
{
    Evidence evidence;
    // Mean absolute deviation of the values the matcher compares.
    int count = 0;
    double sum = 0;
    const auto compared = [&](int cell) {
        const int column = cell < kBlockCount ? -1 : (cell - kBlockCount) % kGridColumns;
        return column < 0 || (query.columnMask & (1u << column));
    };
    for (int cell = 0; cell < kDescriptorBytes; ++cell) {
        if (compared(cell)) {
            sum += query.values[cell];
            ++count;
        }
    }
    const double mean = count ? sum / count : 0;
    double deviation = 0;
    for (int cell = 0; cell < kDescriptorBytes; ++cell)
        if (compared(cell))
            deviation += std::fabs(query.values[cell] - mean);
    evidence.information = count ? deviation / count : 0;

    evidence.distance = evidence.rival = kNoRival;
    if (candidates.empty())
        return evidence;
    evidence.distance = candidates.front().distance;
    evidence.rival = std::max(evidence.distance, kNoRival);
    for (std::size_t film = 1; film < candidates.size(); ++film)
        evidence.rival = std::min(evidence.rival, candidates[film].distance);
    return evidence;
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
    const double lead = std::log((evidence.rival + 0.5) / (evidence.distance + 0.5));
    if (lead < kLeastLead)
        similarity = std::min(similarity, 49.0 * std::max(0.0, lead) / kLeastLead);
    return static_cast<int>(std::clamp(std::floor(similarity), 0.0, 100.0));
}

Verdict Decide(const QueryDescriptor& query, const std::vector<FilmCandidates>& candidates,
               const DecisionOptions& options)
{
    Verdict verdict;
    if (IsFeatureless(query.values, query.columnMask) || candidates.empty() ||
        candidates.front().frames.empty())
        return verdict;
    verdict.evidence = EvidenceOf(query, candidates);
    verdict.similarity = SimilarityOf(verdict.evidence);
    verdict.filmId = candidates.front().filmId;
    verdict.positionMs = candidates.front().frames.front().positionMs;
    verdict.found = verdict.similarity >= options.answerSimilarity;
    return verdict;
}

} // namespace hm::service
