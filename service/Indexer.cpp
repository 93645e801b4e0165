#include "Indexer.h"

#include "Matcher.h"
#include "Metadata.h"
#include "Render.h"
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
#include <set>

namespace hm::service {
namespace {

constexpr double kWideAspect = 16.0 / 9.0;
constexpr double kSquareAspect = 4.0 / 3.0;     // of the screens before wide ones
constexpr double kUltraWideAspect = 21.0 / 9.0; // of ultrawide monitors
// Frames at least twice as wide are reduced before the ways they are shown are described.
constexpr int kReducedWidth = 480;

// False for frames that cannot be described or are blank.
bool describeInto(const PixelView& picture, std::int64_t positionMs, FrameDescriptor* frame)
{
    const ColorDescriptorResult result = ComputeColorDescriptor(picture);
    if (!result.ok() || result.values.size() != static_cast<std::size_t>(hm::kDescriptorValueCount))
        return false;
    frame->positionMs = positionMs;
    for (int index = 0; index < kDescriptorBytes; ++index)
        frame->values[index] =
            static_cast<std::uint8_t>(std::clamp(result.values[static_cast<std::size_t>(index + 1)], 0, 255));
    frame->columnMask = InsideColumns(picture.width, picture.height);
    return !IsFeatureless(frame->values, frame->columnMask);
}

// A picture drawn on a canvas filled with one colour.
struct Canvas
{
    std::vector<std::uint32_t> pixels;
    int width = 0;
    int height = 0;

    Canvas(int canvasWidth, int canvasHeight, std::uint32_t fill)
        : pixels(static_cast<std::size_t>(canvasWidth) * canvasHeight, fill), width(canvasWidth),
          height(canvasHeight)
    {}

    void fill(int left, int top, int right, int bottom, std::uint32_t colour)
    {
        for (int y = top; y < bottom; ++y)
            std::fill(pixels.begin() + static_cast<std::ptrdiff_t>(y) * width + left,
                      pixels.begin() + static_cast<std::ptrdiff_t>(y) * width + right, colour);
    }

    void draw(const PixelView& picture, int left, int top)
    {
        for (int y = 0; y < picture.height; ++y) {
            const auto* row = reinterpret_cast<const std::uint32_t*>(
                reinterpret_cast<const std::uint8_t*>(picture.pixels) + y * picture.strideBytes);
            std::copy(row, row + picture.width,
                      pixels.begin() + static_cast<std::ptrdiff_t>(top + y) * width + left);
        }
    }

    PixelView view() const
    {
        return PixelView{pixels.data(), width, height, static_cast<std::ptrdiff_t>(width) * 4};
    }
};

// The frame fitted into a black screen of this aspect, as a player shows it full screen.
Canvas boxedInto(const PixelView& picture, double aspect)
{
    int width = picture.width;
    int height = picture.height;
    if (static_cast<double>(picture.width) / picture.height < aspect)
        width = static_cast<int>(std::lround(picture.height * aspect));
    else
        height = static_cast<int>(std::lround(picture.width / aspect));
    Canvas canvas(width, height, 0xFF000000u);
    canvas.draw(picture, (width - picture.width) / 2, (height - picture.height) / 2);
    return canvas;
}

// The frame in a player's window as a screen capture shows it: under a title bar, in a thin
// frame. Players open small videos at a usable width, so the bar is scaled as the picture
// would be shown (shownWidth: the film's own width). The bar is dark, as most players' and
// desktops' dark themes draw it.
Canvas inWindow(const PixelView& picture, int shownWidth)
{
    constexpr double kShownWidth = 640;
    constexpr double kTitleBar = 37;
    const double scale = std::min(1.0, shownWidth / kShownWidth) * picture.width / shownWidth;
    const int bar = std::max(1, static_cast<int>(std::lround(kTitleBar * scale)));
    const int border = std::max(1, static_cast<int>(std::lround(scale)));
    Canvas canvas(picture.width + 2 * border, picture.height + bar + border, 0xFF464646u);
    canvas.fill(border, border, picture.width + border, bar, 0xFF303030u);
    canvas.draw(picture, border, bar);
    return canvas;
}

// The frame at a fraction of its size, one pixel from the middle of each square of them:
// a region the descriptor averages still holds hundreds of pixels, so its mean barely moves,
// and drawing and describing the ways a big frame is shown costs a fraction as much.
struct Reduced
{
    std::vector<std::uint32_t> pixels;
    PixelView view;
};

Reduced reduced(const PixelView& picture, int factor)
{
    Reduced result;
    const int width = picture.width / factor;
    const int height = picture.height / factor;
    result.pixels.resize(static_cast<std::size_t>(width) * height);
    for (int y = 0; y < height; ++y) {
        const auto* row =
            reinterpret_cast<const std::uint32_t*>(reinterpret_cast<const std::uint8_t*>(picture.pixels) +
                                                   (y * factor + factor / 2) * picture.strideBytes);
        std::uint32_t* out = result.pixels.data() + static_cast<std::ptrdiff_t>(y) * width;
        for (int x = 0; x < width; ++x)
            out[x] = row[x * factor + factor / 2];
    }
    result.view = PixelView{result.pixels.data(), width, height, static_cast<std::ptrdiff_t>(width) * 4};
    return result;
}

// The middle of the frame, as a screenshot cropped by a few percent on every side shows it.
PixelView cropped(const PixelView& picture, double share)
{
    const int dx = static_cast<int>(std::lround(picture.width * share));
    const int dy = static_cast<int>(std::lround(picture.height * share));
    const auto* first =
        reinterpret_cast<const std::uint8_t*>(picture.pixels) + dy * picture.strideBytes + dx * 4;
    return PixelView{reinterpret_cast<const std::uint32_t*>(first), picture.width - 2 * dx,
                     picture.height - 2 * dy, picture.strideBytes};
}

// The ways a screenshot may show a frame besides as it is, each common enough to be stored.
enum class Shown {
    Boxed169, // full screen on a 16:9 screen, for films of another shape
    Boxed43,  // full screen on a 4:3 screen, for films wider than 4:3
    Boxed219, // full screen on an ultrawide 21:9 screen, for films wider still
    Cropped,  // cut by 3% on every side
    InWindow, // a capture of the player's window
};

bool describeShown(const PixelView& picture, int filmWidth, Shown shown, std::int64_t positionMs,
                   FrameDescriptor* frame)
{
    switch (shown) {
    case Shown::Boxed169:
        return describeInto(boxedInto(picture, kWideAspect).view(), positionMs, frame);
    case Shown::Boxed43:
        return describeInto(boxedInto(picture, kSquareAspect).view(), positionMs, frame);
    case Shown::Boxed219:
        return describeInto(boxedInto(picture, kUltraWideAspect).view(), positionMs, frame);
    case Shown::Cropped:
        return describeInto(cropped(picture, 0.03), positionMs, frame);
    case Shown::InWindow:
        return describeInto(inWindow(picture, filmWidth).view(), positionMs, frame);
    }
    return false;
}

std::vector<std::uint8_t> stillOf(const PixelView& picture, int maximumWidth)
{
    QImage image(reinterpret_cast<const uchar*>(picture.pixels), picture.width, picture.height,
                 static_cast<qsizetype>(picture.strideBytes), QImage::Format_RGB32);
    if (image.width() > maximumWidth)
        return EncodeJpeg(image.scaledToWidth(maximumWidth, Qt::SmoothTransformation), 90);
    return EncodeJpeg(image, 90);
}

// Mean absolute difference over the values both frames have (blocks and the grid columns
// inside both pictures).
double descriptorChange(const FrameDescriptor& a, const FrameDescriptor& b)
{
    constexpr int kBlocks = kDescriptorBytes - kGridColumns * kGridRows;
    const unsigned common = a.columnMask & b.columnMask;
    int total = 0;
    int count = 0;
    for (int cell = 0; cell < kDescriptorBytes; ++cell) {
        if (cell >= kBlocks && !(common & (1u << ((cell - kBlocks) % kGridColumns))))
            continue;
        total += std::abs(a.values[cell] - b.values[cell]);
        ++count;
    }
    return count > 0 ? static_cast<double>(total) / count : 0.0;
}

// Keeps a sampled frame only where the picture moved since the last kept frame of its shot,
// or after a long stretch without one. A kept frame stands for the run of sampled frames
// like it, so its position moves to the middle of that run: an answer for a still picture
// is then off by at most half the run.
class ChangeFilter
{
public:
    ChangeFilter(const IndexerOptions& options, std::vector<FrameDescriptor>& frames)
        : options_(options), frames_(frames)
    {}

    void newShot(std::int64_t positionMs)
    {
        close(positionMs);
        kept_.reset();
    }

    void offer(const FrameDescriptor& frame)
    {
        if (kept_ && frame.positionMs - start_ < options_.maximumGapMs &&
            descriptorChange(frame, *kept_) < options_.minimumChange)
            return;
        close(frame.positionMs);
        kept_ = frame;
        start_ = frame.positionMs;
        index_ = frames_.size();
        frames_.push_back(frame);
    }

    // The run of the kept frame ends here.
    void close(std::int64_t endMs)
    {
        if (!kept_)
            return;
        const std::int64_t extra = endMs - start_ - options_.intervalMs;
        if (extra > 0)
            frames_[index_].positionMs = start_ + extra / 2;
    }

private:
    const IndexerOptions& options_;
    std::vector<FrameDescriptor>& frames_;
    std::optional<FrameDescriptor> kept_;
    std::int64_t start_ = 0;
    std::size_t index_ = 0;
};

int thumbnailChange(const std::vector<std::uint8_t>& a, const std::vector<std::uint8_t>& b)
{
    int total = 0;
    for (std::size_t i = 0; i < a.size(); ++i)
        total += std::abs(a[i] - b[i]);
    return total / static_cast<int>(a.size());
}

bool knownVideoExtension(const std::filesystem::path& path)
{
    static const std::set<std::string> extensions = {
        ".mkv", ".mp4",  ".m4v", ".avi", ".mov", ".mpg",  ".mpeg", ".m2v", ".webm", ".ogv", ".wmv", ".flv",
        ".ts",  ".m2ts", ".mts", ".vob", ".3gp", ".divx", ".asf",  ".rm",  ".rmvb", ".y4m", ".dv",  ".mxf"};
    std::string extension = path.extension().string();
    std::transform(extension.begin(), extension.end(), extension.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return extensions.count(extension) > 0;
}

bool skippedExtension(const std::filesystem::path& path)
{
    static const std::set<std::string> extensions = {
        ".nfo", ".txt",  ".srt",    ".ass",  ".ssa", ".sub",  ".idx",  ".vtt",    ".jpg",    ".jpeg",
        ".png", ".bmp",  ".gif",    ".webp", ".tif", ".tiff", ".xml",  ".json",   ".html",   ".htm",
        ".pdf", ".db",   ".sqlite", ".ini",  ".md",  ".mp3",  ".flac", ".wav",    ".aac",    ".m4a",
        ".ogg", ".opus", ".wma",    ".ac3",  ".dts", ".iso",  ".zip",  ".rar",    ".7z",     ".gz",
        ".xz",  ".exe",  ".sh",     ".py",   ".c",   ".cpp",  ".h",    ".db-wal", ".db-shm", ".pem"};
    std::string extension = path.extension().string();
    std::transform(extension.begin(), extension.end(), extension.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return extensions.count(extension) > 0;
}

// Content sniffing for files with an unusual name: FFmpeg's probe on the first bytes.
bool looksLikeContainer(const std::filesystem::path& path)
{
    std::ifstream file(path, std::ios::binary);
    std::vector<unsigned char> buffer(4096 + AVPROBE_PADDING_SIZE, 0);
    file.read(reinterpret_cast<char*>(buffer.data()), 4096);
    const auto size = static_cast<int>(file.gcount());
    if (size <= 0)
        return false;
    AVProbeData probe{};
    const std::string name = path.string();
    probe.filename = name.c_str();
    probe.buf = buffer.data();
    probe.buf_size = size;
    int score = 0;
    const AVInputFormat* format = av_probe_input_format2(&probe, 1, &score);
    if (!format || score < AVPROBE_SCORE_MAX / 2)
        return false;
    const std::string formatName = format->name;
    // Still pictures and text come out of the probe too.
    return formatName.find("_pipe") == std::string::npos && formatName.find("image") == std::string::npos &&
           formatName != "tty" && formatName.find("srt") == std::string::npos;
}

} // namespace

std::optional<FilmContent> AnalyseVideo(const std::string& path, const IndexerOptions& options,
                                        const FrameProgress& progress, std::string* error)
{
    VideoDecoder decoder;
    if (!decoder.open(path, error))
        return std::nullopt;
    FilmContent content;
    Film& film = content.film;
    film.width = decoder.displayWidth();
    film.height = decoder.displayHeight();
    const std::int64_t containerDuration = decoder.durationMs();

    // Each way of showing a frame is stored as frames of its own, thinned by its own filter.
    const double aspect = static_cast<double>(film.width) / film.height;
    std::vector<Shown> shownAs;
    if (options.shownVariants) {
        if (std::fabs(aspect - kWideAspect) > 0.03 * kWideAspect)
            shownAs.push_back(Shown::Boxed169);
        if (aspect > 1.03 * kSquareAspect)
            shownAs.push_back(Shown::Boxed43);
        if (aspect > 1.03 * kUltraWideAspect)
            shownAs.push_back(Shown::Boxed219);
        shownAs.push_back(Shown::Cropped);
        shownAs.push_back(Shown::InWindow);
    }
    const int stillsWanted = std::max(1, options.stillsPerFilm);
    std::int64_t stillStep =
        containerDuration > 0 ? std::max<std::int64_t>(100, containerDuration / (stillsWanted + 1)) : 1000;
    std::int64_t nextStill = stillStep;
    std::vector<std::uint8_t> previousThumbnail;
    std::int64_t lastSampled = -1;
    std::vector<std::uint8_t> sampledThumbnail;
    std::int64_t lastSlot = -1; // samples fall on a grid: the first frame at or after each point
    std::int64_t lastPosition = 0;
    std::vector<Still> firstStill;
    bool stopped = false;
    ChangeFilter asItIs(options, content.frames);
    std::vector<ChangeFilter> filters(shownAs.size(), ChangeFilter(options, content.frames));
    bool shotStarts = false; // a cut since the last sample
    const std::int64_t interval = std::max(1, options.intervalMs);
    const auto slot = [interval](std::int64_t positionMs) {
        return positionMs >= 0 ? positionMs / interval : -1;
    };
    // Frames that nothing else needs are not decoded unless one of them is the first at or
    // after a grid point.
    decoder.setFrameFilter([slot](std::int64_t positionMs, std::int64_t frameMs) {
        return slot(positionMs) != slot(positionMs - frameMs - 1);
    });

    const bool finished = decoder.decode(
        [&](const DecodedFrame& frame) {
            const std::int64_t position = frame.positionMs();
            lastPosition = std::max(lastPosition, position);
            const auto& thumbnail = frame.thumbnail();
            const bool cut = !previousThumbnail.empty() &&
                             thumbnailChange(thumbnail, previousThumbnail) > options.cutThreshold;
            previousThumbnail = thumbnail;
            shotStarts = shotStarts || cut;
            // Between samples, a frame decoded anyway (a reference for others) is sampled
            // too where the picture moves fast: a screenshot there lies far from both.
            const bool moving = options.motionThreshold > 0 && !sampledThumbnail.empty() &&
                                thumbnailChange(thumbnail, sampledThumbnail) > options.motionThreshold;
            const bool due = slot(position) > lastSlot ||
                             ((cut || moving) && position >= lastSampled + options.intervalMs / 3);
            if (due) {
                lastSampled = position;
                sampledThumbnail = thumbnail;
                lastSlot = slot(position);
                const PixelView picture = frame.picture();
                if (shotStarts) {
                    asItIs.newShot(position);
                    for (ChangeFilter& filter : filters)
                        filter.newShot(position);
                    shotStarts = false;
                }
                // A blank frame is blank however it is shown: a title bar around it is no
                // picture to find.
                FrameDescriptor descriptor;
                if (describeInto(picture, position, &descriptor)) {
                    asItIs.offer(descriptor);
                    const int factor = picture.width / kReducedWidth;
                    const Reduced small =
                        factor >= 2 && !shownAs.empty() ? reduced(picture, factor) : Reduced{{}, picture};
                    for (std::size_t way = 0; way < shownAs.size(); ++way)
                        if (describeShown(small.view, picture.width, shownAs[way], position, &descriptor))
                            filters[way].offer(descriptor);
                }
            }
            if (firstStill.empty())
                firstStill.push_back({position, stillOf(frame.picture(), options.stillMaximumWidth)});
            // A blank still would be a sample nobody can find: wait for a frame with content.
            FrameDescriptor stillDescriptor;
            if (position >= nextStill && describeInto(frame.picture(), position, &stillDescriptor)) {
                content.stills.push_back({position, stillOf(frame.picture(), options.stillMaximumWidth)});
                nextStill = position + stillStep;
                // Without a known duration keep thinning: every other still, twice the step.
                if (static_cast<int>(content.stills.size()) > 2 * stillsWanted) {
                    std::vector<Still> kept;
                    for (std::size_t i = 1; i < content.stills.size(); i += 2)
                        kept.push_back(std::move(content.stills[i]));
                    content.stills = std::move(kept);
                    stillStep *= 2;
                }
            }
            if (progress && !progress(position, containerDuration)) {
                stopped = true;
                return false;
            }
            return true;
        },
        error);
    if (!finished)
        return std::nullopt;
    asItIs.close(lastPosition);
    for (ChangeFilter& filter : filters)
        filter.close(lastPosition);
    if (stopped) {
        error->clear();
        return std::nullopt;
    }
    if (content.frames.empty()) {
        *error = "no frame can be told apart (all of one level, or under 14 pixels)";
        return std::nullopt;
    }
    if (content.stills.empty())
        content.stills = std::move(firstStill);
    if (static_cast<int>(content.stills.size()) > stillsWanted) {
        std::vector<Still> chosen;
        const std::size_t available = content.stills.size();
        for (int i = 0; i < stillsWanted; ++i)
            chosen.push_back(
                std::move(content.stills[static_cast<std::size_t>(i) * available / stillsWanted]));
        content.stills = std::move(chosen);
    }
    film.durationMs = containerDuration > 0 ? containerDuration : lastPosition;
    return content;
}

std::vector<VideoFile> FindVideos(const std::vector<std::filesystem::path>& paths,
                                  std::vector<std::string>* problems)
{
    namespace fs = std::filesystem;
    std::map<fs::path, fs::path> found; // target -> where it was found
    const auto consider = [&](const fs::path& file, bool named) {
        const fs::path where = fs::absolute(file).lexically_normal();
        std::error_code failure;
        fs::path target = fs::weakly_canonical(where, failure);
        if (failure)
            target = where;
        // A file named on the command line is tried whatever its extension.
        if (!knownVideoExtension(target) &&
            (skippedExtension(target) || (!named && !looksLikeContainer(target))))
            return;
        auto [entry, inserted] = found.try_emplace(target, where);
        // Found twice (a link and its target): the link's own place says more.
        if (!inserted && entry->second == target)
            entry->second = where;
    };
    // Our own walk rather than recursive_directory_iterator: a folder that cannot be read
    // is reported and the walk goes on with its siblings.
    std::vector<fs::path> folders;
    for (const fs::path& path : paths) {
        std::error_code failure;
        const fs::file_status status = fs::status(path, failure);
        if (!fs::exists(status)) {
            problems->push_back(path.string() + ": " +
                                (failure && failure != std::errc::no_such_file_or_directory
                                     ? failure.message()
                                     : std::string("no such file or folder")));
        } else if (fs::is_directory(status)) {
            folders.push_back(path);
        } else {
            consider(path, true);
        }
    }
    while (!folders.empty()) {
        const fs::path folder = std::move(folders.back());
        folders.pop_back();
        std::error_code failure;
        fs::directory_iterator walk(folder, failure);
        if (failure) {
            problems->push_back(folder.string() + ": " + failure.message());
            continue;
        }
        std::vector<fs::path> subfolders;
        for (; walk != fs::directory_iterator(); walk.increment(failure)) {
            std::error_code entryFailure;
            // Linked folders are not followed: a link to a parent would never end.
            if (walk->is_directory(entryFailure) && !walk->is_symlink(entryFailure))
                subfolders.push_back(walk->path());
            else if (walk->is_regular_file(entryFailure))
                consider(walk->path(), false);
        }
        if (failure)
            problems->push_back(folder.string() + ": " + failure.message());
        // Depth first in name order, so problems come out in a stable order.
        std::sort(subfolders.rbegin(), subfolders.rend());
        for (fs::path& subfolder : subfolders)
            folders.push_back(std::move(subfolder));
    }
    std::vector<VideoFile> videos;
    for (const auto& [target, where] : found)
        videos.push_back({target, where});
    return videos;
}

std::vector<std::string> FindVideoFiles(const std::vector<std::string>& paths,
                                        std::vector<std::string>* problems)
{
    std::vector<std::string> files;
    for (const VideoFile& video : FindVideos({paths.begin(), paths.end()}, problems))
        files.push_back(video.path.string());
    return files;
}

std::vector<std::string> PruneMissingFilms(Store& store, const std::vector<std::filesystem::path>& roots)
{
    namespace fs = std::filesystem;
    const auto gone = [](const fs::path& path) {
        std::error_code failure;
        (void)fs::status(path, failure);
        return failure == std::errc::no_such_file_or_directory;
    };
    std::vector<fs::path> folders;
    for (const fs::path& root : roots) {
        std::error_code failure;
        if (fs::is_directory(root, failure))
            folders.push_back(fs::weakly_canonical(fs::absolute(root), failure));
    }
    const auto underRoot = [&](const fs::path& path) {
        for (const fs::path& folder : folders) {
            const fs::path relative = path.lexically_relative(folder);
            if (!relative.empty() && *relative.begin() != "..")
                return true;
        }
        return false;
    };
    std::vector<std::string> removed;
    for (const Film& film : store.films()) {
        const fs::path path(film.path);
        if (!gone(path) || (gone(path.parent_path()) && !underRoot(path)))
            continue;
        if (store.removeFilm(film.id))
            removed.push_back(film.path);
    }
    return removed;
}

IndexOutcome Indexer::indexFile(const VideoFile& file, const FrameProgress& progress, std::string* message,
                                std::int64_t* frameCount)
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
    if (auto stored = store_.filmByPath(path); stored && stored->fileSize == size && stored->fileTime == time)
        return IndexOutcome::Unchanged;

    std::string error;
    std::optional<FilmContent> content = AnalyseVideo(path, options_, progress, &error);
    if (!content) {
        *message = error;
        return error.empty() ? IndexOutcome::Stopped : IndexOutcome::Failed;
    }
    Film& film = content->film;
    film.path = path;
    film.fileSize = size;
    film.fileTime = time;
    std::string warnings;
    ReadFilmMetadata(file.foundAs, file.path, film, &warnings);
    for (Language language : {Language::English, Language::Russian})
        content->screenLists[language] = RenderScreenList(film, content->stills, language);
    try {
        store_.saveFilm(*content);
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
