#pragma once

// The files of a library: the videos under its folders, and the films whose file is gone.
#include "Store.h"

#include <filesystem>
#include <string>
#include <vector>

namespace hm::service {

// A video file as the library knows it, and where it was found. They differ for a
// symbolic link: the film is keyed by its target, its sidecars are looked for beside the
// link first (where media managers put them).
struct VideoFile
{
    std::filesystem::path path;
    std::filesystem::path foundAs;
};

// Files under the paths that look like videos: known extensions, or content FFmpeg
// recognises as a container. Sorted by path, without duplicates. Paths that do not exist,
// folders that cannot be read and files that are no regular file (a FIFO, a device, named
// or found in a folder) are appended to problems, one line each.
std::vector<VideoFile> FindVideos(const std::vector<std::filesystem::path>& paths,
                                  std::vector<std::string>* problems);
// The same, as plain paths.
std::vector<std::string> FindVideoFiles(const std::vector<std::string>& paths,
                                        std::vector<std::string>* problems);

// Removes the films whose video file no longer exists, when the folder that held it still
// exists or lies under one of roots (a folder that is gone may be a disk not mounted).
// Files that cannot be looked at (no permission) count as present. Returns their paths.
std::vector<std::string> PruneMissingFilms(Store& store, const std::vector<std::filesystem::path>& roots);

} // namespace hm::service
