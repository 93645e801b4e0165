#pragma once

// The layout of the colour descriptor, for the client that makes it and the service that
// searches by it. A descriptor is a width class, then the mean brightness of 12 blocks of the
// picture's central square, then the sample grid of 11 columns by 7 rows, row by row.
namespace hm {

// 3 when the grid's outer columns lie inside the picture, 2 when only the second ones do, 1 when
// neither do (a picture narrower than wide enough for them).
inline constexpr int kMinimumWidthClass = 1;
inline constexpr int kMaximumWidthClass = 3;

inline constexpr int kBlockCount = 12;
inline constexpr int kGridColumns = 11;
inline constexpr int kGridRows = 7;
inline constexpr int kGridValueCount = kGridColumns * kGridRows;

// The values of a query: the width class, the blocks and the grid.
inline constexpr int kDescriptorValueCount = 1 + kBlockCount + kGridValueCount;
// What the service stores of a frame: the blocks and the grid, one byte each.
inline constexpr int kDescriptorBytes = kBlockCount + kGridValueCount;

static_assert(kDescriptorValueCount == 90 && kDescriptorBytes == 89);

} // namespace hm
