#pragma once

// The library's folders followed with inotify: which files changed and have since stood still
// long enough to be complete, which were removed, which folders' disks were unmounted.
#include <chrono>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

namespace hm::service {

struct FolderChanges
{
    // Files that changed and then kept their size and time for the settle time: a copy
    // still being written is never among them.
    std::vector<std::filesystem::path> settled;
    // Files and folders that were deleted or moved away.
    std::vector<std::filesystem::path> removed;
    // Folders whose file system was unmounted: their films stay, as on a disk not plugged in.
    std::vector<std::filesystem::path> unmounted;

    bool empty() const { return settled.empty() && removed.empty() && unmounted.empty(); }
};

class FolderWatch
{
public:
    // Watches the folders (and the folders of files) among roots, and every folder under them.
    FolderWatch(const std::vector<std::filesystem::path>& roots, std::chrono::milliseconds settle);
    ~FolderWatch();
    FolderWatch(const FolderWatch&) = delete;
    FolderWatch& operator=(const FolderWatch&) = delete;

    // Empty when the watch runs; else why it cannot (no inotify, too many folders...).
    const std::string& error() const { return error_; }

    // Waits up to timeout for changes (less when a signal comes) and says what is due.
    FolderChanges poll(std::chrono::milliseconds timeout);

private:
    struct Pending
    {
        std::int64_t size = -1;
        std::filesystem::file_time_type time;
        std::chrono::steady_clock::time_point since;
    };

    void watchTree(const std::filesystem::path& folder, bool markFiles);
    void forget(const std::filesystem::path& folder);
    void read(FolderChanges& changes);

    int descriptor_ = -1;
    std::chrono::milliseconds settle_;
    std::map<int, std::filesystem::path> folders_;
    std::map<std::filesystem::path, Pending> pending_;
    std::string error_;
};

} // namespace hm::service
