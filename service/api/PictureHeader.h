#pragma once

// What a picture's own header says, read before anything decodes it: which of the formats it
// is, its size, and whether the file holds as much as its structure says. A picture bomb (a
// huge size in a small file) and a truncated file are refused from here.
#include <cstdint>
#include <optional>
#include <string_view>

namespace hm::service {

enum class PictureFormat { Jpeg, Png, Gif, Bmp, Webp };

struct PictureHeader
{
    PictureFormat format = PictureFormat::Jpeg;
    std::int64_t width = 0;
    std::int64_t height = 0;
};

// The format of the signature the bytes start with; nullopt for none of the five.
std::optional<PictureFormat> FormatOfSignature(std::string_view bytes);

// "image/jpeg" and the others (parameters and case ignored); nullopt for any other type.
std::optional<PictureFormat> FormatOfContentType(std::string_view contentType);

// Reads the header and walks the file's structure (markers, chunks, blocks). Throws
// RequestError (400) for bytes that are not one of the formats, a file that ends before its
// structure does, or a size of zero.
PictureHeader ReadPictureHeader(std::string_view bytes);

} // namespace hm::service
