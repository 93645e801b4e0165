#include "UploadSearch.h"

#include <algorithm>
#include <cstdlib>
#include <limits>

namespace hm::service {
namespace {

// The indexer starts a shot where its thumbnails change by more than this; the descriptor's
// values change on the same scale.
constexpr double kCutChange = 20.0;
// Each way a frame is shown is stored at least every 250 ms while its shot lasts: a longer
// gap is where frames stopped being stored (a blank picture) or the film ends.
constexpr std::int64_t kStepMs = 400;

FrameDescriptor asStored(const QueryDescriptor& query)
{
    FrameDescriptor frame;
    std::copy(query.values, query.values + kDescriptorBytes, frame.values);
    frame.columnMask = query.columnMask;
    return frame;
}

// Walks from frame `from` one way (step +1 or -1) while the nearest frame within kStepMs
// stays within kCutChange; returns the position the shot ends at on that side.
std::int64_t walk(const std::vector<FrameDescriptor>& frames, std::size_t from, int step)
{
    std::size_t current = from;
    while (true) {
        const std::int64_t at = frames[current].positionMs;
        double nearest = std::numeric_limits<double>::max();
        std::size_t next = current;
        std::int64_t first = at; // the first position past `at` on this side
        for (std::ptrdiff_t index = static_cast<std::ptrdiff_t>(current) + step;
             index >= 0 && index < static_cast<std::ptrdiff_t>(frames.size()); index += step) {
            const FrameDescriptor& frame = frames[static_cast<std::size_t>(index)];
            if (frame.positionMs == at)
                continue; // another way of showing the same moment
            if (std::abs(frame.positionMs - at) > kStepMs)
                break;
            if (first == at)
                first = frame.positionMs;
            const double difference = FrameChange(frames[current], frame);
            if (difference < nearest) {
                nearest = difference;
                next = static_cast<std::size_t>(index);
            }
        }
        if (next == current)
            return at; // no frame stored close by: the shot's last stored moment
        if (nearest > kCutChange)
            return step > 0 ? first : at; // a cut: the next shot starts at `first`
        current = next;
    }
}

} // namespace

Scene ShotAround(const Library& library, std::int64_t filmId, std::int64_t atMs, const QueryDescriptor& query)
{
    Scene scene{filmId, atMs, atMs, atMs};
    const std::vector<FrameDescriptor> frames =
        library.framesBetween(filmId, std::max<std::int64_t>(0, atMs - kShotReachMs), atMs + kShotReachMs);
    // The frame of the moment the way the query shows it: the shot is followed in that way.
    const FrameDescriptor wanted = asStored(query);
    double nearest = std::numeric_limits<double>::max();
    std::size_t start = frames.size();
    for (std::size_t index = 0; index < frames.size(); ++index) {
        if (frames[index].positionMs != atMs)
            continue;
        const double difference = FrameChange(wanted, frames[index]);
        if (difference < nearest) {
            nearest = difference;
            start = index;
        }
    }
    if (start == frames.size())
        return scene;
    scene.fromMs = walk(frames, start, -1);
    scene.toMs = walk(frames, start, +1);
    return scene;
}

std::vector<UploadMatch> FindCandidates(const Library& library, const QueryDescriptor& query,
                                        const CandidateOptions& options)
{
    std::vector<UploadMatch> matches;
    const Library::Recognition recognition = library.recognise(query);
    if (!recognition.verdict.found || options.top < 1)
        return matches;
    const std::optional<Film> best = library.film(recognition.verdict.filmId);
    if (!best)
        return matches;
    matches.push_back(
        {*best, recognition.verdict.similarity, {best->id, 0, recognition.verdict.positionMs, 0}});
    // Each other film as the decision would weigh it were it the best: against the nearest
    // film not listed yet (the answered one is listed), on the reading the answer was made on.
    std::vector<FilmCandidates> unlisted;
    for (const FilmCandidates& film : recognition.candidates)
        if (film.filmId != best->id)
            unlisted.push_back(film);
    const Reading reading = recognition.verdict.evidence.reading;
    int ceiling = recognition.verdict.similarity;
    while (!unlisted.empty() && static_cast<int>(matches.size()) < options.top) {
        const FilmCandidates candidate = unlisted.front();
        unlisted.erase(unlisted.begin());
        std::vector<FilmCandidates> weighed{candidate};
        weighed.insert(weighed.end(), unlisted.begin(), unlisted.end());
        const int similarity =
            std::min(ceiling, SimilarityOf(EvidenceOf(recognition.reading, weighed, reading)));
        if (similarity < options.otherFilmSimilarity || candidate.frames.empty())
            continue;
        const std::optional<Film> film = library.film(candidate.filmId);
        if (!film)
            continue;
        matches.push_back({*film, similarity, {film->id, 0, candidate.frames.front().positionMs, 0}});
        ceiling = similarity;
    }
    for (UploadMatch& match : matches)
        match.scene = ShotAround(library, match.film.id, match.scene.atMs, recognition.reading);
    return matches;
}

} // namespace hm::service
