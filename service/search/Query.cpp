#include "Query.h"

#include "ColorDescriptor.h"

#include <algorithm>
#include <charconv>

namespace hm::service {
namespace {

constexpr int kValueCount = hm::kDescriptorValueCount;

// Columns 2 to 8 lie inside every picture, whatever its shape; the width class tells
// which of the outer ones do.
std::uint16_t columnsOfWidthClass(int widthClass)
{
    switch (widthClass) {
    case 3:
        return 0x7FF;
    case 2:
        return 0x3FE;
    default:
        return 0x1FC;
    }
}

// Whether the values a cell is counted for lie within noise of one level.
template <typename Counted> bool spreadIsNoise(const std::uint8_t* values, Counted counted)
{
    constexpr int kSpread = 8; // JPEG noise and a player's dithering stay below this
    int lowest = 255;
    int highest = 0;
    for (int cell = 0; cell < kDescriptorBytes; ++cell) {
        if (!counted(cell))
            continue;
        lowest = std::min<int>(lowest, values[cell]);
        highest = std::max<int>(highest, values[cell]);
    }
    return highest - lowest <= kSpread;
}

} // namespace

QueryDescriptor ParseQueryDescriptor(const std::string& text)
{
    QueryDescriptor query;
    const char* position = text.data();
    const char* const end = text.data() + text.size();
    for (int index = 0; index < kValueCount; ++index) {
        if (position == end)
            throw MalformedQuery("The query holds " + std::to_string(index) + " values; " +
                                 std::to_string(kValueCount) + " are needed.");
        int value = 0;
        // from_chars takes no "+" and no blanks; a leading "-" is read and then refused by the range check.
        const auto [next, failure] = std::from_chars(position, end, value);
        if (failure == std::errc::result_out_of_range)
            throw MalformedQuery("Value " + std::to_string(index + 1) + " of the query is out of range.");
        if (failure != std::errc() || next == end || *next != ',')
            throw MalformedQuery("Value " + std::to_string(index + 1) +
                                 " of the query is not an integer followed by a comma.");
        if (index == 0) {
            if (value < hm::kMinimumWidthClass || value > hm::kMaximumWidthClass)
                throw MalformedQuery("The width class (the first value) must be 1, 2 or 3.");
            query.widthClass = value;
        } else {
            if (value < 0 || value > 255)
                throw MalformedQuery("Value " + std::to_string(index + 1) +
                                     " of the query is out of range (0 to 255).");
            query.values[index - 1] = static_cast<std::uint8_t>(value);
        }
        position = next + 1;
    }
    if (position != end)
        throw MalformedQuery("The query holds more than " + std::to_string(kValueCount) + " values.");
    // An outer column counts when the width class puts it inside and it is not black
    // all down: a black column is as likely a player's bar as picture.
    std::uint16_t mask = columnsOfWidthClass(1);
    const std::uint16_t possible = columnsOfWidthClass(query.widthClass);
    for (int column = 0; column < kGridColumns; ++column) {
        if (!(possible & (1u << column)) || (mask & (1u << column)))
            continue;
        for (int row = 0; row < kGridRows; ++row) {
            if (query.values[kDescriptorBlocks + row * kGridColumns + column] != 0) {
                mask |= static_cast<std::uint16_t>(1u << column);
                break;
            }
        }
    }
    query.columnMask = mask;
    return query;
}

bool IsFeatureless(const std::uint8_t* values, std::uint16_t columnMask)
{
    return spreadIsNoise(values, [&](int cell) {
        const int column = CellColumn(cell);
        return column < 0 || (columnMask & (1u << column));
    });
}

bool IsFeatureless(const QueryDescriptor& query)
{
    constexpr std::uint16_t kEveryColumn = (1u << kGridColumns) - 1;
    return spreadIsNoise(query.values, [&](int cell) { return IsCompared(query, kEveryColumn, cell); });
}

std::uint16_t InsideColumns(int width, int height)
{
    const GridPositions grid = ComputeGridPositions(width, height, kGridColumns, kGridRows);
    std::uint16_t mask = 0;
    bool rowsInside = true;
    for (int y : grid.rows)
        rowsInside = rowsInside && y >= 0 && y + grid.side <= height;
    for (int column = 0; column < kGridColumns && rowsInside; ++column) {
        const int x = grid.columns[static_cast<std::size_t>(column)];
        if (x >= 0 && x + grid.side <= width)
            mask |= static_cast<std::uint16_t>(1u << column);
    }
    return mask;
}

} // namespace hm::service
