#pragma once

#include "ColorDescriptor.h"

#include <cstdint>
#include <vector>

namespace hm::service {

// One decoded frame. The pictures are made on demand: most frames are only looked at
// through the small grey thumbnail that tells scene cuts.
class DecodedFrame
{
public:
    virtual ~DecodedFrame() = default;
    virtual std::int64_t positionMs() const = 0;
    // 32 x 18 grey values.
    virtual const std::vector<std::uint8_t>& thumbnail() const = 0;
    // The frame at the video's display size (non-square pixels widened as a player
    // shows them), 32-bit pixels as PixelView reads them.
    virtual PixelView picture() const = 0;
    // The same frame reduced by a whole factor to at most maximumWidth wide (area averages,
    // scaled from the decoder's own planes in one step), for the descriptor: each of its values
    // is the mean of a region of hundreds of pixels, which barely moves, while converting and
    // describing a 4K frame costs sixteen times a 960-wide one. The frame as it is when it is
    // that narrow already. The pictures stay valid while the frame is visited, a reduced one
    // until another width is asked for (they share a buffer).
    virtual PixelView reducedPicture(int maximumWidth) const = 0;
};

} // namespace hm::service
