#pragma once

// GET /api/v1/still/<token>.jpg and GET /api/v1/preview/<token>.mp4 on the HTTPS side.
#include "HttpServer.h"
#include "SceneMedia.h"

namespace hm::service {

// The media must outlive the server.
void AddMediaRoutes(HttpServer& server, SceneMedia& media);

} // namespace hm::service
