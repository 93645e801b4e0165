#include "Film.h"

#include <cstdio>

namespace hm::service {

FilmTexts TextsIn(const Film& film, Language language)
{
    if (language == Language::English)
        return film.english;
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
    const std::int64_t seconds = milliseconds < 0 ? 0 : milliseconds / 1000;
    char text[32];
    std::snprintf(text, sizeof text, "%lld:%02lld:%02lld", static_cast<long long>(seconds / 3600),
                  static_cast<long long>(seconds / 60 % 60), static_cast<long long>(seconds % 60));
    return text;
}

} // namespace hm::service
