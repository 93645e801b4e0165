/*
 * Turns a stretch of a film into a JPEG in memory or an MP4 on disk. Both cuts follow one path:
 * MediaInput seeks to a second before the wanted time and decodes, a visitor picks frames by their
 * position, FrameScaler converts them, and encode passes the resulting packets to a callback that
 * appends or muxes them. Times are milliseconds from the stream's start, or from the window's
 * start once a preview frame is stamped. Failures are thrown as exceptions, and the FFmpeg objects
 * are released by their owners on the way out.
 */
#include "MediaCut.h"

#include "MediaInput.h"

#include <algorithm>
#include <memory>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/opt.h>
}

namespace hm::service {
namespace {

struct FrameDeleter
{
    void operator()(AVFrame* frame) const { av_frame_free(&frame); }
};
struct PacketDeleter
{
    void operator()(AVPacket* packet) const { av_packet_free(&packet); }
};
struct CodecDeleter
{
    void operator()(AVCodecContext* codec) const { avcodec_free_context(&codec); }
};
using FramePointer = std::unique_ptr<AVFrame, FrameDeleter>;
using PacketPointer = std::unique_ptr<AVPacket, PacketDeleter>;
using CodecPointer = std::unique_ptr<AVCodecContext, CodecDeleter>;

// An output file being muxed; closed (and its trailer left out) when a cut fails half way.
struct Output
{
    AVFormatContext* format = nullptr;
    ~Output()
    {
        // This runs after a successful cut too: it is what closes the finished MP4 when CutPreview
        // returns. A null format is fine for avformat_free_context.
        if (format && format->pb)
            avio_closep(&format->pb);
        avformat_free_context(format);
    }
};

CodecPointer openEncoder(const AVCodec* encoder, CutSize size, AVPixelFormat pixels,
                         const std::function<void(AVCodecContext&)>& setUp)
{
    if (!encoder)
        throw Error("cannot cut: FFmpeg has no encoder for it");
    CodecPointer codec(avcodec_alloc_context3(encoder));
    if (!codec)
        throw Error("cannot cut: out of memory");
    codec->width = size.width;
    codec->height = size.height;
    codec->pix_fmt = pixels;
    codec->time_base = AVRational{1, 1000};
    codec->thread_count = 1;
    setUp(*codec);
    if (avcodec_open2(codec.get(), encoder, nullptr) < 0)
        throw Error(std::string("cannot cut: the ") + encoder->name + " encoder cannot be opened");
    return codec;
}

// Sends a frame (nullptr: the end) and hands every packet the encoder has ready to take.
void encode(AVCodecContext& codec, const AVFrame* frame, const std::function<void(AVPacket&)>& take)
{
    if (avcodec_send_frame(&codec, frame) < 0)
        throw Error("cannot cut: the encoder refused a frame");
    const PacketPointer packet(av_packet_alloc());
    if (!packet)
        throw Error("cannot cut: out of memory");
    for (;;) {
        const int received = avcodec_receive_packet(&codec, packet.get());
        // EAGAIN means the encoder wants another frame before it has more to give, EOF that it is
        // drained after the nullptr. Neither is an error, and a frame may well yield no packet
        // yet.
        if (received == AVERROR(EAGAIN) || received == AVERROR_EOF)
            return;
        if (received < 0)
            throw Error("cannot cut: the encoder failed");
        take(*packet);
        av_packet_unref(packet.get());
    }
}

} // namespace

// With the default limits, a shot from 9900 to 10100 ms around 10000 becomes 9500 to 10500. One
// from 0 to 20000 around 10000 becomes 8000 to 13000, two fifths of it before the moment.
PreviewWindow PreviewWindowOf(const Scene& scene, const CutOptions& options)
{
    const std::int64_t at = std::max<std::int64_t>(scene.atMs, 0);
    std::int64_t from = std::clamp<std::int64_t>(scene.fromMs, 0, at);
    std::int64_t to = std::max(scene.toMs, at);
    if (to - from < options.minimumPreviewMs) {
        // Widen around the moment, keeping inside the film's start.
        from = std::max<std::int64_t>(0, at - options.minimumPreviewMs / 2);
        to = from + options.minimumPreviewMs;
    }
    if (to - from > options.maximumPreviewMs) {
        // The moment a little before the middle: what leads to it says more than what follows.
        const std::int64_t shotFrom = from;
        from = std::max(shotFrom, at - options.maximumPreviewMs * 2 / 5);
        to = std::min(to, from + options.maximumPreviewMs);
        // Near the shot's end the window slides back to keep its length: for a shot from 0 to
        // 20000 and a moment of 19000, from is first 17000, to stops at 20000, and from becomes
        // 15000.
        from = std::max(shotFrom, to - options.maximumPreviewMs);
    }
    return PreviewWindow{from, to};
}

std::string CutStill(const std::string& videoPath, std::int64_t atMs, const CutOptions& options)
{
    MediaInput input(videoPath, options.decoderThreads);
    // A little before the moment, so that a file that seeks roughly still reaches it.
    input.seek(atMs - 1000);
    FramePointer chosen;
    // The frame before the moment may be the one shown at it: decode from a frame's length before.
    input.read(atMs - 200, [&](const AVFrame& frame, std::int64_t positionMs) {
        // With frames at 40, 80 and 120 ms and a moment of 100, the frame at 120 ends the search
        // and 80 stays chosen. When the first frame is already past the moment it is taken, as
        // there is no earlier one to show.
        if (positionMs > atMs && chosen)
            return false; // the one before was shown at the moment
        // A clone holds its own reference; MediaInput::read drops its frame as soon as this
        // returns.
        chosen.reset(av_frame_clone(&frame));
        return positionMs < atMs && chosen;
    });
    if (!chosen)
        throw Error("cannot cut " + videoPath + ": no frame decodes at that moment");

    const CutSize size = CutSizeOf(input.displayWidth(), input.displayHeight(), options.maximumWidth);
    const CodecPointer codec = openEncoder(avcodec_find_encoder(AV_CODEC_ID_MJPEG), size, AV_PIX_FMT_YUVJ420P,
                                           [&](AVCodecContext& setting) {
                                               setting.flags |= AV_CODEC_FLAG_QSCALE;
                                               // FF_QP2LAMBDA turns the quality scale into the
                                               // lambda units FFmpeg expects: 3 becomes 354.
                                               setting.global_quality = FF_QP2LAMBDA * options.jpegQuality;
                                               setting.color_range = AVCOL_RANGE_JPEG;
                                           });
    FrameScaler scaler(size.width, size.height, AV_PIX_FMT_YUVJ420P, true);
    AVFrame& picture = scaler.scale(*chosen);
    picture.pts = 0;
    picture.quality = codec->global_quality;
    std::string jpeg;
    const auto take = [&](AVPacket& packet) {
        jpeg.append(reinterpret_cast<const char*>(packet.data), packet.size);
    };
    encode(*codec, &picture, take);
    encode(*codec, nullptr, take);
    if (jpeg.empty())
        throw Error("cannot cut " + videoPath + ": the still came out empty");
    return jpeg;
}

namespace {

// The MP4 file with one H.264 stream, its index moved to the front when it is closed.
void openPreviewFile(Output& output, const AVCodecContext& codec, const std::string& outputPath)
{
    if (avformat_alloc_output_context2(&output.format, nullptr, "mp4", outputPath.c_str()) < 0 ||
        !output.format)
        throw Error("cannot cut: no MP4 muxer");
    AVStream* stream = avformat_new_stream(output.format, nullptr);
    // The codec has to be open by now: its global header, which this copies into the stream, is
    // made when it opens.
    if (!stream || avcodec_parameters_from_context(stream->codecpar, &codec) < 0)
        throw Error("cannot cut: the MP4 stream cannot be set up");
    stream->time_base = codec.time_base;
    if (avio_open(&output.format->pb, outputPath.c_str(), AVIO_FLAG_WRITE) < 0)
        throw Error("cannot cut: " + outputPath + " cannot be written");
    AVDictionary* muxing = nullptr;
    av_dict_set(&muxing, "movflags", "+faststart", 0);
    const int written = avformat_write_header(output.format, &muxing);
    // avformat_write_header leaves the options it did not use in the dictionary, so it is freed on
    // either outcome.
    av_dict_free(&muxing);
    if (written < 0)
        throw Error("cannot cut: the MP4 header cannot be written");
}

} // namespace

void CutPreview(const std::string& videoPath, PreviewWindow window, const std::string& outputPath,
                const CutOptions& options)
{
    MediaInput input(videoPath, options.decoderThreads);
    input.seek(window.fromMs - 1000);
    const CutSize size = CutSizeOf(input.displayWidth(), input.displayHeight(), options.maximumWidth);
    const AVCodec* x264 = avcodec_find_encoder_by_name("libx264");
    const CodecPointer codec =
        openEncoder(x264 ? x264 : avcodec_find_encoder(AV_CODEC_ID_H264), size, AV_PIX_FMT_YUV420P,
                    [&](AVCodecContext& setting) {
                        setting.gop_size = 2 * options.maximumFramesPerSecond;
                        setting.max_b_frames = 2;
                        setting.flags |= AV_CODEC_FLAG_GLOBAL_HEADER; // MP4 keeps it in the header
                        av_opt_set(setting.priv_data, "preset", options.previewPreset.c_str(), 0);
                        if (!options.previewTune.empty())
                            av_opt_set(setting.priv_data, "tune", options.previewTune.c_str(), 0);
                        av_opt_set_int(setting.priv_data, "crf", options.previewQuality, 0);
                    });
    Output output;
    openPreviewFile(output, *codec, outputPath);
    AVStream* stream = output.format->streams[0];
    const auto write = [&](AVPacket& packet) {
        packet.stream_index = 0;
        // avformat_write_header may replace the stream's time base, so millisecond stamps are
        // converted: if it is 1/16000, 40 becomes 640.
        av_packet_rescale_ts(&packet, codec->time_base, stream->time_base);
        if (av_interleaved_write_frame(output.format, &packet) < 0)
            throw Error("cannot cut: " + outputPath + " cannot be written");
    };

    FrameScaler scaler(size.width, size.height, AV_PIX_FMT_YUV420P, false, options.previewScaler);
    // The 3 ms of slack absorb rounded positions. At 30 a second the spacing is 30: a 60 fps film
    // with frames at 0, 17, 33, 50 and 67 ms keeps 0, 33 and 67, while a 30 fps film passes with
    // its gaps of 33 and 34.
    const std::int64_t spacingMs = 1000 / std::max(1, options.maximumFramesPerSecond) - 3;
    std::int64_t lastPts = -1;
    int frames = 0;
    input.read(
        window.fromMs,
        [&](const AVFrame& frame, std::int64_t positionMs) {
            if (positionMs >= window.toMs)
                return false;
            const std::int64_t pts = positionMs - window.fromMs;
            // Frames between the key frame and the window are decoded for the sake of later ones,
            // but are not scaled or encoded.
            if (pts < 0 || (lastPts >= 0 && pts - lastPts < spacingMs))
                return true;
            AVFrame& picture = scaler.scale(frame);
            picture.pts = pts;
            picture.pict_type = AV_PICTURE_TYPE_NONE;
            encode(*codec, &picture, write);
            lastPts = pts;
            ++frames;
            return true;
        },
        options.skipLoopFilter);
    if (frames == 0)
        throw Error("cannot cut " + videoPath + ": no frame decodes in the scene");
    // The encoder may hold frames back for its B-frames; they must reach the muxer before the
    // trailer, which completes the index.
    encode(*codec, nullptr, write);
    if (av_write_trailer(output.format) < 0)
        throw Error("cannot cut: " + outputPath + " cannot be finished");
}

} // namespace hm::service
