#pragma once

// Video-like synthetic libraries and their queries, made again from a seed wherever they are
// needed: films of shots of drifting pictures, and screenshots that copy their frames or come
// from films the library does not hold.
#include "FrameIndex.h"
#include "Query.h"

#include <cstdint>
#include <string>
#include <vector>

struct PlannedFilm
{
    std::int64_t id;
    int frames;
    std::uint16_t mask;
};

// Films of 3,000 to 6,000 stored frames (a two-hour film keeps about 4,500 where its
// picture changes), most wide, some 4:3, a few narrower still.
std::vector<PlannedFilm> PlanLibrary(std::size_t frames, std::uint64_t seed);

// A film's stored frames: shots of 8 to 60 stored frames, each from a picture of its own
// (some dark) with a gradient and detail, drifting a little from frame to frame; stored a
// 1/8 s to 1 s apart. Cells outside the picture are 0, as the descriptor writes them.
void GenerateFilm(const PlannedFilm& film, std::uint64_t seed, const hm::service::FrameVisitor& visit);

struct BenchQuery
{
    hm::service::QueryDescriptor descriptor;
    int kind = 0; // 0: a disturbed copy of a stored frame, 1: a picture from no film of the library
    bool exactFound = false;
    std::int64_t exactFilm = 0;
    std::int64_t exactPosition = 0;
    double exactDistance = 0;
};

// Screenshots of stored frames as a player and a screenshot tool change them: noise, a
// brightness setting, and narrower films pillarboxed in a 16:9 window.
std::vector<BenchQuery> MakeQueries(const std::vector<PlannedFilm>& films, std::uint64_t seed, int copies,
                                    int strangers);

// The queries and their full scan's answers, as make leaves them for search.
void SaveQueries(const std::string& path, const std::vector<BenchQuery>& queries);
std::vector<BenchQuery> LoadQueries(const std::string& path);

// Writes the films through the store as the indexer does, with a title and a still each.
void WriteLibrary(const std::string& path, const std::vector<PlannedFilm>& films, std::uint64_t seed);
