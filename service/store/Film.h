#pragma once

#include "DescriptorLayout.h"

#include <array>
#include <cstdint>
#include <string>
#include <vector>

namespace hm::service {

// The texts of a film in one language. Russian texts are optional; an empty Russian field
// falls back to the English one when answering.
struct FilmTexts
{
    std::string title;
    std::string director;
    std::string country;
    std::string genre;
    std::string actors; // one actor a line
    std::string plot;
};

struct Film
{
    std::int64_t id = 0;
    std::string path;          // the video file it was indexed from
    std::int64_t fileSize = 0; // with fileTime, tells whether the file changed since
    std::int64_t fileTime = 0; // the latest change of the video and its .nfo sidecars
    std::int64_t revision =
        0; // set by the store on every save: tells a frame index whether it holds this version
    std::string year;
    std::string imdbId;      // "tt0000000" or empty
    std::string kinopoiskId; // digits or empty
    std::int64_t durationMs = 0;
    int width = 0; // display size: pixels as a player shows them
    int height = 0;
    FilmTexts english;
    FilmTexts russian;
};

enum class Language { English, Russian };

// A film's texts in a language, each Russian field falling back to English when empty.
FilmTexts TextsIn(const Film& film, Language language);

// The descriptor layout the client and the service share.
using hm::kDescriptorBytes;
using hm::kGridColumns;
using hm::kGridRows;

// One sampled frame as the matcher sees it.
struct FrameDescriptor
{
    std::int64_t positionMs = 0;
    std::uint8_t values[kDescriptorBytes] = {};
    std::uint16_t columnMask = 0; // bit i: grid column i lies inside the picture
};

// How far two stored frames differ: the mean absolute difference over the values both have
// (the blocks, and the grid columns inside both pictures).
double FrameChange(const FrameDescriptor& a, const FrameDescriptor& b);

// A small picture of a stored frame, to check a candidate against a screenshot in any
// placement: the mean brightness ((R + G + B) / 3) of each of kPictureColumns x kPictureRows
// equal cells over the whole frame as a player shows it (stretched to its display aspect).
inline constexpr int kPictureColumns = 64;
inline constexpr int kPictureRows = 36;
struct FramePicture
{
    std::int64_t positionMs = 0;
    std::array<std::uint8_t, kPictureColumns * kPictureRows> cells{}; // row by row
};

// A still picture of a film kept for screen lists, samples and the frames page.
struct Still
{
    std::int64_t positionMs = 0;
    std::vector<std::uint8_t> jpeg;
};

// "1:02:03": hours without padding, minutes and seconds with two digits.
std::string FormatTimeCode(std::int64_t milliseconds);

} // namespace hm::service
