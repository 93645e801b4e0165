/*
 * Builds the in-memory frame index: trains list centres by k-means on an even sample, assigns
 * every frame to a list, and lays the frames out list by list in parallel arrays. build does all
 * of this, buildLike reuses the centres of an existing index, and merge joins two indexes that
 * share their lists without reading a frame source. layOut reads its source twice, once to assign
 * and once to copy, so a source must give the same frames in the same order each time. The view's
 * pointers are set only once the arrays have stopped growing.
 */
#include "FrameIndexStorage.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <faiss/Clustering.h>
#include <faiss/IndexFlat.h>
#include <limits>
#include <numeric>
#include <random>
#include <thread>

namespace hm::service {

using namespace frame_index;

namespace {

// The term centreScores leaves out. It is the same for every centre, so choosing the nearest can
// do without it; only callers that report a true squared distance add it back.
float squaredNorm(const float* vector)
{
    float sum = 0;
    for (int dimension = 0; dimension < kDimensions; ++dimension)
        sum += vector[dimension] * vector[dimension];
    return sum;
}

// Runs work(first, last) over [0, count) on up to threads threads.
void parallelFor(std::size_t count, int threads, const std::function<void(std::size_t, std::size_t)>& work)
{
    // A part gets 64 items or more, so small jobs start no threads: 200 items on 8 threads make
    // 200 / 64 = 3 parts of up to 67, and fewer than 128 items run on the caller alone. A thread
    // count of zero or less counts as one.
    const std::size_t parts = std::clamp<std::size_t>(static_cast<std::size_t>(std::max(threads, 1)), 1,
                                                      std::max<std::size_t>(count / 64, 1));
    if (parts == 1) {
        work(0, count);
        return;
    }
    std::vector<std::thread> workers;
    const std::size_t step = (count + parts - 1) / parts;
    // Starts at step, not 0, because the calling thread does the first range itself. The ranges
    // run at the same time, so work may write only to what belongs to its own range.
    for (std::size_t first = step; first < count; first += step)
        workers.emplace_back(work, first, std::min(count, first + step));
    work(0, std::min(count, step));
    for (std::thread& worker : workers)
        worker.join();
}

// Writes the number of the nearest centre of each vector, the lower number on a tie, since
// min_element returns the first least score. distances may be null when only the numbers are
// wanted; centreCount must be at least 1.
void nearestCentres(const float* centres, std::size_t centreCount, const float* vectors, std::size_t count,
                    std::uint32_t* nearest, float* distances, int threads)
{
    const std::vector<float> norms = squaredNorms(centres, centreCount);
    parallelFor(count, threads, [&](std::size_t first, std::size_t last) {
        // One row for each part, reused over its vectors, so that threads share no scratch space.
        std::vector<float> row(centreCount);
        for (std::size_t index = first; index < last; ++index) {
            const float* vector = vectors + index * kDimensions;
            centreScores(centres, norms.data(), centreCount, vector, row.data());
            const auto best = std::min_element(row.begin(), row.end());
            nearest[index] = static_cast<std::uint32_t>(best - row.begin());
            // For a vector lying on its centre, rounding can bring the sum slightly below zero,
            // which no squared distance may be.
            if (distances)
                distances[index] = std::max(0.0f, *best + squaredNorm(vector));
        }
    });
}

// FAISS's k-means assigns its sample through an index; this one is a flat index whose
// search is the kernel above (the distribution's FAISS is built for any x86-64 processor).
class CentreIndex : public faiss::IndexFlatL2
{
public:
    CentreIndex(int threads) : faiss::IndexFlatL2(kDimensions), threads_(threads) {}

    // Results are laid out as FAISS expects: k entries for each query, nearest first, query after
    // query. k-means asks for one neighbour a point, so the k == 1 branch carries the training and
    // is the one run on several threads.
    void search(idx_t n, const float* x, idx_t k, float* distances, idx_t* labels,
                const faiss::SearchParameters* = nullptr) const override
    {
        // Read anew on each call, because the clustering replaces the stored centres between its
        // rounds.
        const float* centres = get_xb();
        const auto centreCount = static_cast<std::size_t>(ntotal);
        if (k == 1) {
            std::vector<std::uint32_t> nearest(static_cast<std::size_t>(n));
            nearestCentres(centres, centreCount, x, static_cast<std::size_t>(n), nearest.data(), distances,
                           threads_);
            for (idx_t index = 0; index < n; ++index)
                labels[index] = nearest[static_cast<std::size_t>(index)];
            return;
        }
        const std::vector<float> norms = squaredNorms(centres, centreCount);
        std::vector<float> row(centreCount);
        std::vector<idx_t> order(centreCount);
        for (idx_t index = 0; index < n; ++index) {
            centreScores(centres, norms.data(), centreCount, x + index * kDimensions, row.data());
            for (float& score : row)
                score = std::max(0.0f, score + squaredNorm(x + index * kDimensions));
            // Sorts centre numbers rather than scores, so row stays indexed by centre and can
            // still be looked up when the distances are written out.
            std::iota(order.begin(), order.end(), 0);
            const auto kept = std::min<std::size_t>(static_cast<std::size_t>(k), centreCount);
            std::partial_sort(order.begin(), order.begin() + static_cast<std::ptrdiff_t>(kept), order.end(),
                              [&](idx_t a, idx_t b) {
                                  return row[static_cast<std::size_t>(a)] < row[static_cast<std::size_t>(b)];
                              });
            // When k exceeds the number of centres, the ranks left over get FAISS's label for no
            // result, -1, and an infinite distance: k = 5 over 3 centres fills ranks 3 and 4 this
            // way.
            for (idx_t rank = 0; rank < k; ++rank) {
                const bool found = static_cast<std::size_t>(rank) < kept;
                labels[index * k + rank] = found ? order[static_cast<std::size_t>(rank)] : -1;
                distances[index * k + rank] =
                    found ? row[static_cast<std::size_t>(order[static_cast<std::size_t>(rank)])]
                          : std::numeric_limits<float>::infinity();
            }
        }
    }

private:
    int threads_;
};

// k-means of count points into k centres (k <= count), seeded.
std::vector<float> kMeans(const float* points, std::size_t count, std::size_t k, std::uint32_t seed,
                          int threads, int pointsPerCentre)
{
    faiss::ClusteringParameters parameters;
    parameters.niter = 10;
    // The seed fixes both the subsample FAISS draws and the starting centres.
    parameters.seed = static_cast<int>(seed);
    parameters.verbose = false;
    parameters.min_points_per_centroid = 1; // a group's share may be small: no warning
    // Given more than k times this many points, FAISS trains on a random subsample of that size:
    // 128 centres at 256 points each use at most 32,768 points.
    parameters.max_points_per_centroid = pointsPerCentre;
    faiss::Clustering clustering(kDimensions, k, parameters);
    CentreIndex assigner(threads);
    clustering.train(static_cast<faiss::Index::idx_t>(count), points, assigner);
    return clustering.centroids;
}

// Sorts count vectors by their nearest of groups coarse centres: on return, group g's
// vectors are order[starts[g]] to order[starts[g + 1] - 1].
void sortByGroup(const float* coarse, std::size_t groups, const float* vectors, std::size_t count,
                 int threads, std::vector<std::uint32_t>& order, std::vector<std::size_t>& starts)
{
    // A counting sort: count each group, turn the counts into starts, then place each index at its
    // group's cursor. Indices stay in ascending order within a group.
    std::vector<std::uint32_t> group(count);
    nearestCentres(coarse, groups, vectors, count, group.data(), nullptr, threads);
    // Counts go one entry further on, so that the running sum yields starts: sizes 2, 0, 3 are
    // stored as 0, 2, 0, 3 and become 0, 2, 2, 5. The last entry is then count, and an empty group
    // has equal start and end.
    starts.assign(groups + 1, 0);
    for (const std::uint32_t g : group)
        ++starts[g + 1];
    std::partial_sum(starts.begin(), starts.end(), starts.begin());
    // Placing moves the cursors forward, so they are a copy and starts stays intact for the
    // caller.
    std::vector<std::size_t> cursor(starts.begin(), starts.end() - 1);
    order.resize(count);
    for (std::size_t index = 0; index < count; ++index)
        order[cursor[group[index]]++] = static_cast<std::uint32_t>(index);
}

// The centres of lists lists trained on a sample: in one k-means, or in two levels (see
// IndexBuildOptions::groups), which costs some sqrt(lists) times less.
std::vector<float> trainCentres(const std::vector<float>& sample, std::size_t sampleSize, std::size_t lists,
                                std::size_t groups, std::uint32_t seed, int threads)
{
    // The limit of 1 << 20 points a centre is far above the 40 frames a list that build samples,
    // so the whole sample is used.
    if (groups <= 1)
        return kMeans(sample.data(), sampleSize, lists, seed, threads, 1 << 20);
    // The coarse centres only divide the sample and are not kept as lists, so 256 points each are
    // enough to train them.
    const std::vector<float> coarse = kMeans(sample.data(), sampleSize, groups, seed, threads, 256);
    std::vector<std::uint32_t> order;
    std::vector<std::size_t> starts;
    sortByGroup(coarse.data(), groups, sample.data(), sampleSize, threads, order, starts);

    // Each group's share of the lists follows its share of the sample; a group with frames
    // has a list at least, and no group more lists than frames.
    std::vector<std::size_t> size(groups);
    std::vector<std::size_t> share(groups);
    std::vector<double> exact(groups);
    std::size_t given = 0;
    for (std::size_t g = 0; g < groups; ++g) {
        size[g] = starts[g + 1] - starts[g];
        exact[g] =
            static_cast<double>(lists) * static_cast<double>(size[g]) / static_cast<double>(sampleSize);
        // The cast rounds down: with 100 lists and 4,000 sample frames, a group of 130 has an
        // exact share of 3.25 and gets 3. A group of 10 has 0.25 and is raised to 1, and an empty
        // group gets none.
        share[g] =
            std::min(size[g], std::max<std::size_t>(size[g] > 0 ? 1 : 0, static_cast<std::size_t>(exact[g])));
        given += share[g];
    }
    // Rounding down can leave given below lists, and the minimum of one can push it above. Each
    // pass moves it one step towards lists or throws, so the loop ends.
    while (given != lists) {
        // One list more to the group furthest below its share, or one less from the one
        // furthest above it.
        std::size_t chosen = groups;
        // Starts at minus infinity because the best candidate may be on the wrong side of its
        // share. With 10 lists over groups of 95, 3 and 2 frames the shares start as 9, 1, 1; only
        // the first group can give one up, though it is already at 9 of 9.5, and the result is 8,
        // 1, 1.
        double furthest = -std::numeric_limits<double>::infinity();
        for (std::size_t g = 0; g < groups; ++g) {
            // These limits keep two rules: no group gets more lists than frames, as kMeans needs k
            // <= count, and no group with frames loses its last list.
            const bool can = given < lists ? share[g] < size[g] : share[g] > 1;
            const double by = given < lists ? exact[g] - static_cast<double>(share[g])
                                            : static_cast<double>(share[g]) - exact[g];
            if (can && by > furthest) {
                furthest = by;
                chosen = g;
            }
        }
        // Reached when there are more lists than sample frames, or more groups with frames than
        // lists.
        if (chosen == groups)
            throw IndexError("The lists cannot be shared among the groups of the sample");
        if (given < lists) {
            ++share[chosen];
            ++given;
        } else {
            --share[chosen];
            --given;
        }
    }

    // Filled group by group, so the lists of one group are numbered consecutively. The shares add
    // up to lists, so exactly that many centres come out.
    std::vector<float> centres;
    centres.reserve(lists * kDimensions);
    std::vector<float> points;
    for (std::size_t g = 0; g < groups; ++g) {
        if (share[g] == 0)
            continue;
        // kMeans reads its points from one contiguous block, so the group's scattered frames are
        // gathered first.
        points.resize(size[g] * kDimensions);
        for (std::size_t index = 0; index < size[g]; ++index)
            std::memcpy(&points[index * kDimensions], &sample[order[starts[g] + index] * kDimensions],
                        kDimensions * sizeof(float));
        // Each group gets its own seed, different from the one the coarse run used.
        const std::vector<float> fine = kMeans(points.data(), size[g], share[g],
                                               seed + static_cast<std::uint32_t>(g) + 1, threads, 1 << 20);
        centres.insert(centres.end(), fine.begin(), fine.end());
    }
    return centres;
}

// The centres of an index grouped under coarse centres (a k-means of the centres
// themselves, so an index read from disk is grouped alike): a frame is compared with the
// coarse centres, then with the centres of its nearest groups only.
class GroupedCentres
{
public:
    // How many of the nearest groups a frame's centre is looked for in.
    static constexpr std::size_t kGroupsVisited = 8;

    // groups must not exceed lists, since the centres are themselves the points of this k-means.
    // The seed is fixed at 1 rather than taken from the build options, so the grouping depends on
    // the centres and not on how they were trained.
    GroupedCentres(const float* centres, std::size_t lists, std::size_t groups, int threads)
    {
        coarse_ = kMeans(centres, lists, groups, 1, threads, 1 << 20);
        groups_ = coarse_.size() / kDimensions;
        coarseNorms_ = squaredNorms(coarse_.data(), groups_);
        // Copies the centres into group order, so that centreScores can run over one group's
        // members in a single pass; lists_ leads back from a place in that order to the list
        // number.
        sortByGroup(coarse_.data(), groups_, centres, lists, threads, lists_, starts_);
        members_.resize(lists * kDimensions);
        for (std::size_t index = 0; index < lists; ++index)
            std::memcpy(&members_[index * kDimensions], centres + lists_[index] * kDimensions,
                        kDimensions * sizeof(float));
        memberNorms_ = squaredNorms(members_.data(), lists);
    }

    // The list of the nearest centre among those of the vector's nearest groups.
    std::uint32_t nearest(const float* vector, std::vector<float>& scratch) const
    {
        // scratch first holds a score for each group and then for each member of one group, so it
        // is sized for the larger of the group count and the total number of lists, which no
        // single group can exceed.
        scratch.resize(std::max(groups_, starts_.back()));
        centreScores(coarse_.data(), coarseNorms_.data(), groups_, vector, scratch.data());
        // A max-heap of the nearest groups so far, with the furthest of them in front. The first
        // entries fill it; after that a group gets in only by beating the front, which it
        // replaces.
        std::array<std::pair<float, std::uint32_t>, kGroupsVisited> nearGroups;
        const std::size_t visited = std::min(kGroupsVisited, groups_);
        for (std::size_t g = 0; g < groups_; ++g) {
            const std::pair<float, std::uint32_t> entry{scratch[g], static_cast<std::uint32_t>(g)};
            if (g < visited) {
                nearGroups[g] = entry;
                std::push_heap(nearGroups.begin(), nearGroups.begin() + static_cast<std::ptrdiff_t>(g + 1));
            } else if (entry < nearGroups[0]) {
                std::pop_heap(nearGroups.begin(), nearGroups.begin() + static_cast<std::ptrdiff_t>(visited));
                nearGroups[visited - 1] = entry;
                std::push_heap(nearGroups.begin(), nearGroups.begin() + static_cast<std::ptrdiff_t>(visited));
            }
        }
        float best = std::numeric_limits<float>::infinity();
        std::uint32_t bestList = 0;
        for (std::size_t rank = 0; rank < visited; ++rank) {
            const std::size_t first = starts_[nearGroups[rank].second];
            const std::size_t count = starts_[nearGroups[rank].second + 1] - first;
            centreScores(&members_[first * kDimensions], &memberNorms_[first], count, vector, scratch.data());
            for (std::size_t index = 0; index < count; ++index) {
                const std::uint32_t list = lists_[first + index];
                // Scores from different groups can be compared directly, because each lacks the
                // same squared norm of the vector. Ties go to the lower list number, as in
                // nearestCentres, so the order in which groups are visited does not matter.
                if (scratch[index] < best || (scratch[index] == best && list < bestList)) {
                    best = scratch[index];
                    bestList = list;
                }
            }
        }
        // A nearest centre that lies in a group not visited is missed, so this can differ from a
        // full comparison; assignLists measures how often it does.
        return bestList;
    }

private:
    std::vector<float> coarse_;
    std::vector<float> coarseNorms_;
    std::size_t groups_ = 0;
    std::vector<float> members_; // the centres group by group
    std::vector<float> memberNorms_;
    std::vector<std::uint32_t> lists_; // the list of each of members_
    // Group g owns places starts_[g] to starts_[g + 1] - 1 of members_, memberNorms_ and lists_;
    // the last entry is the number of lists.
    std::vector<std::size_t> starts_;
};

// Joins two 32-bit draws into one 64-bit id. Only build draws a new one, as it alone makes new
// lists; buildLike and merge carry over the id of the index they start from.
std::uint64_t newLayoutId()
{
    std::random_device device;
    return (static_cast<std::uint64_t>(device()) << 32) ^ device();
}

// Positions are stored in 32 bits: a negative one becomes 0, and one past 4,294,967,295 ms (about
// 49.7 days) is held at that value.
std::uint32_t clampPosition(std::int64_t positionMs)
{
    return static_cast<std::uint32_t>(
        std::clamp<std::int64_t>(positionMs, 0, std::numeric_limits<std::uint32_t>::max()));
}

// The list of every frame of the source, by the nearest centre (through groups of the
// centres when there are; a sample of frames is then checked against every centre and the
// share found reported).
std::vector<std::uint32_t> assignLists(const float* centres, std::size_t listCount, std::size_t groups,
                                       std::size_t frameCount, const FrameSource& source, int threads,
                                       const std::function<void(const std::string&)>& progress)
{
    std::optional<GroupedCentres> grouped;
    if (listCount > 1 && groups > 1)
        grouped.emplace(centres, listCount, std::min(groups, listCount), threads);
    std::size_t checked = 0;
    std::size_t nearestFound = 0;
    // Indexed by the order in which the source gives the frames. With a single list the zeros are
    // already the answer, and the source is only read to count its frames.
    std::vector<std::uint32_t> listOf(frameCount, 0);
    std::size_t visited = 0;
    if (listCount > 1) {
        constexpr std::size_t kBatch = 8192;
        std::vector<float> batch(kBatch * kDimensions);
        std::size_t batchStart = 0;
        std::size_t inBatch = 0;
        // Assigns the frames gathered in batch and empties it. batchStart is the visit number of
        // the batch's first frame, so results land at their own places in listOf, even from
        // several threads.
        auto flush = [&] {
            if (grouped) {
                parallelFor(inBatch, threads, [&](std::size_t first, std::size_t last) {
                    std::vector<float> scratch;
                    for (std::size_t index = first; index < last; ++index)
                        listOf[batchStart + index] = grouped->nearest(&batch[index * kDimensions], scratch);
                });
                if (progress) {
                    std::uint32_t exact = 0;
                    // Every 1,024th frame of the batch, 8 in a full one, is also compared with all
                    // centres. This costs a full search each, so it is done only when there is
                    // someone to report to.
                    for (std::size_t index = 0; index < inBatch; index += 1024) {
                        nearestCentres(centres, listCount, &batch[index * kDimensions], 1, &exact, nullptr,
                                       1);
                        ++checked;
                        nearestFound += exact == listOf[batchStart + index];
                    }
                }
            } else {
                nearestCentres(centres, listCount, batch.data(), inBatch, listOf.data() + batchStart, nullptr,
                               threads);
            }
            batchStart += inBatch;
            inBatch = 0;
            // Reports after each 128 full batches, which is every 1,048,576 frames: a run over
            // 3,000,000 frames reports twice.
            if (progress && batchStart % (kBatch * 128) == 0)
                progress("assigned " + std::to_string(batchStart) + " of " + std::to_string(frameCount) +
                         " frames");
        };
        source([&](std::int64_t, const FrameDescriptor& frame) {
            // Frames beyond frameCount have no room in listOf, but they are still counted, so the
            // check at the end notices a source that grew as well as one that shrank.
            if (visited++ >= frameCount)
                return;
            indexVector(frame.values, batch.data() + inBatch * kDimensions);
            if (++inBatch == kBatch)
                flush();
        });
        if (inBatch)
            flush();
    } else {
        source([&](std::int64_t, const FrameDescriptor&) { ++visited; });
    }
    if (visited != frameCount)
        throw IndexError("The library changed while it was being indexed (" + std::to_string(visited) +
                         " frames instead of " + std::to_string(frameCount) + ")");
    if (progress && checked > 0)
        progress("assigned through " + std::to_string(groups) + " groups: " + std::to_string(nearestFound) +
                 " of " + std::to_string(checked) + " frames checked went to their nearest centre");
    return listOf;
}

// Assigns every frame of the source to a list, then copies each into its list's place.
std::shared_ptr<OwnedStorage> layOut(std::vector<float> centres, std::size_t groups,
                                     const std::vector<IndexedFilm>& films, std::size_t frameCount,
                                     const FrameSource& source, int threads,
                                     const std::function<void(const std::string&)>& progress)
{
    auto storage = std::make_shared<OwnedStorage>();
    // Taken before the move below empties centres.
    const std::size_t listCount = centres.size() / kDimensions;
    storage->centreData = std::move(centres);
    storage->filmData = films;
    const std::vector<std::uint32_t> listOf =
        assignLists(storage->centreData.data(), listCount, groups, frameCount, source, threads, progress);
    // Films are referred to by their place in the film list rather than by id. If an id occurs
    // twice, emplace keeps the first place.
    std::unordered_map<std::int64_t, std::uint32_t> slotOf;
    for (std::size_t slot = 0; slot < films.size(); ++slot)
        slotOf.emplace(films[slot].id, static_cast<std::uint32_t>(slot));

    // The same counting scheme as in sortByGroup: afterwards list l holds frames listStartData[l]
    // to listStartData[l + 1] - 1, and an empty list has equal bounds.
    storage->listStartData.assign(listCount + 1, 0);
    for (const std::uint32_t list : listOf)
        ++storage->listStartData[list + 1];
    std::partial_sum(storage->listStartData.begin(), storage->listStartData.end(),
                     storage->listStartData.begin());
    std::vector<std::uint64_t> cursor(storage->listStartData.begin(), storage->listStartData.end() - 1);
    storage->valueData.resize(frameCount * kDescriptorBytes);
    storage->maskData.resize(frameCount);
    storage->slotData.resize(frameCount);
    storage->positionData.resize(frameCount);
    std::size_t visited = 0;
    source([&](std::int64_t filmId, const FrameDescriptor& frame) {
        if (visited >= frameCount)
            return;
        const auto slot = slotOf.find(filmId);
        if (slot == slotOf.end())
            throw IndexError("A frame belongs to film " + std::to_string(filmId) +
                             ", which is not in the film list");
        // The visit number finds the list chosen in the first pass, and that list's cursor gives
        // the place and moves on. This is where the two passes must agree on the order of frames.
        const std::uint64_t place = cursor[listOf[visited++]]++;
        std::memcpy(&storage->valueData[place * kDescriptorBytes], frame.values, kDescriptorBytes);
        storage->maskData[place] = frame.columnMask;
        storage->slotData[place] = slot->second;
        storage->positionData[place] = clampPosition(frame.positionMs);
    });
    if (visited != frameCount)
        throw IndexError("The library changed while it was being indexed");
    groupListsByMask(*storage);
    // Must come after the arrays have their final size, since the view holds raw pointers into
    // them. Handing on the shared pointer later does not move the arrays.
    storage->point();
    return storage;
}

} // namespace

// Orders each list's frames by their column mask, keeping their order within a mask: a search
// measures a run of frames of one mask with one prepared distance, eight at a time, and a list
// whose films of other shapes come between would break it into short runs.
void frame_index::groupListsByMask(OwnedStorage& storage)
{
    const std::size_t lists = storage.listStartData.size() - 1;
    std::vector<std::uint64_t> order;
    std::vector<std::uint8_t> values;
    std::vector<std::uint16_t> masks;
    std::vector<std::uint32_t> slots;
    std::vector<std::uint32_t> positions;
    for (std::size_t list = 0; list < lists; ++list) {
        const std::uint64_t begin = storage.listStartData[list];
        const std::uint64_t end = storage.listStartData[list + 1];
        // Lists already in order, which includes empty ones and those with a single mask, need no
        // copying.
        if (std::is_sorted(storage.maskData.begin() + static_cast<std::ptrdiff_t>(begin),
                           storage.maskData.begin() + static_cast<std::ptrdiff_t>(end)))
            continue;
        order.resize(end - begin);
        std::iota(order.begin(), order.end(), begin);
        // Sorts frame numbers, not frames: masks 3, 1, 3, 1 at places 10 to 13 give the order 11,
        // 13, 10, 12.
        std::stable_sort(order.begin(), order.end(), [&](std::uint64_t a, std::uint64_t b) {
            return storage.maskData[a] < storage.maskData[b];
        });
        // The four arrays describe the same frames place by place, so all are rearranged by the
        // one order. They go through temporaries because writing in place would overwrite frames
        // still to be read.
        values.resize((end - begin) * kDescriptorBytes);
        masks.resize(end - begin);
        slots.resize(end - begin);
        positions.resize(end - begin);
        for (std::size_t place = 0; place < order.size(); ++place) {
            const std::uint64_t from = order[place];
            std::memcpy(&values[place * kDescriptorBytes], &storage.valueData[from * kDescriptorBytes],
                        kDescriptorBytes);
            masks[place] = storage.maskData[from];
            slots[place] = storage.slotData[from];
            positions[place] = storage.positionData[from];
        }
        std::memcpy(&storage.valueData[begin * kDescriptorBytes], values.data(), values.size());
        std::copy(masks.begin(), masks.end(), storage.maskData.begin() + static_cast<std::ptrdiff_t>(begin));
        std::copy(slots.begin(), slots.end(), storage.slotData.begin() + static_cast<std::ptrdiff_t>(begin));
        std::copy(positions.begin(), positions.end(),
                  storage.positionData.begin() + static_cast<std::ptrdiff_t>(begin));
    }
}

int DefaultListCount(std::size_t frames)
{
    // Small libraries are scanned whole; past that some 250 frames a list up to 16,384
    // lists, then 1,000 frames a list up to 65,536 lists. Lists are uneven (a film's many
    // alike frames share one), and a query most often lands in a long one, so short lists
    // keep the frames a search visits few; the cost is one multiply-add per value and list
    // to choose them (some 0.1 ms a query at 16,384 lists).
    if (frames < 20000)
        return 1;
    // 100,000 frames give 400 lists. The first rule reaches 16,384 at about 4.1 million frames,
    // and the count stays there until a thousandth of the frames is larger: 20 million frames give
    // 20,000 lists.
    const std::size_t lists = std::clamp<std::size_t>(frames / 250, 16, 16384);
    return static_cast<int>(std::max(lists, std::min<std::size_t>(frames / 1000, 65536)));
}

int DefaultGroupCount(int lists)
{
    // Below some thousand lists one level costs little. Above, a frame costs groups + 8 *
    // lists / groups products instead of lists, and a sample frame in training groups +
    // lists / groups: sqrt(lists) groups keep both near their least.
    if (lists < 1024)
        return 1;
    // For 16,384 lists this is 128 groups of about 128 lists, so a frame costs some 128 + 8 * 128
    // = 1,152 products instead of 16,384.
    return static_cast<int>(std::lround(std::sqrt(static_cast<double>(lists))));
}

std::shared_ptr<const FrameIndex> FrameIndex::build(const std::vector<IndexedFilm>& films,
                                                    std::size_t frameCount, const FrameSource& source,
                                                    const IndexBuildOptions& options)
{
    // k-means wants some 40 frames a centre at least.
    int lists = options.lists > 0 ? options.lists : DefaultListCount(frameCount);
    // Applies to a requested count too: 100 lists asked for on 1,000 frames become 25. Fewer than
    // 80 frames, or none, leave one list.
    lists = static_cast<int>(std::clamp<std::size_t>(static_cast<std::size_t>(lists), 1,
                                                     std::max<std::size_t>(frameCount / 40, 1)));
    const auto groups = static_cast<std::size_t>(
        std::clamp(options.groups > 0 ? options.groups : DefaultGroupCount(lists), 1, lists));
    // With one list this zero centre stays as it is, since no frame is ever compared with it;
    // otherwise training replaces it.
    std::vector<float> centres(static_cast<std::size_t>(lists) * kDimensions, 0.0f);
    if (lists > 1) {
        // An even sample of up to 40 frames a list: what FAISS asks for at least.
        const std::size_t sampleSize = std::min(frameCount, static_cast<std::size_t>(lists) * 40);
        std::vector<float> sample(sampleSize * kDimensions);
        std::size_t visited = 0;
        std::size_t taken = 0;
        source([&](std::int64_t, const FrameDescriptor& frame) {
            // Takes a frame each time the scaled visit number reaches the next whole number: 4 of
            // 10 frames are numbers 0, 3, 5 and 8. As sampleSize is at most frameCount, the scaled
            // number rises by one at most and skips none.
            if (taken < sampleSize && visited * sampleSize / frameCount == taken && visited < frameCount)
                indexVector(frame.values, sample.data() + taken++ * kDimensions);
            ++visited;
        });
        if (taken != sampleSize)
            throw IndexError("The library changed while it was being indexed");
        if (options.progress)
            options.progress("training " + std::to_string(lists) + " lists in " + std::to_string(groups) +
                             " groups on " + std::to_string(sampleSize) + " frames");
        centres = trainCentres(sample, sampleSize, static_cast<std::size_t>(lists), groups, options.seed,
                               options.threads);
    }
    // Reads the source again from its start, twice, after the sampling pass.
    auto storage =
        layOut(std::move(centres), groups, films, frameCount, source, options.threads, options.progress);
    storage->trainedFrames = frameCount;
    storage->layoutId = newLayoutId();
    storage->libraryId = options.libraryId;
    return over(std::move(storage));
}

// Puts other films into the lists of an existing index without training, so that the result can be
// merged with it. Frames are assigned as in build, but with no progress there is no check of the
// grouped search.
std::shared_ptr<const FrameIndex> FrameIndex::buildLike(const FrameIndex& layout,
                                                        const std::vector<IndexedFilm>& films,
                                                        std::size_t frameCount, const FrameSource& source,
                                                        int threads)
{
    const View& from = layout.view_;
    std::vector<float> centres(from.centres, from.centres + from.listCount * kDimensions);
    auto storage = layOut(std::move(centres),
                          static_cast<std::size_t>(DefaultGroupCount(static_cast<int>(from.listCount))),
                          films, frameCount, source, threads, nullptr);
    // trainedFrames therefore stays the number of frames the lists were made for, not the number
    // held here.
    storage->identifyAs(from);
    return over(std::move(storage));
}

// drop has an entry for each film slot of base, nonzero to leave that film out; slots past its end
// are kept. A film present in both indexes appears twice in the result unless its slot in base is
// dropped.
std::shared_ptr<const FrameIndex> FrameIndex::merge(const FrameIndex& base, const std::vector<char>& drop,
                                                    const FrameIndex& added)
{
    if (!base.sameLayout(added))
        throw IndexError("Only indexes with the same lists can be merged");
    const View& kept = base.view_;
    const View& more = added.view_;
    auto storage = std::make_shared<OwnedStorage>();
    storage->centreData.assign(kept.centres, kept.centres + kept.listCount * kDimensions);
    // The greatest 32-bit value marks a dropped film. Kept films close up: of three films with
    // drop = 0, 1 the slots 0, 1, 2 become 0, marker, 1, and the added films start at slot 2.
    std::vector<std::uint32_t> newSlot(kept.filmCount, std::numeric_limits<std::uint32_t>::max());
    for (std::size_t slot = 0; slot < kept.filmCount; ++slot) {
        if (slot >= drop.size() || !drop[slot]) {
            newSlot[slot] = static_cast<std::uint32_t>(storage->filmData.size());
            storage->filmData.push_back(kept.films[slot]);
        }
    }
    const auto addedOffset = static_cast<std::uint32_t>(storage->filmData.size());
    storage->filmData.insert(storage->filmData.end(), more.films, more.films + more.filmCount);

    storage->listStartData.push_back(0);
    auto append = [&](const View& from, std::uint64_t frame, std::uint32_t slot) {
        storage->valueData.insert(storage->valueData.end(), from.values + frame * kDescriptorBytes,
                                  from.values + (frame + 1) * kDescriptorBytes);
        storage->maskData.push_back(from.masks[frame]);
        storage->slotData.push_back(slot);
        storage->positionData.push_back(from.positions[frame]);
    };
    // List numbers mean the same centres in both indexes, so the lists are joined number by
    // number, base's frames first. Each list's end is the count of frames appended so far.
    for (std::size_t list = 0; list < kept.listCount; ++list) {
        for (std::uint64_t frame = kept.listStarts[list]; frame < kept.listStarts[list + 1]; ++frame) {
            const std::uint32_t slot = newSlot[kept.filmSlots[frame]];
            if (slot != std::numeric_limits<std::uint32_t>::max())
                append(kept, frame, slot);
        }
        for (std::uint64_t frame = more.listStarts[list]; frame < more.listStarts[list + 1]; ++frame)
            append(more, frame, addedOffset + more.filmSlots[frame]);
        storage->listStartData.push_back(storage->maskData.size());
    }
    // Joining breaks the grouping even when both parts had it: masks 1, 3 followed by 1, 3 must
    // become 1, 1, 3, 3.
    groupListsByMask(*storage);
    storage->point();
    storage->identifyAs(kept);
    return over(std::move(storage));
}
} // namespace hm::service
