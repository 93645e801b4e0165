/*
 * Builds synthetic descriptor sequences and wraps them as films for a store, without decoding any
 * video. One running array of cell values is carried from frame to frame: redrawn at a cut, nudged
 * otherwise, then clamped and masked into each descriptor. The caller's random engine advances
 * with every draw, so the same seed and the same sequence of calls repeat the same frames.
 */
#pragma once

// Descriptors that behave like a film's: shots of a few seconds, each starting from a
// picture of its own that then drifts a little from frame to frame.
#include "FrameDistance.h"
#include "Store.h"

#include <algorithm>
#include <random>
#include <vector>

namespace fixtures {

inline std::vector<hm::service::FrameDescriptor> videoLikeFrames(std::mt19937& random, int count,
                                                                 std::uint16_t columnMask, int stepMs = 250)
{
    using namespace hm::service;
    std::vector<FrameDescriptor> frames;
    std::uniform_int_distribution<int> shotLength(8, 40);
    std::uniform_int_distribution<int> level(30, 200);
    std::uniform_int_distribution<int> slope(-12, 12);
    std::uniform_int_distribution<int> detail(-60, 60);
    std::uniform_int_distribution<int> drift(-2, 2);
    int current[kDescriptorBytes] = {};
    int left = 0;
    for (int index = 0; index < count; ++index) {
        // left starts at 0, so frame 0 opens a shot. A draw of 8 gives the opening frame and eight
        // drifting ones: nine frames, or 2.25 s at the default step.
        if (left-- <= 0) {
            left = shotLength(random);
            const int base = level(random);
            const int across = slope(random);
            const int down = slope(random);
            for (int cell = 0; cell < kDescriptorBytes; ++cell) {
                const int column = cell < kDescriptorBlocks ? cell % 4 * 3 : CellColumn(cell);
                const int row =
                    cell < kDescriptorBlocks ? cell / 4 * 2 : (cell - kDescriptorBlocks) / kGridColumns;
                current[cell] = base + across * (column - 5) + down * (row - 3) + detail(random);
            }
        } else {
            for (int& value : current)
                value += drift(random);
        }
        FrameDescriptor frame;
        frame.positionMs = static_cast<std::int64_t>(index) * stepMs;
        frame.columnMask = columnMask;
        for (int cell = 0; cell < kDescriptorBytes; ++cell) {
            // Clamped before the cast, or a bright cell would wrap to dark: base 200, across 12 at
            // column 9, down -12 at row 0 and detail 60 make 344, kept as 255. The next drift
            // starts from the clamped value.
            current[cell] = std::clamp(current[cell], 0, 255);
            const int column = CellColumn(cell);
            // The descriptor writes 0 for cells outside the picture.
            frame.values[cell] =
                column >= 0 && !(columnMask & (1u << column)) ? 0 : static_cast<std::uint8_t>(current[cell]);
        }
        frames.push_back(frame);
    }
    return frames;
}

// A film for the store whose frames come from videoLikeFrames.
inline hm::service::FilmContent videoLikeFilm(const std::string& path, int frames, int seed,
                                              std::uint16_t columnMask = 0x7FF)
{
    std::mt19937 random(static_cast<std::uint32_t>(seed));
    hm::service::FilmContent content;
    content.film.path = path;
    content.film.fileSize = 1000 + seed;
    content.film.fileTime = 5000 + seed;
    // Agrees with the default stepMs of videoLikeFrames, which the call below relies on.
    content.film.durationMs = frames * 250;
    content.film.width = columnMask == 0x7FF ? 1280 : 640;
    content.film.height = columnMask == 0x7FF ? 720 : 480;
    content.film.english.title = "Film " + std::to_string(seed);
    content.frames = videoLikeFrames(random, frames, columnMask);
    return content;
}

} // namespace fixtures
