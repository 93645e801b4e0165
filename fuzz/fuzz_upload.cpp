// Any bytes uploaded as a picture, as the body or as a form: refused with a reason, or decoded
// and described. Nothing in between reaches the descriptor, and nothing crashes.
#include "HttpMessage.h"
#include "Multipart.h"
#include "UploadPicture.h"

#include <cstdint>
#include <cstdlib>
#include <string_view>

namespace {

void decode(std::string_view bytes)
{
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
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const std::string_view bytes(reinterpret_cast<const char*>(data), size);
    decode(bytes);
    // The same bytes as a form's body: its image field, when it has one, as the picture.
    try {
        if (const auto field =
                hm::service::MultipartField(bytes, "multipart/form-data; boundary=b", "image")) {
            if (field->data() < bytes.data() || field->data() + field->size() > bytes.data() + bytes.size())
                std::abort();
            decode(*field);
        }
    } catch (const hm::service::RequestError& refused) {
        if (refused.status() != 400)
            std::abort();
    }
    return 0;
}
