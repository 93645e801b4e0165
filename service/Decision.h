#pragma once

#include "FrameIndex.h"
#include "Matcher.h"

#include <cstdint>
#include <vector>

namespace hm::service {

// What a query's candidates say, before any threshold. Distances are the matcher's (mean
// absolute difference per compared value).
struct Evidence
{
    double distance = 0;    // of the nearest frame of the best film
    double rival = 0;       // of the nearest frame of any other film (kNoRival when there is none)
    double information = 0; // how much the picture varies: little for a uniform or dark picture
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
};

struct DecisionOptions
{
    // Answers with a lower similarity say "not found".
    int answerSimilarity = 50;
};

// Reads the evidence out of a query and its candidates grouped by film (nearest film first).
Evidence EvidenceOf(const QueryDescriptor& query, const std::vector<FilmCandidates>& candidates);

// Weighs the evidence into a similarity from 0 to 100.
int SimilarityOf(const Evidence& evidence);

// Answers a film only when the evidence points at that film and at no other.
Verdict Decide(const QueryDescriptor& query, const std::vector<FilmCandidates>& candidates,
               const DecisionOptions& options = {});

} // namespace hm::service
