/*
 * Answers a picture sent to POST /api/v1/search with the films it may come from, as JSON. The
 * route's handler counts the running searches and hands the request to AnswerUpload, which takes
 * the picture from an address, a form or the body, describes it, searches the library and writes
 * the results. Refusals are thrown from wherever they arise and worded only in the route's error
 * handlers, in the request's language. The count of running searches is the one state that
 * requests change here.
 */
#include "UploadRoutes.h"

#include "HttpMessage.h"
#include "Multipart.h"
#include "UploadErrors.h"
#include "UploadSearch.h"
#include "Wire.h"

#include <atomic>
#include <chrono>
#include <cmath>
#include <memory>
#include <nlohmann/json.hpp>

namespace hm::service {
namespace {

using Json = nlohmann::ordered_json;

// With its default handler dump would throw on such a byte, and one bad title would cost the whole
// answer. The indent of -1 keeps the JSON on one line.
std::string serialised(const Json& json)
{
    // Film texts come from .nfo files: a byte that is not UTF-8 becomes U+FFFD.
    return json.dump(-1, ' ', false, nlohmann::detail::error_handler_t::replace);
}

int topOf(const HttpRequest& request, const UploadOptions& options)
{
    const std::optional<std::string> text = FormField(request.query, "top");
    if (!text)
        return options.defaultTop;
    const std::optional<std::int64_t> top = ParseIdentifier(*text);
    // The range is checked on the 64-bit value, before the cast could cut it. With the default
    // largestTop, 10 passes while 0 and 11 are refused.
    if (!top || *top < 1 || *top > options.largestTop)
        throw UploadRefusal(400, UploadError::TopOutOfRange, {std::to_string(options.largestTop)});
    return static_cast<int>(*top);
}

Language languageOf(const HttpRequest& request)
{
    const std::optional<std::string> code = FormField(request.query, "lang");
    if (!code)
        return Language::English;
    const std::optional<Language> language = LanguageOfCode(*code);
    if (!language)
        throw UploadRefusal(400, UploadError::LanguageUnknown);
    return *language;
}

// The picture's bytes: the body, or the "image" field of a form.
std::string_view pictureOf(const HttpRequest& request)
{
    const std::string type = request.header("Content-Type");
    // The view returned points into the request's body and copies nothing, so the request must
    // outlive it.
    std::string_view picture = request.body;
    if (IsMultipartForm(type)) {
        const std::optional<std::string_view> field = MultipartField(request.body, type, "image");
        if (!field)
            throw UploadRefusal(400, UploadError::FormWithoutImage);
        picture = *field;
    } else if (!FormatOfContentType(type)) {
        throw UploadRefusal(415, UploadError::TypeNotPicture);
    }
    if (picture.empty())
        throw UploadRefusal(400, UploadError::UploadEmpty);
    return picture;
}

// A descriptor that is no query would be this service's own fault: its MalformedQuery is
// answered as a failure (500), not as the client's.
QueryDescriptor queryOf(const std::vector<int>& values)
{
    return ParseQueryDescriptor(FormatDescriptorValues(values));
}

double seconds(std::int64_t milliseconds)
{
    return static_cast<double>(milliseconds) / 1000.0;
}

Json resultOf(const UploadMatch& match, const SceneLinks& links, Language language)
{
    const Film& film = match.film;
    Json result;
    result["title"] = TextsIn(film, language).title;
    result["year"] = film.year;
    result["similarity"] = std::clamp(match.similarity, 0, 100);
    result["from"] = seconds(match.scene.fromMs);
    result["at"] = seconds(match.scene.atMs);
    result["to"] = seconds(match.scene.toMs);
    result["duration"] = seconds(film.durationMs);
    result["still"] = links.still;
    result["preview"] = links.preview;
    // A film without an id gets an empty string rather than no key, so each result has the same
    // keys.
    result["imdb"] = film.imdbId.empty() ? std::string() : "https://www.imdb.com/title/" + film.imdbId + "/";
    result["kinopoisk"] =
        film.kinopoiskId.empty() ? std::string() : "https://www.kinopoisk.ru/film/" + film.kinopoiskId + "/";
    return result;
}

HttpResponse jsonResponse(int status, std::string json)
{
    HttpResponse response;
    response.status = status;
    response.contentType = kJsonType;
    response.body = std::move(json);
    response.headers.emplace_back("Cache-Control", "no-store");
    return response;
}

// One more upload being searched, while it lives.
struct Counted
{
    // The increment and the number it yields are one atomic step, so two uploads arriving together
    // get different numbers. running keeps that number, this upload included, even as others come
    // and go.
    explicit Counted(std::atomic<int>& searching) : counter(searching), running(++searching) {}
    ~Counted() { --counter; }
    Counted(const Counted&) = delete;
    Counted& operator=(const Counted&) = delete;
    std::atomic<int>& counter;
    const int running;
};

// The language of a request's errors: lang= when it names one, else English (an unknown lang
// is itself an error, said in English).
Language errorLanguageOf(const HttpRequest& request)
{
    // Unlike languageOf, an unknown code does not throw here: this runs while an error is already
    // being answered.
    const std::optional<std::string> code = FormField(request.query, "lang");
    return code ? LanguageOfCode(*code).value_or(Language::English) : Language::English;
}

// The handlers refuse by key; the transport's one refusal that reaches the route, a body above
// its cap (413), comes as plain text and is said by key here.
std::string refusalText(const RequestError& refusal, std::size_t bodyCap, Language language)
{
    // Keyed refusals go first: PictureTooLarge is a 413 too, and would otherwise be reworded as
    // BodyTooLarge with the larger cap.
    if (const auto* keyed = dynamic_cast<const UploadRefusal*>(&refusal))
        return keyed->text(language);
    if (refusal.status() == 413)
        return UploadErrorText(UploadError::BodyTooLarge, {std::to_string(bodyCap)}, language);
    return refusal.what();
}

} // namespace

std::string AnswerUpload(const Library& library, const SceneLinker& linker, const HttpRequest& request,
                         const UploadOptions& options)
{
    const auto started = std::chrono::steady_clock::now();
    // The parameters and the library are checked before anything is fetched or decoded, so a
    // request that must fail does so cheaply.
    const int top = topOf(request, options);
    const Language language = languageOf(request);
    if (library.filmCount() == 0)
        throw UploadRefusal(503, UploadError::LibraryEmpty);
    // Declared out here because bytes may point into it until the picture is decoded.
    std::string fetched;
    const std::optional<std::string> url = FormField(request.query, "url");
    if (url && !options.fetchUrls)
        throw UploadRefusal(403, UploadError::FetchingOff);
    if (url) {
        RemoteLimits remote = options.remote;
        // A fetched picture is held to the same size as a sent one, whatever options.remote says.
        // When url is given, the request's body is not looked at.
        remote.maximumBytes = options.maximumBytes;
        fetched = FetchPicture(*url, remote);
    }
    const std::string_view bytes = url ? std::string_view(fetched) : pictureOf(request);
    // The route's cap leaves 65,536 bytes for a form's own text, so a bare body of 10,500,000
    // bytes gets past it at the default limits and is refused here, above 10,485,760.
    if (bytes.size() > options.maximumBytes)
        throw UploadRefusal(413, UploadError::PictureTooLarge, {std::to_string(options.maximumBytes)});
    // The decoded pixels are a temporary, freed at the end of this statement: they are not held
    // during the search.
    const std::vector<int> values = DescribeUpload(DecodeUpload(bytes, options.limits));
    CandidateOptions candidates;
    candidates.top = top;
    // Made an array at once, so that a picture no film matches is answered with [] and not null.
    Json results = Json::array();
    for (const UploadMatch& match : FindCandidates(library, queryOf(values), candidates))
        results.push_back(resultOf(match, linker ? linker(match.scene) : SceneLinks{}, language));
    Json answer;
    answer["results"] = std::move(results);
    answer["frames"] = library.frameCount();
    const double took =
        std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - started).count();
    // Rounded to a tenth of a millisecond: 12.345 becomes 123.45, then 123, then 12.3. A fetch
    // counts towards the time.
    answer["took_ms"] = std::round(took * 10) / 10;
    return serialised(answer);
}

std::string UploadErrorJson(std::string_view message)
{
    Json answer;
    answer["error"] = message;
    return serialised(answer);
}

void AddUploadRoutes(HttpServer& server, const Library& library, SceneLinker linker, UploadOptions options)
{
    // A form's boundaries and headers come on top of the picture.
    const std::size_t bodyCap = options.maximumBytes + 64 * 1024;
    HttpServer::RouteErrors errors;
    errors.failed = [](const HttpRequest& request) {
        return jsonResponse(
            500, UploadErrorJson(UploadErrorText(UploadError::SearchFailed, {}, errorLanguageOf(request))));
    };
    errors.tooManyRequests = [](const HttpRequest& request, int retryAfterSeconds) {
        return jsonResponse(429, UploadErrorJson(UploadErrorText(UploadError::TooManySearches,
                                                                 {std::to_string(retryAfterSeconds)},
                                                                 errorLanguageOf(request))));
    };
    // bodyCap is captured by value, since the handler runs after this function has returned.
    errors.refused = [bodyCap](const HttpRequest& request, const RequestError& refusal) {
        HttpResponse response = jsonResponse(
            refusal.status(), UploadErrorJson(refusalText(refusal, bodyCap, errorLanguageOf(request))));
        // Covers both 503 refusals, a busy service and an empty library.
        if (refusal.status() == 503)
            response.headers.emplace_back("Retry-After", "1");
        return response;
    };
    // The counter sits behind a shared_ptr so that copies of the handler count together; an atomic
    // held directly would also make the handler impossible to copy.
    server.addRoute(
        HttpServer::Side::Secure, "POST", "/api/v1/search",
        [&library, linker = std::move(linker), options,
         searching = std::make_shared<std::atomic<int>>(0)](const HttpRequest& request) {
            // Counts itself before comparing: with a limit of 1 the first upload gets 1 and runs,
            // a second gets 2 and is refused. Leaving the handler, by return or throw, takes the
            // count back, so it must live through AnswerUpload.
            const Counted counted(*searching);
            if (counted.running > options.concurrentSearches)
                throw UploadRefusal(503, UploadError::Busy);
            return jsonResponse(200, AnswerUpload(library, linker, request, options));
        },
        "upload_search", errors, bodyCap);
}

} // namespace hm::service
