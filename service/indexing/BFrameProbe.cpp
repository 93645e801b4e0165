/*
 * Searches a packet's raw bytes for x264's settings text and its one-reference option, without
 * parsing the H.264 stream.
 */
#include "BFrameProbe.h"

#include <algorithm>
#include <string_view>

namespace hm::service {

bool SaysOneReference(const AVPacket& packet)
{
    const std::string_view data(reinterpret_cast<const char*>(packet.data),
                                static_cast<std::size_t>(std::max(0, packet.size)));
    const std::size_t x264 = data.find("x264 - core");
    if (x264 == std::string_view::npos)
        return false;
    const std::size_t end = data.find('\0', x264);
    const std::string_view settings =
        data.substr(x264, end == std::string_view::npos ? std::string_view::npos : end - x264);
    // With the spaces on both sides, " ref=16 " does not match; absent settings also give false.
    return settings.find(" ref=1 ") != std::string_view::npos;
}

} // namespace hm::service
