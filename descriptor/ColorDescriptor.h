#pragma once

#include "DescriptorLayout.h"

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace hm {

// A read-only view of a picture with 32-bit pixels. The alpha byte is ignored and the
// three colour bytes are summed, so their order does not matter. A stride of 0 repeats
// the first row, which lets a huge uniform picture be described without allocating it.
struct PixelView
{
    const std::uint32_t* pixels = nullptr;
    int width = 0;
    int height = 0;
    std::ptrdiff_t strideBytes = 0;
};

// The grid the service indexes by; other grids are for experiments.
inline constexpr int kDefaultColumns = kGridColumns;
inline constexpr int kDefaultRows = kGridRows;

// The shorter side a picture needs at least to be described on a grid of `rows` rows: two
// pixels a row, and four for the blocks.
constexpr int SmallestDescribedSide(int rows = kDefaultRows)
{
    return 2 * rows > 4 ? 2 * rows : 4;
}

struct ColorDescriptorResult
{
    std::vector<int> values; // width class, the blocks, columns x rows grid values
    std::string error;       // empty on success

    bool ok() const { return error.empty(); }
    // The wire form: every value in decimal followed by ",".
    std::string text() const;
};

struct GridPositions
{
    std::vector<int> columns;
    std::vector<int> rows;
    int side = 0;
};

GridPositions ComputeGridPositions(int width, int height, int columns, int rows);

ColorDescriptorResult ComputeColorDescriptor(const PixelView& picture, int columns = kDefaultColumns,
                                             int rows = kDefaultRows);

// The sum of R + G + B over the rectangle of width x height pixels at x, y.
using BrightnessSum = std::function<std::int64_t(int x, int y, int width, int height)>;

// The same descriptor of a width x height picture known by the sums of its regions: the
// indexer describes several framings of one frame from one table of sums, without drawing them.
ColorDescriptorResult ComputeColorDescriptor(int width, int height, const BrightnessSum& sum,
                                             int columns = kDefaultColumns, int rows = kDefaultRows);

std::string FormatDescriptorValues(const std::vector<int>& values);

} // namespace hm
