/*
 * Keeps finished cuts as files while a map and a use-ordered list in memory track their sizes and
 * which goes next. The constructor rebuilds that state from the folder; afterwards read serves a
 * kept file, and store makes a temporary file, reads it back, renames it and evicts older ones.
 * The mutex guards the map, the list and the counters, but is released for the slow work of making
 * and reading files.
 */
#include "MediaCache.h"

#include "Error.h"

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>
#include <vector>

namespace hm::service {
namespace {

namespace fs = std::filesystem;
constexpr char kTemporarySuffix[] = ".part";

std::optional<std::string> readWhole(const std::string& path)
{
    std::ifstream file(path, std::ios::binary);
    if (!file)
        return std::nullopt;
    std::ostringstream contents;
    contents << file.rdbuf();
    if (file.bad())
        return std::nullopt;
    return std::move(contents).str();
}

} // namespace

MediaCache::MediaCache(MediaCacheOptions options) : options_(std::move(options))
{
    std::error_code failure;
    fs::create_directories(options_.folder, failure);
    if (failure || !fs::is_directory(options_.folder))
        throw Error("cannot keep cut scenes in " + options_.folder + ": " + failure.message());
    // What an earlier run kept, oldest first, so that it goes first too.
    std::vector<std::pair<fs::file_time_type, fs::directory_entry>> found;
    for (const fs::directory_entry& entry : fs::directory_iterator(options_.folder, failure)) {
        if (!entry.is_regular_file(failure))
            continue;
        if (entry.path().extension() == kTemporarySuffix)
            fs::remove(entry.path(), failure); // a cut that a stop interrupted
        else
            found.emplace_back(entry.last_write_time(failure), entry);
    }
    if (failure)
        throw Error("cannot read the cut scenes in " + options_.folder + ": " + failure.message());
    std::sort(found.begin(), found.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
    std::lock_guard lock(mutex_);
    for (const auto& [time, entry] : found)
        keep(entry.path().filename().string(), entry.file_size(failure));
    // The cap may be smaller than in the run that left these files.
    evict({});
}

std::string MediaCache::pathOf(const std::string& name) const
{
    return (fs::path(options_.folder) / name).string();
}

std::optional<std::string> MediaCache::read(const std::string& name)
{
    {
        std::lock_guard lock(mutex_);
        const auto found = entries_.find(name);
        if (found == entries_.end())
            return std::nullopt;
        // splice relinks the node without copying it, so the iterator kept in the entry stays
        // valid.
        uses_.splice(uses_.end(), uses_, found->second.use);
    }
    // Evicted meanwhile: a miss like any other.
    return readWhole(pathOf(name));
}

std::string MediaCache::store(const std::string& name,
                              const std::function<void(const std::string& path)>& make)
{
    std::string temporary;
    {
        std::lock_guard lock(mutex_);
        // The number keeps two threads making the same name off each other's file: a.jpg becomes
        // a.jpg.1.part, then a.jpg.2.part.
        temporary = pathOf(name + "." + std::to_string(++temporaryNumber_) + kTemporarySuffix);
    }
    std::error_code failure;
    try {
        make(temporary);
    } catch (...) {
        fs::remove(temporary, failure);
        throw;
    }
    // Held in memory from here on, so the caller gets the cut even when the rename fails or the
    // eviction below removes the file.
    std::optional<std::string> contents = readWhole(temporary);
    if (!contents) {
        fs::remove(temporary, failure);
        throw Error("cannot read the cut scene back from " + temporary);
    }
    fs::rename(temporary, pathOf(name), failure);
    if (failure) {
        fs::remove(temporary, failure);
        return std::move(*contents); // served all the same, only not kept
    }
    std::lock_guard lock(mutex_);
    keep(name, contents->size());
    evict(name);
    return std::move(*contents);
}

// Records a file as the most recently used. The caller holds the mutex, here as in evict; neither
// may lock it again, as std::mutex is not recursive. A name already kept first gives up its old
// size, so replacing 40 bytes with 50 raises the total by 10.
void MediaCache::keep(const std::string& name, std::uint64_t bytes)
{
    if (const auto found = entries_.find(name); found != entries_.end()) {
        bytes_ -= found->second.bytes;
        uses_.erase(found->second.use);
        entries_.erase(found);
    }
    uses_.push_back(name);
    entries_[name] = Entry{bytes, std::prev(uses_.end())};
    bytes_ += bytes;
}

// Removes the least recently used files until the cap holds; spare, just made, goes last.
void MediaCache::evict(const std::string& spare)
{
    auto next = uses_.begin();
    // With a cap of 100, an old file of 60 and a new one of 120, the total goes from 180 to 120 to
    // 0: a file larger than the cap is itself removed, after the older ones.
    while (bytes_ > options_.maximumBytes && next != uses_.end()) {
        if (*next == spare && std::next(next) != uses_.end()) {
            ++next;
            continue;
        }
        std::error_code failure;
        fs::remove(pathOf(*next), failure);
        bytes_ -= entries_.at(*next).bytes;
        entries_.erase(*next);
        next = uses_.erase(next);
    }
}

std::uint64_t MediaCache::bytes() const
{
    std::lock_guard lock(mutex_);
    return bytes_;
}

std::size_t MediaCache::count() const
{
    std::lock_guard lock(mutex_);
    return entries_.size();
}

} // namespace hm::service
