#pragma once

#include "Film.h"

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

namespace hm::service {

// What a film's text may hold, in characters: every find of the film carries its texts, so a
// description the size of a book would make every answer that size.
inline constexpr int kMaximumTitle = 500;
inline constexpr int kMaximumList = 2000; // director, country, genre, actors
inline constexpr int kMaximumPlot = 10000;
// A sidecar larger than this is no film description.
inline constexpr std::uintmax_t kMaximumNfoBytes = 16 << 20;

// Reads a Kodi-style .nfo file (a <movie> element) into the English or the Russian texts
// of film; the year and the ids are taken from whichever file has them. A text over its
// limit above is cut, and a line saying so appended to warnings. Throws Error when the file
// cannot be read or is not such XML; film is then unchanged.
void ReadNfoFile(const std::filesystem::path& path, Film& film, FilmTexts& texts,
                 std::string* warnings = nullptr);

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
