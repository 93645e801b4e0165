#include "Readings.h"

#include <algorithm>
#include <cmath>

namespace hm::service {
namespace {

// The blocks' places in the central square's 4 x 4 quarters, as the descriptor orders them.
constexpr int kBlockPlace[kDescriptorBlocks][2] = {{1, 0}, {0, 1}, {1, 1}, {2, 0}, {2, 1}, {3, 1},
                                                   {0, 2}, {1, 2}, {1, 3}, {2, 2}, {3, 2}, {2, 3}};

// A grid value lies this far (in cells of the grid's spacing) around its sample point: the
// sampled square is half the spacing wide.
constexpr double kCellReach = 0.25;
// A picture's cell is compared only where it lies over a sample of the screenshot (within a
// fifth of the grid's spacing): between samples the grid says little of a detailed picture,
// and on bench/accuracy comparing only these found twice the frames that interpolating all did.
constexpr double kOnSample = 0.2;

// Grid coordinates of a point given in screenshot heights from the centre.
double columnAt(double x)
{
    return (kGridColumns - 1) / 2.0 + kGridRows * x;
}

double rowAt(double y)
{
    return (kGridRows - 1) / 2.0 + kGridRows * y;
}

int blockAt(int column, int row)
{
    for (int block = 0; block < kDescriptorBlocks; ++block)
        if (kBlockPlace[block][0] == column && kBlockPlace[block][1] == row)
            return block;
    return -1;
}

double overlap(double a0, double a1, double b0, double b1)
{
    return std::max(0.0, std::min(a1, b1) - std::max(a0, b0));
}

} // namespace

QueryDescriptor Reframed(const QueryDescriptor& query, const Placement& placement)
{
    QueryDescriptor result = query;
    result.columnMask = 0;
    int firstColumn = kGridColumns;
    int lastColumn = -1;
    for (int column = 0; column < kGridColumns; ++column) {
        if (query.columnMask & (1u << column)) {
            firstColumn = std::min(firstColumn, column);
            lastColumn = std::max(lastColumn, column);
        }
    }
    if (lastColumn < 0)
        return result;
    const auto value = [&](int row, int column) {
        return static_cast<double>(query.values[kDescriptorBlocks + row * kGridColumns + column]);
    };
    // The picture's cell (column, row) lies at the picture's own grid point, scaled and moved.
    const auto sourceColumn = [&](int column) {
        return columnAt(placement.x + placement.scale * (column - (kGridColumns - 1) / 2.0) / kGridRows);
    };
    const auto sourceRow = [&](int row) {
        return rowAt(placement.y + placement.scale * (row - (kGridRows - 1) / 2.0) / kGridRows);
    };
    for (int column = 0; column < kGridColumns; ++column) {
        const double u = sourceColumn(column);
        if (u >= firstColumn - kCellReach && u <= lastColumn + kCellReach &&
            std::fabs(u - std::round(u)) <= kOnSample)
            result.columnMask = static_cast<std::uint16_t>(result.columnMask | (1u << column));
    }
    for (int row = 0; row < kGridRows; ++row) {
        const double v = sourceRow(row);
        if (v < -kCellReach || v > kGridRows - 1 + kCellReach || std::fabs(v - std::round(v)) > kOnSample)
            result.ignoredRows = static_cast<std::uint8_t>(result.ignoredRows | (1u << row));
    }
    // Bilinear between the four nearest samples; outside the screenshot, the nearest edge. Values
    // left out are filled too: the index chooses its lists by every value.
    for (int row = 0; row < kGridRows; ++row) {
        const double v = std::clamp(sourceRow(row), 0.0, kGridRows - 1.0);
        const int row0 = std::min(static_cast<int>(v), kGridRows - 2);
        const double fy = v - row0;
        for (int column = 0; column < kGridColumns; ++column) {
            const double u = std::clamp(sourceColumn(column), double(firstColumn), double(lastColumn));
            const int column0 = std::min(static_cast<int>(u), std::max(firstColumn, lastColumn - 1));
            const int column1 = std::min(column0 + 1, lastColumn);
            const double fx = column1 > column0 ? u - column0 : 0.0;
            const double top = value(row0, column0) * (1 - fx) + value(row0, column1) * fx;
            const double bottom = value(row0 + 1, column0) * (1 - fx) + value(row0 + 1, column1) * fx;
            result.values[kDescriptorBlocks + row * kGridColumns + column] =
                static_cast<std::uint8_t>(std::lround(top * (1 - fy) + bottom * fy));
        }
    }
    // A block is the mean of the screenshot's blocks it overlaps, weighted by the overlap,
    // when they cover most of it; the central square's corners are not in the descriptor.
    for (int block = 0; block < kDescriptorBlocks; ++block) {
        const double x0 = placement.x + placement.scale * (kBlockPlace[block][0] / 4.0 - 0.5);
        const double y0 = placement.y + placement.scale * (kBlockPlace[block][1] / 4.0 - 0.5);
        const double side = placement.scale / 4.0;
        double covered = 0;
        double sum = 0;
        for (int column = 0; column < 4; ++column) {
            for (int row = 0; row < 4; ++row) {
                const int source = blockAt(column, row);
                if (source < 0)
                    continue;
                const double area = overlap(x0, x0 + side, column / 4.0 - 0.5, (column + 1) / 4.0 - 0.5) *
                                    overlap(y0, y0 + side, row / 4.0 - 0.5, (row + 1) / 4.0 - 0.5);
                covered += area;
                sum += area * query.values[source];
            }
        }
        if (covered >= 0.75 * side * side)
            result.values[block] = static_cast<std::uint8_t>(std::lround(sum / covered));
        else
            result.ignoredBlocks = static_cast<std::uint16_t>(result.ignoredBlocks | (1u << block));
    }
    return result;
}

QueryDescriptor Mirrored(const QueryDescriptor& query)
{
    QueryDescriptor result = query;
    result.columnMask = 0;
    result.ignoredBlocks = 0;
    for (int block = 0; block < kDescriptorBlocks; ++block) {
        const int mirror = blockAt(3 - kBlockPlace[block][0], kBlockPlace[block][1]);
        result.values[mirror] = query.values[block];
        if (query.ignoredBlocks & (1u << block))
            result.ignoredBlocks = static_cast<std::uint16_t>(result.ignoredBlocks | (1u << mirror));
    }
    for (int column = 0; column < kGridColumns; ++column) {
        const int mirror = kGridColumns - 1 - column;
        if (query.columnMask & (1u << column))
            result.columnMask = static_cast<std::uint16_t>(result.columnMask | (1u << mirror));
        for (int row = 0; row < kGridRows; ++row)
            result.values[kDescriptorBlocks + row * kGridColumns + mirror] =
                query.values[kDescriptorBlocks + row * kGridColumns + column];
    }
    return result;
}

} // namespace hm::service
