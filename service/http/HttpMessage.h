#pragma once

// Requests and answers as the routes see them: no HTTP library in here, so the modules that
// add routes need none either.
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
// How a route answers what its handler does not (its status is set by the server); by
// default a line of plain text.
struct RouteErrors
{
    std::function<HttpResponse(const HttpRequest&)> failed; // 500: the handler threw
    std::function<HttpResponse(const HttpRequest&, int retryAfterSeconds)> tooManyRequests; // 429
    std::function<HttpResponse(const HttpRequest&)> tooLarge; // 413, before the body is read
};

} // namespace hm::service
