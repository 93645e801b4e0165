#pragma once

// The service's web pages: what the library holds (the database site) and the gallery of
// further sample frames.
#include "Library.h"

#include <string>

namespace hm::service {

// Escapes a text for HTML content and attribute values.
std::string HtmlEscape(const std::string& text);

std::string HomePage(const Library& library);
std::string FramesPage(const Library& library);

} // namespace hm::service
