#include "FrameDistance.h"
#include "FrameIndexStorage.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <limits>
#include <unordered_map>

// The FMA clones of the centre scores, picked at load time. ThreadSanitizer instruments the
// function that picks them, which the loader runs before the sanitizer has started.
#if defined(__SANITIZE_THREAD__)
#define HM_FMA_CLONES
#else
#define HM_FMA_CLONES __attribute__((target_clones("fma", "default")))
#endif

namespace hm::service {

namespace frame_index {
namespace {

// The values inside every picture: the blocks and the grid's columns 2 to 8.
constexpr bool isCoreCell(int cell)
{
    const int column = CellColumn(cell);
    return column < 0 || (column >= 2 && column <= 8);
}

// The values the lists are chosen by, scaled to a common brightness so that a player's
// brightness setting moves a frame little. Dark frames are scaled less: their values are
// mostly noise, which full scaling would magnify.

} // namespace

void indexVector(const std::uint8_t* values, float* vector)
{
    int sum = 0;
    int count = 0;
    for (int cell = 0; cell < kDescriptorBytes; ++cell) {
        if (isCoreCell(cell)) {
            sum += values[cell];
            ++count;
        }
    }
    const float mean = static_cast<float>(sum) / static_cast<float>(count);
    const float scale = 100.0f / std::max(mean, 40.0f);
    int dimension = 0;
    for (int cell = 0; cell < kDescriptorBytes; ++cell) {
        if (isCoreCell(cell))
            vector[dimension++] = static_cast<float>(values[cell]) * scale;
    }
    while (dimension < kDimensions)
        vector[dimension++] = 0.0f;
}

// For each centre, its squared distance to the vector less the vector's own squared norm
// (|c|^2 - 2 v.c): the same order as the distance, in one multiply-add per value. Eight
// partial sums keep the additions in vector registers; the FMA clone is picked at load
// time where the processor has it.
HM_FMA_CLONES void centreScores(const float* centres, const float* norms, std::size_t count,
                                const float* vector, float* out)
{
    for (std::size_t centre = 0; centre < count; ++centre) {
        const float* c = centres + centre * kDimensions;
        float partial[8] = {};
        for (int dimension = 0; dimension < kDimensions; dimension += 8) {
            for (int lane = 0; lane < 8; ++lane)
                partial[lane] += vector[dimension + lane] * c[dimension + lane];
        }
        const float dot = ((partial[0] + partial[4]) + (partial[1] + partial[5])) +
                          ((partial[2] + partial[6]) + (partial[3] + partial[7]));
        out[centre] = norms[centre] - 2.0f * dot;
    }
}

namespace {

// The index vector of a query that leaves some of the values the lists are chosen by out of
// its comparison (a reading without the subtitles' rows, a placement over part of the grid):
// the values it compares, scaled as indexVector scales a picture by the mean of those alone,
// and a weight of 1 for each of them (0 for the rest). False when it leaves none out.
bool maskedQueryVector(const QueryDescriptor& query, float* vector, float* weights)
{
    // A placement's reading fills the values it leaves out from its neighbours, so that its
    // lists are chosen by a whole picture: on bench/accuracy's crowded round that found more
    // of its frames than choosing by the values it compares alone (window 52.9% against
    // 46.6%, crop 4-8% 72.3% against 63.7%), while the reading without subtitles, whose
    // left-out rows hold the subtitles themselves, found more this way (72.9% against 65.0%).
    constexpr std::uint16_t kCoreColumns = 0x1FC;
    if ((query.columnMask & kCoreColumns) != kCoreColumns)
        return false;
    bool masked = false;
    int sum = 0;
    int count = 0;
    for (int cell = 0; cell < kDescriptorBytes; ++cell) {
        if (!isCoreCell(cell))
            continue;
        const bool kept = IsCompared(query, 0xFFFF, cell);
        masked |= !kept;
        if (kept) {
            sum += query.values[cell];
            ++count;
        }
    }
    if (!masked || count == 0)
        return false;
    const float mean = static_cast<float>(sum) / static_cast<float>(count);
    const float scale = 100.0f / std::max(mean, 40.0f);
    int dimension = 0;
    for (int cell = 0; cell < kDescriptorBytes; ++cell) {
        if (!isCoreCell(cell))
            continue;
        const bool kept = IsCompared(query, 0xFFFF, cell);
        vector[dimension] = kept ? static_cast<float>(query.values[cell]) * scale : 0.0f;
        weights[dimension++] = kept ? 1.0f : 0.0f;
    }
    while (dimension < kDimensions) {
        vector[dimension] = 0.0f;
        weights[dimension++] = 0.0f;
    }
    return true;
}

// As centreScores over the weighted values only: sum of w c^2 - 2 v.c, the order of the
// distance over the values compared.
HM_FMA_CLONES void maskedCentreScores(const float* centres, std::size_t count, const float* vector,
                                      const float* weights, float* out)
{
    for (std::size_t centre = 0; centre < count; ++centre) {
        const float* c = centres + centre * kDimensions;
        float partial[8] = {};
        for (int dimension = 0; dimension < kDimensions; dimension += 8) {
            for (int lane = 0; lane < 8; ++lane)
                partial[lane] += c[dimension + lane] * (weights[dimension + lane] * c[dimension + lane] -
                                                        2.0f * vector[dimension + lane]);
        }
        out[centre] = ((partial[0] + partial[4]) + (partial[1] + partial[5])) +
                      ((partial[2] + partial[6]) + (partial[3] + partial[7]));
    }
}

} // namespace

std::vector<float> squaredNorms(const float* centres, std::size_t count)
{
    std::vector<float> norms(count);
    for (std::size_t centre = 0; centre < count; ++centre) {
        float sum = 0;
        for (int dimension = 0; dimension < kDimensions; ++dimension)
            sum += centres[centre * kDimensions + dimension] * centres[centre * kDimensions + dimension];
        norms[centre] = sum;
    }
    return norms;
}

// The kept least (distance, list) pairs, least first. A threshold read from every 16th list
// leaves out most lists in one pass, whose compare the processor predicts; where it would
// leave fewer than kept, all are ranked.
std::vector<std::pair<float, std::uint32_t>> nearestLists(const std::vector<float>& distances,
                                                          std::size_t kept)
{
    constexpr std::size_t kStride = 16;
    std::vector<std::pair<float, std::uint32_t>> nearest;
    if (distances.size() >= kStride * 64) {
        std::vector<float> sample;
        sample.reserve(distances.size() / kStride + 1);
        for (std::size_t list = 0; list < distances.size(); list += kStride)
            sample.push_back(distances[list]);
        // Half as many again as a fair share, so that the threshold seldom falls short.
        const std::size_t share = std::min(sample.size() - 1, (kept * 3 / 2 + kStride - 1) / kStride);
        std::nth_element(sample.begin(), sample.begin() + static_cast<std::ptrdiff_t>(share), sample.end());
        const float threshold = sample[share];
        nearest.reserve(kept * 2);
        for (std::uint32_t list = 0; list < distances.size(); ++list) {
            if (distances[list] <= threshold)
                nearest.emplace_back(distances[list], list);
        }
    }
    if (nearest.size() < kept) {
        nearest.clear();
        for (std::uint32_t list = 0; list < distances.size(); ++list)
            nearest.emplace_back(distances[list], list);
    }
    std::nth_element(nearest.begin(), nearest.begin() + static_cast<std::ptrdiff_t>(kept - 1), nearest.end());
    nearest.resize(kept);
    std::sort(nearest.begin(), nearest.end());
    return nearest;
}

} // namespace frame_index

using namespace frame_index;

namespace {

// A bounded set of the nearest frames seen so far.
class NearestFrames
{
public:
    NearestFrames(std::size_t capacity, std::size_t perFilm)
        : capacity_(std::max<std::size_t>(capacity, 1)), perFilm_(perFilm)
    {
        heap_.reserve(capacity_);
    }

    double best() const
    {
        double nearest = std::numeric_limits<double>::infinity();
        for (const Candidate& candidate : heap_)
            nearest = std::min(nearest, candidate.distance);
        return nearest;
    }

    double worst() const
    {
        return heap_.size() < capacity_ ? std::numeric_limits<double>::infinity() : heap_.front().distance;
    }

    void offer(const Candidate& candidate)
    {
        if (perFilm_ > 0 && !offerWithinFilm(candidate))
            return;
        if (heap_.size() < capacity_) {
            heap_.push_back(candidate);
            std::push_heap(heap_.begin(), heap_.end(), farther);
        } else if (farther(candidate, heap_.front())) {
            std::pop_heap(heap_.begin(), heap_.end(), farther);
            heap_.back() = candidate;
            std::push_heap(heap_.begin(), heap_.end(), farther);
        }
    }

    std::vector<Candidate> take()
    {
        std::sort_heap(heap_.begin(), heap_.end(), farther);
        return std::move(heap_);
    }

private:
    // When the candidate's film already holds its share of places, the candidate takes the
    // place of that film's farthest frame if it is nearer; false when it was taken or refused.
    bool offerWithinFilm(const Candidate& candidate)
    {
        std::size_t held = 0;
        auto farthest = heap_.end();
        for (auto kept = heap_.begin(); kept != heap_.end(); ++kept) {
            if (kept->filmId != candidate.filmId)
                continue;
            ++held;
            if (farthest == heap_.end() || farther(*farthest, *kept))
                farthest = kept;
        }
        if (held < perFilm_)
            return true;
        if (farther(candidate, *farthest)) {
            *farthest = candidate;
            std::make_heap(heap_.begin(), heap_.end(), farther);
        }
        return false;
    }

    // Equal distances are ordered by film and position, so the result does not depend on
    // the order the frames were visited in. An object rather than a function, so that the
    // heap's algorithms inline it.
    struct Farther
    {
        bool operator()(const Candidate& a, const Candidate& b) const
        {
            if (a.distance != b.distance)
                return a.distance < b.distance;
            return a.filmId != b.filmId ? a.filmId < b.filmId : a.positionMs < b.positionMs;
        }
    };
    static constexpr Farther farther{};

    std::size_t capacity_;
    std::size_t perFilm_;
    std::vector<Candidate> heap_;
};

// The prepared distance for each column mask met in a search; frames of a film share one.
class Kernels
{
public:
    Kernels(const QueryDescriptor& query, bool compensateGain) : query_(query), gain_(compensateGain) {}

    const DistanceKernel& forMask(std::uint16_t mask)
    {
        for (std::size_t index = 0; index < masks_.size(); ++index) {
            if (masks_[index] == mask)
                return *kernels_[index];
        }
        masks_.push_back(mask);
        kernels_.push_back(std::make_unique<DistanceKernel>(query_, mask, gain_));
        return *kernels_.back();
    }

private:
    const QueryDescriptor& query_;
    bool gain_;
    std::vector<std::uint16_t> masks_;
    std::vector<std::unique_ptr<DistanceKernel>> kernels_;
};

// One pass over frames of a list: which prepared distance each frame is measured with, and
// the nearest frames kept. Frames farther than the farthest kept are passed over on their
// integer sum, without working out their distance.
class ListScan
{
public:
    // drop: by slot, the films whose frames no longer count; or null.
    ListScan(const FrameIndex::View& list, const char* drop, Kernels& kernels, NearestFrames& nearest)
        : list_(list), drop_(drop), kernels_(kernels), nearest_(nearest)
    {}

    // The distance to measure the frame with; null for a frame of a dropped film.
    [[gnu::always_inline]] const DistanceKernel* kernelOf(std::uint64_t frame)
    {
        if (drop_ && drop_[list_.filmSlots[frame]])
            return nullptr;
        if (!kernel_ || list_.masks[frame] != mask_) {
            mask_ = list_.masks[frame];
            kernel_ = &kernels_.forMask(mask_);
            updateLimit();
        }
        return kernel_;
    }

    // The first frame from frame + 1 to end that is measured with another distance than
    // frame's (kernelOf(frame) called last) or belongs to a dropped film. The AVX2 scan's.
    std::uint64_t sameKernelUntil(std::uint64_t frame, std::uint64_t end) const
    {
        if (!drop_)
            return sameMaskUntilAvx2(frame, end);
        while (++frame < end && list_.masks[frame] == mask_ && !drop_[list_.filmSlots[frame]]) {
        }
        return frame;
    }

    [[gnu::always_inline]] bool keeps(std::int32_t sum) const { return sum <= limit_; }
    // Whether any of eight sums may be kept.
    __attribute__((target("avx2"))) bool keepsAny(__m256i sums) const
    {
        const __m256i limit = _mm256_set1_epi32(static_cast<std::int32_t>(
            std::min<std::int64_t>(limit_, std::numeric_limits<std::int32_t>::max())));
        return _mm256_movemask_epi8(_mm256_cmpgt_epi32(sums, limit)) != -1;
    }
    std::int64_t limit() const { return limit_; }

    [[gnu::always_inline]] void offer(std::uint64_t frame, std::int32_t sum)
    {
        if (!keeps(sum))
            return;
        nearest_.offer(
            {list_.films[list_.filmSlots[frame]].id, list_.positions[frame], kernel_->distance(sum)});
        updateLimit();
    }

private:
    // Masks compared sixteen frames at a time: a list's frames mostly share one.
    __attribute__((target("avx2"))) std::uint64_t sameMaskUntilAvx2(std::uint64_t frame,
                                                                    std::uint64_t end) const
    {
        const __m256i mask = _mm256_set1_epi16(static_cast<std::int16_t>(mask_));
        for (++frame; frame + 16 <= end; frame += 16) {
            const __m256i masks = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(list_.masks + frame));
            const auto same =
                static_cast<std::uint32_t>(_mm256_movemask_epi8(_mm256_cmpeq_epi16(masks, mask)));
            if (same != 0xFFFFFFFFu)
                return frame + static_cast<std::uint64_t>(std::countr_one(same)) / 2;
        }
        while (frame < end && list_.masks[frame] == mask_)
            ++frame;
        return frame;
    }

    void updateLimit()
    {
        const double worst = nearest_.worst();
        limit_ = std::isinf(worst)
                     ? std::numeric_limits<std::int64_t>::max()
                     : static_cast<std::int64_t>(worst * DistanceKernel::kScale * kernel_->count) + 1;
    }

    const FrameIndex::View& list_;
    const char* drop_;
    Kernels& kernels_;
    NearestFrames& nearest_;
    std::uint16_t mask_ = 0;
    const DistanceKernel* kernel_ = nullptr;
    std::int64_t limit_ = 0;
};

void scanList(const FrameIndex::View& list, std::uint64_t begin, std::uint64_t end, ListScan& scan)
{
    for (std::uint64_t frame = begin; frame < end; ++frame)
        if (const DistanceKernel* kernel = scan.kernelOf(frame))
            scan.offer(frame, kernel->total(list.values + frame * kDescriptorBytes));
}

// The code that keeps a frame is not AVX code: with the registers' upper halves left dirty,
// its first scalar instructions wait on them.
__attribute__((target("avx2"))) inline void offerAvx2(ListScan& scan, std::uint64_t frame, std::int32_t sum)
{
    if (scan.keeps(sum)) {
        _mm256_zeroupper();
        scan.offer(frame, sum);
    }
}

// As scanList, in AVX2 registers. Most frames lie farther than the farthest kept and are
// passed over on a lower bound of their distance, eight at a time: four in five of them on the
// bound over two thirds of their values.
//
// The list visited next, of upcoming bytes from upcoming, is fetched into the cache alongside:
// lists lie far apart, and each would otherwise begin by waiting on memory.
__attribute__((target("avx2"))) void scanListAvx2(const FrameIndex::View& list, std::uint64_t begin,
                                                  std::uint64_t end, ListScan& scan,
                                                  const std::uint8_t* upcoming, std::size_t upcomingBytes)
{
    // The last frames, fewer than kPadded bytes from the end.
    constexpr std::uint64_t kTail =
        (DistanceKernel::kPadded - kDescriptorBytes + kDescriptorBytes - 1) / kDescriptorBytes;
    const std::uint64_t padded = std::min(end, list.frameCount > kTail ? list.frameCount - kTail : 0);
    const auto valuesOf = [&](std::uint64_t frame) { return list.values + frame * kDescriptorBytes; };
    std::uint64_t frame = begin;
    while (frame < padded) {
        const DistanceKernel* kernel = scan.kernelOf(frame);
        if (!kernel) {
            ++frame;
            continue;
        }
        const std::uint64_t run = scan.sameKernelUntil(frame, padded);
        if (run - frame >= 8) {
            // The next eight frames' gains are worked out before this eight's bounds, so that
            // the processor overlaps the two: each waits on a division.
            __m256i next = kernel->gainsAvx2(valuesOf(frame));
            for (; frame + 8 <= run; frame += 8) {
                const __m256i gains = next;
                if (frame + 16 <= run)
                    next = kernel->gainsAvx2(valuesOf(frame + 8));
                constexpr std::size_t kBatchBytes = 8 * kDescriptorBytes;
                const std::size_t ahead = (frame - begin) * kDescriptorBytes;
                for (std::size_t line = ahead; line < std::min(ahead + kBatchBytes, upcomingBytes);
                     line += 64)
                    _mm_prefetch(reinterpret_cast<const char*>(upcoming + line), _MM_HINT_T0);
                alignas(32) std::int32_t bounds[8];
                alignas(32) std::int32_t frameGains[8];
                DistanceKernel::PartialBounds partial;
                if (!scan.keepsAny(kernel->boundsFirstAvx2(valuesOf(frame), gains, partial)))
                    continue;
                const __m256i frameBounds = kernel->boundsRestAvx2(valuesOf(frame), gains, partial);
                if (!scan.keepsAny(frameBounds))
                    continue;
                _mm256_store_si256(reinterpret_cast<__m256i*>(bounds), frameBounds);
                _mm256_store_si256(reinterpret_cast<__m256i*>(frameGains), gains);
                for (int step = 0; step < 8; ++step) {
                    if (bounds[step] <= scan.limit())
                        offerAvx2(scan, frame + step,
                                  kernel->totalAvx2(valuesOf(frame + step), frameGains[step]));
                }
            }
        }
        for (; frame < run; ++frame)
            offerAvx2(scan, frame, kernel->totalAvx2Within(valuesOf(frame), scan.limit()));
    }
    scanList(list, frame, end, scan);
}

bool hasAvx2()
{
    static const bool has = [] {
        __builtin_cpu_init(); // may run before the processor's features are read
        return __builtin_cpu_supports("avx2");
    }();
    return has;
}

} // namespace

std::vector<FilmCandidates> GroupByFilm(const std::vector<Candidate>& candidates)
{
    std::vector<FilmCandidates> films;
    std::unordered_map<std::int64_t, std::size_t> place;
    for (const Candidate& candidate : candidates) {
        const auto [found, added] = place.emplace(candidate.filmId, films.size());
        if (added)
            films.push_back({candidate.filmId, candidate.distance, {}});
        films[found->second].frames.push_back(candidate);
    }
    return films;
}

std::shared_ptr<const FrameIndex> FrameIndex::over(std::shared_ptr<const Storage> storage)
{
    auto index = std::shared_ptr<FrameIndex>(new FrameIndex);
    index->view_ = *storage;
    index->storage_ = std::move(storage);
    index->centreNorms_ = squaredNorms(index->view_.centres, index->view_.listCount);
    return index;
}

std::vector<std::size_t> FrameIndex::framesPerFilm() const
{
    std::vector<std::size_t> counts(view_.filmCount, 0);
    for (std::size_t frame = 0; frame < view_.frameCount; ++frame)
        ++counts[view_.filmSlots[frame]];
    return counts;
}

std::vector<std::uint32_t> FrameIndex::probe(const QueryDescriptor& query, int probes, bool compared) const
{
    float vector[kDimensions];
    float weights[kDimensions];
    std::vector<float> distances(view_.listCount);
    // A query that leaves values out is sent to the lists nearest the values it compares.
    if (compared && maskedQueryVector(query, vector, weights)) {
        maskedCentreScores(view_.centres, view_.listCount, vector, weights, distances.data());
    } else {
        indexVector(query.values, vector);
        centreScores(view_.centres, centreNorms_.data(), view_.listCount, vector, distances.data());
    }
    // The nearest lists, nearest first; ties by list, so the order does not depend on the sort.
    const auto kept =
        std::clamp<std::size_t>(static_cast<std::size_t>(std::max(probes, 1)), 1, view_.listCount);
    std::vector<std::pair<float, std::uint32_t>> nearest = nearestLists(distances, kept);
    std::vector<std::uint32_t> order(kept);
    for (std::size_t rank = 0; rank < order.size(); ++rank)
        order[rank] = nearest[rank].second;
    return order;
}

FrameSearch::FrameSearch(std::shared_ptr<const FrameIndex> base, std::vector<char> dropFromBase,
                         std::shared_ptr<const FrameIndex> added)
    : base_(std::move(base)), drop_(std::move(dropFromBase)), added_(std::move(added))
{
    if (base_) {
        drop_.resize(base_->filmCount(), 0);
        const std::vector<std::size_t> counts = base_->framesPerFilm();
        for (std::size_t slot = 0; slot < counts.size(); ++slot)
            size_ += drop_[slot] ? 0 : counts[slot];
        anyDropped_ = std::any_of(drop_.begin(), drop_.end(), [](char dropped) { return dropped != 0; });
    }
    if (added_)
        size_ += added_->size();
}

std::vector<Candidate> FrameSearch::nearest(const QueryDescriptor& query, const SearchOptions& options) const
{
    NearestFrames nearest(options.candidates, options.framesPerFilm);
    Kernels kernels(query, options.compensateGain);
    const int probes = std::max(options.probes, 1);
    const int widest = std::max(probes, options.widerProbes);
    const bool baseSearched = base_ && base_->size() > 0;
    const bool addedSearched = added_ && added_->size() > 0;
    std::vector<std::uint32_t> baseLists;
    std::vector<std::uint32_t> addedLists;
    if (baseSearched)
        baseLists = base_->probe(query, widest, options.probeCompared);
    if (addedSearched)
        addedLists = baseSearched && added_->sameLayout(*base_)
                         ? baseLists
                         : added_->probe(query, widest, options.probeCompared);

    std::size_t visited = 0;
    auto scan = [&](const FrameIndex& index, const std::vector<std::uint32_t>& lists, std::size_t rank,
                    const char* drop) {
        if (rank >= lists.size())
            return;
        const FrameIndex::View& view = index.view_;
        const std::uint64_t begin = view.listStarts[lists[rank]];
        const std::uint64_t end = view.listStarts[lists[rank] + 1];
        ListScan frames(view, drop, kernels, nearest);
        if (hasAvx2()) {
            const std::uint32_t next = rank + 1 < lists.size() ? lists[rank + 1] : lists[rank];
            const std::uint64_t nextBegin = view.listStarts[next];
            const std::uint64_t nextEnd = rank + 1 < lists.size() ? view.listStarts[next + 1] : nextBegin;
            scanListAvx2(view, begin, end, frames, view.values + nextBegin * kDescriptorBytes,
                         (nextEnd - nextBegin) * kDescriptorBytes);
        } else
            scanList(view, begin, end, frames);
        visited += end - begin;
    };
    // Lists of the same rank in both indexes, up to last or until the frames visited reach
    // frameCap (0: none).
    auto scanBoth = [&](std::size_t first, std::size_t last, std::size_t frameCap) {
        for (std::size_t rank = first; rank < last && (frameCap == 0 || visited < frameCap); ++rank) {
            if (baseSearched)
                scan(*base_, baseLists, rank, anyDropped_ ? drop_.data() : nullptr);
            if (addedSearched)
                scan(*added_, addedLists, rank, nullptr);
        }
    };
    // Lists from to last, those before stageEnd first and the rest only while the nearest frame
    // lies within continueBelow; false where it stopped there.
    auto scanInStages = [&](int from, int stageEnd, int last, double continueBelow, std::size_t frameCap) {
        scanBoth(static_cast<std::size_t>(from), static_cast<std::size_t>(stageEnd), frameCap);
        if (stageEnd >= last)
            return true;
        if (nearest.best() > continueBelow)
            return false;
        scanBoth(static_cast<std::size_t>(stageEnd), static_cast<std::size_t>(last), frameCap);
        return true;
    };
    const int first = options.firstProbes > 0 ? std::min(options.firstProbes, probes) : probes;
    if (!scanInStages(0, first, probes, options.continueBelow, 0))
        return nearest.take();
    const double best = nearest.best();
    if (widest > probes && best > options.widenAbove && best <= options.widenBelow) {
        const int widerFirst =
            options.widerFirstProbes > probes ? std::min(options.widerFirstProbes, widest) : widest;
        scanInStages(probes, widerFirst, widest, options.widerContinueBelow, options.widerFrames);
    }
    return nearest.take();
}
} // namespace hm::service
