#pragma once

// The exact distance between a query and one stored frame, shared by the full scan and the
// frame index so that both rank frames the same way, and a lower bound of it, cheaper to work
// out, on which the frame index passes over the frames too far to keep.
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
        for (int level = kLeastGain; level <= kMostGain; ++level)
            prepareBound(query, level);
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
                    std::clamp((querySum * kScale + storedSum / 2) / storedSum, kLeastGain, kMostGain));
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
        const Loaded frame = load(stored);
        return sumAvx2(frame, gainOf(frame));
    }

    // totalAvx2() where it may be at most limit; otherwise a lower bound of it above limit.
    // The bound compares bytes with vpsadbw, a third of the work of the exact sum, and a
    // search passes over most frames on it.
    __attribute__((target("avx2"))) std::int32_t totalAvx2Within(const std::uint8_t* stored,
                                                                 std::int64_t limit) const
    {
        const Loaded frame = load(stored);
        const std::int16_t gain = gainOf(frame);
        const std::int32_t bound = boundAvx2(stored, gain);
        return bound > limit ? bound : sumAvx2(frame, gain);
    }

    // The gains of eight frames back to back (reading kPadded bytes from the eighth), with
    // which totalAvx2() measures them. The quotients are worked out side by side, as floats:
    // both terms are whole numbers below 2^24, and a quotient of 81 or less lies at least
    // 1/storedSum from the next whole number, far more than a float's rounding, so each is
    // the integer quotient of total().
    __attribute__((target("avx2"))) __m256i gainsAvx2(const std::uint8_t* stored) const
    {
        if (!compensateGain)
            return _mm256_set1_epi32(kScale);
        __m256i sums[8];
        for (int frame = 0; frame < 8; ++frame)
            sums[frame] = storedSumLanes(load(stored + frame * kDescriptorBytes));
        const __m256i storedSums = sumsOfEight(sums);
        const __m256i dividends =
            _mm256_add_epi32(_mm256_set1_epi32(querySum * kScale), _mm256_srli_epi32(storedSums, 1));
        const __m256i quotients =
            _mm256_cvttps_epi32(_mm256_div_ps(_mm256_cvtepi32_ps(dividends), _mm256_cvtepi32_ps(storedSums)));
        const __m256i clamped = _mm256_min_epi32(_mm256_max_epi32(quotients, _mm256_set1_epi32(kLeastGain)),
                                                 _mm256_set1_epi32(kMostGain));
        const __m256i empty = _mm256_cmpgt_epi32(_mm256_set1_epi32(1), storedSums);
        return _mm256_blendv_epi8(clamped, _mm256_set1_epi32(kScale), empty);
    }

    // The byte differences of eight frames so far, from boundsFirstAvx2() to boundsRestAvx2().
    struct PartialBounds
    {
        __m256i sums[8];
    };

    // For the eight frames of gainsAvx2(), a lower bound of each one's totalAvx2() over the
    // first two registers of values alone: in a search most frames already lie too far on those
    // and are passed over without the rest.
    __attribute__((target("avx2"))) __m256i boundsFirstAvx2(const std::uint8_t* stored, __m256i gains,
                                                            PartialBounds& partial) const
    {
        for (int frame = 0; frame < 8; ++frame) {
            const int gain =
                _mm256_cvtsi256_si32(_mm256_permutevar8x32_epi32(gains, _mm256_set1_epi32(frame)));
            const Bound& bound = bounds_[gain - kLeastGain];
            partial.sums[frame] =
                _mm256_add_epi32(byteDifferences(stored + frame * kDescriptorBytes, bound, 0, 2),
                                 _mm256_load_si256(reinterpret_cast<const __m256i*>(bound.lessSlack)));
        }
        return _mm256_mullo_epi32(sumsOfEight(partial.sums), gains);
    }

    // The same frames' bounds over all their values, from what boundsFirstAvx2() left. The
    // first lane may hold less than the slack, a negative 32-bit value: the rest is added in
    // 32 bits, so that no carry reaches the lane's high half, which sumsOfEight() adds in.
    __attribute__((target("avx2"))) __m256i boundsRestAvx2(const std::uint8_t* stored, __m256i gains,
                                                           PartialBounds& partial) const
    {
        alignas(32) std::int32_t each[8];
        _mm256_store_si256(reinterpret_cast<__m256i*>(each), gains);
        for (int frame = 0; frame < 8; ++frame)
            partial.sums[frame] = _mm256_add_epi32(
                partial.sums[frame],
                byteDifferences(stored + frame * kDescriptorBytes, bounds_[each[frame] - kLeastGain], 2, 3));
        return _mm256_mullo_epi32(sumsOfEight(partial.sums), gains);
    }

    // totalAvx2() with the gain gainsAvx2() gave.
    __attribute__((target("avx2"))) std::int32_t totalAvx2(const std::uint8_t* stored,
                                                           std::int32_t gain) const
    {
        return sumAvx2(load(stored), static_cast<std::int16_t>(gain));
    }

    double distance(std::int32_t sum) const { return sum / (static_cast<double>(kScale) * count); }

    // A player's brightness setting, 0.8 to 1.25, in 1/kScale steps: a dark frame cannot be
    // stretched into any bright one.
    static constexpr int kLeastGain = 51;
    static constexpr int kMostGain = 80;

private:
    // For each gain, the query in the stored frames' scale (64 q / gain, rounded, at most 255),
    // as bytes, with the bright values' ceiling (255 * 64 / gain) and what the rounding of
    // both can hide of a sum, in steps of the gain: sumAvx2 >= gain * (sum of byte differences
    // - slack).
    struct Bound
    {
        alignas(32) std::uint8_t query[kPadded] = {};
        // The ceiling where a value is compared, 0 elsewhere: one vpminub both limits the
        // bright values and leaves the others out.
        alignas(32) std::uint8_t ceiling[kPadded] = {};
        // -slack in the first 32-bit lane, to be added to the byte differences' lanes.
        alignas(32) std::int32_t lessSlack[8] = {};
    };

    void prepareBound(const QueryDescriptor& query, int gain)
    {
        Bound& bound = bounds_[gain - kLeastGain];
        constexpr int kTop = 255 * kScale;
        const int ceiling = std::min(255, (kTop + gain / 2) / gain);
        const int ceilingSlack = ceiling < 255 ? std::abs(kTop - gain * ceiling) : 0;
        int slack = 0; // in 1/kScale of a level
        for (int cell = 0; cell < kDescriptorBytes; ++cell) {
            if (!mask[cell])
                continue;
            const int scaled = query.values[cell] * kScale;
            const int value = (scaled + gain / 2) / gain;
            bound.query[cell] = static_cast<std::uint8_t>(std::min(255, value));
            bound.ceiling[cell] = static_cast<std::uint8_t>(ceiling);
            // A value beyond 255 at this gain (which leaves the ceiling at 255) lies further
            // from every frame than its byte does, by what it exceeds 255: that much is added.
            slack += value > 255 ? gain * 255 - scaled : std::abs(scaled - gain * value) + ceilingSlack;
        }
        // In whole steps of the gain, rounded up.
        bound.lessSlack[0] = slack >= 0 ? -((slack + gain - 1) / gain) : -slack / gain;
    }

    struct Loaded
    {
        __m256i bytes[3];
        __m256i counted[3]; // the values outside the comparison as zeros
    };

    __attribute__((target("avx2"))) Loaded load(const std::uint8_t* stored) const
    {
        const auto* storedBytes = reinterpret_cast<const __m256i*>(stored);
        const auto* byteMasks = reinterpret_cast<const __m256i*>(byteMask);
        Loaded frame;
        for (int part = 0; part < 3; ++part) {
            frame.bytes[part] = _mm256_loadu_si256(storedBytes + part);
            frame.counted[part] = _mm256_and_si256(frame.bytes[part], _mm256_load_si256(byteMasks + part));
        }
        return frame;
    }

    __attribute__((target("avx2"))) static std::int32_t sumOfBytes(__m256i sums)
    {
        const __m128i halves = _mm_add_epi64(_mm256_castsi256_si128(sums), _mm256_extracti128_si256(sums, 1));
        return static_cast<std::int32_t>(_mm_cvtsi128_si64(halves) + _mm_extract_epi64(halves, 1));
    }

    // The sum of the frame's compared values, in four 64-bit lanes.
    __attribute__((target("avx2"))) static __m256i storedSumLanes(const Loaded& frame)
    {
        const __m256i zero = _mm256_setzero_si256();
        __m256i sums = zero;
        for (int part = 0; part < 3; ++part)
            sums = _mm256_add_epi64(sums, _mm256_sad_epu8(frame.counted[part], zero));
        return sums;
    }

    __attribute__((target("avx2"))) std::int16_t gainOf(const Loaded& frame) const
    {
        if (!compensateGain)
            return kScale;
        const std::int32_t storedSum = sumOfBytes(storedSumLanes(frame));
        if (storedSum <= 0)
            return kScale;
        return static_cast<std::int16_t>(
            std::clamp((querySum * kScale + storedSum / 2) / storedSum, kLeastGain, kMostGain));
    }

    // The differences of the frame's bytes from the query's at a gain, in four 64-bit lanes:
    // of the values in its registers first to last (of three).
    __attribute__((target("avx2"))) static __m256i
    byteDifferences(const std::uint8_t* stored, const Bound& bound, int first = 0, int last = 3)
    {
        const auto* storedBytes = reinterpret_cast<const __m256i*>(stored);
        const auto* queries = reinterpret_cast<const __m256i*>(bound.query);
        const auto* ceilings = reinterpret_cast<const __m256i*>(bound.ceiling);
        __m256i sums = _mm256_setzero_si256();
        for (int part = first; part < last; ++part) {
            const __m256i counted =
                _mm256_min_epu8(_mm256_loadu_si256(storedBytes + part), _mm256_load_si256(ceilings + part));
            sums = _mm256_add_epi64(sums, _mm256_sad_epu8(counted, _mm256_load_si256(queries + part)));
        }
        return sums;
    }

    __attribute__((target("avx2"))) std::int32_t boundAvx2(const std::uint8_t* stored,
                                                           std::int16_t gain) const
    {
        const Bound& bound = bounds_[gain - kLeastGain];
        return gain * (sumOfBytes(byteDifferences(stored, bound)) + bound.lessSlack[0]);
    }

    // Eight frames' sums of four 64-bit lanes (each below 2^31), as eight 32-bit lanes.
    __attribute__((target("avx2"))) static __m256i sumsOfEight(const __m256i* sums)
    {
        // A lane's high half is zero, so adding 32-bit pairs adds the 64-bit lanes.
        const __m256i first =
            _mm256_hadd_epi32(_mm256_hadd_epi32(sums[0], sums[1]), _mm256_hadd_epi32(sums[2], sums[3]));
        const __m256i second =
            _mm256_hadd_epi32(_mm256_hadd_epi32(sums[4], sums[5]), _mm256_hadd_epi32(sums[6], sums[7]));
        return _mm256_add_epi32(_mm256_permute2x128_si256(first, second, 0x20),
                                _mm256_permute2x128_si256(first, second, 0x31));
    }

    __attribute__((target("avx2"))) std::int32_t sumAvx2(const Loaded& frame, std::int16_t gain) const
    {
        const auto* masks = reinterpret_cast<const __m256i*>(mask);
        const auto* queries = reinterpret_cast<const __m256i*>(scaledQuery);
        const __m256i gains = _mm256_set1_epi16(gain);
        const __m256i ceiling = _mm256_set1_epi16(255 * kScale);
        const __m256i ones = _mm256_set1_epi16(1);
        __m256i sum = _mm256_setzero_si256();
        for (int part = 0; part < kPadded / 16; ++part) {
            const __m128i sixteen = part % 2 ? _mm256_extracti128_si256(frame.bytes[part / 2], 1)
                                             : _mm256_castsi256_si128(frame.bytes[part / 2]);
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

    Bound bounds_[kMostGain - kLeastGain + 1];
};

} // namespace hm::service
