#pragma once

// The service's web pages: the search page, what the library holds (the database site) and
// the gallery of further sample frames.
#include "Library.h"

#include <string>

namespace hm::service {

// Escapes a text for HTML content and attribute values.
std::string HtmlEscape(const std::string& text);

// What the library holds: a line of counts and a table of the films.
std::string LibrarySection(const Library& library);
// The library on a page of its own.
std::string HomePage(const Library& library);
// The search page in a language (its script may switch it), the library below the search box;
// urlSearch shows the field for a picture's address.
std::string SearchPage(const Library& library, Language language, bool urlSearch);
std::string FramesPage(const Library& library);

} // namespace hm::service
