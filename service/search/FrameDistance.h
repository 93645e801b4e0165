#pragma once

// The exact distance between a query and one stored frame, shared by the full scan and the
// frame index so that both rank frames the same way.
#include "Query.h"

#include <algorithm>
#include <cstdint>
#include <cstdlib>

namespace hm::service {

// A query prepared for the stored frames of one column mask: only the values inside both
// pictures count. Every value is visited under a mask of 0 or all ones rather than through
// a list of cells, and in 16-bit steps of 1/64 of a brightness level: fixed-length loops
// over the 89 bytes then vectorise sixteen values at a time.
struct DistanceKernel
{
    static constexpr int kScale = 64;

    std::int16_t mask[kDescriptorBytes] = {};
    std::int16_t scaledQuery[kDescriptorBytes] = {};
    std::int32_t querySum = 0;
    int count = 0;
    bool compensateGain = true;

    DistanceKernel() = default;
    DistanceKernel(const QueryDescriptor& query, std::uint16_t storedMask, bool gain) : compensateGain(gain)
    {
        for (int cell = 0; cell < kDescriptorBytes; ++cell) {
            const bool counted = IsCompared(query, storedMask, cell);
            mask[cell] = counted ? -1 : 0;
            count += counted;
            querySum += counted ? query.values[cell] : 0;
            scaledQuery[cell] = static_cast<std::int16_t>(query.values[cell] * kScale);
        }
    }

    // The sum of differences in 1/64 of a brightness level; distance() turns it into the mean.
    // Always inlined, so that the vectorised clones of the loops that call it vectorise it too.
    [[gnu::always_inline]] std::int32_t total(const std::uint8_t* stored) const
    {
        std::int16_t gain = kScale;
        if (compensateGain) {
            std::int32_t storedSum = 0;
            for (int cell = 0; cell < kDescriptorBytes; ++cell)
                storedSum += mask[cell] & stored[cell];
            // Limited to the range of a player's brightness setting (0.8 to 1.25), so a
            // dark frame cannot be stretched into any bright one.
            if (storedSum > 0)
                gain = static_cast<std::int16_t>(
                    std::clamp((querySum * kScale + storedSum / 2) / storedSum, 51, 80));
        }
        std::int32_t sum = 0;
        for (int cell = 0; cell < kDescriptorBytes; ++cell) {
            const auto scaled = static_cast<std::int16_t>(std::min(255 * kScale, stored[cell] * gain));
            const auto difference = static_cast<std::int16_t>(std::abs(scaledQuery[cell] - scaled));
            sum += static_cast<std::int16_t>(difference & mask[cell]);
        }
        return sum;
    }

    double distance(std::int32_t sum) const { return sum / (static_cast<double>(kScale) * count); }
};

} // namespace hm::service
