/*
 * Translates between the find protocol's text and the library's types. A posted body goes through
 * FormField and ReadFindQuery to a descriptor, the library looks it up, and the result leaves as
 * JSON from FoundAnswer or one of the error answers. AnswerFind runs this whole path; only a
 * malformed query leaves it as an exception, meant for the caller to turn into an answer, while
 * "not found" is an ordinary return value.
 */
#include "Wire.h"

#include <algorithm>
#include <nlohmann/json.hpp>

namespace hm::service {
namespace {

using namespace find_protocol;

// Key order as the answers have always had it; the client ignores order, people reading
// the answers do not.
using Json = nlohmann::ordered_json;

std::string serialised(const Json& answer)
{
    // Film texts come from .nfo files: a byte that is not UTF-8 becomes U+FFFD rather than
    // making the whole answer unreadable.
    return answer.dump(-1, ' ', false, nlohmann::detail::error_handler_t::replace);
}

// Returns -1 for anything but a hex digit, which formDecoded uses to tell an escape from a stray
// percent sign.
int hexValue(char character)
{
    if (character >= '0' && character <= '9')
        return character - '0';
    if (character >= 'a' && character <= 'f')
        return character - 'a' + 10;
    if (character >= 'A' && character <= 'F')
        return character - 'A' + 10;
    return -1;
}

// Works on a single name or value, after the form has been split: "a%2Cb+c" becomes "a,b c", while
// "5%" and "%zz" come out unchanged.
std::string formDecoded(std::string_view text)
{
    std::string decoded;
    decoded.reserve(text.size());
    for (std::size_t index = 0; index < text.size(); ++index) {
        const char character = text[index];
        if (character == '+') {
            decoded += ' ';
        } else if (character == '%' && index + 2 < text.size() && hexValue(text[index + 1]) >= 0 &&
                   hexValue(text[index + 2]) >= 0) {
            // For "%2C" this is 2 * 16 + 12 = 44, the comma.
            decoded += static_cast<char>(hexValue(text[index + 1]) * 16 + hexValue(text[index + 2]));
            // Skips the two digits; the loop's own step passes the percent sign.
            index += 2;
        } else {
            decoded += character;
        }
    }
    return decoded;
}

// The shape shared by all failures: result false, a numeric code for programs and a message for
// people.
std::string errorAnswer(FindError code, const std::string& message)
{
    Json answer;
    answer[kResult] = false;
    answer[kErrorCode] = static_cast<int>(code);
    answer[kErrorMessage] = message;
    return serialised(answer);
}

} // namespace

std::optional<std::string> FormField(std::string_view form, std::string_view name)
{
    while (!form.empty()) {
        const std::size_t end = form.find('&');
        // Split at "&" and "=" before decoding, so an encoded "%26" or "%3D" inside a value does
        // not cut it short.
        const std::string_view pair = form.substr(0, end);
        const std::size_t equals = pair.find('=');
        // The name is compared decoded. A field without "=" counts as present and empty, which
        // callers can tell from nullopt.
        if (formDecoded(pair.substr(0, equals)) == name)
            return equals == std::string_view::npos ? std::string() : formDecoded(pair.substr(equals + 1));
        if (end == std::string_view::npos)
            break;
        form.remove_prefix(end + 1);
    }
    return std::nullopt;
}

std::optional<Language> LanguageOfCode(std::string_view code)
{
    if (code == "en")
        return Language::English;
    if (code == "ru")
        return Language::Russian;
    return std::nullopt;
}

QueryDescriptor ReadFindQuery(std::string_view body)
{
    // Only a missing field is refused here; an empty one goes on to the parser.
    const std::optional<std::string> query = FormField(body, kQueryField);
    if (!query)
        throw MalformedQuery("The request has no \"query\" field.");
    return ParseQueryDescriptor(*query);
}

std::string FoundAnswer(const Film& film, std::int64_t positionMs, Language language, int similarity)
{
    const FilmTexts texts = TextsIn(film, language);
    Json answer;
    answer[kResult] = true;
    answer[kTitle] = texts.title;
    answer[kDuration] = FormatTimeCode(film.durationMs);
    answer[kPosition] = FormatTimeCode(positionMs);
    answer[kProducer] = texts.director;
    answer[kCountry] = texts.country;
    // Year, ids and duration come from the film itself, so they are the same in both languages;
    // the other texts follow the language asked for.
    answer[kCreationYear] = film.year;
    answer[kGenre] = texts.genre;
    answer[kActors] = texts.actors;
    answer[kDescription] = texts.plot;
    // Without an id the key stays, with an empty string instead of a link to nowhere.
    answer[kImdb] = film.imdbId.empty() ? std::string() : "https://www.imdb.com/title/" + film.imdbId + "/";
    answer[kKinopoisk] =
        film.kinopoiskId.empty() ? std::string() : "https://www.kinopoisk.ru/film/" + film.kinopoiskId + "/";
    answer[kVideoId] = film.id;
    // The one key that can be absent: -1 leaves it out, 0 is written, and anything above 100 is
    // written as 100.
    if (similarity >= 0)
        answer[kSimilarity] = std::min(similarity, 100);
    return serialised(answer);
}

std::string NotFoundAnswer(Language language)
{
    return errorAnswer(FindError::NotFound,
                       language == Language::Russian ? "Фильм не найден" : "Film not found");
}

std::string MalformedQueryAnswer(const std::string& reason, Language language)
{
    // The reason is inserted as it was given, untranslated, so the Russian text states the rules
    // itself and adds the reason in brackets.
    return errorAnswer(
        FindError::MalformedQuery,
        language == Language::Russian
            ? "Неверный запрос: поле query должно содержать 90 целых чисел, каждое с запятой после "
              "него; первое (класс ширины) от 1 до 3, остальные от 0 до 255. (" +
                  reason + ")"
            : "Malformed query: " + reason);
}

std::string ServiceFailedAnswer(Language language)
{
    return errorAnswer(FindError::ServiceFailed, language == Language::Russian
                                                     ? "Сбой сервиса поиска. Попробуйте ещё раз позже."
                                                     : "The search service failed. Please try again later.");
}

std::string TooManyRequestsAnswer(int retryAfterSeconds, Language language)
{
    const std::string seconds = std::to_string(retryAfterSeconds);
    return errorAnswer(FindError::TooManyRequests,
                       language == Language::Russian
                           ? "Слишком много запросов с вашего адреса. Повторите через " + seconds + " с."
                           : "Too many searches from your address. Please try again in " + seconds + " s.");
}

std::string AnswerFind(const Library& library, std::string_view body, Language language)
{
    // The body is parsed before the library searches, so a malformed one throws without costing a
    // search.
    const std::optional<Library::Found> found = library.find(ReadFindQuery(body));
    if (!found)
        return NotFoundAnswer(language);
    return FoundAnswer(found->film, found->positionMs, language, found->similarity);
}

} // namespace hm::service
