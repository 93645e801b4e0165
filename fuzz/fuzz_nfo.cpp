// Any bytes as a .nfo sidecar: read or refused with a reason, and a refused file leaves the
// film as it was.
#include "Error.h"
#include "Metadata.h"
#include "Scratch.h"

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

using namespace hm::service;

namespace {

bool same(const FilmTexts& a, const FilmTexts& b)
{
    return a.title == b.title && a.director == b.director && a.country == b.country && a.genre == b.genre &&
           a.actors == b.actors && a.plot == b.plot;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    static Scratch scratch;
    const std::string path = (scratch.folder / "film.nfo").string();
    std::ofstream(path, std::ios::binary | std::ios::trunc).write(reinterpret_cast<const char*>(data), size);

    Film film;
    film.year = "1901";
    film.imdbId = "tt0000001";
    film.english.title = "Before";
    try {
        ReadNfoFile(path, film, film.english);
    } catch (const hm::service::Error& error) {
        FilmTexts before;
        before.title = "Before";
        if (std::string(error.what()).empty() || film.year != "1901" || film.imdbId != "tt0000001" ||
            !same(film.english, before))
            std::abort();
    }
    return 0;
}
