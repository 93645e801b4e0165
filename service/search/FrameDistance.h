#pragma once

// The exact distance between a query and one stored frame, shared by the full scan and the
// frame index so that both rank frames the same way.
#include "Query.h"

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <immintrin.h>

namespace hm::service {

// A query prepared for the stored frames of one column mask: only the values inside both
// pictures count. Every value is visited under a mask of 0 or all ones rather than through
// a list of cells, and in 16-bit steps of 1/64 of a brightness level: fixed-length loops
// over the 89 bytes then vectorise sixteen values at a time.
struct DistanceKernel
{
    static constexpr int kScale = 64;
    // The values rounded up to whole 32-byte registers; the cells past the last are masked.
    static constexpr int kPadded = 96;

    alignas(32) std::int16_t mask[kPadded] = {};
    alignas(32) std::int16_t scaledQuery[kPadded] = {};
    alignas(32) std::uint8_t byteMask[kPadded] = {};
    std::int32_t querySum = 0;
    int count = 0;
    bool compensateGain = true;

    DistanceKernel() = default;
    DistanceKernel(const QueryDescriptor& query, std::uint16_t storedMask, bool gain) : compensateGain(gain)
    {
        for (int cell = 0; cell < kDescriptorBytes; ++cell) {
            const bool counted = IsCompared(query, storedMask, cell);
            mask[cell] = counted ? -1 : 0;
            byteMask[cell] = counted ? 0xFF : 0;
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

    // total() in AVX2 registers, to the same integer. It reads kPadded bytes from stored: the
    // caller makes sure the bytes past the frame's own are readable.
    __attribute__((target("avx2"))) std::int32_t totalAvx2(const std::uint8_t* stored) const
    {
        const auto* storedBytes = reinterpret_cast<const __m256i*>(stored);
        const auto* byteMasks = reinterpret_cast<const __m256i*>(byteMask);
        const auto* masks = reinterpret_cast<const __m256i*>(mask);
        const auto* queries = reinterpret_cast<const __m256i*>(scaledQuery);
        const __m256i bytes[3] = {_mm256_loadu_si256(storedBytes), _mm256_loadu_si256(storedBytes + 1),
                                  _mm256_loadu_si256(storedBytes + 2)};
        std::int16_t gain = kScale;
        if (compensateGain) {
            const __m256i zero = _mm256_setzero_si256();
            __m256i sums = zero;
            for (int part = 0; part < 3; ++part) {
                const __m256i counted = _mm256_and_si256(bytes[part], _mm256_load_si256(byteMasks + part));
                sums = _mm256_add_epi64(sums, _mm256_sad_epu8(counted, zero));
            }
            const __m128i halves =
                _mm_add_epi64(_mm256_castsi256_si128(sums), _mm256_extracti128_si256(sums, 1));
            const auto storedSum =
                static_cast<std::int32_t>(_mm_cvtsi128_si64(halves) + _mm_extract_epi64(halves, 1));
            if (storedSum > 0)
                gain = static_cast<std::int16_t>(
                    std::clamp((querySum * kScale + storedSum / 2) / storedSum, 51, 80));
        }
        const __m256i gains = _mm256_set1_epi16(gain);
        const __m256i ceiling = _mm256_set1_epi16(255 * kScale);
        const __m256i ones = _mm256_set1_epi16(1);
        __m256i sum = _mm256_setzero_si256();
        for (int part = 0; part < kPadded / 16; ++part) {
            const __m128i sixteen = part % 2 ? _mm256_extracti128_si256(bytes[part / 2], 1)
                                             : _mm256_castsi256_si128(bytes[part / 2]);
            const __m256i scaled =
                _mm256_min_epi16(_mm256_mullo_epi16(_mm256_cvtepu8_epi16(sixteen), gains), ceiling);
            const __m256i difference =
                _mm256_abs_epi16(_mm256_sub_epi16(_mm256_load_si256(queries + part), scaled));
            const __m256i counted = _mm256_and_si256(difference, _mm256_load_si256(masks + part));
            sum = _mm256_add_epi32(sum, _mm256_madd_epi16(counted, ones));
        }
        const __m128i quarters = _mm_add_epi32(_mm256_castsi256_si128(sum), _mm256_extracti128_si256(sum, 1));
        const __m128i pairs = _mm_add_epi32(quarters, _mm_shuffle_epi32(quarters, 0x4E));
        return _mm_cvtsi128_si32(_mm_add_epi32(pairs, _mm_shuffle_epi32(pairs, 0xB1)));
    }

    double distance(std::int32_t sum) const { return sum / (static_cast<double>(kScale) * count); }
};

} // namespace hm::service
