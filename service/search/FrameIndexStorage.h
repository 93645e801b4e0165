#pragma once

// What the parts of the frame index share: the storage behind an index's view, and the
// vectors the lists are chosen by. Only the frame index's own sources include this.
#include "FrameIndex.h"

#include <cstdint>
#include <utility>
#include <vector>

namespace hm::service {

// The view of an index together with whatever keeps its arrays alive.
struct FrameIndex::Storage : FrameIndex::View
{
    virtual ~Storage() = default;

    // Takes the identity of the index whose lists this one shares.
    void identifyAs(const View& layout)
    {
        trainedFrames = layout.trainedFrames;
        layoutId = layout.layoutId;
        libraryId = layout.libraryId;
    }
};

// An index built in memory: the view points into these arrays.
struct OwnedStorage : FrameIndex::Storage
{
    std::vector<float> centreData;
    std::vector<std::uint64_t> listStartData;
    std::vector<std::uint8_t> valueData;
    std::vector<std::uint16_t> maskData;
    std::vector<std::uint32_t> slotData;
    std::vector<std::uint32_t> positionData;
    std::vector<IndexedFilm> filmData;

    void point()
    {
        frameCount = maskData.size();
        listCount = listStartData.size() - 1;
        filmCount = filmData.size();
        centres = centreData.data();
        listStarts = listStartData.data();
        values = valueData.data();
        masks = maskData.data();
        filmSlots = slotData.data();
        positions = positionData.data();
        films = filmData.data();
    }
};

namespace frame_index {

inline constexpr int kDimensions = FrameIndex::kDimensions;

// The values the lists are chosen by, of one descriptor (kDimensions floats).
void indexVector(const std::uint8_t* values, float* vector);
// For each of count centres, its squared distance to vector less the vector's own squared norm.
void centreScores(const float* centres, const float* norms, std::size_t count, const float* vector,
                  float* out);
std::vector<float> squaredNorms(const float* centres, std::size_t count);
// Orders each list's frames by their column mask, keeping their order within a mask.
void groupListsByMask(OwnedStorage& storage);
// The kept (1 to all) least of (distance, list) over the lists, least first.
std::vector<std::pair<float, std::uint32_t>> nearestLists(const std::vector<float>& distances,
                                                          std::size_t kept);

} // namespace frame_index
} // namespace hm::service
