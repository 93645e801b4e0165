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

// The frame centred on a black 16:9 canvas, as a player shows it full screen.
std::vector<std::uint32_t> boxedCanvas(const PixelView& picture, int* width, int* height)
{
    if (static_cast<double>(picture.width) / picture.height < kWideAspect) {
        *height = picture.height;
        *width = static_cast<int>(std::lround(picture.height * kWideAspect));
    } else {
        *width = picture.width;
        *height = static_cast<int>(std::lround(picture.width / kWideAspect));
    }
    std::vector<std::uint32_t> canvas(static_cast<std::size_t>(*width) * *height, 0xFF000000u);
    const int left = (*width - picture.width) / 2;
    const int top = (*height - picture.height) / 2;
    for (int y = 0; y < picture.height; ++y) {
        const auto* row = reinterpret_cast<const std::uint32_t*>(
            reinterpret_cast<const std::uint8_t*>(picture.pixels) + y * picture.strideBytes);
        std::copy(row, row + picture.width,
                  canvas.begin() + static_cast<std::ptrdiff_t>(top + y) * *width + left);
    }
    return canvas;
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

    const double aspect = static_cast<double>(film.width) / film.height;
    const bool boxed = options.boxedVariants && std::fabs(aspect - kWideAspect) > 0.03 * kWideAspect;
    const int stillsWanted = std::max(1, options.stillsPerFilm);
    std::int64_t stillStep =
        containerDuration > 0 ? std::max<std::int64_t>(100, containerDuration / (stillsWanted + 1)) : 1000;
    std::int64_t nextStill = stillStep;
    std::vector<std::uint8_t> previousThumbnail;
    std::int64_t lastSampled = -1;
    std::int64_t lastSlot = -1; // samples fall on a grid: the first frame at or after each point
    std::int64_t lastPosition = 0;
    std::vector<Still> firstStill;
    bool stopped = false;
    ChangeFilter nativeFilter(options, content.frames);
    ChangeFilter boxedFilter(options, content.frames);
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
            const bool due = slot(position) > lastSlot || (cut && position >= lastSampled + 40);
            if (due) {
                lastSampled = position;
                lastSlot = slot(position);
                const PixelView picture = frame.picture();
                if (shotStarts) {
                    nativeFilter.newShot(position);
                    boxedFilter.newShot(position);
                    shotStarts = false;
                }
                FrameDescriptor descriptor;
                if (describeInto(picture, position, &descriptor))
                    nativeFilter.offer(descriptor);
                if (boxed) {
                    int width = 0;
                    int height = 0;
                    const auto canvas = boxedCanvas(picture, &width, &height);
                    if (describeInto(
                            PixelView{canvas.data(), width, height, static_cast<std::ptrdiff_t>(width) * 4},
                            position, &descriptor))
                        boxedFilter.offer(descriptor);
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
    nativeFilter.close(lastPosition);
    boxedFilter.close(lastPosition);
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
