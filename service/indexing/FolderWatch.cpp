/*
 * Turns the kernel's inotify events into lists of settled files, removed paths and unmounted
 * folders. The constructor puts one watch on each folder of the trees, since inotify does not look
 * below a watched folder, and folders_ maps each watch back to its path. Each poll first reads
 * waiting events, which add files to pending_ or remove them, then checks every pending file on
 * disk and reports those that stopped changing. After a failed inotify_init1, poll returns empty
 * changes at once.
 */
#include "FolderWatch.h"

#include <cerrno>
#include <cstring>
#include <poll.h>
#include <sys/inotify.h>
#include <unistd.h>

namespace hm::service {

namespace fs = std::filesystem;

namespace {

constexpr std::uint32_t kEvents = IN_CLOSE_WRITE | IN_MODIFY | IN_ATTRIB | IN_CREATE | IN_MOVED_TO |
                                  IN_DELETE | IN_MOVED_FROM | IN_DELETE_SELF | IN_UNMOUNT;

} // namespace

FolderWatch::FolderWatch(const std::vector<fs::path>& roots, std::chrono::milliseconds settle)
    : settle_(settle)
{
    descriptor_ = inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
    if (descriptor_ < 0) {
        error_ = std::string("cannot watch folders: ") + std::strerror(errno);
        return;
    }
    // A root that is not a folder, such as a single file, is covered by watching its parent's
    // whole tree.
    for (const fs::path& root : roots) {
        std::error_code failure;
        if (fs::is_directory(root, failure))
            watchTree(root, false);
        else if (fs::is_directory(root.parent_path().empty() ? "." : root.parent_path(), failure))
            watchTree(root.parent_path().empty() ? "." : root.parent_path(), false);
        if (!error_.empty())
            return;
    }
}

FolderWatch::~FolderWatch()
{
    if (descriptor_ >= 0)
        close(descriptor_);
}

// markFiles: a folder that came in whole (moved or copied in) brings files nobody saw change.
void FolderWatch::watchTree(const fs::path& folder, bool markFiles)
{
    std::vector<fs::path> folders{folder};
    while (!folders.empty()) {
        const fs::path current = std::move(folders.back());
        folders.pop_back();
        // The watch comes before the listing: an entry made in between is listed, reported or
        // both, but not missed.
        const int watch = inotify_add_watch(descriptor_, current.c_str(), kEvents | IN_ONLYDIR);
        if (watch < 0) {
            // The kernel's limit on watches (fs.inotify.max_user_watches) is the one to raise.
            if (errno == ENOSPC || errno == ENOMEM)
                error_ = "cannot watch " + current.string() + ": " + std::strerror(errno) +
                         " (raise fs.inotify.max_user_watches)";
            // Other failures, such as a folder deleted meanwhile, skip just this folder and leave
            // error_ unset.
            continue;
        }
        folders_[watch] = current;
        std::error_code failure;
        for (fs::directory_iterator walk(current, failure); !failure && walk != fs::directory_iterator();
             walk.increment(failure)) {
            std::error_code entryFailure;
            if (walk->is_directory(entryFailure) && !walk->is_symlink(entryFailure))
                folders.push_back(walk->path());
            else if (markFiles)
                pending_[walk->path()] = Pending{-1, {}, std::chrono::steady_clock::now()};
        }
    }
}

void FolderWatch::forget(const fs::path& folder)
{
    // Relative to /a/b, /a/b itself gives "." and /a/b/c gives "c", so both go; /a/bc gives
    // "../bc" and stays.
    for (auto entry = folders_.begin(); entry != folders_.end();) {
        const fs::path relative = entry->second.lexically_relative(folder);
        if (!relative.empty() && *relative.begin() != "..") {
            inotify_rm_watch(descriptor_, entry->first);
            entry = folders_.erase(entry);
        } else {
            ++entry;
        }
    }
}

void FolderWatch::read(FolderChanges& changes)
{
    alignas(inotify_event) char buffer[16384];
    for (;;) {
        // The descriptor does not block, so a drained queue gives -1 and ends the loop.
        const ssize_t got = ::read(descriptor_, buffer, sizeof buffer);
        if (got <= 0)
            return;
        for (const char* at = buffer; at < buffer + got;) {
            const auto* event = reinterpret_cast<const inotify_event*>(at);
            // Moves on before any continue below; len counts the name with its padding.
            at += sizeof(inotify_event) + event->len;
            const auto folder = folders_.find(event->wd);
            if (folder == folders_.end())
                continue;
            // The entry stays in folders_ until the IN_IGNORED that the kernel sends after an
            // unmount.
            if (event->mask & IN_UNMOUNT) {
                changes.unmounted.push_back(folder->second);
                continue;
            }
            if (event->mask & IN_IGNORED) {
                folders_.erase(folder);
                continue;
            }
            // Events about the watched folder itself carry no name.
            if (event->len == 0)
                continue;
            const fs::path path = folder->second / event->name;
            if (event->mask & (IN_DELETE | IN_MOVED_FROM)) {
                pending_.erase(path);
                changes.removed.push_back(path);
                // A folder moved away keeps its watches, which would now say the wrong paths.
                if ((event->mask & IN_MOVED_FROM) && (event->mask & IN_ISDIR))
                    forget(path);
            } else if (event->mask & IN_ISDIR) {
                // Files may land in a new folder before its watch exists, so those found inside
                // are marked as pending.
                if (event->mask & (IN_CREATE | IN_MOVED_TO))
                    watchTree(path, true);
            } else {
                // Each event restarts the settle time, even if size and time look the same.
                pending_[path].since = std::chrono::steady_clock::now();
            }
        }
    }
}

FolderChanges FolderWatch::poll(std::chrono::milliseconds timeout)
{
    FolderChanges changes;
    if (descriptor_ < 0)
        return changes;
    // Wake in time to see the settle time of a pending file end.
    const auto wait =
        pending_.empty() ? timeout : std::min(timeout, settle_ / 4 + std::chrono::milliseconds(1));
    // With a settle time of 200 ms and a file pending, this waits at most 51 ms. A timeout still
    // goes on to the pending files, as settling brings no event.
    pollfd watched{descriptor_, POLLIN, 0};
    if (::poll(&watched, 1, static_cast<int>(wait.count())) > 0)
        read(changes);
    const auto now = std::chrono::steady_clock::now();
    for (auto entry = pending_.begin(); entry != pending_.end();) {
        std::error_code failure;
        const fs::path& path = entry->first;
        Pending& pending = entry->second;
        const auto status = fs::symlink_status(path, failure);
        // Gone, or now a folder: nothing is left to settle.
        if (failure || fs::is_directory(status)) {
            entry = pending_.erase(entry);
            continue;
        }
        const auto size = static_cast<std::int64_t>(fs::file_size(path, failure));
        const auto time = fs::last_write_time(path, failure);
        // inotify says a file changed, not that its writer is done: it is complete once it has
        // kept its size and time for the settle time.
        if (failure || size != pending.size || time != pending.time) {
            // Files marked by watchTree start at -1, which no real size equals, so their first
            // check lands here and starts the settle time.
            pending.size = failure ? -1 : size;
            pending.time = time;
            pending.since = now;
        } else if (now - pending.since >= settle_) {
            // Copied before the erase, because path refers to the entry's own key.
            changes.settled.push_back(path);
            entry = pending_.erase(entry);
            continue;
        }
        ++entry;
    }
    return changes;
}

} // namespace hm::service
