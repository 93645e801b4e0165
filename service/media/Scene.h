#pragma once

#include <cstdint>
#include <functional>
#include <string>

namespace hm::service {

// A moment of a film that an answer points at, with the bounds of the shot around it.
struct Scene
{
    std::int64_t filmId = 0;
    std::int64_t fromMs = 0;
    std::int64_t atMs = 0;
    std::int64_t toMs = 0;
};

// Where a browser gets a scene's still (JPEG) and its preview (a short muted MP4). The links
// are unguessable and expire, so they cannot be made up for any film or moment.
struct SceneLinks
{
    std::string still;
    std::string preview;
};

// Issues the links of a scene; the media module implements it, the answers call it.
using SceneLinker = std::function<SceneLinks(const Scene&)>;

} // namespace hm::service
