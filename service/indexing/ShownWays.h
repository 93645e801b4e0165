#pragma once

// The ways a screenshot shows a film's frame besides as it is (boxed into a screen of another
// shape, cropped, in a player's window), each stored as frames of its own. Each is described
// from one table of sums over the frame, as if it were drawn.
#include "ColorDescriptor.h"
#include "Film.h"

#include <cstdint>
#include <vector>

namespace hm::service {

enum class Shown {
    Boxed169, // full screen on a 16:9 screen, for films of another shape
    Boxed43,  // full screen on a 4:3 screen, for films wider than 4:3
    Boxed219, // full screen on an ultrawide 21:9 screen, for films wider still
    Cropped,  // cut by 3% on every side
    InWindow, // a capture of the player's window
};

// The ways a film of this size is stored.
std::vector<Shown> WaysToShow(int width, int height);

// The descriptor of a picture as stored; false for pictures that cannot be described or are blank.
bool DescribeInto(const PixelView& picture, std::int64_t positionMs, FrameDescriptor* frame);

// The sums of a picture's brightness (R + G + B) over any rectangle, from one pass over it.
class BrightnessTable
{
public:
    // The picture, or one pixel of every factor x factor square of it (the middle one): a
    // region the descriptor averages still holds hundreds of pixels, so its mean barely moves.
    void load(const PixelView& picture, int factor);

    int width() const { return width_; }
    int height() const { return height_; }
    std::int64_t sum(int x, int y, int width, int height) const;

private:
    int width_ = 0;
    int height_ = 0;
    // Of the rectangle from the corner, (width + 1) x (height + 1), modulo 2^32: a rectangle's
    // own sum comes out exact while it is below 2^32 (765 x 5.6 million pixels; the pictures
    // described this way are under 960 wide and their regions within a square of the shorter side).
    std::vector<std::uint32_t> sums_;
    std::vector<std::uint32_t> row_; // one row's brightness while loading
};

// The picture as a screenshot shows it that way (filmWidth: the film's own width, which sets
// how large a player's title bar is beside it); false as DescribeInto.
bool DescribeShown(const BrightnessTable& picture, int filmWidth, Shown shown, std::int64_t positionMs,
                   FrameDescriptor* frame);

} // namespace hm::service
