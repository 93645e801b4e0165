// An upload's decoding and describing, apart from the network and the search, on one core: a
// 1920x1080 JPEG and PNG of a busy picture.
//   build/dev/bench/http/bench_upload --benchmark_min_time=2
#include "UploadPicture.h"

#include <QBuffer>
#include <QImage>
#include <benchmark/benchmark.h>
#include <cmath>

namespace {

QByteArray picture(const char* format)
{
    QImage image(1920, 1080, QImage::Format_RGB32);
    for (int y = 0; y < image.height(); ++y)
        for (int x = 0; x < image.width(); ++x)
            image.setPixel(x, y,
                           qRgb(128 + static_cast<int>(90 * std::sin(x / 23.0 + y / 41.0)), (x ^ y) & 0xFF,
                                128 + static_cast<int>(90 * std::cos(y / 17.0))));
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    // 90 means different things to the two formats: for JPEG the picture quality, for PNG, which
    // is lossless, how little to compress. The PNG is therefore large.
    image.save(&buffer, format, 90);
    return bytes;
}

void decode(benchmark::State& state, const char* format)
{
    const QByteArray bytes = picture(format);
    // The view only points into bytes, which must outlive the loop. Encoding the picture stays
    // outside the timing.
    const std::string_view view(bytes.constData(), static_cast<std::size_t>(bytes.size()));
    for (auto _ : state)
        benchmark::DoNotOptimize(hm::service::DecodeUpload(view).pixels.data());
    // The encoded size is reported beside the time, since decoding cost depends on it as well as
    // on the pixel count.
    state.counters["bytes"] = static_cast<double>(bytes.size());
}

void describe(benchmark::State& state)
{
    const QByteArray bytes = picture("JPG");
    // Decoded once, before the loop, so only the describing is timed.
    const hm::service::DecodedPicture decoded = hm::service::DecodeUpload(
        std::string_view(bytes.constData(), static_cast<std::size_t>(bytes.size())));
    for (auto _ : state)
        benchmark::DoNotOptimize(hm::service::DescribeUpload(decoded).data());
}

} // namespace

BENCHMARK_CAPTURE(decode, jpeg_1080p, "JPG")->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(decode, png_1080p, "PNG")->Unit(benchmark::kMillisecond);
BENCHMARK(describe)->Unit(benchmark::kMillisecond);
BENCHMARK_MAIN();
