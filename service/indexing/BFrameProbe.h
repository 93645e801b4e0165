#pragma once

// Whether an H.264 film's P-frames are decoded from its B-frames. Internal to VideoDecoder.cpp.
extern "C" {
#include <libavcodec/avcodec.h>
#include <libavutil/imgutils.h>
#include <libavutil/pixdesc.h>
}

#include <cstdint>
#include <cstring>
#include <map>

namespace hm::service {

// Whether the P-frames of a film are decoded from its B-frames: x264's faster presets (ref=1,
// as OBS records and streams encode) never use a B-frame as a P-frame's reference, though they
// mark some B-frames as references (for the B-frames between); slower presets do. A second
// decoder that leaves out every B-frame runs beside the film's decoder over its first frames;
// when their I- and P-frames come out the same to the byte, and the picture moved between
// enough of them, no frame kept needs a B-frame and the rest of the film is decoded without
// them (about half the decoding work left). One frame that differs and the film keeps them.
class BFrameProbe
{
public:
    enum class Verdict { Probing, Unused, Used };

    BFrameProbe(const AVCodec* decoder, const AVCodecParameters* parameters, AVDiscard loopFilter)
    {
        codec_ = avcodec_alloc_context3(decoder);
        if (!codec_ || avcodec_parameters_to_context(codec_, parameters) < 0) {
            verdict_ = Verdict::Used;
            return;
        }
        codec_->thread_count = 1;
        codec_->skip_loop_filter = loopFilter;
        codec_->skip_frame = AVDISCARD_BIDIR;
        frame_ = av_frame_alloc();
        if (!frame_ || avcodec_open2(codec_, decoder, nullptr) < 0)
            verdict_ = Verdict::Used;
    }

    ~BFrameProbe()
    {
        av_frame_free(&frame_);
        avcodec_free_context(&codec_);
    }

    BFrameProbe(const BFrameProbe&) = delete;
    BFrameProbe& operator=(const BFrameProbe&) = delete;

    Verdict verdict() const { return verdict_; }

    void send(const AVPacket& packet)
    {
        if (verdict_ != Verdict::Probing)
            return;
        if (++packets_ > kMostPackets) {
            verdict_ = Verdict::Used; // the picture hardly moved: no telling
            return;
        }
        avcodec_send_packet(codec_, &packet);
        while (avcodec_receive_frame(codec_, frame_) == 0) {
            if (frame_->pts != AV_NOPTS_VALUE)
                match(frame_->pts, hashOf(*frame_), probe_, film_);
            av_frame_unref(frame_);
        }
    }

    // A frame of the film's decoder.
    void compare(const AVFrame& frame)
    {
        if (verdict_ != Verdict::Probing || frame.pict_type == AV_PICTURE_TYPE_B ||
            frame.pts == AV_NOPTS_VALUE)
            return;
        match(frame.pts, hashOf(frame), film_, probe_);
    }

private:
    static constexpr int kMovingFrames = 50;  // I- and P-frames that differ from the one before
    static constexpr int kMostPackets = 3000; // two minutes at 25 frames a second

    void match(std::int64_t pts, std::uint64_t hash, std::map<std::int64_t, std::uint64_t>& mine,
               std::map<std::int64_t, std::uint64_t>& theirs)
    {
        const auto other = theirs.find(pts);
        if (other == theirs.end()) {
            mine[pts] = hash;
            // The other decoder never gives this frame (damaged, or left out): forget old ones.
            while (mine.size() > 64)
                mine.erase(mine.begin());
            return;
        }
        const bool same = other->second == hash;
        theirs.erase(other);
        if (!same) {
            verdict_ = Verdict::Used;
            return;
        }
        if (hash != lastHash_ && ++moving_ >= kMovingFrames)
            verdict_ = Verdict::Unused;
        lastHash_ = hash;
    }

    // Of the visible picture, every plane, eight bytes at a time.
    static std::uint64_t hashOf(const AVFrame& frame)
    {
        const AVPixFmtDescriptor* format = av_pix_fmt_desc_get(static_cast<AVPixelFormat>(frame.format));
        int lineBytes[4] = {};
        if (!format ||
            av_image_fill_linesizes(lineBytes, static_cast<AVPixelFormat>(frame.format), frame.width) < 0)
            return 0;
        std::uint64_t hash = 1469598103934665603ull;
        for (int plane = 0; plane < 4 && frame.data[plane]; ++plane) {
            const int rows =
                plane == 1 || plane == 2 ? AV_CEIL_RSHIFT(frame.height, format->log2_chroma_h) : frame.height;
            for (int y = 0; y < rows; ++y) {
                const std::uint8_t* line =
                    frame.data[plane] + static_cast<std::ptrdiff_t>(y) * frame.linesize[plane];
                int x = 0;
                for (; x + 8 <= lineBytes[plane]; x += 8) {
                    std::uint64_t word;
                    std::memcpy(&word, line + x, 8);
                    hash = (hash ^ word) * 1099511628211ull;
                }
                for (; x < lineBytes[plane]; ++x)
                    hash = (hash ^ line[x]) * 1099511628211ull;
            }
        }
        return hash;
    }

    AVCodecContext* codec_ = nullptr;
    AVFrame* frame_ = nullptr;
    Verdict verdict_ = Verdict::Probing;
    std::map<std::int64_t, std::uint64_t> film_; // hashes of frames waiting for the other's
    std::map<std::int64_t, std::uint64_t> probe_;
    std::uint64_t lastHash_ = 0;
    int moving_ = 0;
    int packets_ = 0;
};

// Whether x264's or x265's settings (a message they write into the first frame, x265 into the
// headers that MP4 and Matroska keep apart from the frames) say one reference frame, "ref=1".
bool SaysOneReference(const AVPacket& first, const AVCodecParameters& parameters);

// Whether an H.264 packet holds an IDR frame: no frame after it in decoding order is decoded
// from one before it, so the run from it on decodes alone, the same as after the frames before.
// A key frame of an open GOP (a recovery point) does not say that: its leading B-frames are
// decoded from the group before.
bool IsIdrFrame(const AVPacket& packet, const AVCodecParameters& parameters);

} // namespace hm::service
