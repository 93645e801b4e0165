/*
 * Opens a video with FFmpeg, decodes it from a chosen time and scales its frames. The constructor
 * finds the best video stream and opens its decoder; seek moves to an earlier key frame and
 * empties the decoder; read feeds it packets and passes the frames to a visitor until that returns
 * false or the file ends. Positions are the stream's timestamps less its first one, in
 * milliseconds. Seek and read share the demuxer, decoder, packet and frame without a lock, so one
 * object serves one thread at a time.
 */
#include "MediaInput.h"

#include <algorithm>
#include <cmath>
#include <filesystem>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/imgutils.h>
#include <libswscale/swscale.h>
}

namespace hm::service {

struct MediaInput::Private
{
    AVFormatContext* format = nullptr;
    AVCodecContext* codec = nullptr;
    AVPacket* packet = nullptr;
    AVFrame* frame = nullptr;
    int stream = -1;
    std::int64_t start = 0; // the stream's first timestamp
    int displayWidth = 0;
    int displayHeight = 0;
    std::string path;
    int threads = 1;

    // Private is already owned when open runs, so this also cleans up after an open that fails
    // half way; the FFmpeg calls accept pointers that are still null.
    ~Private()
    {
        av_frame_free(&frame);
        av_packet_free(&packet);
        avcodec_free_context(&codec);
        avformat_close_input(&format);
    }

    [[noreturn]] void fail(const std::string& what) const { throw Error("cannot cut " + path + ": " + what); }

    void open()
    {
        if (avformat_open_input(&format, path.c_str(), nullptr, nullptr) < 0)
            fail("the file cannot be opened");
        if (avformat_find_stream_info(format, nullptr) < 0)
            fail("its streams cannot be read");
        const AVCodec* decoder = nullptr;
        stream = av_find_best_stream(format, AVMEDIA_TYPE_VIDEO, -1, -1, &decoder, 0);
        if (stream < 0 || !decoder)
            fail("it has no video stream that can be decoded");
        AVStream* video = format->streams[stream];
        codec = avcodec_alloc_context3(decoder);
        packet = av_packet_alloc();
        frame = av_frame_alloc();
        if (!codec || !packet || !frame)
            fail("out of memory");
        if (avcodec_parameters_to_context(codec, video->codecpar) < 0)
            fail("its decoder cannot be set up");
        // One cut a core: the cuts run side by side, each on one thread, unless cores are free.
        codec->thread_count = std::clamp(threads, 1, 16);
        if (threads > 1)
            codec->thread_type = FF_THREAD_FRAME | FF_THREAD_SLICE;
        if (avcodec_open2(codec, decoder, nullptr) < 0)
            fail("its decoder cannot be opened");
        // Some files do not start at zero; seek adds this and read subtracts it.
        start = video->start_time != AV_NOPTS_VALUE ? video->start_time : 0;
        const int width = video->codecpar->width;
        const int height = video->codecpar->height;
        if (width <= 0 || height <= 0 || width > 16384 || height > 16384)
            fail("its picture has no usable size");
        displayWidth = width;
        displayHeight = height;
        const AVRational aspect = av_guess_sample_aspect_ratio(format, video, nullptr);
        // Pixels need not be square: 720 by 576 at 16:15 is shown 768 wide. The height stays, and
        // an unknown ratio or a result out of range leaves the stored width.
        if (aspect.num > 0 && aspect.den > 0 && aspect.num != aspect.den) {
            const long long widened = std::llround(static_cast<double>(width) * aspect.num / aspect.den);
            if (widened >= 1 && widened <= 16384)
                displayWidth = static_cast<int>(widened);
        }
    }
};

MediaInput::MediaInput(const std::string& path, int decoderThreads) : d(std::make_unique<Private>())
{
    d->threads = decoderThreads;
    std::error_code failure;
    // Checked before the open, so that a file that is gone throws MissingVideo instead of the
    // plain Error from fail.
    if (!std::filesystem::is_regular_file(path, failure))
        throw MissingVideo("the video " + path + " is gone");
    // This level holds for the whole process, not for this input alone.
    av_log_set_level(AV_LOG_FATAL);
    d->path = path;
    d->open();
}

MediaInput::~MediaInput() = default;

int MediaInput::displayWidth() const
{
    return d->displayWidth;
}

int MediaInput::displayHeight() const
{
    return d->displayHeight;
}

void MediaInput::seek(std::int64_t positionMs)
{
    const AVStream* video = d->format->streams[d->stream];
    // With a time base of 1/90000 and a start of 900, 2000 ms gives 180900.
    const std::int64_t target =
        d->start + av_rescale_q(std::max<std::int64_t>(positionMs, 0), AVRational{1, 1000}, video->time_base);
    if (av_seek_frame(d->format, d->stream, target, AVSEEK_FLAG_BACKWARD) < 0)
        av_seek_frame(d->format, d->stream, d->start, AVSEEK_FLAG_BACKWARD | AVSEEK_FLAG_ANY);
    // Frames still buffered from the old place would otherwise come out first; it also lets a
    // decoder that read has drained accept packets again.
    avcodec_flush_buffers(d->codec);
}

void MediaInput::read(std::int64_t neededFromMs,
                      const std::function<bool(const AVFrame& frame, std::int64_t positionMs)>& visit,
                      int skipLoopFilter)
{
    const AVStream* video = d->format->streams[d->stream];
    const auto deliver = [&]() {
        // Every frame the decoder has ready; false once the caller has enough.
        for (;;) {
            const int received = avcodec_receive_frame(d->codec, d->frame);
            if (received == AVERROR(EAGAIN) || received == AVERROR_EOF)
                return true;
            if (received < 0)
                d->fail("a frame cannot be decoded");
            const std::int64_t stamp = d->frame->best_effort_timestamp;
            // A frame without a timestamp counts as position 0, and one before the stream's start
            // is raised to 0.
            const std::int64_t position =
                stamp == AV_NOPTS_VALUE
                    ? 0
                    : av_rescale_q(stamp - d->start, video->time_base, AVRational{1, 1000});
            const bool more = visit(*d->frame, std::max<std::int64_t>(position, 0));
            // The next receive reuses this frame, so a visitor that wants to keep it takes a
            // reference of its own.
            av_frame_unref(d->frame);
            if (!more)
                return false;
        }
    };
    for (;;) {
        const int read = av_read_frame(d->format, d->packet);
        if (read < 0)
            break; // the end, or a broken tail: what was decoded stands
        const bool ours = d->packet->stream_index == d->stream;
        if (ours) {
            const std::int64_t stamp = d->packet->pts;
            // For neededFromMs of 10000, a packet at 8000 is early: it is dropped if no other
            // frame needs it, otherwise decoded and visited. The visitor must therefore expect
            // positions before neededFromMs. A packet without a timestamp is not early.
            const bool early = stamp != AV_NOPTS_VALUE && av_rescale_q(stamp - d->start, video->time_base,
                                                                       AVRational{1, 1000}) < neededFromMs;
            // The settings are read as the packet is sent (each decoding thread takes a copy),
            // so they hold for this packet alone.
            d->codec->skip_frame = early ? AVDISCARD_NONREF : AVDISCARD_DEFAULT;
            d->codec->skip_loop_filter =
                skipLoopFilter >= 2 || (early && skipLoopFilter == 1) ? AVDISCARD_ALL : AVDISCARD_DEFAULT;
        }
        const int sent = ours ? avcodec_send_packet(d->codec, d->packet) : 0;
        av_packet_unref(d->packet);
        if (sent < 0 && sent != AVERROR(EAGAIN))
            continue; // a damaged packet: the frames after it may still decode
        if (ours && !deliver())
            return;
    }
    // A null packet makes the decoder give up the frames it still holds for reordering or in its
    // threads; without it the last ones would be lost.
    avcodec_send_packet(d->codec, nullptr);
    deliver();
}

struct FrameScaler::Private
{
    SwsContext* context = nullptr;
    AVFrame* frame = nullptr;
    int width = 0;
    int height = 0;
    AVPixelFormat format = AV_PIX_FMT_NONE;
    int flags = SWS_BICUBIC;

    ~Private()
    {
        sws_freeContext(context);
        av_frame_free(&frame);
    }
};

FrameScaler::FrameScaler(int width, int height, int pixelFormat, bool quality, int flags)
    : d(std::make_unique<Private>())
{
    d->flags = flags != 0 ? flags : quality ? SWS_BICUBIC : SWS_FAST_BILINEAR;
    d->width = width;
    d->height = height;
    d->format = static_cast<AVPixelFormat>(pixelFormat);
    d->frame = av_frame_alloc();
    if (!d->frame)
        throw Error("cannot cut: out of memory");
    d->frame->width = width;
    d->frame->height = height;
    d->frame->format = pixelFormat;
    if (av_frame_get_buffer(d->frame, 0) < 0)
        throw Error("cannot cut: out of memory");
}

FrameScaler::~FrameScaler() = default;

AVFrame& FrameScaler::scale(const AVFrame& source)
{
    // The context is rebuilt when the source's size or format changes and reused otherwise, so a
    // film may switch either half way.
    d->context = sws_getCachedContext(d->context, source.width, source.height,
                                      static_cast<AVPixelFormat>(source.format), d->width, d->height,
                                      d->format, d->flags, nullptr, nullptr, nullptr);
    if (!d->context)
        throw Error("cannot cut: the frame's pixels cannot be converted");
    // The encoder may still hold the previous picture: write into a buffer of our own.
    if (av_frame_make_writable(d->frame) < 0)
        throw Error("cannot cut: out of memory");
    sws_scale(d->context, source.data, source.linesize, 0, source.height, d->frame->data, d->frame->linesize);
    return *d->frame;
}

CutSize CutSizeOf(int displayWidth, int displayHeight, int maximumWidth)
{
    // The width is rounded down to even and not enlarged: 853 under a larger maximum becomes 852.
    // For 1920 by 800 and a maximum of 640, the height comes to 266.67, is halved and rounded to
    // 133, then doubled to 266. The floor of 2 keeps a very flat picture from losing its height.
    const int width = std::max(2, std::min(displayWidth, maximumWidth) & ~1);
    const double height = static_cast<double>(width) * displayHeight / std::max(1, displayWidth);
    return CutSize{width, std::max(2, static_cast<int>(std::lround(height / 2)) * 2)};
}

} // namespace hm::service
