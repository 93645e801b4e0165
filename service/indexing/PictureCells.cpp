#include "PictureCells.h"

#include <algorithm>
#include <array>
#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace hm::service {
namespace {

template <std::size_t Cells> using Bounds = std::array<int, Cells>;

// The first pixel of each of cells equal parts of a side, and the one after its last.
template <std::size_t Cells> void cellBounds(int size, Bounds<Cells>& first, Bounds<Cells>& end)
{
    for (std::size_t cell = 0; cell < Cells; ++cell) {
        first[cell] = static_cast<int>(static_cast<std::int64_t>(cell) * size / Cells);
        end[cell] =
            std::max(first[cell] + 1, static_cast<int>(static_cast<std::int64_t>(cell + 1) * size / Cells));
    }
}

// The sum of R + G + B over the pixels of one cell: width from x, lines top to bottom.
std::uint64_t cellSum(const PixelView& picture, int x, int width, int top, int bottom)
{
    const auto* line = reinterpret_cast<const std::uint8_t*>(picture.pixels + x) + top * picture.strideBytes;
    std::uint64_t total = 0;
    int groups = 0; // of four pixels, added as vectors
#if defined(__SSE2__)
    // Alpha masked out, psadbw adds the bytes of each two pixels into a half. The colours of
    // the first 0-4 pixels of four:
    alignas(16) static constexpr std::uint32_t kMasks[5][4] = {{0, 0, 0, 0},
                                                               {0xFFFFFF, 0, 0, 0},
                                                               {0xFFFFFF, 0xFFFFFF, 0, 0},
                                                               {0xFFFFFF, 0xFFFFFF, 0xFFFFFF, 0},
                                                               {0xFFFFFF, 0xFFFFFF, 0xFFFFFF, 0xFFFFFF}};
    groups = width / 4;
    const int rest = width % 4;
    // A cell is seldom a multiple of four wide: its last pixels are read as four where the
    // line goes on past them.
    const bool restAsFour = rest > 0 && x + 4 * groups + 4 <= picture.width;
    const __m128i all = _mm_load_si128(reinterpret_cast<const __m128i*>(kMasks[4]));
    const __m128i first = _mm_load_si128(reinterpret_cast<const __m128i*>(kMasks[rest]));
    const __m128i zero = _mm_setzero_si128();
    __m128i sums = zero;
    for (int y = top; y < bottom; ++y, line += picture.strideBytes) {
        const auto* four = reinterpret_cast<const __m128i*>(line);
        for (int group = 0; group < groups; ++group)
            sums = _mm_add_epi64(sums, _mm_sad_epu8(_mm_and_si128(_mm_loadu_si128(four + group), all), zero));
        if (restAsFour)
            sums =
                _mm_add_epi64(sums, _mm_sad_epu8(_mm_and_si128(_mm_loadu_si128(four + groups), first), zero));
    }
    std::uint64_t halves[2];
    _mm_storeu_si128(reinterpret_cast<__m128i*>(halves), sums);
    total = halves[0] + halves[1];
    if (restAsFour || rest == 0)
        return total;
    line = reinterpret_cast<const std::uint8_t*>(picture.pixels + x) + top * picture.strideBytes;
#endif
    for (int y = top; y < bottom; ++y, line += picture.strideBytes) {
        const auto* pixels = reinterpret_cast<const std::uint32_t*>(line);
        for (int at = 4 * groups; at < width; ++at)
            total += (pixels[at] & 0xFFu) + ((pixels[at] >> 8) & 0xFFu) + ((pixels[at] >> 16) & 0xFFu);
    }
    return total;
}

} // namespace

FramePicture PictureCells(const PixelView& picture, std::int64_t positionMs)
{
    FramePicture result;
    result.positionMs = positionMs;
    if (!picture.pixels || picture.width <= 0 || picture.height <= 0)
        return result;
    Bounds<kPictureColumns> left;
    Bounds<kPictureColumns> right;
    Bounds<kPictureRows> top;
    Bounds<kPictureRows> bottom;
    cellBounds(picture.width, left, right);
    cellBounds(picture.height, top, bottom);
    for (std::size_t row = 0; row < kPictureRows; ++row)
        for (std::size_t column = 0; column < kPictureColumns; ++column) {
            const int width = right[column] - left[column];
            const std::uint64_t sum = cellSum(picture, left[column], width, top[row], bottom[row]);
            // Three values a pixel; the mean rounded to the nearest.
            const auto values =
                static_cast<std::uint64_t>(3 * width) * static_cast<std::uint64_t>(bottom[row] - top[row]);
            result.cells[row * kPictureColumns + column] =
                static_cast<std::uint8_t>((2 * sum + values) / (2 * values));
        }
    return result;
}

} // namespace hm::service
