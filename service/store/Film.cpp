/*
 * Stateless helpers over film records: they choose a film's texts by language, print a position as
 * a time code and measure how far two stored frames differ.
 */
#include "Film.h"

#include <cstdio>
#include <cstdlib>

namespace hm::service {

FilmTexts TextsIn(const Film& film, Language language)
{
    if (language == Language::English)
        return film.english;
    // A copy, so filling its gaps leaves the film itself unchanged.
    FilmTexts texts = film.russian;
    const auto fallBack = [](std::string& field, const std::string& english) {
        if (field.empty())
            field = english;
    };
    fallBack(texts.title, film.english.title);
    fallBack(texts.director, film.english.director);
    fallBack(texts.country, film.english.country);
    fallBack(texts.genre, film.english.genre);
    fallBack(texts.actors, film.english.actors);
    fallBack(texts.plot, film.english.plot);
    return texts;
}

std::string FormatTimeCode(std::int64_t milliseconds)
{
    // Part seconds are dropped and a negative position counts as 0: 3723999 gives 1:02:03.
    const std::int64_t seconds = milliseconds < 0 ? 0 : milliseconds / 1000;
    char text[32];
    std::snprintf(text, sizeof text, "%lld:%02lld:%02lld", static_cast<long long>(seconds / 3600),
                  static_cast<long long>(seconds / 60 % 60), static_cast<long long>(seconds % 60));
    return text;
}

double FrameChange(const FrameDescriptor& a, const FrameDescriptor& b)
{
    constexpr int kBlocks = kDescriptorBytes - kGridColumns * kGridRows;
    // A grid column counts only when it lies inside both pictures.
    const unsigned common = a.columnMask & b.columnMask;
    int total = 0;
    int count = 0;
    for (int cell = 0; cell < kDescriptorBytes; ++cell) {
        if (cell >= kBlocks && !(common & (1u << ((cell - kBlocks) % kGridColumns))))
            continue;
        total += std::abs(a.values[cell] - b.values[cell]);
        ++count;
    }
    // Dividing by the values counted, not by the descriptor's size, keeps frames with few common
    // columns on the same scale of 0 to 255.
    return count > 0 ? static_cast<double>(total) / count : 0.0;
}

} // namespace hm::service
