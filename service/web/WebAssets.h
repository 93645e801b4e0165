#pragma once

// The search page's files, compiled in (service/web).
#include <optional>
#include <string_view>

namespace hm::service {

struct WebAsset
{
    std::string_view contentType;
    std::string_view body;
};

// "index.html", "style.css", "app.js"; nullopt for any other name.
std::optional<WebAsset> FindWebAsset(std::string_view name);

} // namespace hm::service
