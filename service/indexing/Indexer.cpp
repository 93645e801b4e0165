#include "Indexer.h"

#include "Error.h"
#include "Metadata.h"
#include "Passes.h"
#include "PictureCells.h"
#include "Query.h"
#include "Render.h"
#include "ShownWays.h"
#include "VideoDecoder.h"

extern "C" {
#include <libavformat/avformat.h>
}

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <set>

namespace hm::service {
namespace {

// Frames at least twice as wide are reduced before the ways they are shown are described.
constexpr int kReducedWidth = 480;

// The frame as the descriptor reads it: reduced to at most width wide (0: as it is).
PixelView describable(const DecodedFrame& frame, int width)
{
    return width > 0 ? frame.reducedPicture(width) : frame.picture();
}

// The still of a frame at most maximumWidth wide, valid while the frame is visited. A frame
// at least twice as wide is reduced from the decoder's planes first (a 4K frame: a 1920-wide
// conversion instead of a 4K one and a smooth scaling of it, most of a short 4K film's cost
// besides the decode).
QImage stillImage(const DecodedFrame& frame, int maximumWidth)
{
    const PixelView picture = frame.reducedPicture(maximumWidth);
    const QImage image(reinterpret_cast<const uchar*>(picture.pixels), picture.width, picture.height,
                       static_cast<qsizetype>(picture.strideBytes), QImage::Format_RGB32);
    if (image.width() > maximumWidth)
        return image.scaledToWidth(maximumWidth, Qt::SmoothTransformation);
    return image;
}

// Keeps a sampled frame only where the picture moved since the last kept frame of its shot,
// or after a long stretch without one. A kept frame stands for the run of sampled frames
// like it, so its position moves to the middle of that run: an answer for a still picture
// is then off by at most half the run. The filter of the frames as they are also keeps each
// kept frame's small picture, which moves with it.
class ChangeFilter
{
public:
    ChangeFilter(const IndexerOptions& options, std::vector<FrameDescriptor>& frames,
                 std::vector<FramePicture>* pictures = nullptr)
        : options_(options), frames_(frames), pictures_(pictures)
    {}

    void newShot(std::int64_t positionMs)
    {
        close(positionMs);
        kept_.reset();
    }

    // picture: the frame described, read only when the frame is kept with its picture.
    void offer(const FrameDescriptor& frame, const PixelView& picture = {})
    {
        if (kept_ && frame.positionMs - start_ < options_.maximumGapMs &&
            FrameChange(frame, *kept_) < options_.minimumChange)
            return;
        close(frame.positionMs);
        kept_ = frame;
        start_ = frame.positionMs;
        index_ = frames_.size();
        frames_.push_back(frame);
        if (pictures_) {
            pictureIndex_ = pictures_->size();
            pictures_->push_back(PictureCells(picture, frame.positionMs));
        }
    }

    // The run of the kept frame ends here.
    void close(std::int64_t endMs)
    {
        if (!kept_)
            return;
        const std::int64_t extra = endMs - start_ - options_.intervalMs;
        // Key frames lie seconds apart: each stands at its own place.
        if (extra <= 0 || options_.keyFramesOnly)
            return;
        frames_[index_].positionMs = start_ + extra / 2;
        if (pictures_)
            (*pictures_)[pictureIndex_].positionMs = frames_[index_].positionMs;
    }

private:
    const IndexerOptions& options_;
    std::vector<FrameDescriptor>& frames_;
    std::vector<FramePicture>* pictures_;
    std::optional<FrameDescriptor> kept_;
    std::int64_t start_ = 0;
    std::size_t index_ = 0;
    std::size_t pictureIndex_ = 0;
};

int thumbnailChange(const std::vector<std::uint8_t>& a, const std::vector<std::uint8_t>& b)
{
    int total = 0;
    for (std::size_t i = 0; i < a.size(); ++i)
        total += std::abs(a[i] - b[i]);
    return total / static_cast<int>(a.size());
}

// The ways a film's frames are stored besides as they are: each is stored as frames of its
// own, thinned by its own filter.
std::vector<Shown> waysToShow(int width, int height, const IndexerOptions& options)
{
    return options.shownVariants ? WaysToShow(width, height) : std::vector<Shown>();
}

// The film's stills for the screen list, the samples and the frames page: evenly over the
// film, never a blank frame where another can be had.
class StillPicker
{
public:
    StillPicker(const IndexerOptions& options, std::int64_t durationMs)
        : wanted_(std::max(1, options.stillsPerFilm)), maximumWidth_(options.stillMaximumWidth),
          describedWidth_(options.describedWidth),
          step_(durationMs > 0 ? std::max<std::int64_t>(100, durationMs / (wanted_ + 1)) : 1000), next_(step_)
    {}

    void offer(const DecodedFrame& frame, std::int64_t position)
    {
        // Encoded only if no other still comes.
        if (first_.isNull()) {
            first_ = stillImage(frame, maximumWidth_).copy(); // the frame's buffers are reused
            firstPosition_ = position;
        }
        // A blank still would be a sample nobody can find: wait for a frame with content.
        FrameDescriptor descriptor;
        if (position < next_ || !DescribeInto(describable(frame, describedWidth_), position, &descriptor))
            return;
        stills_.push_back({position, EncodeJpeg(stillImage(frame, maximumWidth_), 90)});
        next_ = position + step_;
        // Without a known duration keep thinning: every other still, twice the step.
        if (static_cast<int>(stills_.size()) > 2 * wanted_) {
            std::vector<Still> kept;
            for (std::size_t i = 1; i < stills_.size(); i += 2)
                kept.push_back(std::move(stills_[i]));
            stills_ = std::move(kept);
            step_ *= 2;
        }
    }

    std::vector<Still> take()
    {
        if (stills_.empty())
            return first_.isNull() ? std::vector<Still>()
                                   : std::vector<Still>{{firstPosition_, EncodeJpeg(first_, 90)}};
        if (static_cast<int>(stills_.size()) <= wanted_)
            return std::move(stills_);
        std::vector<Still> chosen;
        const std::size_t available = stills_.size();
        for (int i = 0; i < wanted_; ++i)
            chosen.push_back(std::move(stills_[static_cast<std::size_t>(i) * available / wanted_]));
        return chosen;
    }

private:
    const int wanted_;
    const int maximumWidth_;
    const int describedWidth_;
    std::int64_t step_;
    std::int64_t next_;
    std::vector<Still> stills_;
    QImage first_; // the first frame's, for a film without another
    std::int64_t firstPosition_ = 0;
};

// Picks the frames to store: the first at or after each point of a grid, the first after a
// cut, and frames decoded anyway where the picture moves fast; each described as it is (with
// its small picture) and in the ways screenshots show it.
class FrameSampler
{
public:
    FrameSampler(const IndexerOptions& options, int filmWidth, std::vector<Shown> shownAs,
                 std::vector<FrameDescriptor>& frames, std::vector<FramePicture>& pictures)
        : options_(options), interval_(std::max(1, options.intervalMs)), filmWidth_(filmWidth),
          shownAs_(std::move(shownAs)), asItIs_(options, frames, &pictures),
          filters_(shownAs_.size(), ChangeFilter(options, frames))
    {}

    // The grid point a position falls after.
    std::int64_t slot(std::int64_t positionMs) const { return positionMs >= 0 ? positionMs / interval_ : -1; }

    void offer(const DecodedFrame& frame, std::int64_t position)
    {
        lastPosition_ = std::max(lastPosition_, position);
        // A frame due by the grid is sampled whatever its thumbnail says: its reduced picture
        // first, which sums the thumbnail in the same read of the frame.
        const bool dueByGrid = slot(position) > lastSlot_;
        std::optional<PixelView> picture;
        if (dueByGrid)
            picture = describable(frame, options_.describedWidth);
        const auto& thumbnail = frame.thumbnail();
        const bool cut = !previousThumbnail_.empty() &&
                         thumbnailChange(thumbnail, previousThumbnail_) > options_.cutThreshold;
        previousThumbnail_ = thumbnail;
        shotStarts_ = shotStarts_ || cut;
        // Between samples, a frame decoded anyway (a reference for others) is sampled
        // too where the picture moves fast: a screenshot there lies far from both.
        const bool moving = options_.motionThreshold > 0 && !sampledThumbnail_.empty() &&
                            thumbnailChange(thumbnail, sampledThumbnail_) > options_.motionThreshold;
        const bool due = dueByGrid || ((cut || moving) && position >= lastSampled_ + options_.intervalMs / 3);
        if (!due)
            return;
        lastSampled_ = position;
        sampledThumbnail_ = thumbnail;
        lastSlot_ = slot(position);
        if (shotStarts_) {
            asItIs_.newShot(position);
            for (ChangeFilter& filter : filters_)
                filter.newShot(position);
            shotStarts_ = false;
        }
        describe(picture ? *picture : describable(frame, options_.describedWidth), position);
    }

    // The last position seen; the filters keep what they hold.
    std::int64_t close()
    {
        asItIs_.close(lastPosition_);
        for (ChangeFilter& filter : filters_)
            filter.close(lastPosition_);
        return lastPosition_;
    }

private:
    void describe(const PixelView& picture, std::int64_t position)
    {
        // picture may be reduced: the ways of showing it are drawn at the film's own width.
        // A blank frame is blank however it is shown: a title bar around it is no picture to find.
        FrameDescriptor descriptor;
        if (!DescribeInto(picture, position, &descriptor))
            return;
        asItIs_.offer(descriptor, picture);
        if (shownAs_.empty())
            return;
        const int factor = picture.width / kReducedWidth;
        sums_.load(picture, factor >= 2 ? factor : 1);
        for (std::size_t way = 0; way < shownAs_.size(); ++way)
            if (DescribeShown(sums_, filmWidth_, shownAs_[way], position, &descriptor))
                filters_[way].offer(descriptor);
    }

    const IndexerOptions& options_;
    const std::int64_t interval_;
    const int filmWidth_;
    const std::vector<Shown> shownAs_;
    ChangeFilter asItIs_;
    std::vector<ChangeFilter> filters_;
    BrightnessTable sums_; // of the frame, shared by the ways it is shown
    std::vector<std::uint8_t> previousThumbnail_;
    std::vector<std::uint8_t> sampledThumbnail_;
    std::int64_t lastSampled_ = -1;
    std::int64_t lastSlot_ = -1;
    std::int64_t lastPosition_ = 0;
    bool shotStarts_ = false; // a cut since the last sample
};

} // namespace

std::optional<FilmContent> AnalyseVideo(const std::string& path, const IndexerOptions& options,
                                        const FrameProgress& progress)
{
    VideoDecoder decoder;
    decoder.setSkipLoopFilter(options.skipLoopFilter);
    decoder.setSkipNonReference(options.skipNonReference);
    decoder.setThreads(options.decodingThreads);
    decoder.setKeyFramesOnly(options.keyFramesOnly);
    decoder.open(path);
    FilmContent content;
    Film& film = content.film;
    film.width = decoder.displayWidth();
    film.height = decoder.displayHeight();
    const std::int64_t containerDuration = decoder.durationMs();

    FrameSampler sampler(options, film.width, waysToShow(film.width, film.height, options), content.frames,
                         content.pictures);
    StillPicker stills(options, containerDuration);
    // Frames that nothing else needs are not decoded unless one of them is the first at or
    // after a grid point.
    if (options.keyFramesOnly)
        decoder.setFrameFilter([last = std::int64_t(-1), gap = options.keyFrameGapMs](std::int64_t positionMs,
                                                                                      std::int64_t) mutable {
            if (last >= 0 && positionMs >= last && positionMs < last + gap)
                return false;
            last = positionMs;
            return true;
        });
    else
        decoder.setFrameFilter([&sampler](std::int64_t positionMs, std::int64_t frameMs) {
            return sampler.slot(positionMs) != sampler.slot(positionMs - frameMs - 1);
        });
    bool stopped = false;
    decoder.decode([&](const DecodedFrame& frame) {
        const std::int64_t position = frame.positionMs();
        sampler.offer(frame, position);
        stills.offer(frame, position);
        if (progress && !progress(position, containerDuration)) {
            stopped = true;
            return false;
        }
        return true;
    });
    const std::int64_t lastPosition = sampler.close();
    if (stopped)
        return std::nullopt;
    if (content.frames.empty())
        throw NothingToDescribe("no frame can be told apart (all of one level, or under 14 pixels)");
    content.stills = stills.take();
    // A file cut short (a copy that stopped, a broken download) still states in its header
    // how long it was meant to be: the film is what could be decoded. Within a couple of
    // seconds the header's word is kept (an audio track may run past the last frame).
    constexpr std::int64_t kCutShortMs = 2000;
    // The first pass sees the key frames only, the last of them seconds before the end.
    const bool cutShort = !options.keyFramesOnly && containerDuration > lastPosition + kCutShortMs;
    film.durationMs = cutShort || containerDuration <= 0 ? lastPosition : containerDuration;
    return content;
}

IndexerOptions FirstPassOptions(IndexerOptions options)
{
    options.keyFramesOnly = true;
    return options;
}

namespace {

// The pass's analysis. A first pass that meets only blank key frames (a film that opens on
// black with few key frames) becomes the full pass at once, which then stands as the film's
// only one: pass says which was stored.
std::optional<FilmContent> analyseForPass(const std::string& path, const IndexerOptions& options,
                                          const FrameProgress& progress, IndexPass& pass)
{
    if (pass == IndexPass::Full)
        return AnalyseVideo(path, options, progress);
    try {
        return AnalyseVideo(path, FirstPassOptions(options), progress);
    } catch (const NothingToDescribe&) {
        pass = IndexPass::Full;
        return AnalyseVideo(path, options, progress);
    }
}

} // namespace

bool Indexer::firstPassOnly(const std::string& path) const
{
    const std::unique_lock lock = storeLock();
    return IsFirstPassOnly(store_, path);
}

std::unique_lock<std::mutex> Indexer::storeLock() const
{
    return storeLock_ ? std::unique_lock(*storeLock_) : std::unique_lock<std::mutex>();
}

IndexOutcome Indexer::indexFile(const VideoFile& file, const FrameProgress& progress, std::string* message,
                                std::int64_t* frameCount, IndexPass pass)
{
    namespace fs = std::filesystem;
    const auto modified = [](const fs::path& path, std::error_code& failure) -> std::int64_t {
        const auto time = fs::last_write_time(path, failure);
        return std::chrono::duration_cast<std::chrono::milliseconds>(
                   std::chrono::file_clock::to_sys(time).time_since_epoch())
            .count();
    };
    std::error_code failure;
    if (!fs::is_regular_file(file.path, failure)) {
        *message = failure ? "cannot read the file: " + failure.message() : "cannot read the file";
        return IndexOutcome::Failed;
    }
    const std::string path = file.path.string();
    const auto size = static_cast<std::int64_t>(fs::file_size(file.path, failure));
    std::int64_t time = modified(file.path, failure);
    if (failure) {
        *message = "cannot read the file: " + failure.message();
        return IndexOutcome::Failed;
    }
    // The sidecars count as part of the film: editing one brings new texts at the next run.
    const Sidecars sidecars = FindSidecars(file.foundAs, file.path);
    for (const fs::path& sidecar : {sidecars.english, sidecars.russian}) {
        std::error_code ignored;
        if (!sidecar.empty())
            time = std::max(time, modified(sidecar, ignored));
    }
    try {
        const std::unique_lock lock = storeLock();
        if (auto stored = store_.filmByPath(path);
            stored && stored->fileSize == size && stored->fileTime == time &&
            (pass == IndexPass::First || !IsFirstPassOnly(store_, path)))
            return IndexOutcome::Unchanged;
    } catch (const StoreError& storeError) {
        *message = std::string("cannot read the library: ") + storeError.what();
        return IndexOutcome::StoreFailed;
    }

    std::optional<FilmContent> content;
    try {
        content = analyseForPass(path, options_, progress, pass);
    } catch (const Error& error) {
        *message = error.what();
        return IndexOutcome::Failed;
    }
    if (!content)
        return IndexOutcome::Stopped;
    Film& film = content->film;
    film.path = path;
    film.fileSize = size;
    film.fileTime = time;
    std::string warnings;
    ReadFilmMetadata(file.foundAs, file.path, film, &warnings);
    content->screenLists = RenderScreenLists(film, content->stills, {Language::English, Language::Russian});
    try {
        const std::unique_lock lock = storeLock();
        if (pass == IndexPass::First)
            MarkFirstPassOnly(store_, path);
        store_.saveFilm(*content);
        if (pass == IndexPass::Full)
            ClearFirstPassOnly(store_, path);
    } catch (const StoreError& storeError) {
        *message = std::string("not stored: ") + storeError.what();
        return IndexOutcome::StoreFailed;
    }
    if (frameCount)
        *frameCount = static_cast<std::int64_t>(content->frames.size());
    *message = warnings;
    return IndexOutcome::Indexed;
}

} // namespace hm::service
