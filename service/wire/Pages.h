#pragma once

// The service's web pages: the search page, what the library holds (the database site) and
// the gallery of further sample frames.
#include "Library.h"

#include <string>
#include <string_view>

namespace hm::service {

// Escapes a text for HTML content and attribute values.
std::string HtmlEscape(const std::string& text);

// The language of the page for a browser's Accept-Language ("ru-RU,ru;q=0.9,en;q=0.8"): the
// one of English and Russian it weighs highest, English when it names neither.
Language PageLanguage(std::string_view acceptLanguage);

// What the library holds: a line of counts and a table of the films.
std::string LibrarySection(const Library& library);
// The library on a page of its own.
std::string HomePage(const Library& library);
// The search page in a language (its script may switch it), the library below the search box;
// urlSearch shows the field for a picture's address.
std::string SearchPage(const Library& library, Language language, bool urlSearch);
std::string FramesPage(const Library& library);

} // namespace hm::service
