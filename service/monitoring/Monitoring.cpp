/*
 * Answers the health check and the metrics page, both from figures gathered anew for each request.
 * CurrentFigures reads the library and the age of its files; HealthResponse turns the result into
 * JSON and a status code, while the metrics route joins it with the request, connection and
 * indexer texts.
 */
#include "Monitoring.h"

#include "IndexerStatus.h"

#include <chrono>
#include <nlohmann/json.hpp>

namespace hm::service {

LibraryFigures CurrentFigures(const Library& library, const std::string& databasePath)
{
    LibraryFigures figures;
    figures.films = library.filmCount();
    figures.frames = library.frameCount();
    // A library without films counts as not loaded, which makes the health check answer 503.
    figures.loaded = figures.films > 0;
    figures.indexAgeSeconds = LibraryAgeSeconds(databasePath);
    figures.problem = library.problem();
    return figures;
}

HttpResponse HealthResponse(const LibraryFigures& figures)
{
    nlohmann::ordered_json body;
    // Degraded still answers 200: the service serves what it can trust, and says what not.
    body["status"] = !figures.loaded ? "no library" : figures.problem.empty() ? "ok" : "degraded";
    // The reason is given whatever the status, so a 503 can carry one too.
    if (!figures.problem.empty())
        body["reason"] = figures.problem;
    body["films"] = figures.films;
    body["frames"] = figures.frames;
    HttpResponse response;
    response.status = figures.loaded ? 200 : 503;
    response.contentType = "application/json; charset=utf-8";
    response.body = body.dump() + "\n";
    response.headers.emplace_back("Cache-Control", "no-store");
    return response;
}

// What the indexer beside the library is doing; a status it left damaged counts as none.
std::string IndexerMetrics(const std::string& databasePath)
{
    // Stays empty when reading throws an Error, so a damaged status does not cost the page its
    // other metrics.
    std::optional<IndexerStatus> status;
    try {
        status = ReadIndexerStatus(databasePath);
    } catch (const Error&) {
    }
    const auto now = std::chrono::duration<double>(std::chrono::system_clock::now().time_since_epoch());
    return RenderIndexerMetrics(status, now.count());
}

// The handlers keep references to the server, library and metrics, which must outlive the routes;
// the path is copied.
void AddMonitoringRoutes(HttpServer& server, const Library& library, const ServiceMetrics& metrics,
                         const std::string& databasePath)
{
    server.addRoute(
        HttpServer::Side::Plain, "GET", "/healthz",
        [&library, databasePath](const HttpRequest&) {
            return HealthResponse(CurrentFigures(library, databasePath));
        },
        "healthz");
    server.addRoute(
        HttpServer::Side::Plain, "GET", "/metrics",
        [&library, &metrics, &server, databasePath](const HttpRequest&) {
            HttpResponse response;
            response.contentType = "text/plain; version=0.0.4; charset=utf-8";
            response.body = metrics.render(CurrentFigures(library, databasePath)) +
                            RenderConnections(server.statistics()) + IndexerMetrics(databasePath);
            // A stored copy would show old figures as current ones.
            response.headers.emplace_back("Cache-Control", "no-store");
            return response;
        },
        "metrics");
}

} // namespace hm::service
