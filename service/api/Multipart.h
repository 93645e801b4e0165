#pragma once

// The one field of a multipart/form-data body that an upload needs, as a browser's form or
// curl -F sends it.
#include <optional>
#include <string_view>

namespace hm::service {

// True for "multipart/form-data" (parameters and case aside).
bool IsMultipartForm(std::string_view contentType);

// The bytes of the first part named `name`; nullopt when there is none. Throws RequestError
// (400) for a body that does not follow the form's boundary.
std::optional<std::string_view> MultipartField(std::string_view body, std::string_view contentType,
                                               std::string_view name);

} // namespace hm::service
