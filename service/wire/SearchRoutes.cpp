/*
 * Connects addresses to the library: finds, screen lists and samples on the secure side, the frame
 * gallery and its pictures on the plain side. AddSearchRoutes also adds the browser's pages, so
 * one call sets up both groups. Handlers take the language from the path, hand the work to the
 * library or the wire functions, and wrap the result as a picture, page or JSON response.
 */
#include "SearchRoutes.h"

#include "PageRoutes.h"
#include "Pages.h"
#include "Wire.h"

namespace hm::service {
namespace {

using Side = HttpServer::Side;

// Shared by screen lists, samples and frames: the library's nullopt becomes a plain 404, anything
// else is sent as JPEG.
HttpResponse pictureResponse(const std::optional<std::vector<std::uint8_t>>& picture)
{
    if (!picture)
        return TextResponse(404, "No such picture.\n");
    HttpResponse response;
    response.contentType = "image/jpeg";
    // Copies the bytes, because the body is a string and the picture a vector.
    response.body.assign(picture->begin(), picture->end());
    return response;
}

HttpResponse pageResponse(std::string html)
{
    HttpResponse response;
    response.contentType = kHtmlType;
    response.body = std::move(html);
    return response;
}

HttpResponse jsonResponse(std::string json)
{
    HttpResponse response;
    response.contentType = kJsonType;
    response.body = std::move(json);
    return response;
}

// The language group of a route's pattern: a route only matches "en" or "ru".
Language pathLanguage(const HttpRequest& request)
{
    return LanguageOfCode(request.matches.at(1)).value_or(Language::English);
}

} // namespace

void AddSearchRoutes(HttpServer& server, const Library& library, PageOptions pages)
{
    // A find answers its own failures in the protocol's form, which the client shows.
    HttpServer::RouteErrors findErrors;
    // The three handlers read the language from the request's path again, so a failed find is
    // answered in the same language as a successful one.
    findErrors.failed = [](const HttpRequest& request) {
        return jsonResponse(ServiceFailedAnswer(pathLanguage(request)));
    };
    findErrors.tooManyRequests = [](const HttpRequest& request, int retryAfterSeconds) {
        return jsonResponse(TooManyRequestsAnswer(retryAfterSeconds, pathLanguage(request)));
    };
    findErrors.refused = [](const HttpRequest& request, const RequestError& error) {
        return jsonResponse(MalformedQueryAnswer(error.what(), pathLanguage(request)));
    };
    server.addRoute(
        Side::Secure, "POST", R"(/v4/(en|ru)/find\.php)",
        [&library](const HttpRequest& request) {
            try {
                return jsonResponse(AnswerFind(library, request.body, pathLanguage(request)));
            } catch (const MalformedQuery& error) {
                // Turned into the server's own error type, the one findErrors.refused takes; the
                // reason travels along as the message.
                throw RequestError(400, error.what());
            }
        },
        "find", findErrors);
    server.addRoute(
        Side::Secure, "GET", R"(/v4/(en|ru)/show_picture\.php)",
        [&library](const HttpRequest& request) {
            // A missing id is looked up as an empty text, so it takes the same way as an id the
            // library does not know.
            return pictureResponse(
                library.screenList(FormField(request.query, "id").value_or(""), pathLanguage(request)));
        },
        "screen_list");
    server.addRoute(
        Side::Secure, "GET", R"(/v4/samples/([^/]*))",
        [&library](const HttpRequest& request) {
            return pictureResponse(library.sample(request.matches[1]));
        },
        "samples");
    AddPageRoutes(server, library, pages);
    // The gallery lives at the address with the closing slash; this sends the form without it
    // there.
    server.addRoute(
        Side::Plain, "GET", "/frames",
        [](const HttpRequest&) {
            HttpResponse response = TextResponse(301, "Moved to /frames/\n");
            response.headers.emplace_back("Location", "/frames/");
            return response;
        },
        "frames");
    server.addRoute(
        Side::Plain, "GET", "/frames/",
        [&library](const HttpRequest&) { return pageResponse(FramesPage(library)); }, "frames");
    // Needs at least one character after the slash, which leaves the bare /frames/ to the gallery
    // above.
    server.addRoute(
        Side::Plain, "GET", R"(/frames/([^/]+))",
        [&library](const HttpRequest& request) { return pictureResponse(library.frame(request.matches[1])); },
        "frame");
}

} // namespace hm::service
