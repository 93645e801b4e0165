#pragma once

#include "Film.h"

#include <QImage>
#include <map>
#include <string>
#include <vector>

namespace hm::service {

std::vector<std::uint8_t> EncodeJpeg(const QImage& image, int quality = 85);

// The time codes under the stills: whole seconds, or tenths when whole seconds would show two
// stills of a short film at the same moment.
std::vector<std::string> StillCaptions(const std::vector<Still>& stills);

// A film's screen list in each of the languages, one JPEG each: its stills in a grid, each
// with its time code under it, below a header with the title and the duration in the
// language. The stills are drawn once. Needs a QGuiApplication (fonts).
std::map<Language, std::vector<std::uint8_t>>
RenderScreenLists(const Film& film, const std::vector<Still>& stills, const std::vector<Language>& languages);

} // namespace hm::service
