#include "MediaRoutes.h"

#include "LogLine.h"

namespace hm::service {
namespace {

HttpResponse answer(SceneMedia::Kind kind, std::string bytes, std::exception_ptr failure)
{
    try {
        if (failure)
            std::rethrow_exception(failure);
        HttpResponse response;
        response.body = std::move(bytes);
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
    } catch (const std::exception& broken) {
        WriteLogLine(LogLine("cut failed").add("error", broken.what()).text());
        return TextResponse(500, "The service failed.\n");
    }
}

// The media answers at once what it has kept, and from its own cutting threads what it cuts:
// an HTTPS worker never waits for a cut.
void serve(SceneMedia& media, SceneMedia::Kind kind, const std::string& token, Reply reply)
{
    media.media(kind, token, [kind, reply = std::move(reply)](std::string bytes, std::exception_ptr failure) {
        reply(answer(kind, std::move(bytes), failure));
    });
}

} // namespace

void AddMediaRoutes(HttpServer& server, SceneMedia& media)
{
    server.addDeferredRoute(
        HttpServer::Side::Secure, "GET", R"(/api/v1/still/([^/]*)\.jpg)",
        [&media](const HttpRequest& request, Reply reply) {
            serve(media, SceneMedia::Kind::Still, request.matches[1], std::move(reply));
        },
        "still");
    server.addDeferredRoute(
        HttpServer::Side::Secure, "GET", R"(/api/v1/preview/([^/]*)\.mp4)",
        [&media](const HttpRequest& request, Reply reply) {
            serve(media, SceneMedia::Kind::Preview, request.matches[1], std::move(reply));
        },
        "preview");
}

} // namespace hm::service
