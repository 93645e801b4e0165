#pragma once

#include "Film.h"

#include <QImage>
#include <map>
#include <string>
#include <vector>

namespace hm::service {

std::vector<std::uint8_t> EncodeJpeg(const QImage& image, int quality = 85);

// One JPEG: a header with the title and the duration in the given language over a grid of
// the stills, each with its time code under it. Needs a QGuiApplication (fonts).
// The time codes under the stills: whole seconds, or tenths when whole seconds would show two
// stills of a short film at the same moment.
std::vector<std::string> StillCaptions(const std::vector<Still>& stills);

std::vector<std::uint8_t> RenderScreenList(const Film& film, const std::vector<Still>& stills,
                                           Language language);
// The screen lists of several languages, the same as one at a time: the stills are drawn once,
// each language's header above them.
std::map<Language, std::vector<std::uint8_t>>
RenderScreenLists(const Film& film, const std::vector<Still>& stills, const std::vector<Language>& languages);

} // namespace hm::service
