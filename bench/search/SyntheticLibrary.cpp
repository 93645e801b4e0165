/*
 * Makes film libraries and queries out of nothing but a seed, so that nothing has to be stored
 * between uses. PlanLibrary fixes each film's id, length and column mask, and GenerateFilm turns
 * one such plan into frames, handing them to a visitor one by one. MakeQueries and WriteLibrary
 * both draw on GenerateFilm, so they must be given the same plan and seed for the copies to match
 * the stored frames. The order of the random draws is part of the result: adding, dropping or
 * moving one changes the library that a seed stands for.
 */
#include "SyntheticLibrary.h"

#include "Store.h"

#include <algorithm>
#include <cmath>
#include <fstream>
#include <map>
#include <stdexcept>

using namespace hm::service;

namespace {

// A small fast generator: the library must be made again in each of the build's passes.
struct Random
{
    // A state of zero would stay zero for good, since next only shifts and xors. The constant
    // added in the constructor gives seed 0 a state other than zero.
    std::uint64_t state;
    explicit Random(std::uint64_t seed) : state(seed * 0x9E3779B97F4A7C15ull + 0x632BE59BD9B4E019ull) {}
    std::uint64_t next()
    {
        state ^= state << 13;
        state ^= state >> 7;
        state ^= state << 17;
        return state;
    }
    // The bound must be above 0, as it divides; the result runs from 0 to bound - 1.
    int below(int bound) { return static_cast<int>(next() % static_cast<std::uint64_t>(bound)); }
    // Both ends are included: between(8, 60) is 8 + below(53), so 8 to 60.
    int between(int low, int high) { return low + below(high - low + 1); }
};

QueryDescriptor parse(int widthClass, const int* values)
{
    // The descriptor goes through the text form and its parser, as a posted query does, instead of
    // being filled in directly. Noise and gain can push a value out of range, hence the clamp to
    // 0-255.
    std::string text = std::to_string(widthClass) + ",";
    for (int cell = 0; cell < kDescriptorBytes; ++cell)
        text += std::to_string(std::clamp(values[cell], 0, 255)) + ",";
    return ParseQueryDescriptor(text);
}

} // namespace

std::vector<PlannedFilm> PlanLibrary(std::size_t frames, std::uint64_t seed)
{
    Random random(seed);
    std::vector<PlannedFilm> films;
    std::size_t planned = 0;
    while (planned < frames) {
        const int kind = random.below(20);
        // Of 20 equal draws 16 give all 11 columns, 3 give columns 1 to 9 and 1 gives columns 2 to
        // 8.
        const std::uint16_t mask = kind < 16 ? 0x7FF : kind < 19 ? 0x3FE : 0x1FC;
        // The last film is cut so that the lengths add up to exactly the frames asked for. Each
        // film has at least one frame, because the loop runs only while some are still to be
        // planned.
        const int count = static_cast<int>(
            std::min<std::size_t>(static_cast<std::size_t>(random.between(3000, 6000)), frames - planned));
        films.push_back({static_cast<std::int64_t>(films.size() + 1), count, mask});
        planned += static_cast<std::size_t>(count);
    }
    return films;
}

void GenerateFilm(const PlannedFilm& film, std::uint64_t seed, const FrameVisitor& visit)
{
    // Seeded by film as well as by library, so any film can be made alone and in any order and
    // still come out the same.
    Random random(seed * 1000003 + static_cast<std::uint64_t>(film.id));
    int current[kDescriptorBytes] = {};
    FrameDescriptor frame;
    frame.columnMask = film.mask;
    std::int64_t position = 0;
    int left = 0;
    for (int index = 0; index < film.frames; ++index) {
        // Starting from 0 makes the first frame open a shot. A draw of 8 gives the new picture and
        // then eight drifting frames before the counter is back at 0.
        if (left-- <= 0) {
            left = random.between(8, 60);
            const bool dark = random.below(7) == 0;
            const int level = dark ? random.between(8, 45) : random.between(40, 210);
            const int spread = dark ? 15 : 60;
            const int across = random.between(-12, 12);
            const int down = random.between(-12, 12);
            for (int cell = 0; cell < kDescriptorBytes; ++cell) {
                // Block cells lie four to a row, so they are spread over the grid's scale to share
                // one gradient with the grid cells: block cell 5 counts as column 3, row 2.
                const int column = cell < kDescriptorBlocks ? cell % 4 * 3 : CellColumn(cell);
                const int row =
                    cell < kDescriptorBlocks ? cell / 4 * 2 : (cell - kDescriptorBlocks) / kGridColumns;
                // The gradient turns about column 5 and row 3. With across at 12, column 10 is 60
                // brighter than the middle.
                current[cell] =
                    level + across * (column - 5) + down * (row - 3) + random.between(-spread, spread);
            }
        } else {
            for (int& value : current)
                value += random.between(-3, 3);
        }
        for (int cell = 0; cell < kDescriptorBytes; ++cell) {
            // The clamped value is kept, so the drift goes on from within 0-255. Cells outside the
            // mask are zeroed only in the frame; current goes on drifting for them too.
            current[cell] = std::clamp(current[cell], 0, 255);
            const int column = CellColumn(cell);
            frame.values[cell] =
                column >= 0 && !(film.mask & (1u << column)) ? 0 : static_cast<std::uint8_t>(current[cell]);
        }
        frame.positionMs = position;
        position += 125 * random.between(1, 8);
        // The same frame object is reused for the next frame, so a visitor that wants to keep it
        // must copy it.
        visit(film.id, frame);
    }
}

std::vector<BenchQuery> MakeQueries(const std::vector<PlannedFilm>& films, std::uint64_t seed, int copies,
                                    int strangers)
{
    Random random(seed + 77);
    // Grouped by film so that a film is generated once however many of its frames are wanted. With
    // copies above 0 the plan must not be empty, since below needs a bound above 0.
    std::map<std::size_t, std::vector<int>> wanted; // film index -> frame indexes
    for (int index = 0; index < copies; ++index) {
        const auto film = static_cast<std::size_t>(random.below(static_cast<int>(films.size())));
        wanted[film].push_back(random.below(films[film].frames));
    }
    std::vector<BenchQuery> queries;
    for (const auto& [film, frames] : wanted) {
        int index = 0;
        GenerateFilm(films[film], seed, [&](std::int64_t, const FrameDescriptor& frame) {
            // The whole list is gone through for each frame: a frame drawn twice gives two
            // queries, each with its own gain and noise.
            for (const int want : frames) {
                if (want != index)
                    continue;
                const double gain = 0.85 + 0.3 * random.below(1000) / 1000.0;
                int values[kDescriptorBytes];
                for (int cell = 0; cell < kDescriptorBytes; ++cell) {
                    const int column = CellColumn(cell);
                    const bool bar = column >= 0 && !(frame.columnMask & (1u << column));
                    // Bars stay exactly 0, without noise. A picture value of 100 at a gain of 0.9
                    // becomes 86 to 94.
                    values[cell] = bar ? 0
                                       : static_cast<int>(std::lround(frame.values[cell] * gain)) +
                                             random.between(-4, 4);
                }
                BenchQuery query;
                query.descriptor = parse(3, values);
                // The frame it copies; make puts the full scan's answer in its place.
                query.exactFound = true;
                query.exactFilm = films[film].id;
                query.exactPosition = frame.positionMs;
                queries.push_back(query);
            }
            ++index;
        });
    }
    // Pictures of films that are not in the library: the same kind of film, another seed.
    const std::vector<PlannedFilm> others = PlanLibrary(static_cast<std::size_t>(strangers) * 50, seed + 1);
    for (const PlannedFilm& film : others) {
        int index = 0;
        GenerateFilm(film, seed + 1, [&](std::int64_t, const FrameDescriptor& frame) {
            // The counter must be stepped first, on every frame. It restarts with each film, so
            // several films can give more samples than one per 50 planned frames; the size check
            // cuts off the surplus.
            if (index++ % 50 != 0 || queries.size() >= static_cast<std::size_t>(copies + strangers))
                return;
            int values[kDescriptorBytes];
            for (int cell = 0; cell < kDescriptorBytes; ++cell)
                values[cell] = frame.values[cell];
            BenchQuery query;
            query.descriptor = parse(3, values);
            query.kind = 1;
            queries.push_back(query);
        });
    }
    return queries;
}

void SaveQueries(const std::string& path, const std::vector<BenchQuery>& queries)
{
    // Each query is written as it lies in memory, so LoadQueries reads it rightly only in a
    // program with the same layout of BenchQuery.
    std::ofstream out(path, std::ios::binary);
    for (const BenchQuery& query : queries)
        out.write(reinterpret_cast<const char*>(&query), sizeof query);
    if (!out)
        throw std::runtime_error("cannot write " + path);
}

std::vector<BenchQuery> LoadQueries(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    std::vector<BenchQuery> queries;
    BenchQuery query;
    // A record cut short at the end is dropped, and a file that can't be opened gives an empty
    // list, not an exception.
    while (in.read(reinterpret_cast<char*>(&query), sizeof query))
        queries.push_back(query);
    return queries;
}

void WriteLibrary(const std::string& path, const std::vector<PlannedFilm>& films, std::uint64_t seed)
{
    Store store(path, Store::Mode::ReadWrite);
    for (const PlannedFilm& planned : films) {
        FilmContent content;
        content.film.path = "/synthetic/film-" + std::to_string(planned.id) + ".mkv";
        content.film.english.title = "Synthetic film " + std::to_string(planned.id);
        content.film.year = "2001";
        content.film.width = planned.mask == 0x7FF ? 1920 : planned.mask == 0x3FE ? 1440 : 1080;
        content.film.height = 1080;
        GenerateFilm(planned, seed,
                     [&](std::int64_t, const FrameDescriptor& frame) { content.frames.push_back(frame); });
        // back() needs at least one frame, which the films of PlanLibrary have.
        content.film.durationMs = content.frames.back().positionMs + 1000;
        content.stills.push_back({0, {0xFF, 0xD8, 0xFF, 0xD9}});
        store.saveFilm(content);
    }
}
