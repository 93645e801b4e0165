// One search over libraries of 10,000 to 1,000,000 frames (a two-hour film sampled eight
// times a second is 57,600 frames). The plain distance is the baseline; the
// brightness-matched distance, the one the service uses, is reported against it. Beside
// them, the check of one candidate frame on its stored picture (every placement tried), of one
// at the size found for another frame of its shot, and of a whole find's candidates.
#include "FullScan.h"
#include "PictureCheck.h"

#include <benchmark/benchmark.h>
#include <map>
#include <random>

using namespace hm::service;

namespace {

FullScan makeLibrary(std::size_t frames, bool gain)
{
    MatchOptions options;
    options.compensateGain = gain;
    FullScan matcher(options);
    std::mt19937 random(1);
    std::uniform_int_distribution<int> value(0, 255);
    for (std::size_t index = 0; index < frames; ++index) {
        FrameDescriptor frame;
        frame.positionMs = static_cast<std::int64_t>(index) * 125;
        // Most films are wide; a few are 4:3 (another column group).
        frame.columnMask = index % 5 == 0 ? 0x3FE : 0x7FF;
        for (auto& v : frame.values)
            v = static_cast<std::uint8_t>(value(random));
        matcher.add(static_cast<std::int64_t>(index / 57600 + 1), frame);
    }
    return matcher;
}

QueryDescriptor query()
{
    std::string text = "3,";
    for (int index = 0; index < kDescriptorBytes; ++index)
        text += std::to_string((index * 37) % 256) + ",";
    return ParseQueryDescriptor(text);
}

void search(benchmark::State& state, bool gain)
{
    const FullScan matcher = makeLibrary(static_cast<std::size_t>(state.range(0)), gain);
    const QueryDescriptor descriptor = query();
    for (auto _ : state)
        benchmark::DoNotOptimize(matcher.nearest(descriptor));
    state.SetItemsProcessed(state.iterations() * state.range(0));
}

void BM_PlainDistance(benchmark::State& state)
{
    search(state, false);
}

void BM_BrightnessMatchedDistance(benchmark::State& state)
{
    search(state, true);
}

FramePicture randomPicture(std::mt19937& random, std::int64_t positionMs = 0)
{
    FramePicture picture;
    picture.positionMs = positionMs;
    std::uniform_int_distribution<int> value(0, 255);
    for (auto& cell : picture.cells)
        cell = static_cast<std::uint8_t>(value(random));
    return picture;
}

void BM_PlacePicture(benchmark::State& state)
{
    std::mt19937 random(2);
    const FramePicture picture = randomPicture(random);
    const QueryDescriptor descriptor = query();
    for (auto _ : state)
        benchmark::DoNotOptimize(PlacePicture(descriptor, picture, 16.0 / 9.0));
}

void BM_PlacePictureNear(benchmark::State& state)
{
    std::mt19937 random(2);
    const FramePicture picture = randomPicture(random);
    const QueryDescriptor descriptor = query();
    for (auto _ : state)
        benchmark::DoNotOptimize(PlacePictureNear(descriptor, picture, 16.0 / 9.0, {1.0, 0.0, 0.03}));
}

// A find no reading answers: the best frame of each of five films checked, with the pictures
// stored eight times a second around it; with the argument 1, without the picture's bottom
// (the second check, made where the first answers nothing).
void BM_CheckOnPictures(benchmark::State& state)
{
    std::mt19937 random(3);
    std::map<std::int64_t, std::map<std::int64_t, FramePicture>> films;
    std::vector<CheckedFrame> found;
    for (std::int64_t film = 1; film <= 5; ++film) {
        for (std::int64_t position = 0; position <= 10'000; position += 125)
            films[film][position] = randomPicture(random, position);
        found.push_back({film, 5'000, false});
    }
    const auto lookup = [&](std::int64_t film, std::int64_t positionMs) -> std::optional<ShapedPicture> {
        const auto& pictures = films.at(film);
        auto at = pictures.lower_bound(positionMs);
        if (at == pictures.end())
            at = std::prev(at);
        return ShapedPicture{at->second, 16.0 / 9.0};
    };
    const bool bottomless = state.range(0) == 1;
    const QueryDescriptor descriptor = bottomless ? WithoutSubtitles(query()) : query();
    const Reading weighedAs = bottomless ? Reading::PicturedSubtitled : Reading::Pictured;
    for (auto _ : state)
        benchmark::DoNotOptimize(CheckOnPictures(descriptor, found, lookup, weighedAs));
}

} // namespace

BENCHMARK(BM_PlacePicture)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_PlacePictureNear)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_CheckOnPictures)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_PlainDistance)->Arg(10'000)->Arg(100'000)->Arg(1'000'000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_BrightnessMatchedDistance)
    ->Arg(10'000)
    ->Arg(100'000)
    ->Arg(1'000'000)
    ->Unit(benchmark::kMillisecond);
BENCHMARK_MAIN();
