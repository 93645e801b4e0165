#pragma once

// Means over a decoder's planes of samples, for the reduced picture the descriptor reads and
// the grey thumbnail that tells cuts. Plain functions over raw planes, so that their fast paths
// can be checked against plain loops.
#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

namespace hm::service {

// A plane of 8-bit samples, or of little-endian 16-bit words holding up to 15 bits.
struct SamplePlane
{
    const std::uint8_t* data = nullptr;
    std::ptrdiff_t linesize = 0; // bytes from one row to the next
    bool wide = false;           // 16-bit words
};

// The means of boxWidth x boxHeight squares (powers of two) of a plane's samples, shifted down
// by shift bits and rounded, into width x height 8-bit values. A square's sum must fit 15
// bits. rowSums is scratch space, kept by the caller so that no frame allocates.
void AverageSquares(const SamplePlane& plane, int boxWidth, int boxHeight, int width, int height, int shift,
                    std::uint8_t* out, std::vector<std::uint16_t>& rowSums);

struct SparseSum
{
    std::int64_t sum = 0;
    std::int64_t count = 0;
};

// Blocks between neighbouring column edges in bands between neighbouring row edges (which do
// not decrease).
struct SparseGrid
{
    std::span<const int> columns;
    int stepX = 1;
    std::span<const int> rows;
    int stepY = 1;
};

// For each block of each band: the sum of the samples at columns edge, edge + stepX, ...
// (before the next column edge) of the rows edge, edge + stepY, ... (before the next row
// edge), and how many they are, into sums[band * blocks + block]. columnSums is scratch space,
// kept by the caller.
void SumSparselyInBands(const SamplePlane& plane, const SparseGrid& grid, SparseSum* sums,
                        std::vector<std::uint16_t>& columnSums);

// AverageSquares and SumSparselyInBands of the same plane. 8-bit squares of 2 x 2 (1080p's
// luma) read each row once for both: a sampled frame is read from memory once, not twice.
void AverageSquaresAndSumSparsely(const SamplePlane& plane, int boxWidth, int boxHeight, int width,
                                  int height, int shift, std::uint8_t* out,
                                  std::vector<std::uint16_t>& rowSums, const SparseGrid& grid,
                                  SparseSum* sums);

} // namespace hm::service
