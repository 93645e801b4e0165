/*
 * Finds the video files of a library and drops stored films whose file is gone. Each candidate
 * path is resolved to its target, judged by extension and, if that settles nothing, by a probe of
 * its first bytes, then kept in a map keyed by target, which removes duplicates and sorts the
 * result. Named files are considered first, then folders are walked from an explicit stack, and
 * whatever cannot be read becomes a line in the caller's problem list. Pruning is the reverse
 * check: it goes through the store's films and asks the file system about each path.
 */
#include "VideoFiles.h"

extern "C" {
#include <libavformat/avformat.h>
}

#include <algorithm>
#include <fstream>
#include <map>
#include <set>

namespace hm::service {
namespace {

// Compared in lower case, so "Film.MKV" counts as ".mkv". Only the last suffix is looked at, and a
// match spares the file the content probe.
bool knownVideoExtension(const std::filesystem::path& path)
{
    static const std::set<std::string> extensions = {
        ".mkv", ".mp4",  ".m4v", ".avi", ".mov", ".mpg",  ".mpeg", ".m2v", ".webm", ".ogv", ".wmv", ".flv",
        ".ts",  ".m2ts", ".mts", ".vob", ".3gp", ".divx", ".asf",  ".rm",  ".rmvb", ".y4m", ".dv",  ".mxf"};
    std::string extension = path.extension().string();
    std::transform(extension.begin(), extension.end(), extension.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return extensions.count(extension) > 0;
}

// Left out without being opened, even when named by the caller. Sound files need to be listed
// here: FFmpeg has demuxers for .flac or .wav too, and the name filter in looksLikeContainer would
// let those through.
bool skippedExtension(const std::filesystem::path& path)
{
    static const std::set<std::string> extensions = {
        ".nfo", ".txt",  ".srt",    ".ass",  ".ssa", ".sub",  ".idx",  ".vtt",    ".jpg",    ".jpeg",
        ".png", ".bmp",  ".gif",    ".webp", ".tif", ".tiff", ".xml",  ".json",   ".html",   ".htm",
        ".pdf", ".db",   ".sqlite", ".ini",  ".md",  ".mp3",  ".flac", ".wav",    ".aac",    ".m4a",
        ".ogg", ".opus", ".wma",    ".ac3",  ".dts", ".iso",  ".zip",  ".rar",    ".7z",     ".gz",
        ".xz",  ".exe",  ".sh",     ".py",   ".c",   ".cpp",  ".h",    ".db-wal", ".db-shm", ".pem"};
    std::string extension = path.extension().string();
    std::transform(extension.begin(), extension.end(), extension.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return extensions.count(extension) > 0;
}

// Content sniffing for files with an unusual name: FFmpeg's probe on the first bytes.
bool looksLikeContainer(const std::filesystem::path& path)
{
    std::ifstream file(path, std::ios::binary);
    // FFmpeg's probe may read past the end of the data, so it asks for AVPROBE_PADDING_SIZE zero
    // bytes there. At most 4096 bytes are read in, which leaves the padding zero.
    std::vector<unsigned char> buffer(4096 + AVPROBE_PADDING_SIZE, 0);
    file.read(reinterpret_cast<char*>(buffer.data()), 4096);
    // A file shorter than 4096 bytes sets the stream's fail bit, yet gcount still says how much
    // arrived. An empty or unreadable file gives 0 and is no container.
    const auto size = static_cast<int>(file.gcount());
    if (size <= 0)
        return false;
    AVProbeData probe{};
    // Kept in a variable of its own because probe.filename only points into it and has to stay
    // valid through the probe.
    const std::string name = path.string();
    probe.filename = name.c_str();
    probe.buf = buffer.data();
    probe.buf_size = size;
    // Goes in as the score to beat and comes back as the score reached; below half of
    // AVPROBE_SCORE_MAX the guess is taken as too weak.
    int score = 0;
    const AVInputFormat* format = av_probe_input_format2(&probe, 1, &score);
    if (!format || score < AVPROBE_SCORE_MAX / 2)
        return false;
    // A PNG, for one, is recognised as "png_pipe" and falls to the first test.
    const std::string formatName = format->name;
    // Still pictures and text come out of the probe too.
    return formatName.find("_pipe") == std::string::npos && formatName.find("image") == std::string::npos &&
           formatName != "tty" && formatName.find("srt") == std::string::npos;
}

// What a file that is no regular file is, for the line that says it is not indexed; null for
// regular files, folders and names that lead nowhere. Opening one would block (a FIFO) or
// read a device.
const char* specialKind(const std::filesystem::file_status& status)
{
    namespace fs = std::filesystem;
    switch (status.type()) {
    case fs::file_type::fifo:
        return "a FIFO";
    case fs::file_type::socket:
        return "a socket";
    case fs::file_type::block:
        return "a block device";
    case fs::file_type::character:
        return "a character device";
    // A status that could not be read ends here as well, so during the folder walk such an entry
    // is passed over without a line.
    default:
        return nullptr;
    }
}

// For example "/media/pipe: a FIFO, not a video file: not indexed".
std::string notIndexed(const std::filesystem::path& path, const char* kind)
{
    return path.string() + ": " + kind + ", not a video file: not indexed";
}

} // namespace

// problems is written to without a check, so it must not be null.
std::vector<VideoFile> FindVideos(const std::vector<std::filesystem::path>& paths,
                                  std::vector<std::string>* problems)
{
    namespace fs = std::filesystem;
    std::map<fs::path, fs::path> found; // target -> where it was found
    // named tells a path given by the caller from one met in a folder: with an extension in
    // neither list, the first is taken as it is, the second only if its content passes the probe.
    // Both tests look at the target's extension, not the link's.
    const auto consider = [&](const fs::path& file, bool named) {
        const fs::path where = fs::absolute(file).lexically_normal();
        std::error_code failure;
        fs::path target = fs::weakly_canonical(where, failure);
        if (failure)
            target = where;
        // A file named on the command line is tried whatever its extension.
        if (!knownVideoExtension(target) &&
            (skippedExtension(target) || (!named && !looksLikeContainer(target))))
            return;
        // The first place found stays, unless it is the target itself. With a.mkv and a link b.mkv
        // to it, the entry ends as a.mkv found at b.mkv in whichever order they come; of two links
        // the first one met is kept.
        auto [entry, inserted] = found.try_emplace(target, where);
        // Found twice (a link and its target): the link's own place says more.
        if (!inserted && entry->second == target)
            entry->second = where;
    };
    // Our own walk rather than recursive_directory_iterator: a folder that cannot be read
    // is reported and the walk goes on with its siblings.
    std::vector<fs::path> folders;
    for (const fs::path& path : paths) {
        std::error_code failure;
        // Follows links, so a link named by the caller counts as what it leads to. A path that may
        // not be looked at has no known type and is reported below with the system's message.
        const fs::file_status status = fs::status(path, failure);
        if (!fs::exists(status)) {
            problems->push_back(path.string() + ": " +
                                (failure && failure != std::errc::no_such_file_or_directory
                                     ? failure.message()
                                     : std::string("no such file or folder")));
        } else if (fs::is_directory(status)) {
            folders.push_back(path);
        } else if (const char* kind = specialKind(status)) {
            problems->push_back(notIndexed(path, kind));
        } else {
            consider(path, true);
        }
    }
    while (!folders.empty()) {
        // Taken off the stack before its subfolders are pushed, so those are walked before the
        // folders that were already waiting.
        const fs::path folder = std::move(folders.back());
        folders.pop_back();
        std::error_code failure;
        fs::directory_iterator walk(folder, failure);
        if (failure) {
            problems->push_back(folder.string() + ": " + failure.message());
            continue;
        }
        std::vector<fs::path> subfolders;
        // increment reports through failure and turns into the end iterator on an error: the loop
        // stops, what was found so far is kept, and the folder is reported after it.
        for (; walk != fs::directory_iterator(); walk.increment(failure)) {
            std::error_code entryFailure;
            // Linked folders are not followed: a link to a parent would never end.
            if (walk->is_directory(entryFailure) && !walk->is_symlink(entryFailure))
                subfolders.push_back(walk->path());
            else if (walk->is_regular_file(entryFailure))
                consider(walk->path(), false);
            else if (const char* kind = specialKind(walk->status(entryFailure)))
                problems->push_back(notIndexed(walk->path(), kind));
        }
        if (failure)
            problems->push_back(folder.string() + ": " + failure.message());
        // Depth first in name order, so problems come out in a stable order.
        std::sort(subfolders.rbegin(), subfolders.rend());
        // Sorted descending, since the stack gives back the last one pushed first: c, b, a are
        // pushed and a is walked next.
        for (fs::path& subfolder : subfolders)
            folders.push_back(std::move(subfolder));
    }
    std::vector<VideoFile> videos;
    // The map iterates in key order, which gives the sorted list the header promises.
    for (const auto& [target, where] : found)
        videos.push_back({target, where});
    return videos;
}

std::vector<std::string> FindVideoFiles(const std::vector<std::string>& paths,
                                        std::vector<std::string>* problems)
{
    std::vector<std::string> files;
    for (const VideoFile& video : FindVideos({paths.begin(), paths.end()}, problems))
        files.push_back(video.path.string());
    return files;
}

// A film goes when its file is gone and either its folder is still there or it lies under a root.
// With root /media/films, /media/films/old/a.mkv is removed even if old was deleted too;
// /mnt/disk/b.mkv stays when /mnt/disk is missing and under no root.
std::vector<std::string> PruneMissingFilms(Store& store, const std::vector<std::filesystem::path>& roots)
{
    namespace fs = std::filesystem;
    // Only a plain "no such file" counts. Any other failure, such as a denied permission, leaves
    // the film in the store.
    const auto gone = [](const fs::path& path) {
        std::error_code failure;
        (void)fs::status(path, failure);
        return failure == std::errc::no_such_file_or_directory;
    };
    // Only roots that are folders now can vouch for a missing subfolder. They are made absolute
    // and resolved because the comparison below is purely textual and films are stored under their
    // resolved target.
    std::vector<fs::path> folders;
    for (const fs::path& root : roots) {
        std::error_code failure;
        if (fs::is_directory(root, failure))
            folders.push_back(fs::weakly_canonical(fs::absolute(root), failure));
    }
    const auto underRoot = [&](const fs::path& path) {
        for (const fs::path& folder : folders) {
            // /media/films/a.mkv relative to /media/films is "a.mkv", so it is inside;
            // /media/other/a.mkv gives "../other/a.mkv" and is not. Empty means that no relative
            // path exists between the two.
            const fs::path relative = path.lexically_relative(folder);
            if (!relative.empty() && *relative.begin() != "..")
                return true;
        }
        return false;
    };
    std::vector<std::string> removed;
    for (const Film& film : store.films()) {
        const fs::path path(film.path);
        if (!gone(path) || (gone(path.parent_path()) && !underRoot(path)))
            continue;
        // Only films the store says it removed are returned.
        if (store.removeFilm(film.id))
            removed.push_back(film.path);
    }
    return removed;
}

} // namespace hm::service
