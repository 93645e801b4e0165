#pragma once

// The browser's pages on the HTTPS side: the search page at /, the library at /library and
// the page's own files under /static/.
#include "HttpServer.h"
#include "Library.h"

namespace hm::service {

struct PageOptions
{
    bool urlSearch = false; // the service searches pictures by their address
};

// The library must outlive the server.
void AddPageRoutes(HttpServer& server, const Library& library, PageOptions options = {});

} // namespace hm::service
