/*
 * Answers the benchmark's screenshots against a library made of some of the clips and judges each
 * answer by the clip the screenshot came from. FilmsOfClips first gives clips with the same
 * pictures one film number, since right and wrong are decided by comparing those numbers.
 * AnswerRound then builds the index and hands each query to a Searcher, which runs the recognition
 * and fills an Outcome. Film numbers are shifted by an offset while a crowd index is searched, and
 * shifted back in what is reported.
 */
#include "Rounds.h"

#include "ColorDescriptor.h"
#include "Forms.h"
#include "FullScan.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <map>
#include <numeric>
#include <string_view>
#include <utility>

using namespace hm::service;

namespace {

// Mean absolute difference over the values inside both pictures, with no brightness matching.
double plainDistance(const std::uint8_t* a, std::uint16_t maskA, const FrameDescriptor& b)
{
    // A column cut off in either picture says nothing about their likeness, so only columns
    // present in both count.
    const std::uint16_t common = maskA & b.columnMask;
    int count = 0;
    int total = 0;
    for (int cell = 0; cell < kDescriptorBytes; ++cell) {
        // The first 12 values belong to no column and are compared whatever the masks say; after
        // them the columns repeat row by row, so cells 12 and 12 + kGridColumns are both column 0.
        const int column = cell < 12 ? -1 : (cell - 12) % kGridColumns;
        if (column >= 0 && !(common & (1u << column)))
            continue;
        total += std::abs(a[cell] - b.values[cell]);
        ++count;
    }
    // With nothing to compare the result is the largest difference two bytes can have, so it
    // cannot pass for a match.
    return count ? static_cast<double>(total) / count : 255;
}

// In a crowded library the clips' films are numbered past the synthetic films'.
constexpr std::int64_t kCrowdedFilmOffset = 1'000'000;

// Answers one query at a time against one library and judges the answer. It only refers to the
// round and the search, which must outlive it. The film numbers in the index are those of
// round.films plus filmOffset, so the offset is added before comparing with a verdict and taken
// off before reporting.
struct Searcher
{
    const Round& round;
    const FrameSearch& search;
    LibraryOptions options; // as the library searches; every verdict kept (answerSimilarity 0)
    std::int64_t filmOffset = 0;

    // The picture stored nearest a position among the film's clips: the service's lookup.
    std::optional<ShapedPicture> pictureOf(std::int64_t filmId, std::int64_t positionMs) const
    {
        // Several clips can share one film number, so the nearest picture is sought over all of
        // them.
        std::optional<ShapedPicture> nearest;
        std::int64_t nearestGap = 0;
        for (std::size_t clip = 0; clip < round.clips.size(); ++clip) {
            const Clip& shown = round.clips[clip];
            // A clip without a size is passed over: its shape is width / height, which needs a
            // height above zero.
            if (round.films[clip] + filmOffset != filmId || shown.film.width <= 0 || shown.film.height <= 0)
                continue;
            const std::vector<FramePicture>& pictures = shown.pictures;
            // The binary search relies on each clip's pictures being in order of position.
            auto after = std::lower_bound(pictures.begin(), pictures.end(), positionMs,
                                          [](const FramePicture& picture, std::int64_t position) {
                                              return picture.positionMs < position;
                                          });
            // The nearest is either the first picture at or after the position or the one before
            // it. With pictures at 0, 1000 and 2000 and 1400 asked for, these are 2000 (gap 600)
            // and 1000 (gap 400), and 1000 wins. end() stands for a neighbour that does not exist.
            for (auto near : {after, after == pictures.begin() ? pictures.end() : after - 1}) {
                if (near == pictures.end())
                    continue;
                const std::int64_t gap = std::abs(near->positionMs - positionMs);
                // Strictly nearer, so of two equal gaps the first one met stays.
                if (!nearest || gap < nearestGap) {
                    nearest = ShapedPicture{*near, static_cast<double>(shown.film.width) / shown.film.height};
                    nearestGap = gap;
                }
            }
        }
        return nearest;
    }

    // Expects outcome.shot to be set. When nothing is found, the answer's fields keep their
    // initial values, but the tried readings may still have been added.
    void answer(const QueryDescriptor& query, Outcome& outcome) const
    {
        const Shot& shot = round.shots[outcome.shot];
        // By their place in ReadingsOf(); a reading not made has none.
        std::map<int, std::vector<FilmCandidates>> readings;
        std::vector<Verdict> checks; // in the order made
        // RecogniseIn reports back through the two callbacks: the first keeps a copy of each
        // reading's candidates, the second makes the check on the pictures and returns its
        // verdict, of which a copy is kept for the readings' lines.
        const Verdict verdict = RecogniseIn(
            search, query, options,
            [&](int reading, const QueryDescriptor&, std::vector<FilmCandidates>& found) {
                readings[reading] = found;
            },
            [&](const QueryDescriptor& read, const std::vector<CheckedFrame>& frames, Reading weighedAs) {
                checks.push_back(CheckOnPictures(
                    read, frames,
                    [&](std::int64_t filmId, std::int64_t positionMs) {
                        return pictureOf(filmId, positionMs);
                    },
                    weighedAs));
                return checks.back();
            });
        const std::int64_t film = round.films[shot.clip] + filmOffset;
        // True for a wrong film that nevertheless shows this screenshot's picture. The range test
        // lets only the clips' films through: with an offset of 1,000,000, an answer of 1,000,007
        // is looked up as film 7, while 42 is a synthetic film with no clip to compare.
        const auto samePicture = [&](std::int64_t answered) {
            return answered != film && answered > filmOffset && answered - filmOffset <= kCrowdedFilmOffset &&
                   round.showsSamePicture(answered - filmOffset, outcome.shot);
        };
        // A picture that returns later in the clip is a right place too, so the smallest gap
        // counts. For a shot at 5000 ms whose picture also appears at 42000, an answer of 42500 is
        // 0.5 s off, not 37.5.
        const auto errorOf = [&](std::int64_t positionMs) {
            std::int64_t error = std::abs(positionMs - shot.positionMs);
            for (std::int64_t time : round.sameTimes[outcome.shot])
                error = std::min(error, std::abs(positionMs - time));
            return error / 1000.0;
        };
        if (round.keepReadings) {
            const std::vector<QueryReading> read = ReadingsOf(query);
            for (const auto& [r, found] : readings) {
                const QueryReading& reading = read[static_cast<std::size_t>(r)];
                // 0 stands for no film, so a reading without candidates is never right.
                const std::int64_t top = found.empty() ? 0 : found.front().filmId;
                const bool right = top != 0 && top == film;
                int compared = 0;
                for (int cell = 0; cell < kDescriptorBytes; ++cell)
                    compared += IsCompared(reading.query, reading.query.columnMask, cell);
                // The error is -1 unless the film is right and has a frame, and the last field,
                // the position, is -1 when there is no frame; a real error is never negative.
                outcome.tried.push_back({EvidenceOf(reading.query, found, reading.reading), right,
                                         top - filmOffset, top != 0 && samePicture(top), r,
                                         right && !found.front().frames.empty()
                                             ? errorOf(found.front().frames.front().positionMs)
                                             : -1.0,
                                         compared,
                                         found.empty() || found.front().frames.empty()
                                             ? -1
                                             : found.front().frames.front().positionMs});
            }
            // The checks' lines are written where no reading answered; where one did, the check
            // only placed its frame.
            const int checkIndex = static_cast<int>(read.size());
            // The checks are numbered after the readings: with 6 readings the first check is 6. A
            // verdict whose number is below that came from a reading.
            const bool readingAnswered =
                verdict.reading < checkIndex && verdict.similarity >= options.decision.searchSimilarity;
            for (std::size_t c = 0; c < checks.size() && !readingAnswered; ++c) {
                const Verdict& checked = checks[c];
                const bool right = checked.filmId != 0 && checked.filmId == film;
                // The evidence holds the compared values as a share, so it is multiplied back into
                // a count and rounded, as the product can fall just beside the whole number.
                outcome.tried.push_back(
                    {checked.evidence, right, checked.filmId - filmOffset,
                     checked.filmId != 0 && samePicture(checked.filmId), checkIndex + static_cast<int>(c),
                     right ? errorOf(checked.positionMs) : -1.0,
                     static_cast<int>(std::lround(checked.evidence.comparedShare * kDescriptorBytes)),
                     checked.filmId != 0 ? checked.positionMs : -1});
            }
        }
        // The lookup adds an empty list when the verdict's reading has no candidates, as with a
        // check. It therefore has to come after the loop over readings, which would otherwise
        // write a line for it.
        const auto& candidates = readings[verdict.reading];
        if (!verdict.found)
            return;
        outcome.similarity = verdict.similarity;
        outcome.rightFilm = verdict.filmId == film;
        // Taking the offset off gives the clips' films their own numbers again; a synthetic film
        // numbered below the offset comes out negative.
        outcome.answeredFilm = verdict.filmId - filmOffset;
        outcome.samePicture = samePicture(verdict.filmId);
        outcome.errorSeconds = errorOf(verdict.positionMs);
        outcome.evidence = verdict.evidence;
        outcome.reading = verdict.reading;
        // Fills as many distances as both lists have room for; the others keep their initial
        // value.
        for (std::size_t f = 0; f < std::min(candidates.size(), outcome.filmDistances.size()); ++f)
            outcome.filmDistances[f] = candidates[f].distance;
    }
};

// With --trimmed-only: a screenshot that trimming leaves as it is, not answered again.
constexpr int kUnchanged = -2;

} // namespace

// Goes through the descriptor's text form, so a query is what the parser makes of that text. No
// values mean no query.
std::optional<QueryDescriptor> QueryOf(const std::vector<int>& values)
{
    if (values.empty())
        return std::nullopt;
    return ParseQueryDescriptor(hm::FormatDescriptorValues(values));
}

// Groups the clips with a union-find: parent links each clip to another of its group, and the clip
// that links to itself stands for the group. Groups join through a common clip, so if A matches B
// and B matches C, all three are one film.
std::vector<std::int64_t> FilmsOfClips(const std::vector<Clip>& clips)
{
    constexpr double kSamePicture = 1.0;
    std::vector<std::size_t> parent(clips.size());
    std::iota(parent.begin(), parent.end(), 0);
    // Follows the links to the group's clip, pointing each one passed at its grandparent so that
    // later walks are shorter.
    const auto root = [&](std::size_t index) {
        while (parent[index] != index)
            index = parent[index] = parent[parent[index]];
        return index;
    };
    // The outer loop runs over the clip searched in, so its matcher is built once for all the
    // others.
    for (std::size_t b = 0; b < clips.size(); ++b) {
        FullScan matcher;
        for (const FrameDescriptor& frame : clips[b].frames)
            matcher.add(1, frame);
        for (std::size_t a = 0; a < clips.size(); ++a) {
            // An empty clip a would pass the 9 in 10 test below as 0 >= 0, and an empty b has no
            // nearest frame to read.
            if (a == b || clips[a].frames.empty() || clips[b].frames.empty())
                continue;
            std::size_t found = 0;
            for (const FrameDescriptor& frame : clips[a].frames) {
                QueryDescriptor query;
                std::copy(frame.values, frame.values + kDescriptorBytes, query.values);
                query.columnMask = frame.columnMask;
                found += matcher.nearest(query)->distance <= kSamePicture;
            }
            // Nine frames in ten, in whole numbers: of 20 frames 18 are enough (180 >= 180), 17
            // are not (170 < 180). One direction suffices, so an excerpt joins the longer clip
            // that contains it.
            if (found * 10 >= clips[a].frames.size() * 9) {
                std::printf("%s shows the pictures of %s: one film.\n", clips[a].title.c_str(),
                            clips[b].title.c_str());
                parent[root(a)] = root(b);
            }
        }
    }
    // The same pictures laid out anew for another format, which no descriptor of a frame
    // matches: k3b's photo disc menu for VCD (352 x 288) and for SVCD (480 x 576).
    const std::pair<std::string_view, std::string_view> relaidOut[] = {
        {"k3b-data-k3bphotosvcd", "k3b-data-k3bphotovcd"}};
    for (const auto& [first, second] : relaidOut) {
        const auto a =
            std::find_if(clips.begin(), clips.end(), [&](const Clip& clip) { return clip.title == first; });
        const auto b =
            std::find_if(clips.begin(), clips.end(), [&](const Clip& clip) { return clip.title == second; });
        // The checks for end() come first, as root() needs a real index. A pair already joined is
        // not reported again.
        if (a == clips.end() || b == clips.end() || root(a - clips.begin()) == root(b - clips.begin()))
            continue;
        std::printf("%s shows the pictures of %s laid out anew: one film.\n", a->title.c_str(),
                    b->title.c_str());
        parent[root(a - clips.begin())] = root(b - clips.begin());
    }
    // Numbers start at 1, which leaves 0 for "no film". If the third of three clips was linked to
    // the first, the result is 1, 2, 1: equal within a film, but not always consecutive.
    std::vector<std::int64_t> films(clips.size());
    for (std::size_t index = 0; index < clips.size(); ++index)
        films[index] = static_cast<std::int64_t>(root(index) + 1);
    return films;
}

// Lists where the clip shows the screenshot's picture, in the order of its frames. A mean
// difference of at most 1 per value counts as the same picture; without a lossless query the list
// is empty.
std::vector<std::int64_t> SamePictureTimes(const Clip& clip, const std::optional<QueryDescriptor>& lossless)
{
    std::vector<std::int64_t> times;
    if (!lossless)
        return times;
    for (const FrameDescriptor& frame : clip.frames)
        if (plainDistance(lossless->values, lossless->columnMask, frame) <= 1.0)
            times.push_back(frame.positionMs);
    return times;
}

// Takes the film's number without the crowd's offset, as in films.
bool Round::showsSamePicture(std::int64_t film, std::size_t shot) const
{
    // The first form is the lossless screenshot, the only one compared here, since the other forms
    // change the picture itself.
    const auto& lossless = queries[shot][0];
    if (!lossless)
        return false;
    for (std::size_t clip = 0; clip < clips.size(); ++clip) {
        if (films[clip] != film)
            continue;
        for (const FrameDescriptor& frame : clips[clip].frames)
            if (plainDistance(lossless->values, lossless->columnMask, frame) <= 1.0)
                return true;
    }
    return false;
}

// inLibrary has one entry per clip. The two lists of the result run in parallel: the same index in
// whole and trimmed means the same screenshot in the same form.
RoundOutcomes AnswerRound(const Round& round, const std::vector<bool>& inLibrary, Answered answered,
                          const std::shared_ptr<const FrameIndex>& crowd)
{
    // Searched as the service searches: a frame index over the library, its candidates
    // grouped by film for the decision rule.
    const std::int64_t offset = crowd ? kCrowdedFilmOffset : 0;
    std::vector<IndexedFilm> indexed;
    std::size_t frameCount = 0;
    for (std::size_t clip = 0; clip < round.clips.size(); ++clip) {
        if (!inLibrary[clip])
            continue;
        // A film of several clips is listed once, but the frames of each of its clips are counted.
        if (std::none_of(indexed.begin(), indexed.end(),
                         [&](const IndexedFilm& film) { return film.id == round.films[clip] + offset; }))
            indexed.push_back({round.films[clip] + offset, 1});
        frameCount += round.clips[clip].frames.size();
    }
    // Must give the same films and as many frames as were counted above, hence the same test and
    // offset.
    const FrameSource clipFrames = [&](const FrameVisitor& visit) {
        for (std::size_t clip = 0; clip < round.clips.size(); ++clip)
            if (inLibrary[clip])
                for (const FrameDescriptor& frame : round.clips[clip].frames)
                    visit(round.films[clip] + offset, frame);
    };
    // With a crowd its index is searched together with a second one, built like it, that holds the
    // clips; otherwise the clips' index is the only one.
    const FrameSearch search =
        crowd ? FrameSearch(crowd, {}, FrameIndex::buildLike(*crowd, indexed, frameCount, clipFrames))
              : FrameSearch(FrameIndex::build(indexed, frameCount, clipFrames), {}, nullptr);
    LibraryOptions options = PreparedLibraryOptions(round.searchedAs);
    // Keeps weak answers too, with their similarity, so that a threshold can be applied to the
    // outcomes afterwards.
    options.decision.answerSimilarity = 0;
    const Searcher searcher{round, search, options, offset};
    RoundOutcomes outcomes;
    outcomes.whole.reserve(round.shots.size() * ScreenshotForms().size());
    outcomes.trimmed.reserve(round.shots.size() * ScreenshotForms().size());
    for (std::size_t s = 0; s < round.shots.size(); ++s) {
        const Shot& shot = round.shots[s];
        // Clips from firstStranger on are the strangers. If that is 10, a shot of clip 12 is
        // answered only in the strangers' round and a shot of clip 3 only in the other.
        if ((shot.clip >= round.firstStranger) != (answered == Answered::Strangers))
            continue;
        for (std::size_t form = 0; form < shot.forms.size(); ++form) {
            Outcome outcome;
            outcome.form = static_cast<int>(form);
            outcome.inLibrary = inLibrary[shot.clip];
            outcome.shot = s;
            Outcome whole = outcome;
            // Screenshots not asked for still get an unanswered outcome in both lists, which keeps
            // the lists in step.
            if (round.strangersOnly && outcome.inLibrary) {
                outcomes.whole.push_back(whole);
                outcomes.trimmed.push_back(outcome);
                continue;
            }
            if (const auto& query = round.queries[s][form]; query && !round.trimmedOnly)
                searcher.answer(*query, whole);
            // The strangers' round reports the whole pictures, unless only the trimmed are asked for.
            const bool trimmedWanted = answered == Answered::Set || round.trimmedOnly;
            // A trimmed query gets its own answer. Without one, --trimmed-only marks the
            // screenshot as unchanged; in the other cases the whole picture's answer is taken
            // over.
            if (const auto& trimmed = round.trimmedQueries[s][form]; trimmed && trimmedWanted)
                searcher.answer(*trimmed, outcome);
            else if (round.trimmedOnly)
                outcome.similarity = kUnchanged;
            else
                outcome = whole;
            // The tried readings stay with the whole picture's outcome only; a copied outcome
            // would list them twice.
            outcome.tried.clear();
            outcomes.whole.push_back(std::move(whole));
            outcomes.trimmed.push_back(std::move(outcome));
        }
    }
    return outcomes;
}
