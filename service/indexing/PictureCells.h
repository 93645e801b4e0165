#pragma once

// The small picture kept of each frame stored as it is.
#include "ColorDescriptor.h"
#include "Film.h"

#include <cstdint>

namespace hm::service {

// The mean brightness of each of the kPictureColumns x kPictureRows cells of the picture: cell i
// of a row spans the pixels from i * width / kPictureColumns up to the next cell's first (at
// least one pixel, so a picture narrower than the grid repeats its pixels), and so on down.
FramePicture PictureCells(const PixelView& picture, std::int64_t positionMs);

} // namespace hm::service
