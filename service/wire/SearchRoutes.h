#pragma once

// The routes the client and the browser use: finds, screen lists, samples and the pages.
#include "HttpServer.h"
#include "Library.h"
#include "PageRoutes.h"

namespace hm::service {

// The library must outlive the server. pages: how the search page is set up.
void AddSearchRoutes(HttpServer& server, const Library& library, PageOptions pages = {});

} // namespace hm::service
