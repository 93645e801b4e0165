#pragma once

#include "Film.h"

#include <array>
#include <cstdint>
#include <random>
#include <set>
#include <string>
#include <vector>

// One clip of the development set, as the indexer describes it.
struct Clip
{
    std::string path;
    std::string title;
    hm::service::Film film;
    std::vector<hm::service::FrameDescriptor> frames;
    std::vector<hm::service::FramePicture> pictures; // of the frames stored as they are, by position
};

// A screenshot of a clip at one moment, described in every form (the client's wire values:
// width class first). An empty descriptor: the form could not be described.
struct Shot
{
    std::size_t clip = 0;
    std::int64_t positionMs = 0;
    std::vector<std::vector<int>> forms; // in the order of ScreenshotForms()
    // As the client's paste and capture describe them, uniform strips trimmed; empty where
    // trimming leaves the picture as it is.
    std::vector<std::vector<int>> trimmed;
};

// Screenshots at random times as a player shows them: the frame on screen at time t, with t
// the true position; times on a stored frame are drawn again. Short clips get fewer (four a
// second at most), so a still of one frame is not counted forty times.
std::vector<Shot> TakeShots(const std::vector<Clip>& clips, int perClip, std::mt19937& random);
