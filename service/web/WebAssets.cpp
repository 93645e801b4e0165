/*
 * Finds a web file by name in a table built into the program and returns its content with a media
 * type chosen from the name's ending.
 */
#include "WebAssets.h"

#include <utility>

namespace hm::service {

// Made at build time from the files beside this one.
extern const std::pair<std::string_view, std::string_view> kWebFiles[];
extern const int kWebFileCount;

std::optional<WebAsset> FindWebAsset(std::string_view name)
{
    for (int index = 0; index < kWebFileCount; ++index) {
        // The whole name must match, case included; an unknown one ends in nullopt.
        if (kWebFiles[index].first != name)
            continue;
        const std::string_view type = name.ends_with(".html")  ? "text/html; charset=utf-8"
                                      : name.ends_with(".css") ? "text/css; charset=utf-8"
                                      : name.ends_with(".js")  ? "text/javascript; charset=utf-8"
                                                               : "application/octet-stream";
        return WebAsset{type, kWebFiles[index].second};
    }
    return std::nullopt;
}

} // namespace hm::service
