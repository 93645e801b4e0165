#pragma once

// The stills and previews of the scenes that answers link to: links issued with random
// tokens, cut on demand from the film's video, a few cuts at a time, kept in a disk cache.
#include "MediaCache.h"
#include "MediaCut.h"
#include "Scene.h"
#include "SceneTokens.h"

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <semaphore>
#include <set>
#include <string>

namespace hm::service {

// The link is unknown or expired, or its film is no longer in the library or its video
// is gone: the browser gets 404.
class MediaNotFound : public Error
{
public:
    using Error::Error;
};

// Every cut slot stayed taken for as long as a request may wait: 503, try again soon.
class MediaBusy : public Error
{
public:
    using Error::Error;
};

// Where a film's video is, and which version of the film the library holds (a film
// indexed again may be another file under the same id).
struct FilmVideo
{
    std::string path;
    std::int64_t revision = 0;
};
using FilmVideoLocator = std::function<std::optional<FilmVideo>(std::int64_t filmId)>;

struct SceneMediaOptions
{
    SceneTokenOptions tokens;
    MediaCacheOptions cache;
    CutOptions cut;
    int concurrentCuts = 0; // 0: one a core
    // How long a request waits for a cut slot, or for the same cut another request is making.
    std::chrono::milliseconds slotWait{3000};
};

class SceneMedia
{
public:
    // Throws Error when the cache folder cannot be used.
    SceneMedia(SceneMediaOptions options, FilmVideoLocator locate);

    // Issues the links of a scene (what the answers put into each result).
    SceneLinker linker();

    enum class Kind { Still, Preview };
    // The JPEG or MP4 of a token's scene. Throws MediaNotFound, MediaBusy or Error.
    std::string media(Kind kind, const std::string& token);

    // Cuts made since the start (a cached answer makes none).
    std::uint64_t cutCount() const { return cuts_; }
    const MediaCache& cache() const { return cache_; }

private:
    std::string cut(Kind kind, const Scene& scene, const std::string& name, const std::string& videoPath);

    SceneMediaOptions options_;
    FilmVideoLocator locate_;
    SceneTokens tokens_;
    MediaCache cache_;
    std::counting_semaphore<1024> slots_;
    std::mutex cuttingMutex_;
    std::condition_variable cuttingDone_;
    std::set<std::string> cutting_; // names being cut: a second request waits for the first
    std::atomic<std::uint64_t> cuts_{0};
};

} // namespace hm::service
