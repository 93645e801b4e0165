#pragma once

// A query as the search sees it: the descriptor the client posts, checked and unpacked, and
// the grid arithmetic that says which of its values a comparison counts.
#include "Error.h"
#include "Film.h"

#include <cstdint>
#include <optional>
#include <string>

namespace hm::service {

struct QueryDescriptor
{
    int widthClass = 0;
    std::uint8_t values[kDescriptorBytes] = {};
    std::uint16_t columnMask = 0;
    // Parts of the picture left out of every comparison (a reading of the query that
    // assumes they were drawn over): grid rows and blocks, one bit each.
    std::uint8_t ignoredRows = 0;
    std::uint16_t ignoredBlocks = 0;
};

// A query that is not a descriptor: the client's fault, answered as such, never logged as
// the service's failure.
class MalformedQuery : public Error
{
public:
    using Error::Error;
};

inline constexpr int kDescriptorBlocks = hm::kBlockCount;

// The grid column of a descriptor value, or -1 for a block (blocks lie inside every picture).
constexpr int CellColumn(int cell)
{
    return cell < kDescriptorBlocks ? -1 : (cell - kDescriptorBlocks) % kGridColumns;
}

// The grid row of a descriptor value, or -1 for a block.
constexpr int CellRow(int cell)
{
    return cell < kDescriptorBlocks ? -1 : (cell - kDescriptorBlocks) / kGridColumns;
}

// Whether a value of the query is compared with a stored frame whose picture holds these
// grid columns: blocks lie inside every picture, and what the query ignores is left out.
constexpr bool IsCompared(const QueryDescriptor& query, std::uint16_t storedMask, int cell)
{
    if (cell < kDescriptorBlocks)
        return !(query.ignoredBlocks & (1u << cell));
    return (storedMask & query.columnMask & (1u << CellColumn(cell))) &&
           !(query.ignoredRows & (1u << CellRow(cell)));
}

// Reads the descriptor's text: exactly 90 decimal integers, each followed by ",", the first a
// width class from 1 to 3 and the others from 0 to 255. Throws MalformedQuery with a
// sentence saying what is wrong.
QueryDescriptor ParseQueryDescriptor(const std::string& text);

// True for a picture of one level all over (black of a fade, a blank title card): it looks
// the same in every film, so it is neither stored nor answered.
bool IsFeatureless(const std::uint8_t* values, std::uint16_t columnMask);

// The same for a reading of a query, on the values it compares: a blank frame under
// subtitles or in a window is as blank once they are left out.
bool IsFeatureless(const QueryDescriptor& query);

// The grid columns that lie wholly inside a picture of this size.
std::uint16_t InsideColumns(int width, int height);

} // namespace hm::service
