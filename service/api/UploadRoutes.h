#pragma once

// POST /api/v1/search: a picture in, the films it comes from out, as JSON (docs/api.md).
#include "HttpServer.h"
#include "Library.h"
#include "PictureFetch.h"
#include "Scene.h"
#include "UploadPicture.h"

#include <string>
#include <string_view>

namespace hm::service {

struct UploadOptions
{
    std::size_t maximumBytes = 10 * 1024 * 1024;
    UploadLimits limits;
    int defaultTop = 5;
    int largestTop = 10;
    // Uploads searched at once; more are answered 503 at once rather than queued, since a
    // queued upload would hold one of the workers that the client's finds are answered on.
    int concurrentSearches = 1;
    // ?url=: the service fetches the picture at an address itself (off unless the operator
    // turns it on: the service then makes requests on a client's behalf).
    bool fetchUrls = false;
    RemoteLimits remote;
};

// The JSON answer to one upload. Throws RequestError (400, 413, 415, 503) for an upload it
// refuses. No HTTP library in here: the tests and the benchmarks call it as the route does.
std::string AnswerUpload(const Library& library, const SceneLinker& linker, const HttpRequest& request,
                         const UploadOptions& options = {});

// {"error": "..."}
std::string UploadErrorJson(std::string_view message);

// The library and the linker must outlive the server.
void AddUploadRoutes(HttpServer& server, const Library& library, SceneLinker linker,
                     UploadOptions options = {});

} // namespace hm::service
