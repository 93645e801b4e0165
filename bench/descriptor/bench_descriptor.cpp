// The descriptor against two references measured in the same run:
//  - Naive: every pixel read through QImage::pixel(), region by region;
//  - StreamOnly: a pass that only streams the same pixels from memory (sums the raw words).
#include "DescriptorLayout.h"
#include "QtPicture.h"

#include <QImage>
#include <algorithm>
#include <benchmark/benchmark.h>
#include <vector>

namespace {

struct Region
{
    int x, y, width, height;
};

// The regions the descriptor reads: twelve blocks of the central square and the grid squares.
std::vector<Region> regionsOf(int width, int height)
{
    // For 1920 x 1080 the side is 1080 and the square starts at x0 = 420, y0 = 0, with bounds 0,
    // 270, 540, 810, 1080. Block {1, 0} is then the 270 x 270 region at (690, 0).
    const int side = std::min(width, height);
    const int x0 = width < height ? 0 : (width - height) / 2;
    const int y0 = width < height ? (height - width) / 2 : 0;
    const int bounds[5] = {0, side / 4, side / 2, 3 * side / 4, side};
    // Column and row in a 4 x 4 division of the square; the four corner blocks are left out. Sizes
    // come from neighbouring bounds, so a side that 4 does not divide leaves no gaps: 1078 gives
    // widths 269, 270, 269, 270.
    static constexpr int kBlocks[hm::kBlockCount][2] = {{1, 0}, {0, 1}, {1, 1}, {2, 0}, {2, 1}, {3, 1},
                                                        {0, 2}, {1, 2}, {1, 3}, {2, 2}, {3, 2}, {2, 3}};
    std::vector<Region> regions;
    for (const auto& [column, row] : kBlocks)
        regions.push_back({x0 + bounds[column], y0 + bounds[row], bounds[column + 1] - bounds[column],
                           bounds[row + 1] - bounds[row]});
    const hm::GridPositions grid = hm::ComputeGridPositions(width, height, hm::kGridColumns, hm::kGridRows);
    // Squares that reach outside the picture are skipped. Both reference passes rely on this:
    // QImage::pixel() needs valid coordinates, and StreamOnly reads raw memory with no check at
    // all.
    for (int y : grid.rows)
        for (int x : grid.columns)
            if (x >= 0 && y >= 0 && x + grid.side <= width && y + grid.side <= height)
                regions.push_back({x, y, grid.side, grid.side});
    return regions;
}

// A fixed pattern computed from the coordinates, so the benchmarks of one size work on identical
// pixels. Pixel (3, 5) is red 26, green 18, blue 6.
QImage picture(int width, int height)
{
    QImage image(width, height, QImage::Format_RGB32);
    for (int y = 0; y < height; ++y) {
        auto line = reinterpret_cast<QRgb*>(image.scanLine(y));
        for (int x = 0; x < width; ++x)
            line[x] = qRgb((x * 7 + y) & 0xFF, (x + y * 3) & 0xFF, (x ^ y) & 0xFF);
    }
    return image;
}

void Descriptor(benchmark::State& state)
{
    const QImage image = picture(static_cast<int>(state.range(0)), static_cast<int>(state.range(1)));
    for (auto _ : state) {
        hm::ColorDescriptorResult result = hm::ComputeColorDescriptor(image);
        benchmark::DoNotOptimize(result.values.data());
    }
}

void Naive(benchmark::State& state)
{
    const QImage image = picture(static_cast<int>(state.range(0)), static_cast<int>(state.range(1)));
    // Worked out before the loop: the time is for reading the pixels, not for laying out the
    // regions.
    const std::vector<Region> regions = regionsOf(image.width(), image.height());
    for (auto _ : state) {
        std::vector<int> values;
        for (const Region& region : regions) {
            long long total = 0;
            for (int y = region.y; y < region.y + region.height; ++y)
                for (int x = region.x; x < region.x + region.width; ++x) {
                    const QRgb pixel = image.pixel(x, y);
                    total += qRed(pixel) + qGreen(pixel) + qBlue(pixel);
                }
            const long long count = static_cast<long long>(region.width) * region.height;
            // One mean over all three channels, rounded to nearest by adding half the divisor
            // first. With 4 pixels and a total of 30 the mean is 2.5: (30 + 6) / 12 gives 3. For
            // an odd count the halving drops the remainder, so slightly less than half is added.
            values.push_back(static_cast<int>((total + 3 * (count / 2)) / (3 * count)));
        }
        benchmark::DoNotOptimize(values.data());
    }
}

void StreamOnly(benchmark::State& state)
{
    const QImage image = picture(static_cast<int>(state.range(0)), static_cast<int>(state.range(1)));
    const std::vector<Region> regions = regionsOf(image.width(), image.height());
    for (auto _ : state) {
        std::uint64_t total = 0;
        for (const Region& region : regions)
            for (int y = region.y; y < region.y + region.height; ++y) {
                // Reading whole 32-bit words fits only because picture() makes Format_RGB32, four
                // bytes a pixel. The sum has no meaning as a colour; it and DoNotOptimize keep the
                // reads from being dropped.
                auto line = reinterpret_cast<const std::uint32_t*>(image.constScanLine(y)) + region.x;
                for (int x = 0; x < region.width; ++x)
                    total += line[x];
            }
        benchmark::DoNotOptimize(total);
    }
}

void sizes(benchmark::internal::Benchmark* benchmark)
{
    // Each pair is width, then height, the order in which the benchmarks read range(0) and
    // range(1).
    benchmark->Args({1280, 720})->Args({1920, 1080})->Args({3840, 2160})->Unit(benchmark::kMicrosecond);
}

} // namespace

BENCHMARK(Descriptor)->Apply(sizes);
BENCHMARK(StreamOnly)->Apply(sizes);
BENCHMARK(Naive)->Apply(sizes);

BENCHMARK_MAIN();
