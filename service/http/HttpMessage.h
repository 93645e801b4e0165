#pragma once

// Requests and answers as the routes see them: no HTTP library in here, so the modules that
// add routes need none either.
#include "Error.h"

#include <algorithm>
#include <functional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace hm::service {

inline constexpr char kJsonType[] = "application/json; charset=utf-8";
inline constexpr char kHtmlType[] = "text/html; charset=utf-8";

// A request as a handler sees it.
struct HttpRequest
{
    std::string method;
    std::string path;  // decoded
    std::string query; // the raw text after "?"
    std::string body;
    std::string remoteAddress;
    std::vector<std::string> matches; // the route pattern's groups, [0] the whole path
    std::vector<std::pair<std::string, std::string>> headers; // as sent, in their order

    // The first header of this name (any case); empty when there is none.
    std::string header(std::string_view name) const
    {
        const auto sameName = [name](const std::string& other) {
            return std::equal(other.begin(), other.end(), name.begin(), name.end(), [](char a, char b) {
                return (a >= 'A' && a <= 'Z' ? a + 32 : a) == (b >= 'A' && b <= 'Z' ? b + 32 : b);
            });
        };
        for (const auto& [key, value] : headers)
            if (sameName(key))
                return value;
        return {};
    }
};

struct HttpResponse
{
    int status = 200;
    std::string contentType = "text/plain; charset=utf-8";
    std::string body;
    std::vector<std::pair<std::string, std::string>> headers;
};

inline HttpResponse TextResponse(int status, std::string text)
{
    HttpResponse response;
    response.status = status;
    response.body = std::move(text);
    return response;
}

// The two ports: HTTPS for the clients, plain HTTP for the frames page and monitoring.
enum class ServerSide { Secure, Plain };
using RouteHandler = std::function<HttpResponse(const HttpRequest&)>;
// Answers a request later, from any thread: the first call answers, later ones do nothing;
// a reply dropped uncalled answers 500. Once the server has stopped, a reply does nothing.
using Reply = std::function<void(HttpResponse)>;
// A handler whose answer takes long (a cut from a film): it runs on the workers only long
// enough to hand the work elsewhere, and that work calls reply when it is done, so that no
// worker waits meanwhile.
using DeferredRouteHandler = std::function<void(const HttpRequest&, Reply reply)>;
// A request the handler refuses: bad input (400), too large (413), a type it does not take
// (415)... A handler throws it and the server answers with its status, in the route's own
// body shape (RouteErrors::refused), so that the mapping from errors to HTTP lives here.
class RequestError : public Error
{
public:
    RequestError(int status, const std::string& message) : Error(message), status_(status) {}
    int status() const { return status_; }

private:
    int status_;
};

// How a route answers what its handler does not (the server sets the status); by default a
// line of plain text. A JSON API gives each the same shape, e.g.
//     errors.refused = [](const HttpRequest&, const RequestError& error) {
//         return JsonResponse(nlohmann::json{{"error", error.what()}}.dump());
//     };
struct RouteErrors
{
    std::function<HttpResponse(const HttpRequest&)> failed; // 500: the handler threw anything else
    std::function<HttpResponse(const HttpRequest&, int retryAfterSeconds)> tooManyRequests; // 429
    // The handler threw a RequestError, or the transport refused the request as one (413 for
    // a body above the route's cap, before it is read); the answer's status is the error's.
    std::function<HttpResponse(const HttpRequest&, const RequestError&)> refused;
};

} // namespace hm::service
