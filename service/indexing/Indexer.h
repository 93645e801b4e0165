#pragma once

#include "Error.h"
#include "Store.h"
#include "VideoFiles.h"

#include <atomic>
#include <filesystem>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace hm::service {

struct IndexerOptions
{
    int intervalMs = 125;  // eight frames a second (chosen on bench/accuracy and bench/indexing)...
    int cutThreshold = 20; // ...and the first frame after a cut (mean grey change of the thumbnail)
    // ...and a frame decoded anyway that moved this much since the last sample (0: never)
    int motionThreshold = 6;
    // A sampled frame is stored only when it differs from the last stored frame of its shot
    // by at least this much (mean absolute difference per value, as the matcher measures),
    // so still pictures cost few frames. 0 stores every sampled frame.
    double minimumChange = 1.0;
    int maximumGapMs = 250; // ...and at least one frame this often
    int stillsPerFilm = 16; // for the screen list, the samples and the frames page
    int stillMaximumWidth = 1920;
    // Also store each frame as screenshots often show it: boxed into a 16:9, a 4:3 or a 21:9
    // screen, cropped by a few percent, in a player's window.
    bool shownVariants = true;
    // Decode without the in-loop deblocking filter: the stored descriptors stay within a
    // step or two of a full decode's (bench/indexing/tolerance.sh) at a fraction of the cost.
    bool skipLoopFilter = true;
    // Sample only among the frames others are decoded from: the frames nothing references
    // (most B-frames) are never decoded.
    bool skipNonReference = true;
    // Frames wider than this are described reduced by a whole factor to at most this width
    // (area averages from the decoder's planes): the descriptor's values are means of regions
    // of hundreds of pixels, and a full-size conversion of every sample cost more than the
    // decode of a 4K frame. 0 describes them at full size.
    int describedWidth = 960;
    // Decoding threads per film (0: FFmpeg's choice); 1 when several films decode at once.
    int decodingThreads = 0;
    // The first pass: only key frames are decoded (encoders put them at cuts and every few
    // seconds), at most one this often, each stored at its own position. A film is findable
    // at a small part of a full decode's cost; the full pass replaces it.
    bool keyFramesOnly = false;
    int keyFrameGapMs = 2000;
};

// The options of the first pass over the key frames, from those of the full pass.
IndexerOptions FirstPassOptions(IndexerOptions options);

// Called for every decoded frame; return false to stop (nothing of the film is stored).
using FrameProgress = std::function<bool(std::int64_t positionMs, std::int64_t durationMs)>;

// A video decoded to its end without one frame that can be told apart (all blank, or too
// small): a first pass over a few key frames may meet only black ones, where the full pass
// finds more.
class NothingToDescribe : public Error
{
public:
    using Error::Error;
};

// Decodes a video and describes its sampled frames; picks its stills. Metadata, ids and
// screen lists are left to the caller. Throws Error when the file cannot be decoded,
// NothingToDescribe when it holds no frame to describe; nullopt when the progress callback
// stopped it.
std::optional<FilmContent> AnalyseVideo(const std::string& path, const IndexerOptions& options,
                                        const FrameProgress& progress);

// Failed: the file was not indexed (unreadable, undecodable). StoreFailed: the library
// could not take the film (a full disk, for one); later films would fail the same way.
enum class IndexOutcome { Indexed, Unchanged, Failed, StoreFailed, Stopped };

// First: the key frames only, for a film findable soon. Full: every sampled frame.
enum class IndexPass { First, Full };

class Indexer
{
public:
    Indexer(Store& store, IndexerOptions options = {}) : store_(store), options_(options) {}

    // Indexes one file unless the library holds it unchanged (same size and time) and, for
    // the full pass, not from the first pass only. The film is stored whole or not at all;
    // message tells why a file failed.
    IndexOutcome indexFile(const VideoFile& file, const FrameProgress& progress, std::string* message,
                           std::int64_t* frameCount = nullptr, IndexPass pass = IndexPass::Full);
    IndexOutcome indexFile(const std::string& path, const FrameProgress& progress, std::string* message,
                           std::int64_t* frameCount = nullptr, IndexPass pass = IndexPass::Full)
    {
        return indexFile(VideoFile{path, path}, progress, message, frameCount, pass);
    }

    // Whether the library holds the film of this path from the first pass only.
    bool firstPassOnly(const std::string& path) const;

    // For films indexed on several threads at once: the store's calls take this lock (a
    // connection holds one transaction at a time). Decoding and describing do not.
    void shareStore(std::mutex* lock) { storeLock_ = lock; }

private:
    std::unique_lock<std::mutex> storeLock() const;

    Store& store_;
    IndexerOptions options_;
    std::mutex* storeLock_ = nullptr;
};

} // namespace hm::service
