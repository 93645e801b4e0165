#pragma once

#include "DecodedFrame.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace hm::service {

// The duration a container states in its header, without looking at the streams: cheap enough
// to ask of every file before a run. 0 when it does not say or cannot be read.
std::int64_t ProbeDurationMs(const std::string& path);

inline constexpr int kThumbnailWidth = 32;
inline constexpr int kThumbnailHeight = 18;

// Decodes the best video stream of a file with FFmpeg's libraries.
class VideoDecoder
{
public:
    VideoDecoder();
    ~VideoDecoder();
    VideoDecoder(const VideoDecoder&) = delete;
    VideoDecoder& operator=(const VideoDecoder&) = delete;

    // Throws Error when the file cannot be read or has no decodable video stream.
    void open(const std::string& path);

    int displayWidth() const;
    int displayHeight() const;
    // From the container; 0 when it does not say.
    std::int64_t durationMs() const;

    // What the decoder may leave out of every frame, set before decode. The in-loop
    // deblocking filter smooths the edges of coded blocks, a few pixels wide: the means of
    // the descriptor's regions, hundreds of pixels each, barely move without it (see
    // docs/indexer.md for the measured difference).
    void setSkipLoopFilter(bool skip);
    // Decode no frame that others are not decoded from, needed or not (H.264, HEVC): in a film most
    // frames are such B-frames, and those left come several times a second, as often as the
    // sampling grid. Nothing drifts: no frame kept was decoded from one left out.
    void setSkipNonReference(bool skip);
    // With it, H.264 from x264 that says it has one reference frame (its faster presets, as OBS
    // records and streams encode): check over the first frames that no P-frame is decoded from
    // a B-frame (a second decoder without B-frames beside the first, their I- and P-frames
    // compared to the byte), then leave out every B-frame for the rest of the film (the
    // default). HEVC from x265 that says so leaves them out from the first frame on, the rows
    // of each frame decoded side by side. leftOutBFrames: whether the last decode did.
    void setProbeBFrames(bool probe);
    bool leftOutBFrames() const;
    // Decode the key frames only, those of them the frame filter asks for: each decodes on its
    // own, and the demuxer leaves the others unread where it can. Set before open.
    void setKeyFramesOnly(bool only);
    // With keyFramesOnly: go from key frame to key frame through the container's index (MP4's
    // sync samples, Matroska's cues, AVI's index) and read only those the frame filter asks for,
    // each decoded alone (the default). Without an index, or false, every packet is read and the
    // key frames among them decoded. Set before decode.
    void setSeekKeyFrames(bool seek);
    // How many key frames the last decode read by seeking (0: it read the file through).
    std::int64_t keyFramesReadBySeeking() const;
    // How many runs from one IDR frame to the next the last decode gave to two decoders of
    // their own (H.264 with skipNonReference, after the B-frame probe; 0: one decoder decoded
    // it all). Those runs decode side by side, each alone on one thread: FFmpeg's frame threads
    // keep two cores less busy (without the B-frames they decode one frame after the other).
    // Not with setThreads(1).
    std::int64_t runsDecodedApart() const;
    // Decoding threads: 0 lets FFmpeg choose (frame threads on every core; for HEVC without the
    // frames nothing is decoded from, four more, which keep the cores busy), 1 decodes on the
    // calling thread only, for callers that decode several films at once. Set before open.
    void setThreads(int threads);

    // Says whether the caller needs the frame at positionMs (frameMs long). Frames that
    // it does not need and that no other frame is decoded from are skipped; all others are
    // decoded and visited. Without a filter every frame is. It is called on the decoding thread
    // (below), so it must not share state with visit.
    using FrameFilter = std::function<bool(std::int64_t positionMs, std::int64_t frameMs)>;
    void setFrameFilter(FrameFilter needed);

    // Calls visit for every decoded frame in order until the end or visit returning false
    // (stops early), on the calling thread, while a thread of its own reads and decodes the
    // next frames. Throws Error on a read failure, a stream too damaged to go on (after the
    // frames decoded before it are visited), or when not one frame could be decoded; an
    // exception from visit stops the decoding and leaves decode. Once per open.
    void decode(const std::function<bool(const DecodedFrame&)>& visit);

private:
    struct Private;
    std::unique_ptr<Private> d;
};

} // namespace hm::service
