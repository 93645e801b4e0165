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
#include <deque>
#include <exception>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace hm::service {

// The link is unknown or expired, or its film is no longer in the library or its video
// is gone: the browser gets 404.
class MediaNotFound : public Error
{
public:
    using Error::Error;
};

// Every cutter stayed busy for as long as a request may wait, or too many cuts wait already:
// 503, try again soon.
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
    int concurrentCuts = 0; // cutting threads; 0: one a core
    // How long a cut may wait in the queue for a cutting thread before its requests get 503.
    std::chrono::milliseconds slotWait{3000};
    // Cuts waiting for a thread at most; past it a request for another cut gets 503 at once.
    int maximumQueuedCuts = 32;
    // Called on the cutting thread before each cut (tests make a cut slow with it).
    std::function<void()> beforeCut;
};

// Cuts run on threads of their own (one a core, concurrentCuts), never on the caller's: a
// request for a scene not yet cut is queued, and its answer comes when the cut is done.
class SceneMedia
{
public:
    // Throws Error when the cache folder cannot be used.
    SceneMedia(SceneMediaOptions options, FilmVideoLocator locate);
    // Answers the queued requests with MediaBusy and waits for the cuts being made.
    ~SceneMedia();
    SceneMedia(const SceneMedia&) = delete;
    SceneMedia& operator=(const SceneMedia&) = delete;

    // Issues the links of a scene (what the answers put into each result).
    SceneLinker linker();

    enum class Kind { Still, Preview };
    // Told the JPEG or MP4 (failure null), or the failure: MediaNotFound, MediaBusy or Error.
    using Answer = std::function<void(std::string bytes, std::exception_ptr failure)>;
    // The JPEG or MP4 of a token's scene. A kept one (or a refusal) is answered before this
    // returns, on the caller's thread; a cut is queued, and answered on the cutting thread.
    // Requests for the same scene meanwhile share its cut.
    void media(Kind kind, const std::string& token, Answer answer);
    // The same, waiting for the answer. Throws MediaNotFound, MediaBusy or Error.
    std::string media(Kind kind, const std::string& token);

    // Cuts made since the start (a cached answer makes none).
    std::uint64_t cutCount() const { return cuts_; }
    // Cuts waiting for a cutting thread now.
    std::size_t queuedCount();
    const MediaCache& cache() const { return cache_; }

private:
    using Clock = std::chrono::steady_clock;
    struct Job
    {
        Kind kind = Kind::Still;
        Scene scene;
        std::string videoPath;
        Clock::time_point deadline; // to start by
        bool started = false;
        std::vector<Answer> waiting;
    };
    std::string cut(Kind kind, const Scene& scene, const std::string& name, const std::string& videoPath,
                    int decoderThreads);
    void cutOnThread();
    void expireOnThread();

    SceneMediaOptions options_;
    FilmVideoLocator locate_;
    SceneTokens tokens_;
    MediaCache cache_;
    int cutters_ = 1;
    std::mutex mutex_;
    std::condition_variable queued_;  // a job came, or the end
    std::condition_variable expiry_;  // the queue's first deadline changed, or the end
    std::map<std::string, Job> jobs_; // by name, queued or being cut: requests share them
    std::deque<std::string> queue_;   // names not started, oldest (earliest deadline) first
    int running_ = 0;
    bool stopping_ = false;
    std::atomic<std::uint64_t> cuts_{0};
    std::vector<std::thread> threads_;
};

} // namespace hm::service
