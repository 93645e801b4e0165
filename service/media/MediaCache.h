#pragma once

// The stills and previews already cut, kept as files in one folder under a size cap; the
// least recently used go first. Files are written under a temporary name and renamed, so a
// reader never sees half a cut, and leftovers of a stopped service are removed at start.
#include <cstdint>
#include <functional>
#include <list>
#include <mutex>
#include <optional>
#include <string>
#include <unordered_map>

namespace hm::service {

struct MediaCacheOptions
{
    std::string folder;
    std::uint64_t maximumBytes = 512ull << 20;
};

class MediaCache
{
public:
    // Makes the folder when missing and takes in the files a previous run left. Throws Error
    // when the folder cannot be made or read.
    explicit MediaCache(MediaCacheOptions options);

    // The file's contents when it is kept (and marks it used), else nullopt.
    std::optional<std::string> read(const std::string& name);
    // Makes the file with make(path), where make writes a new file at path and throws on
    // failure (nothing is kept then); returns its contents. Names are plain file names.
    std::string store(const std::string& name, const std::function<void(const std::string& path)>& make);

    std::uint64_t bytes() const;
    std::size_t count() const;

private:
    struct Entry
    {
        std::uint64_t bytes = 0;
        std::list<std::string>::iterator use;
    };
    std::string pathOf(const std::string& name) const;
    void keep(const std::string& name, std::uint64_t bytes);
    void evict(const std::string& spare);

    MediaCacheOptions options_;
    mutable std::mutex mutex_;
    std::unordered_map<std::string, Entry> entries_;
    std::list<std::string> uses_; // least recently used first
    std::uint64_t bytes_ = 0;
    std::uint64_t temporaryNumber_ = 0;
};

} // namespace hm::service
