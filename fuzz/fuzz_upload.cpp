// Any bytes uploaded as a picture: refused from the header with a reason, or decoded and
// described. Nothing in between reaches the descriptor, and nothing crashes.
#include "HttpMessage.h"
#include "UploadPicture.h"

#include <cstdint>
#include <cstdlib>
#include <string_view>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const std::string_view bytes(reinterpret_cast<const char*>(data), size);
    try {
        const hm::service::DecodedPicture picture = hm::service::DecodeUpload(bytes);
        if (picture.width < 14 || picture.height < 14)
            std::abort();
        if (hm::service::DescribeUpload(picture).size() != 90)
            std::abort();
    } catch (const hm::service::RequestError& refused) {
        if (refused.status() != 400 || std::string_view(refused.what()).empty())
            std::abort();
    }
    return 0;
}
