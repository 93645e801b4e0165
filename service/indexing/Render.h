#pragma once

#include "Film.h"

#include <QImage>
#include <vector>

namespace hm::service {

std::vector<std::uint8_t> EncodeJpeg(const QImage& image, int quality = 85);

// One JPEG: a header with the title and the duration in the given language over a grid of
// the stills, each with its time code under it. Needs a QGuiApplication (fonts).
std::vector<std::uint8_t> RenderScreenList(const Film& film, const std::vector<Still>& stills,
                                           Language language);

} // namespace hm::service
