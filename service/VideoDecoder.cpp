/*
 * Opens a video with FFmpeg and hands its frames, one at a time and with their positions in
 * milliseconds, to a callback. open must succeed before decode; it picks the video stream, sets up
 * the decoder and works out the display size. decode then feeds packets in and wraps each frame
 * that comes out in a Frame, which converts pixels only when the callback asks for them. The
 * scaling contexts live in Private and are lent to every Frame, so they are reused from one frame
 * to the next. Nothing here rewinds, so another pass from the beginning needs another open.
 */
#include "VideoDecoder.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/imgutils.h>
#include <libswscale/swscale.h>
}

#include <algorithm>
#include <cmath>
#include <stdexcept>

namespace hm::service {
namespace {

std::string describe(int code)
{
    char text[AV_ERROR_MAX_STRING_SIZE] = {};
    av_strerror(code, text, sizeof text);
    return text;
}

// A view of the decoder's current frame, which it borrows and does not own. It is valid only
// during the visit call, since decode releases the frame's buffers right afterwards; a visitor
// must copy whatever it wants to keep.
class Frame final : public DecodedFrame
{
public:
    Frame(const AVFrame* frame, std::int64_t positionMs, int displayWidth, int displayHeight, SwsContext** grey,
          SwsContext** full)
        : frame_(frame), positionMs_(positionMs), width_(displayWidth), height_(displayHeight), grey_(grey),
          full_(full)
    {
    }

    std::int64_t positionMs() const override { return positionMs_; }

    const std::vector<std::uint8_t>& thumbnail() const override
    {
        // An empty vector means "not converted yet", so repeated calls cost one conversion. The
        // whole frame is squeezed into the fixed thumbnail size, which is why the display size
        // plays no part here.
        if (thumbnail_.empty()) {
            thumbnail_.resize(kThumbnailWidth * kThumbnailHeight);
            *grey_ = sws_getCachedContext(*grey_, frame_->width, frame_->height,
                                          static_cast<AVPixelFormat>(frame_->format), kThumbnailWidth,
                                          kThumbnailHeight, AV_PIX_FMT_GRAY8, SWS_AREA, nullptr, nullptr, nullptr);
            if (!*grey_)
                throw std::runtime_error("cannot convert the video's pixel format");
            std::uint8_t* planes[4] = {thumbnail_.data(), nullptr, nullptr, nullptr};
            int strides[4] = {kThumbnailWidth, 0, 0, 0};
            sws_scale(*grey_, frame_->data, frame_->linesize, 0, frame_->height, planes, strides);
        }
        return thumbnail_;
    }

    PixelView picture() const override
    {
        if (pixels_.empty()) {
            // One 32-bit element holds one BGRA pixel and rows have no padding, hence the stride
            // of width_ * 4 bytes. Scaling to the display size also applies the pixel aspect
            // ratio.
            pixels_.resize(static_cast<std::size_t>(width_) * height_);
            // Bicubic, as players and screenshot tools scale.
            *full_ = sws_getCachedContext(*full_, frame_->width, frame_->height,
                                          static_cast<AVPixelFormat>(frame_->format), width_, height_,
                                          AV_PIX_FMT_BGRA, SWS_BICUBIC | SWS_ACCURATE_RND | SWS_FULL_CHR_H_INT,
                                          nullptr, nullptr, nullptr);
            if (!*full_)
                throw std::runtime_error("cannot convert the video's pixel format");
            std::uint8_t* planes[4] = {reinterpret_cast<std::uint8_t*>(pixels_.data()), nullptr, nullptr, nullptr};
            int strides[4] = {width_ * 4, 0, 0, 0};
            sws_scale(*full_, frame_->data, frame_->linesize, 0, frame_->height, planes, strides);
        }
        return PixelView{pixels_.data(), width_, height_, static_cast<std::ptrdiff_t>(width_) * 4};
    }

private:
    const AVFrame* frame_;
    std::int64_t positionMs_;
    int width_;
    int height_;
    // Pointers to the slots in Private, not to the contexts: sws_getCachedContext may free the old
    // context and return a new one when the size or format changes, and the slot must follow.
    SwsContext** grey_;
    SwsContext** full_;
    // Mutable because the const accessors fill these caches on first use.
    mutable std::vector<std::uint8_t> thumbnail_;
    mutable std::vector<std::uint32_t> pixels_;
};

} // namespace

struct VideoDecoder::Private
{
    AVFormatContext* format = nullptr;
    AVCodecContext* codec = nullptr;
    SwsContext* grey = nullptr;
    SwsContext* full = nullptr;
    int stream = -1;
    int displayWidth = 0;
    int displayHeight = 0;

    // Each of these calls accepts a null pointer, so an open that failed halfway is released by
    // the same code.
    ~Private()
    {
        sws_freeContext(grey);
        sws_freeContext(full);
        avcodec_free_context(&codec);
        avformat_close_input(&format);
    }
};

VideoDecoder::VideoDecoder() : d(std::make_unique<Private>()) {}

VideoDecoder::~VideoDecoder() = default;

bool VideoDecoder::open(const std::string& path, std::string* error)
{
    // Starting from a fresh Private closes any file opened before and clears its stream, size and
    // scaling contexts.
    d = std::make_unique<Private>();
    // This level is global to the process, not to this decoder.
    av_log_set_level(AV_LOG_FATAL);
    int result = avformat_open_input(&d->format, path.c_str(), nullptr, nullptr);
    if (result < 0) {
        *error = "cannot open: " + describe(result);
        return false;
    }
    if ((result = avformat_find_stream_info(d->format, nullptr)) < 0) {
        *error = "cannot read the streams: " + describe(result);
        return false;
    }
    const AVCodec* decoder = nullptr;
    // Asking for the decoder as well makes the search pass over streams that cannot be decoded; a
    // negative result is an error code, which the message below tells apart.
    d->stream = av_find_best_stream(d->format, AVMEDIA_TYPE_VIDEO, -1, -1, &decoder, 0);
    if (d->stream < 0 || !decoder) {
        *error = d->stream == AVERROR_DECODER_NOT_FOUND ? "no decoder for its video" : "no video stream";
        return false;
    }
    AVStream* stream = d->format->streams[d->stream];
    // Cover art is exposed as a video stream holding a single picture, so it has to be turned away
    // explicitly.
    if (stream->disposition & AV_DISPOSITION_ATTACHED_PIC) {
        *error = "no video stream (only a cover picture)";
        return false;
    }
    d->codec = avcodec_alloc_context3(decoder);
    if (!d->codec || avcodec_parameters_to_context(d->codec, stream->codecpar) < 0) {
        *error = "cannot set up the decoder";
        return false;
    }
    // Has to be set before avcodec_open2, which creates the threads.
    d->codec->thread_count = 2;
    if ((result = avcodec_open2(d->codec, decoder, nullptr)) < 0) {
        *error = "cannot open the decoder: " + describe(result);
        return false;
    }
    const int width = stream->codecpar->width;
    const int height = stream->codecpar->height;
    if (width <= 0 || height <= 0) {
        *error = "the video has no picture size";
        return false;
    }
    // Players keep the height and widen or narrow the width by the pixel aspect ratio.
    const AVRational aspect = av_guess_sample_aspect_ratio(d->format, stream, nullptr);
    d->displayHeight = height;
    d->displayWidth = width;
    // An unknown ratio has a zero numerator and leaves the width alone, as does a result outside 1
    // to 16384. For example, 720 wide at 16:15 gives 720 * 16 / 15 = 768.
    if (aspect.num > 0 && aspect.den > 0 && aspect.num != aspect.den) {
        const long long widened = std::llround(static_cast<double>(width) * aspect.num / aspect.den);
        if (widened >= 1 && widened <= 16384)
            d->displayWidth = static_cast<int>(widened);
    }
    return true;
}

int VideoDecoder::displayWidth() const
{
    return d->displayWidth;
}

int VideoDecoder::displayHeight() const
{
    return d->displayHeight;
}

std::int64_t VideoDecoder::durationMs() const
{
    if (!d->format)
        return 0;
    // The container's duration is in microseconds, so dividing by 1000 gives milliseconds. When it
    // is unknown the stream's own duration is converted from its time base, and 0 means neither is
    // known.
    if (d->format->duration > 0)
        return d->format->duration / (AV_TIME_BASE / 1000);
    const AVStream* stream = d->format->streams[d->stream];
    if (stream->duration > 0)
        return av_rescale_q(stream->duration, stream->time_base, AVRational{1, 1000});
    return 0;
}

bool VideoDecoder::decode(const std::function<bool(const DecodedFrame&)>& visit, std::string* error)
{
    if (!d->codec) {
        *error = "not open";
        return false;
    }
    const AVStream* stream = d->format->streams[d->stream];
    // Timestamps need not begin at zero, so positions are counted from the stream's start time.
    // With a 1/90000 time base and a start of 90000, timestamp 180000 becomes 1000 ms.
    const std::int64_t start = stream->start_time != AV_NOPTS_VALUE ? stream->start_time : 0;
    const AVRational frameRate = av_guess_frame_rate(d->format, const_cast<AVStream*>(stream), nullptr);
    std::unique_ptr<AVPacket, void (*)(AVPacket*)> packet(av_packet_alloc(), [](AVPacket* p) { av_packet_free(&p); });
    std::unique_ptr<AVFrame, void (*)(AVFrame*)> frame(av_frame_alloc(), [](AVFrame* f) { av_frame_free(&f); });
    if (!packet || !frame) {
        *error = "out of memory";
        return false;
    }
    std::int64_t frames = 0;
    std::int64_t lastPosition = -1;
    bool stopped = false;

    // Hands every frame the decoder has ready to visit; false when visit asked to stop.
    const auto drain = [&]() -> int {
        for (;;) {
            const int received = avcodec_receive_frame(d->codec, frame.get());
            if (received == AVERROR(EAGAIN) || received == AVERROR_EOF)
                return 0;
            if (received < 0)
                return received;
            // The timestamp is preferred; without one the position follows from the frames already
            // delivered, so at 25 frames per second the frame after 50 others is at 2000 ms. With
            // no rate either, it steps on from the last position.
            std::int64_t position = 0;
            if (frame->best_effort_timestamp != AV_NOPTS_VALUE)
                position = av_rescale_q(frame->best_effort_timestamp - start, stream->time_base, AVRational{1, 1000});
            else if (frameRate.num > 0)
                position = av_rescale_q(frames, av_inv_q(frameRate), AVRational{1, 1000});
            else
                position = lastPosition + 40;
            // A frame stamped before the stream's start time would otherwise get a negative
            // position.
            position = std::max<std::int64_t>(position, 0);
            ++frames;
            lastPosition = position;
            Frame decoded(frame.get(), position, d->displayWidth, d->displayHeight, &d->grey, &d->full);
            const bool goOn = visit(decoded);
            av_frame_unref(frame.get());
            if (!goOn) {
                // A stop returns 0, just like an emptied decoder, so this flag is what tells the
                // read loop to end.
                stopped = true;
                return 0;
            }
        }
    };

    int corrupt = 0;
    for (;;) {
        const int read = av_read_frame(d->format, packet.get());
        if (read == AVERROR_EOF)
            break;
        if (read < 0) {
            *error = "read failure: " + describe(read);
            return false;
        }
        if (packet->stream_index == d->stream) {
            // Only real failures are counted, since a full decoder (EAGAIN) is tested first. The
            // count runs over the whole file, and the 101st failure gives up.
            const int sent = avcodec_send_packet(d->codec, packet.get());
            // A damaged packet here and there is what players skip too.
            if (sent < 0 && sent != AVERROR(EAGAIN) && ++corrupt > 100) {
                av_packet_unref(packet.get());
                *error = "too many damaged packets: " + describe(sent);
                return false;
            }
            // Emptying the decoder after each packet makes room for the next. Invalid data
            // reported here is tolerated and reading goes on.
            const int drained = drain();
            if (drained < 0 && drained != AVERROR_INVALIDDATA) {
                av_packet_unref(packet.get());
                *error = "decoding failure: " + describe(drained);
                return false;
            }
        }
        av_packet_unref(packet.get());
        if (stopped)
            return true;
    }
    // A null packet tells the decoder that the input has ended, so it releases the frames it was
    // still holding back for reordering; without it the last ones would be lost.
    avcodec_send_packet(d->codec, nullptr);
    drain();
    if (frames == 0 && !stopped) {
        *error = "no frame could be decoded";
        return false;
    }
    return true;
}

} // namespace hm::service
