/*
 * Downloads a picture from a URL that a client supplies, while keeping the request away from
 * addresses the limits do not allow. FetchPicture runs one loop turn per request: parsed splits
 * the URL, checkedAddress resolves the host and vets the results, and the HTTP client is pinned to
 * the vetted address. A redirect only sets the next URL, so it passes through the same steps as
 * the first. One deadline, taken at the start, covers all the turns.
 */
#include "PictureFetch.h"

#include "UploadErrors.h"

#include <arpa/inet.h>
#include <array>
#include <httplib.h>
#include <memory>
#include <netdb.h>
#include <regex>
#include <vector>

namespace hm::service {
namespace {

// The reason becomes the inner half of the message, and values fill the holes in the reason's
// text, not those of the outer sentence.
[[noreturn]] void refused(UploadError reason, std::vector<std::string> values = {})
{
    throw UploadRefusal(400, UploadError::PictureUnfetchable, reason, std::move(values));
}

bool publicIpv4(const std::uint8_t* a)
{
    return !(a[0] == 0 || a[0] == 10 || a[0] == 127 || a[0] >= 224 ||  // this, private, loopback, multicast
             (a[0] == 100 && (a[1] & 0xC0) == 64) ||                   // shared (carrier NAT)
             (a[0] == 169 && a[1] == 254) ||                           // link-local
             (a[0] == 172 && (a[1] & 0xF0) == 16) ||                   // private
             (a[0] == 192 && a[1] == 168) ||                           // private
             (a[0] == 192 && a[1] == 0 && (a[2] == 0 || a[2] == 2)) || // protocol, documentation
             (a[0] == 198 && (a[1] & 0xFE) == 18));                    // benchmarking
}

struct Address
{
    std::string scheme;
    std::string host;
    int port = 0;
    std::string target; // path and query
};

Address parsed(const std::string& url)
{
    // The whole string must match. The host's characters leave out '@', so a URL with a user name
    // or password is refused, and so is a query that does not follow a slash. The fragment is
    // matched only to be left out of the target.
    static const std::regex kUrl(
        R"(^(https?)://([A-Za-z0-9.-]+|\[[0-9A-Fa-f:.]+\])(?::(\d{1,5}))?(/[^\s#]*)?(#.*)?$)");
    std::smatch match;
    if (!std::regex_match(url, match, kUrl))
        refused(UploadError::AddressNotFetched);
    Address address;
    address.scheme = match[1];
    address.host = match[2];
    if (address.host.front() == '[')
        address.host = address.host.substr(1, address.host.size() - 2);
    // At most five digits get through the pattern, so stoi cannot overflow; a value such as 99999
    // is caught by the range check below.
    address.port = match[3].matched ? std::stoi(match[3]) : (address.scheme == "https" ? 443 : 80);
    address.target = match[4].matched ? std::string(match[4]) : "/";
    if (address.port < 1 || address.port > 65535)
        refused(UploadError::PortOutOfRange);
    return address;
}

// Every address the host resolves to, each allowed; the first one to connect to.
std::string checkedAddress(const Address& address, const RemoteLimits& limits)
{
    addrinfo hints{};
    // One socket type is asked for, so an address is not listed again for each type. The family
    // stays open, so IPv4 and IPv6 results both come back.
    hints.ai_socktype = SOCK_STREAM;
    addrinfo* found = nullptr;
    if (getaddrinfo(address.host.c_str(), nullptr, &hints, &found) != 0 || !found)
        refused(UploadError::HostNotFound, {address.host});
    // The list is freed even when a refusal is thrown from inside the loop.
    const std::unique_ptr<addrinfo, decltype(&freeaddrinfo)> owned(found, freeaddrinfo);
    std::string first;
    for (const addrinfo* entry = found; entry; entry = entry->ai_next) {
        std::array<char, INET6_ADDRSTRLEN> text{};
        const void* bytes =
            entry->ai_family == AF_INET
                ? static_cast<const void*>(&reinterpret_cast<const sockaddr_in*>(entry->ai_addr)->sin_addr)
                : static_cast<const void*>(&reinterpret_cast<const sockaddr_in6*>(entry->ai_addr)->sin6_addr);
        if ((entry->ai_family != AF_INET && entry->ai_family != AF_INET6) ||
            !inet_ntop(entry->ai_family, bytes, text.data(), text.size()))
            continue;
        const std::string numeric = text.data();
        // One address that is not allowed refuses the whole host, even when another of its
        // addresses is public. The caller's own rule, when set, replaces the public-address test
        // altogether.
        if (!(limits.allowed ? limits.allowed(numeric) : IsPublicAddress(numeric)))
            refused(UploadError::HostPrivate, {address.host});
        if (first.empty())
            first = numeric;
    }
    if (first.empty())
        refused(UploadError::HostWithoutAddress, {address.host});
    return first;
}

} // namespace

bool IsPublicAddress(const std::string& address)
{
    // IPv4 is tried first, then IPv6; text that is neither counts as not public.
    std::uint8_t bytes[16] = {};
    if (inet_pton(AF_INET, address.c_str(), bytes) == 1)
        return publicIpv4(bytes);
    if (inet_pton(AF_INET6, address.c_str(), bytes) != 1)
        return false;
    static const std::uint8_t kMapped[12] = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xFF, 0xFF};
    if (std::equal(kMapped, kMapped + 12, bytes))
        return publicIpv4(bytes + 12);
    // Global unicast only (2000::/3), less documentation (2001:db8::/32) and the IPv4 ways in
    // that can reach any address (6to4 2002::/16, Teredo 2001::/32).
    if ((bytes[0] & 0xE0) != 0x20)
        return false;
    if (bytes[0] == 0x20 && bytes[1] == 0x01 &&
        ((bytes[2] == 0x0D && bytes[3] == 0xB8) || (bytes[2] == 0 && bytes[3] == 0)))
        return false;
    return !(bytes[0] == 0x20 && bytes[1] == 0x02);
}

std::string FetchPicture(const std::string& url, const RemoteLimits& limits)
{
    const auto deadline = std::chrono::steady_clock::now() + limits.timeout;
    std::string next = url;
    // The first request is counted too: a limit of 5 redirects permits 6 requests, and a limit of
    // 0 just one.
    for (int redirect = 0; redirect <= limits.maximumRedirects; ++redirect) {
        const Address address = parsed(next);
        const std::string ip = checkedAddress(address, limits);
        httplib::Client client(address.scheme + "://" + address.host + ":" + std::to_string(address.port));
        // Connected to the address checked, never to one the name resolves to meanwhile.
        client.set_hostname_addr_map({{address.host, ip}});
        client.enable_server_certificate_verification(true);
        // If the client followed redirects by itself, the new host would be reached without
        // passing through checkedAddress.
        client.set_follow_location(false);
        // Each wait within what is left of the whole fetch's time.
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
            deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0)
            refused(UploadError::TooLong);
        client.set_connection_timeout(left);
        client.set_read_timeout(left);
        std::string body;
        bool tooLarge = false;
        const httplib::Result result = client.Get(address.target, [&](const char* data, std::size_t length) {
            // Tested before appending, so body never grows past the limit; a picture of exactly
            // maximumBytes is accepted.
            if (body.size() + length > limits.maximumBytes || std::chrono::steady_clock::now() > deadline) {
                tooLarge = body.size() + length > limits.maximumBytes;
                return false;
            }
            body.append(data, length);
            return true;
        });
        // Must come before the test of result, because stopping the receiver also makes the
        // request count as failed. A stop for lateness leaves tooLarge false and is reported by
        // that next test.
        if (tooLarge)
            throw UploadRefusal(413, UploadError::FetchedTooLarge, {std::to_string(limits.maximumBytes)});
        if (!result)
            refused(UploadError::Verbatim, {httplib::to_string(result.error())});
        if (result->status >= 300 && result->status < 400 && result->has_header("Location")) {
            next = result->get_header_value("Location");
            if (!next.empty() && next.front() == '/')
                next = address.scheme + "://" + address.host + ":" + std::to_string(address.port) + next;
            continue;
        }
        if (result->status != 200)
            refused(UploadError::AddressAnswered, {std::to_string(result->status)});
        // The receiver looks at the clock only when data arrives, so a response that finishes late
        // is caught here.
        if (std::chrono::steady_clock::now() > deadline)
            refused(UploadError::TooLong);
        return body;
    }
    // Reached when the last permitted request was answered with yet another redirect.
    refused(UploadError::TooManyRedirects);
}

} // namespace hm::service
