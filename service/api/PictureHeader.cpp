/*
 * Identifies a picture by its first bytes and reads its size from the raw file without decoding
 * any pixels. ReadPictureHeader picks the format by signature, hands the bytes to that format's
 * reader, and checks that both sides came out positive. The readers for JPEG, PNG and GIF step
 * from segment, chunk or block to the next until the end of the structure, while those for BMP and
 * WebP compare lengths stated in the header with the file's. A fault found on the way leaves
 * through damaged, which throws, so a returned header comes from a file that passed its reader's
 * checks.
 */
#include "PictureHeader.h"

#include "UploadErrors.h"

#include <algorithm>
#include <array>
#include <cctype>
#include <string>

namespace hm::service {
namespace {

[[noreturn]] void damaged(UploadError reason)
{
    throw UploadRefusal(400, UploadError::PictureDamaged, reason);
}

// The cast matters where char is signed: without it a byte of 0xFF would widen to 0xFFFFFFFF.
// There is no range check here, so at must lie within bytes.
std::uint32_t byteAt(std::string_view bytes, std::size_t at)
{
    return static_cast<std::uint8_t>(bytes[at]);
}

std::uint32_t big16(std::string_view bytes, std::size_t at)
{
    return byteAt(bytes, at) << 8 | byteAt(bytes, at + 1);
}

// PNG and JPEG store the high byte first: 00 00 01 00 reads as 256. The little-endian readers
// below serve GIF, BMP and WebP.
std::uint32_t big32(std::string_view bytes, std::size_t at)
{
    return big16(bytes, at) << 16 | big16(bytes, at + 2);
}

std::uint32_t little16(std::string_view bytes, std::size_t at)
{
    return byteAt(bytes, at) | byteAt(bytes, at + 1) << 8;
}

std::uint32_t little32(std::string_view bytes, std::size_t at)
{
    return little16(bytes, at) | little16(bytes, at + 2) << 16;
}

bool startOfFrame(std::uint32_t marker)
{
    // SOF0-SOF15 but DHT (C4), JPG (C8) and DAC (CC).
    return marker >= 0xC0 && marker <= 0xCF && marker != 0xC4 && marker != 0xC8 && marker != 0xCC;
}

PictureHeader readJpeg(std::string_view bytes)
{
    PictureHeader header{PictureFormat::Jpeg, 0, 0};
    // Starts past the two bytes of the start-of-image marker, which the signature has already
    // matched.
    std::size_t at = 2;
    while (true) {
        if (at + 2 > bytes.size() || byteAt(bytes, at) != 0xFF)
            damaged(UploadError::MarkersEnd);
        while (at + 1 < bytes.size() && byteAt(bytes, at + 1) == 0xFF) // fill bytes
            ++at;
        if (at + 2 > bytes.size())
            damaged(UploadError::MarkersEnd);
        const std::uint32_t marker = byteAt(bytes, at + 1);
        // These markers (TEM, the restart markers and a repeated start of image) stand alone, with
        // no length field after them.
        if (marker == 0x01 || (marker >= 0xD0 && marker <= 0xD8)) {
            at += 2;
            continue;
        }
        if (marker == 0xD9)
            damaged(UploadError::EndsBeforePicture);
        if (at + 4 > bytes.size())
            damaged(UploadError::SegmentTooLong);
        // The length counts its own two bytes but not the marker's, so less than 2 is impossible
        // and the next marker lies at at + 2 + length.
        const std::size_t length = big16(bytes, at + 2);
        if (length < 2 || at + 2 + length > bytes.size())
            damaged(UploadError::SegmentTooLong);
        if (startOfFrame(marker)) {
            // Eight bytes hold the length (2), precision (1), height (2), width (2) and component
            // count (1), so the reads at at + 5 and at + 7 stay inside the segment. Height comes
            // before width.
            if (length < 8)
                damaged(UploadError::FrameHeaderShort);
            header.height = big16(bytes, at + 5);
            header.width = big16(bytes, at + 7);
        }
        // Compressed data follows the start-of-scan segment and has no segment lengths to step by,
        // so the walk ends here.
        if (marker == 0xDA)
            break;
        at += 2 + length;
    }
    if (header.width == 0 || header.height == 0)
        damaged(UploadError::NoFrameHeader);
    // Entropy-coded data never holds FF D9 (a data byte FF is followed by 00): the end marker
    // after the scans tells a whole file from a cut one.
    if (bytes.find("\xFF\xD9", at) == std::string_view::npos)
        damaged(UploadError::NoEndMarker);
    return header;
}

PictureHeader readPng(std::string_view bytes)
{
    PictureHeader header{PictureFormat::Png, 0, 0};
    std::size_t at = 8;
    bool first = true;
    while (true) {
        // A chunk takes 12 bytes besides its data: length, type and checksum, four each. Testing
        // for them first also keeps the subtraction below from wrapping around.
        if (at + 12 > bytes.size())
            damaged(UploadError::NoLastChunk);
        const std::size_t length = big32(bytes, at);
        const std::string_view type = bytes.substr(at + 4, 4);
        if (length > bytes.size() - at - 12)
            damaged(UploadError::ChunkTooLong);
        // IHDR must come first. With its data starting at at + 8, the first chunk at 8 puts the
        // width at byte 16 and the height at byte 20.
        if (first) {
            if (type != "IHDR" || length != 13)
                damaged(UploadError::NoHeaderChunk);
            header.width = big32(bytes, at + 8);
            header.height = big32(bytes, at + 12);
            first = false;
        }
        // The walk has to reach IEND, so a file cut between chunks is refused although its size
        // was already known.
        if (type == "IEND")
            break;
        at += 12 + length;
    }
    return header;
}

// Skips a GIF's data sub-blocks (a size byte, then that many bytes, until a size of zero).
std::size_t skipSubBlocks(std::string_view bytes, std::size_t at)
{
    while (true) {
        if (at >= bytes.size())
            damaged(UploadError::EndsInBlock);
        const std::size_t size = byteAt(bytes, at);
        ++at;
        if (size == 0)
            return at;
        // May step past the end; the check at the top of the next turn catches that. For 02 AA BB
        // 00 starting at 0, at goes 1, 3, 4, and 4 is returned.
        at += size;
    }
}

std::size_t colourTableBytes(std::uint32_t flags)
{
    // The high bit says whether a table is present, and the low three bits n give it 2^(n+1)
    // colours of three bytes. Flags of 0xF7 have n = 7, so the table takes 3 << 8 = 768 bytes.
    return flags & 0x80 ? 3u << ((flags & 7) + 1) : 0;
}

PictureHeader readGif(std::string_view bytes)
{
    if (bytes.size() < 13)
        damaged(UploadError::EndsInHeader);
    // The decoder draws every frame on the logical screen: its size is the picture's, and no
    // frame may reach past it.
    PictureHeader header{PictureFormat::Gif, little16(bytes, 6), little16(bytes, 8)};
    // Six bytes of signature and seven of screen descriptor make 13; the global colour table, if
    // there is one, comes next.
    std::size_t at = 13 + colourTableBytes(byteAt(bytes, 10));
    bool image = false;
    while (true) {
        if (at >= bytes.size())
            damaged(UploadError::NoTrailer);
        const std::uint32_t block = byteAt(bytes, at);
        if (block == 0x3B)
            break;
        if (block == 0x21) {
            // Steps over the extension's introducer and label; what follows is read as sub-blocks,
            // whatever the kind of extension.
            at = skipSubBlocks(bytes, at + 2);
        } else if (block == 0x2C) {
            if (at + 11 > bytes.size())
                damaged(UploadError::EndsInImageDescriptor);
            const std::int64_t right = little16(bytes, at + 1) + little16(bytes, at + 5);
            const std::int64_t bottom = little16(bytes, at + 3) + little16(bytes, at + 7);
            // The reported size grows to cover a frame that reaches outside the screen: a frame 5
            // wide at left 8 on a screen 10 wide gives 13.
            header.width = std::max(header.width, right);
            header.height = std::max(header.height, bottom);
            // Ten bytes of descriptor, a local colour table if flagged, and one byte of LZW code
            // size come before the frame's sub-blocks.
            at = skipSubBlocks(bytes, at + 10 + colourTableBytes(byteAt(bytes, at + 9)) + 1);
            image = true;
        } else {
            damaged(UploadError::UnknownBlock);
        }
    }
    if (!image)
        damaged(UploadError::NoImage);
    return header;
}

PictureHeader readBmp(std::string_view bytes)
{
    if (bytes.size() < 26)
        damaged(UploadError::EndsInHeader);
    const std::size_t offset = little32(bytes, 10);
    const std::size_t infoSize = little32(bytes, 14);
    PictureHeader header{PictureFormat::Bmp, 0, 0};
    std::uint32_t bits = 0;
    std::uint32_t compression = 0;
    // The old 12-byte header has 16-bit sides and no compression field, so compression stays 0,
    // meaning uncompressed.
    if (infoSize == 12) {
        header.width = little16(bytes, 18);
        header.height = little16(bytes, 20);
        bits = little16(bytes, 24);
    } else if (infoSize >= 40 && bytes.size() >= 34) {
        header.width = static_cast<std::int32_t>(little32(bytes, 18));
        header.height = static_cast<std::int32_t>(little32(bytes, 22));
        // A negative height marks rows stored top to bottom. Negating in 64 bits keeps even the
        // lowest 32-bit value from overflowing.
        header.height = header.height < 0 ? -header.height : header.height; // rows from the top
        bits = little16(bytes, 28);
        compression = little32(bytes, 30);
    } else {
        damaged(UploadError::HeaderSizeUnknown);
    }
    if (header.width <= 0)
        damaged(UploadError::WidthNotPositive);
    // Pixels may not begin inside the headers. The check also guarantees that bytes.size() -
    // offset below cannot wrap around.
    if (offset < 14 + infoSize || offset > bytes.size())
        damaged(UploadError::PixelsPastEnd);
    // Uncompressed rows (and bit fields) have a known length: a file that ends before its
    // last row is cut.
    if ((compression == 0 || compression == 3) && bits > 0 && bits <= 32) {
        // Rows are padded to four bytes: 3 pixels of 24 bits are 72 bits, and (72 + 31) / 32 * 4
        // gives 12 bytes. The largest sides and depth let through here still fit the 64-bit
        // product.
        const std::uint64_t row = (static_cast<std::uint64_t>(header.width) * bits + 31) / 32 * 4;
        if (row * static_cast<std::uint64_t>(header.height) > bytes.size() - offset)
            damaged(UploadError::NoLastRow);
    }
    return header;
}

PictureHeader readWebp(std::string_view bytes)
{
    if (bytes.size() < 30)
        damaged(UploadError::EndsInHeader);
    // The RIFF size leaves out the first eight bytes. Widening before the addition keeps a size
    // near the 32-bit limit from wrapping to a small one; bytes after the stated end are
    // tolerated.
    if (static_cast<std::uint64_t>(little32(bytes, 4)) + 8 > bytes.size())
        damaged(UploadError::ShorterThanHeader);
    const std::string_view chunk = bytes.substr(12, 4);
    const std::size_t data = 20;
    PictureHeader header{PictureFormat::Webp, 0, 0};
    if (chunk == "VP8 ") {
        if (bytes.substr(data + 3, 3) != "\x9D\x01\x2A")
            damaged(UploadError::NoStartCode);
        // The low 14 bits are the side; the top two are a scaling hint and are masked off.
        header.width = little16(bytes, data + 6) & 0x3FFF;
        header.height = little16(bytes, data + 8) & 0x3FFF;
    } else if (chunk == "VP8L") {
        if (byteAt(bytes, data) != 0x2F)
            damaged(UploadError::NoLosslessSignature);
        const std::uint32_t sizes = little32(bytes, data + 1);
        // Both sides are packed as 14-bit numbers, each stored less one, with the width lowest: 99
        // in the low bits and 49 above them mean 100 x 50.
        header.width = (sizes & 0x3FFF) + 1;
        header.height = ((sizes >> 14) & 0x3FFF) + 1;
    } else if (chunk == "VP8X") {
        header.width = (little32(bytes, data + 4) & 0xFFFFFF) + 1;
        header.height = (little32(bytes, data + 7) & 0xFFFFFF) + 1;
    } else {
        damaged(UploadError::NoKnownFrame);
    }
    return header;
}

} // namespace

std::optional<PictureFormat> FormatOfSignature(std::string_view bytes)
{
    if (bytes.starts_with("\xFF\xD8\xFF"))
        return PictureFormat::Jpeg;
    if (bytes.starts_with(std::string_view("\x89PNG\r\n\x1A\n", 8)))
        return PictureFormat::Png;
    if (bytes.starts_with("GIF87a") || bytes.starts_with("GIF89a"))
        return PictureFormat::Gif;
    if (bytes.starts_with("BM"))
        return PictureFormat::Bmp;
    // The size is tested first because substr throws when it starts past the end.
    if (bytes.size() >= 12 && bytes.starts_with("RIFF") && bytes.substr(8, 4) == "WEBP")
        return PictureFormat::Webp;
    return std::nullopt;
}

std::optional<PictureFormat> FormatOfContentType(std::string_view contentType)
{
    std::string type(contentType.substr(0, contentType.find(';')));
    while (!type.empty() && (type.back() == ' ' || type.back() == '\t'))
        type.pop_back();
    // A type made only of blanks is empty by now, and the search then returns npos, which min
    // brings down to the size.
    type.erase(0, std::min(type.find_first_not_of(" \t"), type.size()));
    std::transform(type.begin(), type.end(), type.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    static constexpr std::array<std::pair<std::string_view, PictureFormat>, 7> kTypes = {{
        {"image/jpeg", PictureFormat::Jpeg},
        {"image/jpg", PictureFormat::Jpeg},
        {"image/png", PictureFormat::Png},
        {"image/gif", PictureFormat::Gif},
        {"image/bmp", PictureFormat::Bmp},
        {"image/x-ms-bmp", PictureFormat::Bmp},
        {"image/webp", PictureFormat::Webp},
    }};
    for (const auto& [name, format] : kTypes)
        if (type == name)
            return format;
    return std::nullopt;
}

PictureHeader ReadPictureHeader(std::string_view bytes)
{
    const std::optional<PictureFormat> format = FormatOfSignature(bytes);
    if (!format)
        throw UploadRefusal(400, UploadError::NotAPicture);
    PictureHeader header;
    switch (*format) {
    case PictureFormat::Jpeg:
        header = readJpeg(bytes);
        break;
    case PictureFormat::Png:
        header = readPng(bytes);
        break;
    case PictureFormat::Gif:
        header = readGif(bytes);
        break;
    case PictureFormat::Bmp:
        header = readBmp(bytes);
        break;
    case PictureFormat::Webp:
        header = readWebp(bytes);
        break;
    }
    // Catches a zero side that a reader let through, such as a PNG's width or a BMP's height.
    if (header.width <= 0 || header.height <= 0)
        damaged(UploadError::NoSize);
    return header;
}

} // namespace hm::service
