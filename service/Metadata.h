#pragma once

#include "Film.h"

#include <string>

namespace hm::service {

// Reads a Kodi-style .nfo file (a <movie> element) into the English or the Russian texts
// of film; the year and the ids are taken from whichever file has them. Returns false and
// sets error when the file cannot be read or is not such XML; film is then unchanged.
bool ReadNfoFile(const std::string& path, Film& film, FilmTexts& texts, std::string* error);

// The title and the year from a file name such as "The.Night.Watch.2004.1080p.mkv".
void TitleFromFileName(const std::string& path, Film& film);

// Fills the film's metadata from "<name>.nfo" and "<name>.ru.nfo" beside the video, or
// from the file name when there is no English sidecar. Problems with a sidecar are
// appended to warnings (one line each); they never stop indexing.
void ReadFilmMetadata(const std::string& videoPath, Film& film, std::string* warnings);

} // namespace hm::service
