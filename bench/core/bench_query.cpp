// From "file chosen" to "request sent" for a 1920 x 1080 screenshot, in its three steps:
// decoding the file, the colour descriptor, and the form body. The pictures are made at
// start in a temporary folder. The Whole benchmark runs the three steps in a row and
// reports the descriptor's share of the time as "descriptor_share".
#include "HttpClient.h"
#include "QtPicture.h"
#include "SearchQuery.h"

#include <QCoreApplication>
#include <QImage>
#include <QRandomGenerator>
#include <QTemporaryDir>
#include <benchmark/benchmark.h>
#include <chrono>
#include <cstdio>
#include <string>

namespace {

// Points at the temporary folder that main() owns. It is null until main() sets it, so
// picturePath() may be called only after that: from main() itself or from a running benchmark, not
// while the benchmarks are being registered.
QTemporaryDir* folder = nullptr;

// Something like a film frame: smooth shading, edges and grain, so that the encoders
// work as hard as on a real screenshot.
QImage makeFrame()
{
    QImage frame(1920, 1080, QImage::Format_RGB32);
    // The fixed seed gives the same grain, and so the same picture to encode, in each run.
    QRandomGenerator random(1979);
    for (int y = 0; y < frame.height(); ++y) {
        auto line = reinterpret_cast<QRgb*>(frame.scanLine(y));
        for (int x = 0; x < frame.width(); ++x) {
            const int grain = static_cast<int>(random.bounded(24));
            // Tiles of 240 x 180 alternate like a chessboard: at x = 300, y = 100 the sum is 1 +
            // 0, odd, so red gains 40. Only red can pass 255: at most 199 + 23 + 40 = 262, which
            // wraps to 6. Green stops at 202 and blue at 210.
            const int block = ((x / 240) + (y / 180)) % 2 ? 40 : 0;
            line[x] = qRgb((x * 200 / 1920 + grain + block) % 256, (y * 180 / 1080 + grain) % 256,
                           ((x + y) / 16 + grain) % 256);
        }
    }
    return frame;
}

// Gives "frame.jpeg" for "JPEG". main() writes to these paths and the benchmarks read from them,
// so both sides must pass the same format name.
QString picturePath(const char* format)
{
    return folder->filePath(QStringLiteral("frame.") + QString::fromLatin1(format).toLower());
}

QImage decode(const QString& path)
{
    QString error;
    QImage picture = hm::ReadPictureFile(path, &error);
    // Without the throw, a null picture would go on into the descriptor, or be timed as a very
    // quick decode.
    if (picture.isNull())
        throw std::runtime_error(error.toStdString());
    return picture;
}

QByteArray encode(const hm::ColorDescriptorResult& descriptor)
{
    return hm::EncodeFormFields(MakeSearchFields(QString::fromStdString(descriptor.text())));
}

void Decode(benchmark::State& state, const char* format)
{
    const QString path = picturePath(format);
    for (auto _ : state)
        benchmark::DoNotOptimize(decode(path));
}

void Descriptor(benchmark::State& state, const char* format)
{
    // Decoded once, before the loop, so that the file's format costs nothing in the timed part; it
    // matters only through the pixels it yields.
    const QImage picture = decode(picturePath(format));
    for (auto _ : state)
        benchmark::DoNotOptimize(hm::ComputeColorDescriptor(picture, hm::kGridColumns, hm::kGridRows));
}

void Encoding(benchmark::State& state, const char* format)
{
    const hm::ColorDescriptorResult descriptor =
        hm::ComputeColorDescriptor(decode(picturePath(format)), hm::kGridColumns, hm::kGridRows);
    for (auto _ : state)
        benchmark::DoNotOptimize(encode(descriptor));
}

void Whole(benchmark::State& state, const char* format)
{
    using Clock = std::chrono::steady_clock;
    const QString path = picturePath(format);
    Clock::duration descriptorTime{};
    Clock::duration wholeTime{};
    for (auto _ : state) {
        // The four clock readings split one iteration into decoding, descriptor and encoding. The
        // picture and the descriptor are freed at the end of the loop body, after the last
        // reading, so that cost is in the benchmark's own time but not in wholeTime.
        const Clock::time_point start = Clock::now();
        const QImage picture = decode(path);
        const Clock::time_point decoded = Clock::now();
        const hm::ColorDescriptorResult descriptor =
            hm::ComputeColorDescriptor(picture, hm::kGridColumns, hm::kGridRows);
        const Clock::time_point described = Clock::now();
        benchmark::DoNotOptimize(encode(descriptor));
        const Clock::time_point end = Clock::now();
        descriptorTime += described - decoded;
        wholeTime += end - start;
    }
    // A ratio of the two sums, not a mean of the ratios per iteration, so slow iterations weigh
    // more. With 30 ms of descriptor in 200 ms overall it is 0.15. The check avoids dividing by
    // zero.
    state.counters["descriptor_share"] =
        wholeTime.count() > 0 ? double(descriptorTime.count()) / double(wholeTime.count()) : 0.0;
}

BENCHMARK_CAPTURE(Decode, JPEG, "JPEG")->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(Descriptor, JPEG, "JPEG")->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(Encoding, JPEG, "JPEG")->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(Whole, JPEG, "JPEG")->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(Decode, PNG, "PNG")->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(Descriptor, PNG, "PNG")->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(Encoding, PNG, "PNG")->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(Whole, PNG, "PNG")->Unit(benchmark::kMillisecond);

} // namespace

int main(int argc, char** argv)
{
    QCoreApplication application(argc, argv);
    QTemporaryDir temporary;
    if (!temporary.isValid()) {
        std::fprintf(stderr, "No temporary folder: %s\n", qPrintable(temporary.errorString()));
        return 1;
    }
    // Must come before the first picturePath() call below. The folder and its pictures are deleted
    // when main() returns, after the benchmarks have run.
    folder = &temporary;
    const QImage frame = makeFrame();
    for (const char* format : {"JPEG", "PNG"}) {
        // The format is compared as a std::string because == on two char pointers would compare
        // addresses. 90 is the JPEG quality; -1 leaves PNG to Qt's default.
        if (!frame.save(picturePath(format), format, format == std::string("JPEG") ? 90 : -1)) {
            std::fprintf(stderr, "Cannot write the %s test picture\n", format);
            return 1;
        }
    }
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv))
        return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
