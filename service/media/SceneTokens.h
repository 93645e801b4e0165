#pragma once

// The links of the scenes that answers point at: each scene gets a random token that a
// browser fetches its still and preview by, valid for a while.
#include "Scene.h"

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <unordered_map>

namespace hm::service {

struct SceneTokenOptions
{
    std::chrono::seconds lifetime{3600};
    // Tokens kept at most; past it the oldest is forgotten first (an hour of answers at a
    // busy household's rate fits well below it).
    std::size_t maximumCount = 100000;
    // The prefix of the links, before "still/<token>.jpg" and "preview/<token>.mp4".
    std::string linkPrefix = "/api/v1/";
    // The clock; steady_clock when empty (tests move time on).
    std::function<std::chrono::steady_clock::time_point()> now;
};

class SceneTokens
{
public:
    explicit SceneTokens(SceneTokenOptions options = {});

    // A fresh token for the scene and its two links. Throws Error when the system has no
    // random bytes to give.
    SceneLinks issue(const Scene& scene);
    // The scene of a token while it is valid; nullopt for one unknown, expired or malformed.
    std::optional<Scene> find(const std::string& token) const;
    std::size_t size() const;

    // 32 characters of [0-9a-f]: 128 random bits.
    static bool looksLikeToken(const std::string& text);

private:
    using Clock = std::chrono::steady_clock;
    struct Entry
    {
        Scene scene;
        Clock::time_point expires;
    };
    Clock::time_point now() const;
    void forgetExpired(Clock::time_point now);

    SceneTokenOptions options_;
    mutable std::mutex mutex_;
    std::unordered_map<std::string, Entry> entries_;
    std::deque<std::string> order_; // issue order: expiry and eviction both go oldest first
};

} // namespace hm::service
