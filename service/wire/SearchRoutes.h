#pragma once

// The routes the client and the browser use: finds, screen lists, samples and the pages.
#include "HttpServer.h"
#include "Library.h"

namespace hm::service {

// The library must outlive the server.
void AddSearchRoutes(HttpServer& server, const Library& library);

} // namespace hm::service
