#pragma once

// The find protocol as the client speaks it: the posted form, the answer's JSON with its
// error codes, and the texts in English and Russian. No HTTP library in here: the server
// and the tests both call it.
#include "FindProtocol.h"
#include "Library.h"

#include <optional>
#include <string>
#include <string_view>

namespace hm::service {

using find_protocol::FindError;

// The first field of this name in an application/x-www-form-urlencoded text, decoded
// ("+" is a blank, "%XX" a byte; a "%" not followed by two hex digits stays as it is).
// nullopt when there is no such field.
std::optional<std::string> FormField(std::string_view form, std::string_view name);

// "en" or "ru", the language part of the service's paths.
std::optional<Language> LanguageOfCode(std::string_view code);

// The descriptor posted in the "query" field of a find request's body. Throws
// MalformedQuery with a sentence that says what is wrong.
QueryDescriptor ReadFindQuery(std::string_view body);

// similarity: how sure the answer is, 0 to 100 (see Decision.h); left out when negative.
std::string FoundAnswer(const Film& film, std::int64_t positionMs, Language language, int similarity = -1);
std::string NotFoundAnswer(Language language);
std::string MalformedQueryAnswer(const std::string& reason, Language language);
// For an unexpected failure inside the service; the details go to the log, not the client.
std::string ServiceFailedAnswer(Language language);
// For a client over its request rate.
std::string TooManyRequestsAnswer(int retryAfterSeconds, Language language);

// The whole find: the answer to a posted body in the language of the path, a film or "not
// found". Throws MalformedQuery for a body that holds no descriptor.
std::string AnswerFind(const Library& library, std::string_view body, Language language);

} // namespace hm::service
