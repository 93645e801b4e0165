/*
 * Picks random moments in each clip, decodes the clip once from the start, and describes the frame
 * on screen at each moment in every screenshot form. The moments are sorted first, so a single
 * pass with one remembered frame serves them all. Shots come out grouped by clip and in time
 * order, and their trimmed descriptors are left empty here. One generator drives both the moments
 * and the forms' variations, so a run repeats only with the same seed, clips and limit.
 */
#include "Shots.h"

#include "Error.h"
#include "Forms.h"
#include "QtPicture.h"
#include "VideoDecoder.h"

#include <QImage>
#include <algorithm>
#include <cstdio>

using namespace hm::service;

namespace {

// A QImage built over foreign memory only refers to it; the copy owns its pixels, so the picture
// can still be used when the next frame arrives.
QImage copyOf(const hm::PixelView& view)
{
    return QImage(reinterpret_cast<const uchar*>(view.pixels), view.width, view.height,
                  static_cast<qsizetype>(view.strideBytes), QImage::Format_RGB32)
        .copy();
}

} // namespace

std::vector<Shot> TakeShots(const std::vector<Clip>& clips, int perClip, std::mt19937& random)
{
    std::vector<Shot> shots;
    for (std::size_t index = 0; index < clips.size(); ++index) {
        const Clip& clip = clips[index];
        std::set<std::int64_t> stored;
        for (const auto& frame : clip.frames)
            stored.insert(frame.positionMs);
        const std::int64_t duration = std::max<std::int64_t>(1, clip.film.durationMs);
        // Four shots a second, at least one and at most perClip, which must be 1 or more: 2500 ms
        // allows 10, while 100 ms gives 0 and is raised to 1.
        const int count = static_cast<int>(std::clamp<std::int64_t>(duration * 4 / 1000, 1, perClip));
        std::uniform_int_distribution<std::int64_t> time(0, duration - 1);
        std::vector<std::int64_t> wanted;
        // The limit on attempts ends the loop for a clip whose every millisecond is a stored
        // position; such a clip yields fewer shots or none.
        for (int attempt = 0; static_cast<int>(wanted.size()) < count && attempt < 100 * count; ++attempt) {
            const std::int64_t t = time(random);
            if (!stored.count(t))
                wanted.push_back(t);
        }
        std::sort(wanted.begin(), wanted.end());
        std::size_t next = 0;
        QImage shown;
        std::int64_t shownAt = -1;
        // Serves the wanted times before limit with the frame shown so far, so it must run before
        // that frame is replaced. Times ahead of the first frame have no picture and are dropped.
        const auto takeShotsBefore = [&](std::int64_t limit) {
            for (; next < wanted.size() && wanted[next] < limit; ++next) {
                if (shown.isNull() || wanted[next] < shownAt)
                    continue;
                Shot shot{index, wanted[next], {}};
                for (const ScreenshotForm& form : ScreenshotForms()) {
                    // Each form gets its own generator, so how many numbers one form draws does
                    // not shift the next one's.
                    std::mt19937 draw(static_cast<std::mt19937::result_type>(random()));
                    const auto descriptor = hm::ComputeColorDescriptor(form.make(shown, draw));
                    // A failed description still takes its place as an empty entry, which keeps
                    // forms aligned with ScreenshotForms().
                    shot.forms.push_back(descriptor.ok() ? descriptor.values : std::vector<int>{});
                }
                shots.push_back(std::move(shot));
            }
        };
        VideoDecoder decoder;
        try {
            decoder.open(clip.path);
        } catch (const Error& error) {
            std::fprintf(stderr, "%s: %s\n", clip.path.c_str(), error.what());
            continue;
        }
        // A read failure part way keeps the shots taken before it.
        try {
            decoder.decode([&](const DecodedFrame& frame) {
                takeShotsBefore(frame.positionMs());
                if (next < wanted.size()) {
                    shown = copyOf(frame.picture());
                    shownAt = frame.positionMs();
                }
                return next < wanted.size();
            });
        } catch (const Error& error) {
            std::fprintf(stderr, "%s: %s\n", clip.path.c_str(), error.what());
        }
        // The last frame stays on screen to the end.
        takeShotsBefore(std::numeric_limits<std::int64_t>::max());
    }
    return shots;
}
