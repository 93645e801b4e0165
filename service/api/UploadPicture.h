#pragma once

// An uploaded picture decoded into pixels the descriptor reads, after its header has been
// checked: nothing is decoded that its header says is too large, too small or cut short.
#include "ColorDescriptor.h"
#include "PictureHeader.h"

#include <cstdint>
#include <string_view>
#include <vector>

namespace hm::service {

struct UploadLimits
{
    // The client opens pictures up to this side, and describes none whose shorter side is
    // below the descriptor's smallest.
    std::int64_t largestSide = 16384;
    std::int64_t smallestSide = 14;
    // Pixels decoded at most, whatever the file's size: an 8K frame is 33 million.
    std::int64_t largestPixels = 64LL * 1024 * 1024;
    // A file may hold up to this many pixels plus pixelsPerByte for each of its bytes; a
    // screenshot is far below it, a bomb (a huge picture of one colour in a few bytes) above.
    std::int64_t freePixels = 16LL * 1024 * 1024;
    std::int64_t pixelsPerByte = 1024;
};

struct DecodedPicture
{
    PictureFormat format = PictureFormat::Jpeg;
    int width = 0;
    int height = 0;
    int stride = 0;                    // pixels from a row to the next
    std::vector<std::uint32_t> pixels; // 0xAARRGGBB

    PixelView view() const { return {pixels.data(), width, height, static_cast<std::ptrdiff_t>(stride) * 4}; }
};

// Checks the header against the limits, then decodes the first picture of the file. Throws
// RequestError (400) for what is not a whole picture within the limits.
DecodedPicture DecodeUpload(std::string_view bytes, const UploadLimits& limits = {});

// The descriptor's values of a decoded picture, inside the uniform strips around it. Throws
// RequestError (400) when nothing is left to describe.
std::vector<int> DescribeUpload(const DecodedPicture& picture);

} // namespace hm::service
