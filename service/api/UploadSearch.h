#pragma once

// What an uploaded picture's descriptor finds: the film a find answers, then other films only
// where each is sure on its own, each with the shot around its moment.
#include "Library.h"
#include "Scene.h"

#include <vector>

namespace hm::service {

struct CandidateOptions
{
    int top = 5;
    // A film below the answered one is listed only from this similarity (answers of 90 or
    // more were right 99.9 times in 100 on bench/accuracy), weighed against the best film
    // not listed: never a wrong film to fill the list.
    int otherFilmSimilarity = 90;
};

struct UploadMatch
{
    Film film;
    int similarity = 0;
    Scene scene;
};

// Best first; empty when a find would answer "not found".
std::vector<UploadMatch> FindCandidates(const Library& library, const QueryDescriptor& query,
                                        const CandidateOptions& options = {});

// The shot around a moment of a film, from its stored frames: where consecutive frames of the
// way the query was matched jump, or where the stored frames stop (a fade to black, the
// film's ends). A shot is looked at up to kShotReachMs each side of its moment.
inline constexpr std::int64_t kShotReachMs = 30000;
Scene ShotAround(const Library& library, std::int64_t filmId, std::int64_t atMs,
                 const QueryDescriptor& query);

} // namespace hm::service
