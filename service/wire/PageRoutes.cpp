/*
 * Serves the browser's GET pages on the secure side: the search page, the library page and the
 * static files they load. Both pages are rendered anew from the library for each request. The
 * handlers keep a reference to the library but a copy of the options.
 */
#include "PageRoutes.h"

#include "Pages.h"
#include "WebAssets.h"
#include "Wire.h"

namespace hm::service {
namespace {

HttpResponse pageResponse(std::string html)
{
    HttpResponse response;
    response.contentType = kHtmlType;
    response.body = std::move(html);
    return response;
}

} // namespace

void AddPageRoutes(HttpServer& server, const Library& library, PageOptions options)
{
    using Side = HttpServer::Side;
    server.addRoute(
        Side::Secure, "GET", "/",
        [&library, options](const HttpRequest& request) {
            // ?lang= wins over the browser's languages; the page's switch over both.
            const std::optional<Language> asked =
                LanguageOfCode(FormField(request.query, "lang").value_or(""));
            // An unknown code such as ?lang=de gives no language, so it falls through to the
            // header just like a missing field.
            const Language language = asked ? *asked : PageLanguage(request.header("Accept-Language"));
            HttpResponse response = pageResponse(SearchPage(library, language, options.urlSearch));
            // One address yields two languages, so a cache must keep the copies apart by this
            // header.
            response.headers.emplace_back("Vary", "Accept-Language");
            return response;
        },
        "home");
    server.addRoute(
        Side::Secure, "GET", "/library",
        [&library](const HttpRequest&) { return pageResponse(HomePage(library)); }, "library");
    // The first group is the whole file name, the second just its ending; index.html does not
    // match, so its unfilled marks are not served here.
    server.addRoute(
        Side::Secure, "GET", R"(/static/([a-z]+\.(css|js)))",
        [](const HttpRequest& request) {
            const std::optional<WebAsset> asset = FindWebAsset(request.matches[1]);
            if (!asset)
                return TextResponse(404, "No such file.\n");
            HttpResponse response;
            response.contentType = std::string(asset->contentType);
            response.body = std::string(asset->body);
            // A browser may store the file but has to ask again before using it.
            response.headers.emplace_back("Cache-Control", "no-cache");
            return response;
        },
        "static");
}

} // namespace hm::service
