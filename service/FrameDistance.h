#pragma once

// The exact distance between a query and one stored frame, shared by the full scan and the
// frame index so that both rank frames the same way.
#include "Matcher.h"

#include <algorithm>
#include <cstdint>
#include <cstdlib>

namespace hm::service {

inline constexpr int kDescriptorBlocks = hm::kBlockCount;

// The grid column of a descriptor value, or -1 for a block (blocks lie inside every picture).
constexpr int CellColumn(int cell)
{
    return cell < kDescriptorBlocks ? -1 : (cell - kDescriptorBlocks) % kGridColumns;
}

// A query prepared for the stored frames of one column mask: only the values inside both
// pictures count. Every value is visited with a weight of 0 or 1 rather than through a list
// of cells: fixed-length loops over the 89 bytes vectorise.
struct DistanceKernel
{
    std::int32_t weight[kDescriptorBytes] = {};
    std::int32_t scaledQuery[kDescriptorBytes] = {};
    std::int32_t querySum = 0;
    int count = 0;
    bool compensateGain = true;

    DistanceKernel() = default;
    DistanceKernel(const QueryDescriptor& query, std::uint16_t storedMask, bool gain) : compensateGain(gain)
    {
        const std::uint16_t common = storedMask & query.columnMask;
        for (int cell = 0; cell < kDescriptorBytes; ++cell) {
            const int column = CellColumn(cell);
            weight[cell] = column < 0 || (common & (1u << column)) ? 1 : 0;
            count += weight[cell];
            querySum += weight[cell] * query.values[cell];
            scaledQuery[cell] = query.values[cell] * 256;
        }
    }

    // The sum of differences in 1/256 of a brightness step; distance() turns it into the mean.
    std::int32_t total(const std::uint8_t* stored) const
    {
        std::int32_t sum = 0;
        if (compensateGain) {
            std::int32_t storedSum = 0;
            for (int cell = 0; cell < kDescriptorBytes; ++cell)
                storedSum += weight[cell] * stored[cell];
            // Limited to the range of a player's brightness setting (0.8 to 1.25), so a
            // dark frame cannot be stretched into any bright one. In 1/256 steps.
            const std::int32_t gain =
                storedSum > 0 ? std::clamp((querySum * 256 + storedSum / 2) / storedSum, 205, 320) : 256;
            for (int cell = 0; cell < kDescriptorBytes; ++cell)
                sum += weight[cell] * std::abs(scaledQuery[cell] - std::min(255 * 256, stored[cell] * gain));
        } else {
            for (int cell = 0; cell < kDescriptorBytes; ++cell)
                sum += weight[cell] * std::abs(scaledQuery[cell] - stored[cell] * 256);
        }
        return sum;
    }

    double distance(std::int32_t sum) const { return sum / (256.0 * count); }
};

} // namespace hm::service
