#include "MediaRoutes.h"

namespace hm::service {
namespace {

HttpResponse answer(SceneMedia& media, SceneMedia::Kind kind, const std::string& token)
{
    try {
        HttpResponse response;
        response.body = media.media(kind, token);
        response.contentType = kind == SceneMedia::Kind::Still ? "image/jpeg" : "video/mp4";
        // A link never shows anything else, and it lives an hour at most.
        response.headers.emplace_back("Cache-Control", "private, max-age=3600, immutable");
        return response;
    } catch (const MediaNotFound& missing) {
        return TextResponse(404, std::string(missing.what()) + "\n");
    } catch (const MediaBusy& busy) {
        HttpResponse response = TextResponse(503, std::string(busy.what()) + ": try again in a moment\n");
        response.headers.emplace_back("Retry-After", "1");
        return response;
    }
}

} // namespace

void AddMediaRoutes(HttpServer& server, SceneMedia& media)
{
    server.addRoute(
        HttpServer::Side::Secure, "GET", R"(/api/v1/still/([^/]*)\.jpg)",
        [&media](const HttpRequest& request) {
            return answer(media, SceneMedia::Kind::Still, request.matches[1]);
        },
        "still");
    server.addRoute(
        HttpServer::Side::Secure, "GET", R"(/api/v1/preview/([^/]*)\.mp4)",
        [&media](const HttpRequest& request) {
            return answer(media, SceneMedia::Kind::Preview, request.matches[1]);
        },
        "preview");
}

} // namespace hm::service
