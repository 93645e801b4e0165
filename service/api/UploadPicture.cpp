/*
 * Turns an uploaded file's bytes into BGRA pixels with FFmpeg, and those pixels into descriptor
 * values. DecodeUpload reads the header and holds its sizes against the limits before a decoder is
 * created; the decoded frame must then agree with that header before it is converted.
 * DescribeUpload is a separate step on the finished pixels. Damage that a decoder only logs is
 * caught through two flags per thread, which rely on one decode at a time running on the calling
 * thread.
 */
#include "UploadPicture.h"

#include "BorderTrim.h"
#include "UploadErrors.h"

#include <cstdarg>
#include <memory>
#include <mutex>
#include <string>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavutil/imgutils.h>
#include <libavutil/log.h>
#include <libswscale/swscale.h>
}

namespace hm::service {
namespace {

struct CodecFree
{
    void operator()(AVCodecContext* context) const { avcodec_free_context(&context); }
    void operator()(AVPacket* packet) const { av_packet_free(&packet); }
    void operator()(AVFrame* frame) const { av_frame_free(&frame); }
    void operator()(SwsContext* context) const { sws_freeContext(context); }
};
template <class T> using Owned = std::unique_ptr<T, CodecFree>;

// Some decoders conceal damage (a PNG that stops before its last row, a JPEG with broken
// data) and only say so in their log. With one decoding thread the lines come on the thread
// that decodes, so a decode watches its own thread's lines; others pass on as they were.
thread_local bool watching = false;
thread_local bool complained = false;

void watchLog(void* context, int level, const char* format, va_list arguments)
{
    if (watching) {
        // FFmpeg's levels fall as severity rises: AV_LOG_ERROR (16) and AV_LOG_FATAL (8) count as
        // damage, AV_LOG_WARNING (24) does not. Once set, the flag stays set through later, milder
        // lines.
        complained = complained || level <= AV_LOG_ERROR;
        return;
    }
    av_log_default_callback(context, level, format, arguments);
}

struct WatchedDecode
{
    WatchedDecode()
    {
        // FFmpeg has one log callback for the whole process, so the first decode installs it for
        // good; the flags it reads belong to each thread.
        static std::once_flag installed;
        std::call_once(installed, [] { av_log_set_callback(watchLog); });
        watching = true;
        complained = false;
    }
    ~WatchedDecode() { watching = false; }
    WatchedDecode(const WatchedDecode&) = delete;
    WatchedDecode& operator=(const WatchedDecode&) = delete;
};

[[noreturn]] void undecodable(UploadError reason)
{
    throw UploadRefusal(400, UploadError::PictureUndecodable, reason);
}

AVCodecID codecOf(PictureFormat format)
{
    switch (format) {
    case PictureFormat::Jpeg:
        return AV_CODEC_ID_MJPEG;
    case PictureFormat::Png:
        return AV_CODEC_ID_PNG;
    case PictureFormat::Gif:
        return AV_CODEC_ID_GIF;
    case PictureFormat::Bmp:
        return AV_CODEC_ID_BMP;
    case PictureFormat::Webp:
        return AV_CODEC_ID_WEBP;
    }
    return AV_CODEC_ID_NONE;
}

void checkSize(const PictureHeader& header, std::size_t bytes, const UploadLimits& limits)
{
    const std::int64_t shorter = std::min(header.width, header.height);
    const std::int64_t longer = std::max(header.width, header.height);
    const std::string width = std::to_string(header.width);
    const std::string height = std::to_string(header.height);
    if (shorter < limits.smallestSide)
        throw UploadRefusal(400, UploadError::SidesTooSmall,
                            {width, height, std::to_string(limits.smallestSide)});
    if (longer > limits.largestSide)
        throw UploadRefusal(400, UploadError::SidesTooLarge,
                            {width, height, std::to_string(limits.largestSide)});
    const std::int64_t pixels = header.width * header.height;
    // With the default limits an 8000 by 8000 picture has 64,000,000 pixels, under the ceiling of
    // 67,108,864 but 47,222,784 above the free 16,777,216. At 1024 pixels a byte, a file of 46,116
    // bytes just passes and one of 46,115 is refused.
    if (pixels > limits.largestPixels ||
        pixels > limits.freePixels + limits.pixelsPerByte * static_cast<std::int64_t>(bytes))
        throw UploadRefusal(400, UploadError::PixelsRefused, {width, height, std::to_string(bytes)});
}

// Decoders that give up on damage rather than conceal it: a cut or altered picture is
// refused, never described from grey blocks.
Owned<AVFrame> decodeFirstPicture(std::string_view bytes, PictureFormat format, const UploadLimits& limits)
{
    const AVCodec* codec = avcodec_find_decoder(codecOf(format));
    if (!codec)
        undecodable(UploadError::NoDecoder);
    Owned<AVCodecContext> context(avcodec_alloc_context3(codec));
    Owned<AVPacket> packet(av_packet_alloc());
    Owned<AVFrame> frame(av_frame_alloc());
    // av_new_packet adds the zeroed padding that decoders may read past their input, which the
    // caller's view does not promise. Running out of memory is not the picture's fault, so it is
    // no UploadRefusal.
    if (!context || !packet || !frame || av_new_packet(packet.get(), static_cast<int>(bytes.size())) < 0)
        throw Error("out of memory for a picture's decoder");
    std::copy(bytes.begin(), bytes.end(), packet->data);
    // With more threads, complaints could come on a thread that is not watching, and concealed
    // damage would pass as a good picture.
    context->thread_count = 1;
    context->err_recognition = AV_EF_EXPLODE | AV_EF_CRCCHECK | AV_EF_BITSTREAM | AV_EF_BUFFER;
    // The decoder reads the size from the file for itself, so it is held to the same ceiling
    // should it find another than the header check did.
    context->max_pixels = limits.largestPixels;
    // Declared after the context, so it ends before the context is freed, also when a refusal is
    // thrown: the thread's later log lines pass on again.
    const WatchedDecode watched;
    if (avcodec_open2(context.get(), codec, nullptr) < 0)
        undecodable(UploadError::DecoderNotOpened);
    if (avcodec_send_packet(context.get(), packet.get()) < 0)
        undecodable(UploadError::DataDamaged);
    int received = avcodec_receive_frame(context.get(), frame.get());
    // A decoder may hold its frame back until it knows that no more data follows; the null packet
    // tells it so.
    if (received == AVERROR(EAGAIN)) {
        avcodec_send_packet(context.get(), nullptr);
        received = avcodec_receive_frame(context.get(), frame.get());
    }
    if (received < 0)
        undecodable(UploadError::DataDamaged);
    if (frame->decode_error_flags != 0 || (frame->flags & AV_FRAME_FLAG_CORRUPT) || complained)
        undecodable(UploadError::PartDamaged);
    // The frame holds its own reference to its buffers, so it outlives the decoder's context,
    // which is freed here.
    return frame;
}

// The YUVJ formats lay out their bytes as the plain ones do and add only that the range is full;
// convert sets that range separately.
AVPixelFormat withoutFullRange(AVPixelFormat format)
{
    switch (format) {
    case AV_PIX_FMT_YUVJ420P:
        return AV_PIX_FMT_YUV420P;
    case AV_PIX_FMT_YUVJ422P:
        return AV_PIX_FMT_YUV422P;
    case AV_PIX_FMT_YUVJ444P:
        return AV_PIX_FMT_YUV444P;
    case AV_PIX_FMT_YUVJ440P:
        return AV_PIX_FMT_YUV440P;
    case AV_PIX_FMT_YUVJ411P:
        return AV_PIX_FMT_YUV411P;
    default:
        return format;
    }
}

void convert(const AVFrame& frame, DecodedPicture& picture)
{
    const auto source = static_cast<AVPixelFormat>(frame.format);
    const AVPixelFormat plain = withoutFullRange(source);
    Owned<SwsContext> converter(sws_getContext(frame.width, frame.height, plain, frame.width, frame.height,
                                               AV_PIX_FMT_BGRA, SWS_POINT, nullptr, nullptr, nullptr));
    if (!converter)
        undecodable(UploadError::PixelFormatUnread);
    // A JPEG's YUV spans the whole byte (JFIF), as any picture marked so.
    if (plain != source || frame.color_range == AVCOL_RANGE_JPEG) {
        // Read as limited range, a luma of 16 would become black and 235 white, losing what lies
        // beyond. The current details are fetched first so that only the source range changes, to
        // 1.
        int* inverse = nullptr;
        int* table = nullptr;
        int sourceRange = 0, range = 0, brightness = 0, contrast = 0, saturation = 0;
        sws_getColorspaceDetails(converter.get(), &inverse, &sourceRange, &table, &range, &brightness,
                                 &contrast, &saturation);
        sws_setColorspaceDetails(converter.get(), inverse, 1, table, range, brightness, contrast, saturation);
    }
    // swscale's vector code writes whole blocks of pixels: rows padded, and room past the last.
    picture.width = frame.width;
    picture.height = frame.height;
    // A width of 100 gives a stride of 112 pixels, 448 bytes; a width of 96 stays 96.
    picture.stride = (frame.width + 15) / 16 * 16;
    picture.pixels.assign(static_cast<std::size_t>(picture.stride) * frame.height + 16, 0);
    std::uint8_t* planes[4] = {reinterpret_cast<std::uint8_t*>(picture.pixels.data()), nullptr, nullptr,
                               nullptr};
    int strides[4] = {picture.stride * 4, 0, 0, 0};
    sws_scale(converter.get(), frame.data, frame.linesize, 0, frame.height, planes, strides);
}

} // namespace

DecodedPicture DecodeUpload(std::string_view bytes, const UploadLimits& limits)
{
    const PictureHeader header = ReadPictureHeader(bytes);
    checkSize(header, bytes.size(), limits);
    const Owned<AVFrame> frame = decodeFirstPicture(bytes, header.format, limits);
    // The limits were applied to the header's size, so a frame of another size has not been
    // checked against them.
    if (frame->width != header.width || frame->height != header.height)
        undecodable(UploadError::SizesDisagree);
    DecodedPicture picture;
    picture.format = header.format;
    convert(*frame, picture);
    return picture;
}

std::vector<int> DescribeUpload(const DecodedPicture& picture)
{
    const PixelView whole = picture.view();
    const PixelView inside = Inside(whole, FindCaptureBorders(whole));
    const ColorDescriptorResult described = ComputeColorDescriptor(inside);
    if (described.ok())
        return described.values;
    // The descriptor says why in English only: the upload says it again by its own keys.
    if (inside.width < 1 || inside.height < 1 || !inside.pixels)
        throw UploadRefusal(400, UploadError::NoPixels);
    // The whole picture passed checkSize, but trimming can leave too little: strips that cut 640
    // by 360 down to 640 by 10 give a side of 10.
    const int side = std::min(inside.width, inside.height);
    if (side < SmallestDescribedSide())
        throw UploadRefusal(400, UploadError::DescribedTooSmall,
                            {std::to_string(side), std::to_string(SmallestDescribedSide())});
    throw RequestError(400, described.error);
}

} // namespace hm::service
