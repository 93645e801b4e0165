// hollowmere-trim-check CLIPS
// How the client's trimming of uniform strips (paste, drop, capture) treats every screenshot
// form: how often it trims, and how often the descriptor it gives lies near the bare frame's,
// against the whole picture's. Twelve frames a clip, one in fifteen decoded frames.
#include "Error.h"
#include "Forms.h"
#include "Indexer.h"
#include "QtPicture.h"
#include "VideoDecoder.h"

#include <QGuiApplication>
#include <cstdio>
#include <random>

using namespace hm::service;

namespace {

constexpr int kFrameStep = 15;
constexpr int kFramesPerClip = 12;
// Mean absolute difference per value under which a descriptor is the bare frame's.
constexpr double kNearBare = 4.0;

double distance(const std::vector<int>& a, const std::vector<int>& b)
{
    if (a.size() != b.size() || a.size() < 2)
        return 255;
    double total = 0;
    for (std::size_t i = 1; i < a.size(); ++i)
        total += std::abs(a[i] - b[i]);
    return total / static_cast<double>(a.size() - 1);
}

struct Count
{
    int screenshots = 0;
    int trimmed = 0;
    int trimmedNear = 0;
    int wholeNear = 0;
};

} // namespace

int main(int argc, char* argv[])
{
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QGuiApplication application(argc, argv);
    if (argc != 2) {
        std::fprintf(stderr, "usage: hollowmere-trim-check CLIPS\n");
        return 2;
    }
    std::vector<std::string> problems;
    const auto& forms = ScreenshotForms();
    std::vector<Count> counts(forms.size());
    std::mt19937 random(3);
    for (const std::string& path : FindVideoFiles({argv[1]}, &problems)) {
        int index = 0;
        // A clip that does not decode, or stops decoding part way, counts what was read.
        try {
            VideoDecoder decoder;
            decoder.open(path);
            decoder.decode([&](const DecodedFrame& frame) {
                if (index++ % kFrameStep != 0)
                    return true;
                const hm::PixelView view = frame.picture();
                const QImage shown =
                    QImage(reinterpret_cast<const uchar*>(view.pixels), view.width, view.height,
                           static_cast<qsizetype>(view.strideBytes), QImage::Format_RGB32)
                        .copy();
                const auto bare = hm::ComputeColorDescriptor(shown).values;
                for (std::size_t form = 0; form < forms.size(); ++form) {
                    std::mt19937 draw(static_cast<std::mt19937::result_type>(random()));
                    const QImage picture = forms[form].make(shown, draw);
                    const QImage trimmed = hm::WithoutUniformBorders(picture);
                    Count& count = counts[form];
                    ++count.screenshots;
                    count.trimmed += trimmed.size() != picture.size();
                    count.trimmedNear +=
                        distance(hm::ComputeColorDescriptor(trimmed).values, bare) < kNearBare;
                    count.wholeNear += distance(hm::ComputeColorDescriptor(picture).values, bare) < kNearBare;
                }
                return index < kFrameStep * kFramesPerClip;
            });
        } catch (const Error& error) {
            std::fprintf(stderr, "%s: %s\n", path.c_str(), error.what());
        }
    }
    std::printf(
        "| form | screenshots | trimmed | near the bare frame: trimmed | whole |\n|---|---|---|---|---|\n");
    for (std::size_t form = 0; form < forms.size(); ++form) {
        const Count& c = counts[form];
        const auto share = [&](int part) { return c.screenshots ? 100.0 * part / c.screenshots : 0.0; };
        std::printf("| %s | %d | %.1f%% | %.1f%% | %.1f%% |\n", forms[form].name.c_str(), c.screenshots,
                    share(c.trimmed), share(c.trimmedNear), share(c.wholeNear));
    }
    return 0;
}
