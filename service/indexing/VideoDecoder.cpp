#include "VideoDecoder.h"

#include "Error.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/imgutils.h>
#include <libavutil/pixdesc.h>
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

// What the frames of one decode share: scaler contexts and the picture buffer, made once
// rather than for every frame.
struct Converters
{
    SwsContext* grey = nullptr;
    SwsContext* full = nullptr;
    int matrix = -1; // the colours full was set up for
    int range = -1;
    std::vector<std::uint32_t> pixels;

    ~Converters()
    {
        sws_freeContext(grey);
        sws_freeContext(full);
    }
};

class Frame final : public DecodedFrame
{
public:
    Frame(const AVFrame* frame, std::int64_t positionMs, int displayWidth, int displayHeight,
          Converters* converters)
        : frame_(frame), positionMs_(positionMs), width_(displayWidth), height_(displayHeight),
          converters_(converters)
    {}

    std::int64_t positionMs() const override { return positionMs_; }

    const std::vector<std::uint8_t>& thumbnail() const override
    {
        if (thumbnail_.empty()) {
            thumbnail_.resize(kThumbnailWidth * kThumbnailHeight);
            if (!thumbnailFromLuma())
                thumbnailThroughScaler();
        }
        return thumbnail_;
    }

    PixelView picture() const override
    {
        std::vector<std::uint32_t>& pixels = converters_->pixels;
        // swscale's vector code writes whole blocks of pixels: lines start 64 bytes apart
        // and the buffer runs on past the last, or a width such as 378 writes past its end.
        const int stride = (width_ + 15) / 16 * 16;
        if (!converted_) {
            pixels.resize(static_cast<std::size_t>(stride) * height_ + 16);
            // Without scaling this is swscale's direct converter; a player's finer chroma
            // filter changes the means of the descriptor's regions by less than a step.
            SwsContext* before = converters_->full;
            converters_->full = sws_getCachedContext(
                converters_->full, frame_->width, frame_->height, static_cast<AVPixelFormat>(frame_->format),
                width_, height_, AV_PIX_FMT_BGRA, SWS_BICUBIC, nullptr, nullptr, nullptr);
            if (!converters_->full)
                throw Error("cannot convert the video's pixel format");
            useFrameColours(converters_->full != before);
            std::uint8_t* planes[4] = {reinterpret_cast<std::uint8_t*>(pixels.data()), nullptr, nullptr,
                                       nullptr};
            int strides[4] = {stride * 4, 0, 0, 0};
            sws_scale(converters_->full, frame_->data, frame_->linesize, 0, frame_->height, planes, strides);
            converted_ = true;
        }
        return PixelView{pixels.data(), width_, height_, static_cast<std::ptrdiff_t>(stride) * 4};
    }

private:
    bool fullRange() const
    {
        switch (frame_->format) {
        case AV_PIX_FMT_YUVJ420P:
        case AV_PIX_FMT_YUVJ422P:
        case AV_PIX_FMT_YUVJ444P:
        case AV_PIX_FMT_YUVJ440P:
        case AV_PIX_FMT_YUVJ411P:
            return true;
        default:
            return frame_->color_range == AVCOL_RANGE_JPEG;
        }
    }

    // The matrix and range the video is tagged with, as players convert it. Setting them
    // rebuilds swscale's tables, so only when they change.
    void useFrameColours(bool newContext) const
    {
        const AVPixFmtDescriptor* format = av_pix_fmt_desc_get(static_cast<AVPixelFormat>(frame_->format));
        if (!format || (format->flags & AV_PIX_FMT_FLAG_RGB))
            return;
        const int matrix = frame_->colorspace != AVCOL_SPC_UNSPECIFIED ? frame_->colorspace : SWS_CS_DEFAULT;
        const int range = fullRange() ? 1 : 0;
        if (!newContext && matrix == converters_->matrix && range == converters_->range)
            return;
        converters_->matrix = matrix;
        converters_->range = range;
        sws_setColorspaceDetails(converters_->full, sws_getCoefficients(matrix), range,
                                 sws_getCoefficients(SWS_CS_DEFAULT), 1, 0, 1 << 16, 1 << 16);
    }

    // Block means of the luma plane, read sparsely: enough to tell a cut, and far cheaper
    // than a conversion of the whole frame. False for formats without an 8-bit luma plane.
    bool thumbnailFromLuma() const
    {
        const AVPixFmtDescriptor* format = av_pix_fmt_desc_get(static_cast<AVPixelFormat>(frame_->format));
        if (!format ||
            (format->flags & (AV_PIX_FMT_FLAG_RGB | AV_PIX_FMT_FLAG_PAL | AV_PIX_FMT_FLAG_HWACCEL |
                              AV_PIX_FMT_FLAG_BITSTREAM)) ||
            format->comp[0].plane != 0 || format->comp[0].step != 1 || format->comp[0].depth != 8 ||
            format->comp[0].offset != 0 || frame_->width < kThumbnailWidth ||
            frame_->height < kThumbnailHeight)
            return false;
        const bool full = fullRange();
        const int stepX = std::max(1, frame_->width / kThumbnailWidth / 16);
        const int stepY = std::max(1, frame_->height / kThumbnailHeight / 16);
        for (int row = 0; row < kThumbnailHeight; ++row) {
            const int top = row * frame_->height / kThumbnailHeight;
            const int bottom = (row + 1) * frame_->height / kThumbnailHeight;
            for (int column = 0; column < kThumbnailWidth; ++column) {
                const int left = column * frame_->width / kThumbnailWidth;
                const int right = (column + 1) * frame_->width / kThumbnailWidth;
                std::int64_t sum = 0;
                std::int64_t count = 0;
                for (int y = top; y < bottom; y += stepY) {
                    const std::uint8_t* line =
                        frame_->data[0] + static_cast<std::ptrdiff_t>(y) * frame_->linesize[0];
                    for (int x = left; x < right; x += stepX)
                        sum += line[x];
                    count += (right - left + stepX - 1) / stepX;
                }
                std::int64_t mean = count > 0 ? sum / count : 0;
                if (!full)
                    mean = std::clamp<std::int64_t>((mean - 16) * 255 / 219, 0, 255);
                thumbnail_[static_cast<std::size_t>(row * kThumbnailWidth + column)] =
                    static_cast<std::uint8_t>(mean);
            }
        }
        return true;
    }

    void thumbnailThroughScaler() const
    {
        SwsContext*& grey = converters_->grey;
        grey = sws_getCachedContext(grey, frame_->width, frame_->height,
                                    static_cast<AVPixelFormat>(frame_->format), kThumbnailWidth,
                                    kThumbnailHeight, AV_PIX_FMT_GRAY8, SWS_AREA, nullptr, nullptr, nullptr);
        if (!grey)
            throw Error("cannot convert the video's pixel format");
        std::uint8_t* planes[4] = {thumbnail_.data(), nullptr, nullptr, nullptr};
        int strides[4] = {kThumbnailWidth, 0, 0, 0};
        sws_scale(grey, frame_->data, frame_->linesize, 0, frame_->height, planes, strides);
    }

    const AVFrame* frame_;
    std::int64_t positionMs_;
    int width_;
    int height_;
    Converters* converters_;
    mutable bool converted_ = false;
    mutable std::vector<std::uint8_t> thumbnail_;
};

} // namespace

std::int64_t ProbeDurationMs(const std::string& path)
{
    av_log_set_level(AV_LOG_FATAL);
    AVFormatContext* format = nullptr;
    if (avformat_open_input(&format, path.c_str(), nullptr, nullptr) < 0)
        return 0;
    const std::int64_t duration = format->duration > 0 ? format->duration / (AV_TIME_BASE / 1000) : 0;
    avformat_close_input(&format);
    return duration;
}

using FrameFilter = VideoDecoder::FrameFilter;

using PacketPointer = std::unique_ptr<AVPacket, decltype([](AVPacket* packet) { av_packet_free(&packet); })>;
using FramePointer = std::unique_ptr<AVFrame, decltype([](AVFrame* frame) { av_frame_free(&frame); })>;

struct VideoDecoder::Private
{
    AVFormatContext* format = nullptr;
    AVCodecContext* codec = nullptr;
    Converters converters;
    int stream = -1;
    int displayWidth = 0;
    int displayHeight = 0;
    std::int64_t frameMs = 0; // 0 when the frame rate is unknown
    FrameFilter needed;
    bool marksReferences = false; // the codec tells frames no other is decoded from
    bool skipLoopFilter = false;
    bool skipNonReference = false;
    bool keyFramesOnly = false;
    // Frames come one a packet with their own times: leaving some out moves no other (MPEG-4
    // in AVI packs a B-frame with the next, and some of those came out at a neighbour's time).
    bool framesOwnPackets = false;
    int threads = 0;

    // Threads and which frames may be left out, by the codec.
    void setUpDecoding(AVCodecID id)
    {
        // By default as many threads as FFmpeg's own tools use: frames decode in parallel.
        codec->thread_count = threads;
        // Theora's frames decoded in parallel come out differently from run to run (a screencast
        // indexed twice stored other pictures at the same times): one frame at a time there.
        if (id == AV_CODEC_ID_THEORA || id == AV_CODEC_ID_VP3)
            codec->thread_type = FF_THREAD_SLICE;
        // Frames are left out only for decoders that know which frames others are decoded from;
        // others may leave out frames that later ones are decoded from.
        switch (id) {
        case AV_CODEC_ID_H264:
        case AV_CODEC_ID_HEVC:
        case AV_CODEC_ID_MPEG1VIDEO:
        case AV_CODEC_ID_MPEG2VIDEO:
        case AV_CODEC_ID_MPEG4:
        case AV_CODEC_ID_VP8:
        case AV_CODEC_ID_VP9:
            marksReferences = true;
            break;
        default:
            marksReferences = false;
        }
        framesOwnPackets = id == AV_CODEC_ID_H264 || id == AV_CODEC_ID_HEVC;
    }

    // The picture's size as players show it, and the frame rate; false without a size.
    bool readGeometry(AVStream* video)
    {
        const int width = video->codecpar->width;
        const int height = video->codecpar->height;
        if (width <= 0 || height <= 0)
            return false;
        const AVRational rate = av_guess_frame_rate(format, video, nullptr);
        if (rate.num > 0 && rate.den > 0 && av_q2d(rate) < 1000)
            frameMs = std::max<std::int64_t>(1, av_rescale(1000, rate.den, rate.num));
        // Players keep the height and widen or narrow the width by the pixel aspect ratio.
        const AVRational aspect = av_guess_sample_aspect_ratio(format, video, nullptr);
        displayHeight = height;
        displayWidth = width;
        if (aspect.num > 0 && aspect.den > 0 && aspect.num != aspect.den) {
            const long long widened = std::llround(static_cast<double>(width) * aspect.num / aspect.den);
            if (widened >= 1 && widened <= 16384)
                displayWidth = static_cast<int>(widened);
        }
        return true;
    }

    // The frame's position in milliseconds from the stream's start: its timestamp, else its
    // number at the frame rate, else 40 ms after the last one.
    static std::int64_t positionOf(const AVFrame& frame, const AVStream& video, std::int64_t start,
                                   AVRational frameRate, std::int64_t frames, std::int64_t lastPosition)
    {
        std::int64_t position = 0;
        if (frame.best_effort_timestamp != AV_NOPTS_VALUE)
            position =
                av_rescale_q(frame.best_effort_timestamp - start, video.time_base, AVRational{1, 1000});
        else if (frameRate.num > 0)
            position = av_rescale_q(frames, av_inv_q(frameRate), AVRational{1, 1000});
        else
            position = lastPosition + 40;
        return std::max<std::int64_t>(position, 0);
    }

    // Frames that other frames are not decoded from may be left out when the caller does
    // not need them.
    bool wanted(const AVPacket& packet, const AVStream& video, std::int64_t start) const
    {
        if (keyFramesOnly)
            return (packet.flags & AV_PKT_FLAG_KEY) &&
                   (!needed || packet.pts == AV_NOPTS_VALUE ||
                    needed(av_rescale_q(packet.pts - start, video.time_base, AVRational{1, 1000}), frameMs));
        bool keep = !(skipNonReference && framesOwnPackets);
        if (keep && needed && marksReferences && frameMs > 0 && packet.pts != AV_NOPTS_VALUE &&
            !(packet.flags & AV_PKT_FLAG_KEY))
            keep = needed(av_rescale_q(packet.pts - start, video.time_base, AVRational{1, 1000}), frameMs);
        return keep;
    }

    ~Private()
    {
        avcodec_free_context(&codec);
        avformat_close_input(&format);
    }
};

VideoDecoder::VideoDecoder() : d(std::make_unique<Private>()) {}

VideoDecoder::~VideoDecoder() = default;

void VideoDecoder::open(const std::string& path)
{
    const bool skipLoopFilter = d->skipLoopFilter;
    const bool skipNonReference = d->skipNonReference;
    const bool keyFramesOnly = d->keyFramesOnly;
    const int threads = d->threads;
    d = std::make_unique<Private>();
    d->skipLoopFilter = skipLoopFilter;
    d->skipNonReference = skipNonReference;
    d->keyFramesOnly = keyFramesOnly;
    d->threads = threads;
    av_log_set_level(AV_LOG_FATAL);
    int result = avformat_open_input(&d->format, path.c_str(), nullptr, nullptr);
    if (result < 0)
        throw Error("cannot open: " + describe(result));
    if ((result = avformat_find_stream_info(d->format, nullptr)) < 0)
        throw Error("cannot read the streams: " + describe(result));
    const AVCodec* decoder = nullptr;
    d->stream = av_find_best_stream(d->format, AVMEDIA_TYPE_VIDEO, -1, -1, &decoder, 0);
    if (d->stream < 0 || !decoder)
        throw Error(d->stream == AVERROR_DECODER_NOT_FOUND ? "no decoder for its video" : "no video stream");
    AVStream* stream = d->format->streams[d->stream];
    if (stream->disposition & AV_DISPOSITION_ATTACHED_PIC)
        throw Error("no video stream (only a cover picture)");
    d->codec = avcodec_alloc_context3(decoder);
    if (!d->codec || avcodec_parameters_to_context(d->codec, stream->codecpar) < 0)
        throw Error("cannot set up the decoder");
    d->setUpDecoding(decoder->id);
    if ((result = avcodec_open2(d->codec, decoder, nullptr)) < 0)
        throw Error("cannot open the decoder: " + describe(result));
    if (!d->readGeometry(stream))
        throw Error("the video has no picture size");
    // The demuxers of the common containers then skip the other streams (the sound) without
    // reading them. Not AVDISCARD_NONKEY for a pass over the key frames: MP4's demuxer then
    // gives the key frames it keeps the times of others (0.1-0.2 s off).
    for (unsigned index = 0; index < d->format->nb_streams; ++index)
        if (static_cast<int>(index) != d->stream)
            d->format->streams[index]->discard = AVDISCARD_ALL;
}

void VideoDecoder::setSkipLoopFilter(bool skip)
{
    d->skipLoopFilter = skip;
}

void VideoDecoder::setSkipNonReference(bool skip)
{
    d->skipNonReference = skip;
}

void VideoDecoder::setKeyFramesOnly(bool only)
{
    d->keyFramesOnly = only;
}

void VideoDecoder::setThreads(int threads)
{
    d->threads = std::max(0, threads);
}

void VideoDecoder::setFrameFilter(FrameFilter needed)
{
    d->needed = std::move(needed);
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
    if (d->format->duration > 0)
        return d->format->duration / (AV_TIME_BASE / 1000);
    const AVStream* stream = d->format->streams[d->stream];
    if (stream->duration > 0)
        return av_rescale_q(stream->duration, stream->time_base, AVRational{1, 1000});
    return 0;
}

void VideoDecoder::decode(const std::function<bool(const DecodedFrame&)>& visit)
{
    if (!d->codec)
        throw Error("not open");
    const AVStream* stream = d->format->streams[d->stream];
    const std::int64_t start = stream->start_time != AV_NOPTS_VALUE ? stream->start_time : 0;
    const AVRational frameRate = av_guess_frame_rate(d->format, const_cast<AVStream*>(stream), nullptr);
    const PacketPointer packet(av_packet_alloc());
    const FramePointer frame(av_frame_alloc());
    if (!packet || !frame)
        throw Error("out of memory");
    d->codec->skip_loop_filter = d->skipLoopFilter ? AVDISCARD_ALL : AVDISCARD_DEFAULT;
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
            const std::int64_t position =
                Private::positionOf(*frame, *stream, start, frameRate, frames, lastPosition);
            ++frames;
            lastPosition = position;
            Frame decoded(frame.get(), position, d->displayWidth, d->displayHeight, &d->converters);
            const bool goOn = visit(decoded);
            av_frame_unref(frame.get());
            if (!goOn) {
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
        if (read < 0)
            throw Error("read failure: " + describe(read));
        if (packet->stream_index == d->stream) {
            const bool wanted = d->wanted(*packet, *stream, start);
            if (!wanted && d->keyFramesOnly) {
                av_packet_unref(packet.get());
                continue;
            }
            d->codec->skip_frame = wanted ? AVDISCARD_DEFAULT : AVDISCARD_NONREF;
            const int sent = avcodec_send_packet(d->codec, packet.get());
            // A damaged packet here and there is what players skip too.
            if (sent < 0 && sent != AVERROR(EAGAIN) && ++corrupt > 100) {
                av_packet_unref(packet.get());
                throw Error("too many damaged packets: " + describe(sent));
            }
            const int drained = drain();
            if (drained < 0 && drained != AVERROR_INVALIDDATA) {
                av_packet_unref(packet.get());
                throw Error("decoding failure: " + describe(drained));
            }
        }
        av_packet_unref(packet.get());
        if (stopped)
            return;
    }
    avcodec_send_packet(d->codec, nullptr);
    drain();
    if (frames == 0 && !stopped)
        throw Error("no frame could be decoded");
}

} // namespace hm::service
