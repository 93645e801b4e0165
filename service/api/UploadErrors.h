#pragma once

// The upload API's errors ({"error": ...}): each thrown as a key with the values that fill it,
// and said in the language a request asks for with lang= only where the route answers. Both
// languages of a key sit in one table row, so neither can be reworded without the other.
#include "Film.h"
#include "HttpMessage.h"

#include <optional>
#include <string>
#include <vector>

namespace hm::service {

enum class UploadError {
    // Whole answers; the values fill their "{}" in order.
    TopOutOfRange, // the largest top
    LanguageUnknown,
    FormWithoutImage,
    TypeNotPicture,
    UploadEmpty,
    LibraryEmpty,
    FetchingOff,
    PictureTooLarge, // bytes
    FetchedTooLarge, // bytes
    BodyTooLarge,    // bytes
    Busy,
    SearchFailed,
    TooManySearches, // seconds
    NotAPicture,
    SidesTooSmall,     // width, height, the smallest side
    DescribedTooSmall, // the shorter side inside the borders, the smallest side
    SidesTooLarge,     // width, height, the largest side
    PixelsRefused,     // width, height, the file's bytes
    NoPixels,
    // Whole answers around a reason, itself a key below.
    PictureDamaged,
    PictureUndecodable,
    PictureUnfetchable,
    FormUnreadable,
    // Reasons: the picture's structure (PictureHeader).
    MarkersEnd,
    EndsBeforePicture,
    SegmentTooLong,
    FrameHeaderShort,
    NoFrameHeader,
    NoEndMarker,
    NoLastChunk,
    ChunkTooLong,
    NoHeaderChunk,
    EndsInBlock,
    EndsInHeader,
    NoTrailer,
    EndsInImageDescriptor,
    UnknownBlock,
    NoImage,
    HeaderSizeUnknown,
    WidthNotPositive,
    PixelsPastEnd,
    NoLastRow,
    ShorterThanHeader,
    NoStartCode,
    NoLosslessSignature,
    NoKnownFrame,
    NoSize,
    // Reasons: its decoding (UploadPicture).
    NoDecoder,
    DecoderNotOpened,
    DataDamaged,
    PartDamaged,
    PixelFormatUnread,
    SizesDisagree,
    // Reasons: a form (Multipart).
    NoBoundary,
    BoundaryMissing,
    NoNewLineAfterBoundary,
    PartHeadUnended,
    PartUnended,
    // Reasons: an address (PictureFetch).
    AddressNotFetched,
    PortOutOfRange,
    HostNotFound,       // the host
    HostPrivate,        // the host
    HostWithoutAddress, // the host
    TooLong,
    AddressAnswered, // the status
    TooManyRedirects,
    // A reason in a library's own words, said as it is in either language.
    Verbatim,
    Count // not a key: the number of keys
};

// The key's text in the language, its "{}" filled with the values in order.
std::string UploadErrorText(UploadError error, const std::vector<std::string>& values, Language language);

// An upload refused. With a reason, the values fill the reason's text and the reason fills the
// error's. what() is the English text, for the log and for what catches any RequestError.
class UploadRefusal : public RequestError
{
public:
    UploadRefusal(int status, UploadError error, std::vector<std::string> values = {});
    UploadRefusal(int status, UploadError error, UploadError reason, std::vector<std::string> values = {});

    std::string text(Language language) const;

private:
    UploadError error_;
    std::optional<UploadError> reason_;
    std::vector<std::string> values_;
};

} // namespace hm::service
