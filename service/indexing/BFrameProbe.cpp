/*
 * Scans raw packet and header bytes, without decoding, for two facts: whether the encoder's
 * settings text names a single reference frame, and whether a packet holds an IDR slice. Neither
 * check keeps state, and missing bytes give false.
 */
#include "BFrameProbe.h"

#include <algorithm>
#include <string_view>

namespace hm::service {

namespace {

bool SettingsSayOneReference(const std::uint8_t* bytes, int size)
{
    if (!bytes || size <= 0)
        return false;
    const std::string_view data(reinterpret_cast<const char*>(bytes), static_cast<std::size_t>(size));
    for (const std::string_view encoder : {"x264 - core", "x265 (build"}) {
        const std::size_t at = data.find(encoder);
        if (at == std::string_view::npos)
            continue;
        const std::size_t end = data.find('\0', at);
        // Ending at the NUL, or at the end of the data without one, keeps later bytes from
        // matching.
        const std::string_view settings =
            data.substr(at, end == std::string_view::npos ? std::string_view::npos : end - at);
        // The spaces on both sides keep "ref=16" from matching.
        return settings.find(" ref=1 ") != std::string_view::npos;
    }
    return false;
}

} // namespace

bool SaysOneReference(const AVPacket& first, const AVCodecParameters& parameters)
{
    return SettingsSayOneReference(first.data, first.size) ||
           SettingsSayOneReference(parameters.extradata, parameters.extradata_size);
}

bool IsIdrFrame(const AVPacket& packet, const AVCodecParameters& parameters)
{
    const std::uint8_t* data = packet.data;
    const std::size_t size = static_cast<std::size_t>(std::max(0, packet.size));
    if (!data)
        return false;
    constexpr int kIdrSlice = 5;
    // MP4 and Matroska: each NAL unit after its length (avcC in the extradata says how long).
    if (parameters.extradata_size >= 7 && parameters.extradata[0] == 1) {
        // The low two bits store the size minus one: 0xFF gives 3 + 1 = 4 bytes.
        const std::size_t lengthBytes = (parameters.extradata[4] & 3u) + 1;
        for (std::size_t at = 0; at + lengthBytes < size;) {
            std::size_t length = 0;
            for (std::size_t i = 0; i < lengthBytes; ++i)
                length = length << 8 | data[at + i];
            at += lengthBytes;
            // The loop condition leaves at below size, so the subtraction can't wrap and data[at]
            // stays in range.
            if (length == 0 || length > size - at)
                return false;
            if ((data[at] & 0x1f) == kIdrSlice)
                return true;
            at += length;
        }
        return false;
    }
    // Annex B (MPEG-TS, raw streams): each NAL unit after a start code 0 0 1.
    for (std::size_t at = 0; at + 3 < size; ++at)
        if (data[at] == 0 && data[at + 1] == 0 && data[at + 2] == 1 && (data[at + 3] & 0x1f) == kIdrSlice)
            return true;
    // Packets under four bytes skip the loop; a longer start code, 0 0 0 1, matches from its
    // second zero.
    return false;
}

} // namespace hm::service
