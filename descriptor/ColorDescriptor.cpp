/*
 * Turns a picture into a list of integers: a width class, the mean brightness of blocks in the
 * central square, then that of small squares on a grid centred on the picture. The PixelView
 * overload wraps the pixels in a summing callback, and the other overload does all the arithmetic
 * through it, so any source giving the same region sums gives the same values. The order of the
 * values is fixed, and refused input returns an error without values.
 */
#include "ColorDescriptor.h"

#include <algorithm>
#include <limits>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

// Grid positions must be evaluated with a 64-bit significand: several of them are exact
// integers in real arithmetic and land one pixel apart in 53-bit arithmetic.
static_assert(std::numeric_limits<long double>::digits == 64,
              "long double must be the x87 80-bit extended format (64-bit significand); "
              "this platform needs an emulation of it for the descriptor's grid positions");

namespace hm {
namespace {

using Extended = long double;

struct Region
{
    int x;
    int y;
    int width;
    int height;
};

// The stride counts bytes, so the offset is added to a byte pointer before the cast back to
// pixels; the product is made in ptrdiff_t so that a large picture does not overflow int.
inline const std::uint32_t* rowAt(const PixelView& picture, int y)
{
    auto bytes = reinterpret_cast<const std::uint8_t*>(picture.pixels);
    return reinterpret_cast<const std::uint32_t*>(bytes +
                                                  static_cast<std::ptrdiff_t>(y) * picture.strideBytes);
}

// Sum of R + G + B over one row. With SSE2 (always there on x86-64) the alpha bytes are
// masked off and PSADBW adds the remaining bytes of two pixels at a time into 64-bit lanes.
inline std::uint64_t rowBrightness(const std::uint32_t* row, int count)
{
    std::uint64_t total = 0;
    int i = 0;
#if defined(__SSE2__)
    const __m128i colourBytes = _mm_set1_epi32(0x00FFFFFF);
    const __m128i zero = _mm_setzero_si128();
    __m128i sums = _mm_setzero_si128();
    for (; i + 4 <= count; i += 4) {
        // The load is unaligned because a region may start at any column.
        const __m128i pixels = _mm_loadu_si128(reinterpret_cast<const __m128i*>(row + i));
        // Each lane gains at most 6 * 255 = 1530 per step, far from filling 64 bits.
        sums = _mm_add_epi64(sums, _mm_sad_epu8(_mm_and_si128(pixels, colourBytes), zero));
    }
    total = static_cast<std::uint64_t>(_mm_cvtsi128_si64(sums)) +
            static_cast<std::uint64_t>(_mm_cvtsi128_si64(_mm_unpackhi_epi64(sums, sums)));
#endif
    // Takes the last pixels that do not fill a group of four, or the whole row without SSE2. Alpha
    // is left out here too, so both ways give the same sum.
    for (; i < count; ++i) {
        const std::uint32_t pixel = row[i];
        total += (pixel & 0xFFu) + ((pixel >> 8) & 0xFFu) + ((pixel >> 16) & 0xFFu);
    }
    return total;
}

std::int64_t regionSum(const PixelView& picture, int x, int y, int width, int height)
{
    std::int64_t total = 0;
    for (int row = y; row < y + height; ++row)
        total += static_cast<std::int64_t>(rowBrightness(rowAt(picture, row) + x, width));
    return total;
}

// The sum covers three channels, hence the divisor 3 * count. Adding 3 * (count / 2) rounds to
// nearest for an even count: 4 pixels with total 18 give (18 + 6) / 12 = 2. For an odd count the
// halved count is cut, so a single pixel with total 5 gives 5 / 3 = 1. The region must not be
// empty, or the division is by zero.
int regionMean(const BrightnessSum& sum, const Region& region)
{
    const std::int64_t total = sum(region.x, region.y, region.width, region.height);
    const std::int64_t count = static_cast<std::int64_t>(region.width) * region.height;
    return static_cast<int>((total + 3 * (count / 2)) / (3 * count));
}

int gridPosition(Extended step, Extended half, int extent, int k)
{
    // Each operation rounds to the 64-bit significand, in this order.
    const Extended scaled = step * static_cast<Extended>(k);
    const Extended centred = scaled + static_cast<Extended>(extent) * 0.5L;
    const Extended position = centred - half * 0.5L;
    // A position between -1 and 0 therefore becomes 0 and counts as inside the picture.
    return static_cast<int>(position); // truncates toward zero
}

} // namespace

std::string FormatDescriptorValues(const std::vector<int>& values)
{
    std::string text;
    // Room for three digits and a comma each, enough for values up to 255; the text ends with a
    // comma too, so 3 and 120 give "3,120,".
    text.reserve(values.size() * 4);
    for (int value : values) {
        text += std::to_string(value);
        text += ',';
    }
    return text;
}

std::string ColorDescriptorResult::text() const
{
    return FormatDescriptorValues(values);
}

GridPositions ComputeGridPositions(int width, int height, int columns, int rows)
{
    GridPositions grid;
    const int side = std::min(width, height);
    // The shorter side sets the step in both directions. For 640x480 with 4 columns and 4 rows the
    // step is 120 and half is 60: columns fall at 50, 170, 290 and 410, rows at -30, 90, 210 and
    // 330.
    const Extended step = static_cast<Extended>(side) / static_cast<Extended>(rows);
    const Extended half = (static_cast<Extended>(side) * 0.5L) / static_cast<Extended>(rows);
    // With an even count the index runs from -columns / 2 to columns / 2 - 1, so the grid reaches
    // one step further before the centre than after it.
    for (int i = 0; i < columns; ++i)
        grid.columns.push_back(gridPosition(step, half, width, i - columns / 2));
    for (int j = 0; j < rows; ++j)
        grid.rows.push_back(gridPosition(step, half, height, j - rows / 2));
    grid.side = side / (2 * rows);
    return grid;
}

ColorDescriptorResult ComputeColorDescriptor(const PixelView& picture, int columns, int rows)
{
    ColorDescriptorResult result;
    if (columns < 2 || rows < 1) {
        result.error = "The descriptor grid needs at least 2 columns and 1 row.";
        return result;
    }
    if (picture.pixels == nullptr) {
        result.error = "The picture has no pixels.";
        return result;
    }
    return ComputeColorDescriptor(
        picture.width, picture.height,
        [&picture](int x, int y, int width, int height) { return regionSum(picture, x, y, width, height); },
        columns, rows);
}

ColorDescriptorResult ComputeColorDescriptor(int width, int height, const BrightnessSum& sum, int columns,
                                             int rows)
{
    ColorDescriptorResult result;
    // Zero rows would divide by zero in the grid, and the width class below reads the second
    // column.
    if (columns < 2 || rows < 1) {
        result.error = "The descriptor grid needs at least 2 columns and 1 row.";
        return result;
    }
    if (width < 1 || height < 1) {
        result.error = "The picture has no pixels.";
        return result;
    }
    const int side = std::min(width, height);
    const int smallest = SmallestDescribedSide(rows);
    if (side < smallest) {
        result.error = "The picture is too small: its shorter side is " + std::to_string(side) +
                       " pixels, and at least " + std::to_string(smallest) + " are needed.";
        return result;
    }

    // Centres a square of the shorter side: 640x480 gives x0 = 80 and y0 = 0.
    const int x0 = width < height ? 0 : (width - height) / 2;
    const int y0 = width < height ? (height - width) / 2 : 0;
    // Quarter lines are cut down separately and block sizes are their differences, so blocks meet
    // without gaps: side 10 gives 0, 2, 5, 7, 10 and sizes 2, 3, 2, 3. The 3LL keeps the product
    // from overflowing int.
    const int bounds[5] = {0, side / 4, side / 2, static_cast<int>((3LL * side) / 4), side};
    auto block = [&](int column, int row) {
        return Region{x0 + bounds[column], y0 + bounds[row], bounds[column + 1] - bounds[column],
                      bounds[row + 1] - bounds[row]};
    };
    // Quadrant by quadrant, each without its outer corner block.
    static constexpr int kBlockOrder[kBlockCount][2] = {{1, 0}, {0, 1}, {1, 1}, {2, 0}, {2, 1}, {3, 1},
                                                        {0, 2}, {1, 2}, {1, 3}, {2, 2}, {3, 2}, {2, 3}};

    const GridPositions grid = ComputeGridPositions(width, height, columns, rows);
    const int firstColumn = grid.columns[0];
    const int secondColumn = grid.columns[1];
    // Tells how many of the first two columns start inside the picture. With a 4 by 4 grid,
    // 640x480 starts at 50 and gets 3, while 480x640 starts at -30 and 90 and gets 2.
    const int widthClass = firstColumn >= 0 ? 3 : (secondColumn >= 0 ? 2 : 1);

    result.values.reserve(1 + kBlockCount +
                          static_cast<std::size_t>(columns) * static_cast<std::size_t>(rows));
    result.values.push_back(widthClass);
    for (const auto& [column, row] : kBlockOrder)
        result.values.push_back(regionMean(sum, block(column, row)));

    const int c = grid.side;
    for (int y : grid.rows) {
        for (int x : grid.columns) {
            // A square reaching over an edge is stored as 0 and not skipped, which keeps each
            // later value at its index. The sums are widened so that x + c cannot overflow.
            const bool inside = x >= 0 && y >= 0 && static_cast<std::int64_t>(x) + c <= width &&
                                static_cast<std::int64_t>(y) + c <= height;
            result.values.push_back(inside ? regionMean(sum, Region{x, y, c, c}) : 0);
        }
    }
    return result;
}

} // namespace hm
