#pragma once

// A film's video stream read from a moment on: the frames decoded one by one, each with its
// position in milliseconds from the stream's start (as the indexer counts it), and scaled
// to the size a cut is made at.
#include "Error.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

extern "C" {
struct AVFrame;
}

namespace hm::service {

// The film's video file is not there any more (moved or deleted since it was indexed).
class MissingVideo : public Error
{
public:
    using Error::Error;
};

class MediaInput
{
public:
    // Throws MissingVideo when the file is gone, Error when it has no decodable video.
    // decoderThreads: 1 when every core has a cut of its own; more decode one cut faster when
    // cores are free.
    explicit MediaInput(const std::string& path, int decoderThreads = 1);
    ~MediaInput();
    MediaInput(const MediaInput&) = delete;
    MediaInput& operator=(const MediaInput&) = delete;

    // The picture's size as players show it (non-square pixels widened).
    int displayWidth() const;
    int displayHeight() const;

    // Goes to the key frame at or before the moment (from the start when the file cannot
    // seek), so that reading on reaches it.
    void seek(std::int64_t positionMs);
    // Calls visit with each frame from where it stands until visit returns false or the
    // stream ends. Frames shown before neededFromMs that no other frame is decoded from are
    // not decoded at all (the way from a key frame to a moment may be seconds long).
    // skipLoopFilter: 0 never; 1 for the frames before neededFromMs (others are made from
    // them: the frames after change a little until the next key frame); 2 for every frame.
    // Throws Error when the file cannot be read on.
    void read(std::int64_t neededFromMs,
              const std::function<bool(const AVFrame& frame, std::int64_t positionMs)>& visit,
              int skipLoopFilter = 0);

private:
    struct Private;
    std::unique_ptr<Private> d;
};

// Scales frames of any size and pixel format into one size and format.
class FrameScaler
{
public:
    // flags: SWS_BICUBIC and the like; 0 chooses by quality: a smoother filter for a single
    // picture, otherwise the fastest (a preview's many frames).
    FrameScaler(int width, int height, int pixelFormat, bool quality, int flags = 0);
    ~FrameScaler();
    FrameScaler(const FrameScaler&) = delete;
    FrameScaler& operator=(const FrameScaler&) = delete;
    // The scaled picture, owned by the scaler and valid until the next call.
    AVFrame& scale(const AVFrame& source);

private:
    struct Private;
    std::unique_ptr<Private> d;
};

// The size a cut is made at: the display size narrowed to at most maximumWidth, both even
// (what the encoders' 4:2:0 pixels need).
struct CutSize
{
    int width = 0;
    int height = 0;
};
CutSize CutSizeOf(int displayWidth, int displayHeight, int maximumWidth);

} // namespace hm::service
