#pragma once

// The texts of the upload API's errors ({"error": ...}) in the language a request asks for
// with lang=: the handlers and the transport say them in English, and this says them again
// in Russian.
#include "Film.h"

#include <string>

namespace hm::service {

// The error in the language; English as it is. A text or a part of one that the table does
// not know stays in English rather than being lost.
std::string UploadErrorText(const std::string& english, Language language);

} // namespace hm::service
