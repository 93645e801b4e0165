#pragma once

#include <stdexcept>
#include <string>

namespace hm::service {

// The one way the service reports a failure: a function that cannot do its job throws an
// Error (or a kind derived from it where a caller treats that kind differently), and its
// message says what was being done, so that the catch at a program's top, a route's edge or
// a library's fallback can log it or answer with it as it stands.
class Error : public std::runtime_error
{
public:
    using std::runtime_error::runtime_error;
};

} // namespace hm::service
