#pragma once

// A picture fetched from the web for ?url=, when the operator allows it: within the desktop
// client's download limits, and never from this machine or a private network.
#include <chrono>
#include <cstddef>
#include <functional>
#include <string>

namespace hm::service {

struct RemoteLimits
{
    std::size_t maximumBytes = 10 * 1024 * 1024; // as an upload
    std::chrono::milliseconds timeout{30000};    // the whole fetch, redirects included
    int maximumRedirects = 5;
    // Whether an address (numeric, as resolved) may be asked; by default only public ones.
    std::function<bool(const std::string& address)> allowed;
};

// False for loopback, private, link-local, shared (100.64/10), unspecified, multicast and
// reserved addresses, IPv4 and IPv6 alike (an IPv4 address mapped into IPv6 as itself).
bool IsPublicAddress(const std::string& address);

// The body at an http or https address. The host is resolved and every address checked before
// any is connected to, for the first request and each redirect; the connection goes to an
// address so checked. Throws RequestError: 400 for an address that is not http(s), a host
// that does not resolve or resolves to an address not allowed, a failed fetch; 413 past the
// size.
std::string FetchPicture(const std::string& url, const RemoteLimits& limits = {});

} // namespace hm::service
