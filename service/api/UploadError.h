#pragma once

#include "Error.h"

#include <string>

namespace hm::service {

// An upload refused for what it is (not a picture, too small, too large, of another type):
// the client's fault, answered with status and a message it may show as it stands.
class UploadRefused : public Error
{
public:
    UploadRefused(int status, const std::string& message) : Error(message), status_(status) {}
    int status() const { return status_; }

private:
    int status_;
};

} // namespace hm::service
