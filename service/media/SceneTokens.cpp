/*
 * Issues random tokens for scenes and finds a scene again while its token lives. entries_ holds
 * the scene and expiry by token, order_ the same tokens from oldest to newest, and both change
 * together under mutex_. Expired tokens are dropped when the next one is issued; find merely
 * refuses them.
 */
#include "SceneTokens.h"

#include "Error.h"

#include <openssl/rand.h>

namespace hm::service {

SceneTokens::SceneTokens(SceneTokenOptions options) : options_(std::move(options))
{
    // With a maximum of 0 the eviction loop in issue would go on to take the front of an empty
    // queue.
    if (options_.maximumCount == 0)
        options_.maximumCount = 1;
}

SceneTokens::Clock::time_point SceneTokens::now() const
{
    return options_.now ? options_.now() : Clock::now();
}

bool SceneTokens::looksLikeToken(const std::string& text)
{
    if (text.size() != 32)
        return false;
    for (const char character : text) {
        if (!((character >= '0' && character <= '9') || (character >= 'a' && character <= 'f')))
            return false;
    }
    return true;
}

SceneLinks SceneTokens::issue(const Scene& scene)
{
    unsigned char bytes[16];
    if (RAND_bytes(bytes, sizeof bytes) != 1)
        throw Error("cannot make a link: the system gave no random bytes");
    static const char digits[] = "0123456789abcdef";
    std::string token;
    token.reserve(32);
    for (const unsigned char byte : bytes) {
        // The high half comes first: 0xa7 gives "a7". Sixteen bytes make the 32 lower-case digits
        // that looksLikeToken demands.
        token += digits[byte >> 4];
        token += digits[byte & 15];
    }
    const Clock::time_point at = now();
    {
        std::lock_guard lock(mutex_);
        forgetExpired(at);
        // Makes room before the insertion, so the count never passes the maximum.
        while (order_.size() >= options_.maximumCount) {
            entries_.erase(order_.front());
            order_.pop_front();
        }
        entries_[token] = Entry{scene, at + options_.lifetime};
        order_.push_back(token);
    }
    return SceneLinks{options_.linkPrefix + "still/" + token + ".jpg",
                      options_.linkPrefix + "preview/" + token + ".mp4"};
}

void SceneTokens::forgetExpired(Clock::time_point at)
{
    // Every token lives as long, so issue order is expiry order.
    while (!order_.empty()) {
        const auto found = entries_.find(order_.front());
        if (found != entries_.end() && found->second.expires > at)
            break;
        if (found != entries_.end())
            entries_.erase(found);
        order_.pop_front();
    }
}

std::optional<Scene> SceneTokens::find(const std::string& token) const
{
    if (!looksLikeToken(token))
        return std::nullopt;
    const Clock::time_point at = now();
    std::lock_guard lock(mutex_);
    const auto found = entries_.find(token);
    // A token is refused from the very instant of its expiry, the same bound as in forgetExpired.
    if (found == entries_.end() || found->second.expires <= at)
        return std::nullopt;
    return found->second.scene;
}

std::size_t SceneTokens::size() const
{
    std::lock_guard lock(mutex_);
    return entries_.size();
}

} // namespace hm::service
