#pragma once

// The find protocol between the client and the search service: the posted form's fields, the
// answer's keys and its error codes. Both sides spell them from here.
#include <array>
#include <string_view>

namespace hm::find_protocol {

// The form the client posts to find.php.
inline constexpr std::string_view kQueryField = "query";
inline constexpr std::string_view kApplicationField = "application";

// Every answer.
inline constexpr std::string_view kResult = "result";
// An answer without a film.
inline constexpr std::string_view kErrorCode = "error_code";
inline constexpr std::string_view kErrorMessage = "error_message";
// How sure a film answer is, 0 to 100; optional, and a client may ignore it.
inline constexpr std::string_view kSimilarity = "similarity";

// A film answer's keys, in the order the client reads them (a missing key stops the reading).
inline constexpr std::string_view kTitle = "title";
inline constexpr std::string_view kDuration = "duration";
inline constexpr std::string_view kPosition = "position";
inline constexpr std::string_view kProducer = "producer";
inline constexpr std::string_view kCountry = "country";
inline constexpr std::string_view kCreationYear = "creation_year";
inline constexpr std::string_view kGenre = "genre";
inline constexpr std::string_view kActors = "actors";
inline constexpr std::string_view kDescription = "description";
inline constexpr std::string_view kImdb = "imdb";
inline constexpr std::string_view kKinopoisk = "kinopoisk";
inline constexpr std::string_view kVideoId = "video_id";
inline constexpr std::array<std::string_view, 12> kFilmKeys = {
    kTitle, kDuration, kPosition,    kProducer, kCountry,   kCreationYear,
    kGenre, kActors,   kDescription, kImdb,     kKinopoisk, kVideoId,
};

// The answer's "error_code". The client counts a search as "not found" only for NotFound.
enum class FindError { NotFound = 1, MalformedQuery = 2, ServiceFailed = 3, TooManyRequests = 4 };

} // namespace hm::find_protocol
