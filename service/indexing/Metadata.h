#pragma once

#include "Film.h"

#include <filesystem>
#include <string>
#include <vector>

namespace hm::service {

// Reads a Kodi-style .nfo file (a <movie> element) into the English or the Russian texts
// of film; the year and the ids are taken from whichever file has them. Returns false and
// sets error when the file cannot be read or is not such XML; film is then unchanged.
bool ReadNfoFile(const std::filesystem::path& path, Film& film, FilmTexts& texts, std::string* error);

// The title and the year from a file name such as "The.Night.Watch.2004.1080p.mkv".
// Names are bytes: parts that are not UTF-8 become U+FFFD.
void TitleFromFileName(const std::filesystem::path& path, Film& film);

// The sidecars that may describe a video found at foundAs whose file is target: "<name>.nfo"
// and "<name>.ru.nfo" beside foundAs, else beside target (a symbolic link's own sidecars
// win). Those that exist, English first.
struct Sidecars
{
    std::filesystem::path english;
    std::filesystem::path russian;
};
Sidecars FindSidecars(const std::filesystem::path& foundAs, const std::filesystem::path& target);

// Fills the film's metadata from its sidecars, or from the file name (as found) when there
// is no English sidecar. Problems with a sidecar are appended to warnings (one line
// each); they never stop indexing.
void ReadFilmMetadata(const std::filesystem::path& foundAs, const std::filesystem::path& target, Film& film,
                      std::string* warnings);
inline void ReadFilmMetadata(const std::filesystem::path& video, Film& film, std::string* warnings)
{
    ReadFilmMetadata(video, video, film, warnings);
}

} // namespace hm::service
