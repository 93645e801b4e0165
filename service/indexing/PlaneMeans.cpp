#include "PlaneMeans.h"

#include <algorithm>
#include <cstring>
#include <limits>
#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace hm::service {
namespace {

int log2Of(int value)
{
    int bits = 0;
    while ((1 << bits) < value)
        ++bits;
    return bits;
}

const std::uint8_t* rowOf(const SamplePlane& plane, int y)
{
    return plane.data + static_cast<std::ptrdiff_t>(y) * plane.linesize;
}

// The first row of a square: its samples as they are.
void setRow(const SamplePlane& plane, int y, int count, std::uint16_t* sums)
{
    const std::uint8_t* line = rowOf(plane, y);
    if (plane.wide) {
        std::memcpy(sums, line, static_cast<std::size_t>(count) * 2);
        return;
    }
    for (int x = 0; x < count; ++x) // widened by the compiler's vector code
        sums[x] = line[x];
}

// Vector code by hand: the compiler cannot tell that the row and the sums never overlap.
void addRow(const SamplePlane& plane, int y, int count, std::uint16_t* sums)
{
    const std::uint8_t* line = rowOf(plane, y);
    int x = 0;
    if (plane.wide) {
        const auto* words = reinterpret_cast<const std::uint16_t*>(line);
#if defined(__SSE2__)
        for (; x + 8 <= count; x += 8) {
            auto* target = reinterpret_cast<__m128i*>(sums + x);
            _mm_storeu_si128(target,
                             _mm_add_epi16(_mm_loadu_si128(target),
                                           _mm_loadu_si128(reinterpret_cast<const __m128i*>(words + x))));
        }
#endif
        for (; x < count; ++x)
            sums[x] = static_cast<std::uint16_t>(sums[x] + words[x]);
        return;
    }
#if defined(__SSE2__)
    const __m128i zero = _mm_setzero_si128();
    for (; x + 16 <= count; x += 16) {
        const __m128i bytes = _mm_loadu_si128(reinterpret_cast<const __m128i*>(line + x));
        auto* low = reinterpret_cast<__m128i*>(sums + x);
        auto* high = reinterpret_cast<__m128i*>(sums + x + 8);
        _mm_storeu_si128(low, _mm_add_epi16(_mm_loadu_si128(low), _mm_unpacklo_epi8(bytes, zero)));
        _mm_storeu_si128(high, _mm_add_epi16(_mm_loadu_si128(high), _mm_unpackhi_epi8(bytes, zero)));
    }
#endif
    for (; x < count; ++x)
        sums[x] = static_cast<std::uint16_t>(sums[x] + line[x]);
}

// Neighbours added in pairs, in place, from count sums to count / 2.
void addPairs(std::uint16_t* sums, int count)
{
    int x = 0;
#if defined(__SSE2__)
    const __m128i ones = _mm_set1_epi16(1);
    for (; x + 16 <= count; x += 16) {
        const __m128i low = _mm_madd_epi16(_mm_loadu_si128(reinterpret_cast<const __m128i*>(sums + x)), ones);
        const __m128i high =
            _mm_madd_epi16(_mm_loadu_si128(reinterpret_cast<const __m128i*>(sums + x + 8)), ones);
        _mm_storeu_si128(reinterpret_cast<__m128i*>(sums + x / 2), _mm_packs_epi32(low, high));
    }
#endif
    for (; x < count; x += 2)
        sums[x / 2] = static_cast<std::uint16_t>(sums[x] + sums[x + 1]);
}

void roundDown(const std::uint16_t* sums, int width, int bits, std::uint8_t* target)
{
    const auto half = static_cast<std::uint16_t>(bits > 0 ? 1 << (bits - 1) : 0);
    int x = 0;
#if defined(__SSE2__)
    const __m128i rounding = _mm_set1_epi16(static_cast<short>(half));
    const __m128i count = _mm_cvtsi32_si128(bits);
    for (; x + 16 <= width; x += 16) {
        const __m128i low = _mm_srl_epi16(
            _mm_add_epi16(_mm_loadu_si128(reinterpret_cast<const __m128i*>(sums + x)), rounding), count);
        const __m128i high = _mm_srl_epi16(
            _mm_add_epi16(_mm_loadu_si128(reinterpret_cast<const __m128i*>(sums + x + 8)), rounding), count);
        _mm_storeu_si128(reinterpret_cast<__m128i*>(target + x), _mm_packus_epi16(low, high));
    }
#endif
    for (; x < width; ++x)
        target[x] = static_cast<std::uint8_t>(std::min(255, (sums[x] + half) >> bits));
}

// The sparse sums of 8-bit samples, row by row as a pass over the plane reaches them: the
// rows read are added column by column into 16-bit sums, a vector add per 16 samples whatever
// the step, and each block's columns are summed once a band ends (masked loads block by block,
// row by row, took several times the instructions).
class BandSums
{
public:
    // columns: scratch space, kept by the caller (a 4 KB allocation a frame was a slow path
    // of malloc's).
    BandSums(const SamplePlane& plane, const SparseGrid& grid, SparseSum* sums,
             std::vector<std::uint16_t>& columns)
        : plane_(plane), grid_(grid), sums_(sums),
          blocks_(grid.columns.size() > 1 ? grid.columns.size() - 1 : 0),
          bands_(grid.rows.size() > 1 ? grid.rows.size() - 1 : 0), columns_(columns)
    {
        std::fill(sums, sums + blocks_ * bands_, SparseSum{});
        if (blocks_ == 0) {
            band_ = bands_;
            return;
        }
        const auto [left, right] = std::minmax_element(grid.columns.begin(), grid.columns.end());
        left_ = *left;
        columns_.assign(static_cast<std::size_t>(*right - left_), 0);
        startBand();
    }

    // Adds the rows before end that the grid reads and were not added yet.
    void readTo(int end)
    {
        const SamplePlane shifted{plane_.data + left_, plane_.linesize, false};
        while (band_ < bands_ && next_ < end) {
            addRow(shifted, next_, static_cast<int>(columns_.size()), columns_.data());
            if (++rows_ == kMostRows)
                flush();
            next_ += grid_.stepY;
            if (next_ >= grid_.rows[band_ + 1]) {
                flush();
                ++band_;
                startBand();
            }
        }
    }

    void finish() { readTo(std::numeric_limits<int>::max()); }

private:
    // Sums of up to 257 rows of 255 fit 16 bits.
    static constexpr int kMostRows = 257;

    void startBand()
    {
        while (band_ < bands_ && grid_.rows[band_] >= grid_.rows[band_ + 1])
            ++band_;
        if (band_ < bands_)
            next_ = grid_.rows[band_];
    }

    void flush()
    {
        if (rows_ == 0)
            return;
        SparseSum* sums = sums_ + band_ * blocks_;
        for (std::size_t block = 0; block < blocks_; ++block) {
            const int from = grid_.columns[block];
            const int to = grid_.columns[block + 1];
            if (to <= from)
                continue;
            std::int64_t sum = 0;
            for (int x = from; x < to; x += grid_.stepX)
                sum += columns_[static_cast<std::size_t>(x - left_)];
            sums[block].sum += sum;
            sums[block].count += static_cast<std::int64_t>(to - from + grid_.stepX - 1) / grid_.stepX * rows_;
        }
        std::fill(columns_.begin(), columns_.end(), std::uint16_t(0));
        rows_ = 0;
    }

    const SamplePlane plane_;
    const SparseGrid& grid_;
    SparseSum* const sums_;
    const std::size_t blocks_;
    const std::size_t bands_;
    std::vector<std::uint16_t>& columns_;
    int left_ = 0;
    std::size_t band_ = 0;
    int next_ = 0; // the next row to add
    int rows_ = 0; // added since the last flush
};

// 8-bit squares of 2 x 2 (1080p's luma and chroma), in one pass without the row sums: the
// commonest case, once for every sample.
// The rows read are handed to sparse, if any, while they are in the cache.
void averagePairsOfPairs(const SamplePlane& plane, int width, int height, int bits, std::uint8_t* out,
                         BandSums* sparse = nullptr)
{
    const int half = 1 << (bits - 1);
    for (int y = 0; y < height; ++y) {
        const std::uint8_t* a = rowOf(plane, 2 * y);
        const std::uint8_t* b = a + plane.linesize;
        std::uint8_t* target = out + static_cast<std::ptrdiff_t>(y) * width;
        int x = 0;
#if defined(__SSE2__)
        const __m128i even = _mm_set1_epi16(0x00FF);
        const __m128i rounding = _mm_set1_epi16(static_cast<short>(half));
        const __m128i count = _mm_cvtsi32_si128(bits);
        const auto squares = [&](int at) { // 8 sums of the 16 bytes of both rows at this column
            const __m128i top = _mm_loadu_si128(reinterpret_cast<const __m128i*>(a + at));
            const __m128i bottom = _mm_loadu_si128(reinterpret_cast<const __m128i*>(b + at));
            const __m128i sums =
                _mm_add_epi16(_mm_add_epi16(_mm_and_si128(top, even), _mm_srli_epi16(top, 8)),
                              _mm_add_epi16(_mm_and_si128(bottom, even), _mm_srli_epi16(bottom, 8)));
            return _mm_srl_epi16(_mm_add_epi16(sums, rounding), count);
        };
        for (; x + 16 <= width; x += 16)
            _mm_storeu_si128(reinterpret_cast<__m128i*>(target + x),
                             _mm_packus_epi16(squares(2 * x), squares(2 * x + 16)));
#endif
        for (; x < width; ++x)
            target[x] = static_cast<std::uint8_t>(
                std::min(255, (a[2 * x] + a[2 * x + 1] + b[2 * x] + b[2 * x + 1] + half) >> bits));
        if (sparse)
            sparse->readTo(2 * y + 2);
    }
}

} // namespace

void AverageSquares(const SamplePlane& plane, int boxWidth, int boxHeight, int width, int height, int shift,
                    std::uint8_t* out, std::vector<std::uint16_t>& rowSums)
{
    const int bits = shift + log2Of(boxWidth * boxHeight); // the divisor is a power of two
    if (!plane.wide && boxWidth == 2 && boxHeight == 2) {
        averagePairsOfPairs(plane, width, height, bits, out);
        return;
    }
    const int samples = width * boxWidth; // of a source row
    rowSums.resize(static_cast<std::size_t>(samples) + 16);
    std::uint16_t* sums = rowSums.data();
    for (int y = 0; y < height; ++y) {
        setRow(plane, y * boxHeight, samples, sums);
        for (int row = 1; row < boxHeight; ++row)
            addRow(plane, y * boxHeight + row, samples, sums);
        for (int count = samples; count > width; count /= 2)
            addPairs(sums, count);
        roundDown(sums, width, bits, out + static_cast<std::ptrdiff_t>(y) * width);
    }
}

void SumSparselyInBands(const SamplePlane& plane, const SparseGrid& grid, SparseSum* sums,
                        std::vector<std::uint16_t>& columnSums)
{
    if (!plane.wide) {
        BandSums(plane, grid, sums, columnSums).finish();
        return;
    }
    const std::size_t blocks = grid.columns.size() > 1 ? grid.columns.size() - 1 : 0;
    const std::size_t bands = grid.rows.size() > 1 ? grid.rows.size() - 1 : 0;
    for (std::size_t band = 0; band < bands; ++band) {
        SparseSum* bandSums = sums + band * blocks;
        for (std::size_t block = 0; block < blocks; ++block)
            bandSums[block] = SparseSum{};
        for (int y = grid.rows[band]; y < grid.rows[band + 1]; y += grid.stepY) {
            const auto* words = reinterpret_cast<const std::uint16_t*>(rowOf(plane, y));
            for (std::size_t block = 0; block < blocks; ++block) {
                const int left = grid.columns[block];
                const int right = grid.columns[block + 1];
                if (right <= left)
                    continue;
                bandSums[block].count += (right - left + grid.stepX - 1) / grid.stepX;
                std::uint32_t sum = 0; // a block's row of a 16K frame: far below 2^32
                for (int x = left; x < right; x += grid.stepX)
                    sum += words[x];
                bandSums[block].sum += sum;
            }
        }
    }
}

void AverageSquaresAndSumSparsely(const SamplePlane& plane, int boxWidth, int boxHeight, int width,
                                  int height, int shift, std::uint8_t* out,
                                  std::vector<std::uint16_t>& rowSums, const SparseGrid& grid,
                                  SparseSum* sums)
{
    if (plane.wide || boxWidth != 2 || boxHeight != 2) {
        AverageSquares(plane, boxWidth, boxHeight, width, height, shift, out, rowSums);
        SumSparselyInBands(plane, grid, sums, rowSums);
        return;
    }
    // The squares of two need no row sums: their scratch holds the column sums.
    BandSums sparse(plane, grid, sums, rowSums);
    averagePairsOfPairs(plane, width, height, shift + 2, out, &sparse);
    sparse.finish(); // the rows below the squares
}

} // namespace hm::service
