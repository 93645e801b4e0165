#pragma once
// GET /healthz and GET /metrics, served on the plain HTTP port only: monitoring stays off the
// port that faces the clients.
#include "HttpServer.h"
#include "Library.h"
#include "Metrics.h"

#include <string>

namespace hm::service {

// The library as monitoring sees it. It counts as loaded once it holds a film: before the
// indexer has stored one (or while none can be read) every search would answer "not found".
LibraryFigures CurrentFigures(const Library& library, const std::string& databasePath);

// 200 with the film and frame counts while the library is loaded, else 503.
HttpResponse HealthResponse(const LibraryFigures& figures);

void AddMonitoringRoutes(HttpServer& server, const Library& library, const ServiceMetrics& metrics,
                         const std::string& databasePath);

} // namespace hm::service
