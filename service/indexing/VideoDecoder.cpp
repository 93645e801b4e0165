#include "VideoDecoder.h"

#include "BFrameProbe.h"
#include "Error.h"
#include "FramePictures.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/cpu.h>
#include <libavutil/imgutils.h>
#include <libavutil/pixdesc.h>
#include <libswscale/swscale.h>
}

#include <algorithm>
#include <atomic>
#include <cmath>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <exception>
#include <map>
#include <mutex>
#include <string_view>
#include <thread>
#if defined(__SSE2__)
#include <emmintrin.h>
#endif
#include <stdexcept>

namespace hm::service {
namespace {

std::string describe(int code)
{
    char text[AV_ERROR_MAX_STRING_SIZE] = {};
    av_strerror(code, text, sizeof text);
    return text;
}

} // namespace

using frames::Converters;
using frames::Frame;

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

// The frame's position in milliseconds from the stream's start: its timestamp, else its
// number at the frame rate, else 40 ms after the last one.
std::int64_t PositionOf(const AVFrame& frame, const AVStream& video, std::int64_t start, AVRational frameRate,
                        std::int64_t frames, std::int64_t lastPosition)
{
    std::int64_t position = 0;
    if (frame.best_effort_timestamp != AV_NOPTS_VALUE)
        position = av_rescale_q(frame.best_effort_timestamp - start, video.time_base, AVRational{1, 1000});
    else if (frameRate.num > 0)
        position = av_rescale_q(frames, av_inv_q(frameRate), AVRational{1, 1000});
    else
        position = lastPosition + 40;
    return std::max<std::int64_t>(position, 0);
}

// Frame threads at most where more than cores are set, as FFmpeg caps its own choice: each
// holds a picture in the making (24 MB at 4K 10-bit).
constexpr int kMostFrameThreads = 16;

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
    bool seekKeyFrames = true;
    std::int64_t keyFramesRead = 0; // by seeking, in the last decode
    std::int64_t runsApart = 0;     // in the last decode
    bool probeBFrames = true;
    bool withoutBFrames = false; // the last decode left out every B-frame after its probe
    const AVCodec* decoder = nullptr;

    // Threads and which frames may be left out, by the codec.
    void setUpDecoding(AVCodecID id)
    {
        // By default as many threads as FFmpeg's own tools use: frames decode in parallel.
        codec->thread_count = threads;
        // HEVC without the frames nothing is decoded from: a frame thread waits for the rows of its
        // references, now most often the frame just before, and FFmpeg's one thread more than
        // cores left them 0.4 of two idle (x265 medium 4K on two cores: 6.7 s with 3 threads,
        // 5.6 s with 6, 5.7 s with 8; peak 347, 477, 554 MB). The bare decode gains nothing so.
        if (id == AV_CODEC_ID_HEVC && threads == 0 && skipNonReference)
            codec->thread_count = std::min(kMostFrameThreads, av_cpu_count() + 4);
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

    // The key frames the container's index lists (MP4's sync samples, Matroska's cues, AVI's
    // index), in order of time; empty when it lists fewer than two.
    std::vector<std::int64_t> indexedKeyFrames(AVStream* video) const
    {
        std::vector<std::int64_t> times;
        const int count = avformat_index_get_entries_count(video);
        for (int i = 0; i < count; ++i) {
            const AVIndexEntry* entry = avformat_index_get_entry(video, i);
            if (entry && (entry->flags & AVINDEX_KEYFRAME) && !(entry->flags & AVINDEX_DISCARD_FRAME) &&
                entry->timestamp != AV_NOPTS_VALUE)
                times.push_back(entry->timestamp);
        }
        std::sort(times.begin(), times.end());
        times.erase(std::unique(times.begin(), times.end()), times.end());
        // Containers whose index is read whole with the header. Others (MPEG program streams,
        // Matroska without cues) add key frames to it as they are read, so after the probe it holds
        // the first seconds only: those are read through. Nor an index that ends long before the
        // film does.
        const std::string name = format->iformat ? format->iformat->name : "";
        const bool wholeIndex = name.find("mp4") != std::string::npos ||
                                name.find("matroska") != std::string::npos || name == "avi";
        const std::int64_t start = video->start_time != AV_NOPTS_VALUE ? video->start_time : 0;
        const std::int64_t durationMs = format->duration > 0 ? format->duration / (AV_TIME_BASE / 1000) : 0;
        constexpr std::int64_t kLastKeyFrameMs = 60000; // before the end, at most
        if (times.size() < 2 || !wholeIndex || durationMs <= 0 ||
            av_rescale_q(times.back() - start, video->time_base, AVRational{1, 1000}) <
                durationMs - kLastKeyFrameMs)
            times.clear();
        return times;
    }

    // x265 with one reference: a P-frame's one reference is the I- or P-frame before it (the
    // reference B-frame of the group between lies further back), so the B-frames are left out
    // from the first frame on, without the probe: on 4K a probing decoder beside the film's
    // took more than the B-frames it would save (8 s of film in 2.1 s against 0.9 s). The
    // rows of each frame decode side by side (x265's wavefronts), where frame threads would
    // decode one P-frame after the other. False, and the decoder kept, where it cannot open.
    bool decodeWithoutBFrames()
    {
        AVCodecContext* fresh = avcodec_alloc_context3(decoder);
        if (!fresh || avcodec_parameters_to_context(fresh, format->streams[stream]->codecpar) < 0) {
            avcodec_free_context(&fresh);
            return false;
        }
        // One thread a core: FFmpeg's own choice of one more took a fifth longer on two cores.
        fresh->thread_count = threads > 0 ? threads : std::max(1, av_cpu_count());
        fresh->thread_type = FF_THREAD_SLICE;
        fresh->skip_loop_filter = codec->skip_loop_filter;
        fresh->skip_frame = AVDISCARD_BIDIR;
        if (avcodec_open2(fresh, decoder, nullptr) < 0) {
            avcodec_free_context(&fresh);
            return false;
        }
        avcodec_free_context(&codec);
        codec = fresh;
        return true;
    }

    struct Run;
    int drain(Run& run);
    bool readKeyFramesBySeeking(Run& run);
    void readThrough(Run& run);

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
    const bool seekKeyFrames = d->seekKeyFrames;
    const bool probeBFrames = d->probeBFrames;
    const int threads = d->threads;
    d = std::make_unique<Private>();
    d->seekKeyFrames = seekKeyFrames;
    d->probeBFrames = probeBFrames;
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
    d->decoder = decoder;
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

void VideoDecoder::setSeekKeyFrames(bool seek)
{
    d->seekKeyFrames = seek;
}

void VideoDecoder::setProbeBFrames(bool probe)
{
    d->probeBFrames = probe;
}

bool VideoDecoder::leftOutBFrames() const
{
    return d->withoutBFrames;
}

std::int64_t VideoDecoder::keyFramesReadBySeeking() const
{
    return d->keyFramesRead;
}

std::int64_t VideoDecoder::runsDecodedApart() const
{
    return d->runsApart;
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

// Decoded frames on their way from the decoding threads to the caller's, in the film's order:
// parts (runs of frames), each handed by one decoder, read one after the other. Part 0 is the
// film's own decoder's (0).
struct Handover
{
    struct Waiting
    {
        FramePointer frame;
        std::int64_t positionMs = 0;
    };
    struct Part
    {
        int decoder = 0; // that hands its frames
        std::deque<Waiting> frames;
        bool done = false;
    };

    // Decoder 0 is the film's own, 1 and 2 the run decoders.
    static constexpr int kDecoders = 3;

    std::mutex mutex;
    // Each thread waits on its own: one for all woke every waiting thread at every frame and
    // packet, to find most often that it still had to wait.
    std::condition_variable callerWake;             // the caller's part has frames, or ends
    std::condition_variable readerWake;             // room for the reading thread's packets
    std::condition_variable decoderWake[kDecoders]; // room for its frames, or packets for it
    std::size_t most[kDecoders] = {};               // frames each holds at most
    std::map<std::int64_t, Part> parts;             // from the one read on
    std::int64_t reading = 0;
    std::map<int, std::size_t> held; // frames waiting, by the decoder that handed them
    std::vector<FramePointer> spare; // frames visited, their pictures released
    std::int64_t handed = 0;
    bool finished = false; // nothing more comes
    std::exception_ptr failure;
    std::atomic<bool> stopped{false}; // the caller stopped, or a decoder failed: no more frames
    bool callerStopped = false;

    // Every thread waiting wakes: the decoding ends.
    void wakeAll()
    {
        callerWake.notify_all();
        readerWake.notify_all();
        for (std::condition_variable& wake : decoderWake)
            wake.notify_all();
    }

    // A decoder's side: the frame's picture moves to its part once that decoder holds fewer than
    // mostHeld; false when no more frames are wanted.
    bool hand(int decoder, std::size_t mostHeld, std::int64_t part, AVFrame& decoded, std::int64_t positionMs)
    {
        std::unique_lock lock(mutex);
        most[decoder] = mostHeld;
        decoderWake[decoder].wait(lock, [&] { return held[decoder] < mostHeld || stopped; });
        if (stopped)
            return false;
        FramePointer frame;
        if (!spare.empty()) {
            frame = std::move(spare.back());
            spare.pop_back();
        } else {
            frame.reset(av_frame_alloc());
            if (!frame)
                throw Error("out of memory");
        }
        av_frame_move_ref(frame.get(), &decoded);
        parts[part].frames.push_back({std::move(frame), positionMs});
        ++held[decoder];
        ++handed;
        if (part == reading)
            callerWake.notify_one();
        return true;
    }

    void endPart(std::int64_t part)
    {
        const std::lock_guard lock(mutex);
        parts[part].done = true;
        if (part == reading)
            callerWake.notify_one();
    }

    // A decoder that waits for room goes on once a quarter of what it holds has been taken: at
    // every frame taken it decoded one and waited again, a wake-up a frame.
    void taken(int decoder)
    {
        const std::size_t left = --held[decoder];
        const std::size_t limit = most[decoder];
        if (limit > 0 && left == limit - std::max<std::size_t>(1, limit / 4))
            decoderWake[decoder].notify_one();
    }

    // The first failure is the one the caller hears of; every decoder stops.
    void fail(std::exception_ptr error)
    {
        const std::lock_guard lock(mutex);
        if (!failure)
            failure = std::move(error);
        stopped = true;
        wakeAll();
    }

    void finish()
    {
        const std::lock_guard lock(mutex);
        finished = true;
        wakeAll();
    }

    void stop()
    {
        const std::lock_guard lock(mutex);
        stopped = true;
        callerStopped = true;
        wakeAll();
    }

    // The caller's side: visits the frames as they come until the decoding ends or visit
    // says stop.
    void visitAll(const std::function<bool(const DecodedFrame&)>& visit, int displayWidth, int displayHeight,
                  Converters* converters)
    {
        for (;;) {
            Waiting next;
            {
                std::unique_lock lock(mutex);
                for (;;) {
                    const auto part = parts.find(reading);
                    if (part != parts.end() && !part->second.frames.empty())
                        break;
                    if (part != parts.end() && part->second.done) {
                        parts.erase(part);
                        ++reading;
                        continue;
                    }
                    if (finished)
                        return;
                    callerWake.wait(lock);
                }
                Part& part = parts[reading];
                next = std::move(part.frames.front());
                part.frames.pop_front();
                taken(part.decoder);
            }
            bool goOn = false;
            try {
                Frame decoded(next.frame.get(), next.positionMs, displayWidth, displayHeight, converters);
                goOn = visit(decoded);
            } catch (...) {
                stop();
                throw;
            }
            av_frame_unref(next.frame.get());
            {
                const std::lock_guard lock(mutex);
                spare.push_back(std::move(next.frame));
            }
            if (!goOn) {
                stop();
                return;
            }
        }
    }
};

// One of the two decoders that take turns at the runs of H.264 frames from one IDR frame to
// the next, each on a thread of its own: no frame of a run is decoded from one before it, so a
// run decodes the same alone as after the runs before, once the decoder has seen what the
// film's first packet tells (below).
class RunDecoder
{
public:
    // skip: the frames left out, as the film's own decoder leaves them out. first: the film's
    // first packet of the video.
    RunDecoder(int number, Handover& handover, const AVCodec* decoder, const AVStream& stream,
               std::int64_t start, AVRational frameRate, AVDiscard loopFilter, AVDiscard skip,
               std::size_t mostHeld, const AVPacket& first)
        : number_(number), handover_(handover), stream_(stream), start_(start), frameRate_(frameRate),
          mostHeld_(mostHeld)
    {
        codec_ = avcodec_alloc_context3(decoder);
        if (!codec_ || avcodec_parameters_to_context(codec_, stream.codecpar) < 0)
            return;
        codec_->thread_count = 1;
        codec_->skip_loop_filter = loopFilter;
        codec_->skip_frame = skip;
        if (avcodec_open2(codec_, decoder, nullptr) < 0 || !frame_ || !packet_)
            return;
        // FFmpeg learns which x264 build wrote a stream from a message in its first frame only,
        // and decodes the streams of builds before 151 with that build's own 4:4:4 rounding:
        // a decoder that never saw it decodes them as the standard says, other pictures from
        // the first run on (the demo's cockatoo.mp4, x264 core 142: 436 frames stored instead
        // of 800). So each decodes the first packet before its first run, and forgets the frame.
        Item item;
        item.packet.reset(av_packet_clone(&first));
        item.part = kFirstPacket;
        if (!item.packet)
            return;
        bytes_ = static_cast<std::size_t>(first.size);
        inbox_.push_back(std::move(item));
        opened_ = true;
    }

    ~RunDecoder()
    {
        quit();
        if (thread_.joinable())
            thread_.join();
        avcodec_free_context(&codec_);
    }

    RunDecoder(const RunDecoder&) = delete;
    RunDecoder& operator=(const RunDecoder&) = delete;

    bool opened() const { return opened_; }

    void start()
    {
        thread_ = std::thread([this] {
            try {
                work();
            } catch (...) {
                handover_.fail(std::current_exception());
            }
        });
    }

    // The reading thread's side. The packets of a run wait here whole if need be (a few MB
    // compressed): the other decoder's next run comes after them in the file.
    bool send(const AVPacket& packet, std::int64_t part)
    {
        // The part's first packet: it is this decoder's.
        if (part != lastPart_) {
            lastPart_ = part;
            const std::lock_guard lock(handover_.mutex);
            handover_.parts[part].decoder = number_;
        }
        Item item;
        item.part = part;
        item.packet.reset(av_packet_clone(&packet));
        if (!item.packet)
            throw Error("out of memory");
        std::unique_lock lock(handover_.mutex);
        handover_.readerWake.wait(lock, [&] { return bytes_ < kMostBytes || handover_.stopped; });
        if (handover_.stopped)
            return false;
        bytes_ += static_cast<std::size_t>(packet.size);
        push(std::move(item));
        return true;
    }

    void endPart(std::int64_t part)
    {
        const std::lock_guard lock(handover_.mutex);
        Item item;
        item.part = part;
        push(std::move(item));
    }

    void quit()
    {
        const std::lock_guard lock(handover_.mutex);
        quitting_ = true;
        handover_.decoderWake[number_].notify_one();
    }

private:
    // Packets waiting at most: more than a run between key frames holds (10 s of 1080p at
    // 10 Mbit/s is 12 MB), so that the reading goes on to the other decoder's next run.
    static constexpr std::size_t kMostBytes = 32u << 20;
    // The reading thread, waiting for room, goes on once a quarter of that has been decoded
    // (else it woke to read one packet for each one decoded).
    static constexpr std::size_t kReadAgainBytes = kMostBytes - kMostBytes / 4;

    struct Item
    {
        PacketPointer packet; // none: the part ends
        std::int64_t part = 0;
    };
    static constexpr std::int64_t kFirstPacket = -1; // the part of the film's first packet

    // Under the handover's lock. The decoder waits only for an empty inbox.
    void push(Item item)
    {
        inbox_.push_back(std::move(item));
        if (inbox_.size() == 1)
            handover_.decoderWake[number_].notify_one();
    }

    void work()
    {
        for (;;) {
            Item item;
            {
                std::unique_lock lock(handover_.mutex);
                handover_.decoderWake[number_].wait(
                    lock, [&] { return !inbox_.empty() || quitting_ || handover_.stopped; });
                if (handover_.stopped || inbox_.empty())
                    return;
                item = std::move(inbox_.front());
                inbox_.pop_front();
                if (item.packet) {
                    const std::size_t before = bytes_;
                    bytes_ -= static_cast<std::size_t>(item.packet->size);
                    if (before >= kReadAgainBytes && bytes_ < kReadAgainBytes)
                        handover_.readerWake.notify_one();
                }
            }
            if (item.part == kFirstPacket) {
                avcodec_send_packet(codec_, item.packet.get());
                avcodec_send_packet(codec_, nullptr);
                while (avcodec_receive_frame(codec_, frame_.get()) == 0)
                    av_frame_unref(frame_.get());
                avcodec_flush_buffers(codec_);
                continue;
            }
            if (!item.packet) {
                avcodec_send_packet(codec_, nullptr);
                if (!drain(item.part))
                    return;
                avcodec_flush_buffers(codec_);
                handover_.endPart(item.part);
                continue;
            }
            const int sent = avcodec_send_packet(codec_, item.packet.get());
            // A damaged packet here and there is what players skip too.
            if (sent < 0 && sent != AVERROR(EAGAIN) && ++corrupt_ > 100)
                throw Error("too many damaged packets: " + describe(sent));
            if (!drain(item.part))
                return;
        }
    }

    // False when no more frames are wanted.
    bool drain(std::int64_t part)
    {
        for (;;) {
            const int received = avcodec_receive_frame(codec_, frame_.get());
            if (received == AVERROR(EAGAIN) || received == AVERROR_EOF)
                return true;
            if (received == AVERROR_INVALIDDATA)
                continue;
            if (received < 0)
                throw Error("decoding failure: " + describe(received));
            const std::int64_t position = PositionOf(*frame_, stream_, start_, frameRate_, frames_, last_);
            ++frames_;
            last_ = position;
            if (!handover_.hand(number_, mostHeld_, part, *frame_, position)) {
                av_frame_unref(frame_.get());
                return false;
            }
        }
    }

    const int number_;
    Handover& handover_;
    const AVStream& stream_;
    const std::int64_t start_;
    const AVRational frameRate_;
    const std::size_t mostHeld_;
    AVCodecContext* codec_ = nullptr;
    PacketPointer packet_{av_packet_alloc()};
    FramePointer frame_{av_frame_alloc()};
    bool opened_ = false;
    std::thread thread_;
    // Under the handover's lock:
    std::deque<Item> inbox_;
    std::size_t bytes_ = 0;
    bool quitting_ = false;
    // The reading thread's own:
    std::int64_t lastPart_ = -1;
    // The decoding thread's own:
    std::int64_t frames_ = 0;
    std::int64_t last_ = -1;
    int corrupt_ = 0;
};

// What one call of decode shares between its two ways of reading the file. The file is read
// and decoded on threads of their own while the caller's thread looks at the frames already
// decoded.
// The frames the run decoders hold at most each, waiting for the caller: while the caller takes
// one decoder's run, the other decodes the next into these (1080p: 31 frames; 128 MB measured
// the same, 64 MB 7% slower). With the reference B-frames a run gives about twice the frames
// (x264 medium 1080p: some 125), and the decoder ahead stopped after a quarter of its run: 192 MB
// took 3.93 s against 4.58 s for 96 MB (peak 566 MB against 407 MB).
constexpr std::size_t kRunFramesBytes = 96u << 20;
constexpr std::size_t kRunFramesBytesWithBFrames = 192u << 20;

struct VideoDecoder::Private::Run
{
    Run(const AVStream& video) : stream(video) {}

    // Frames the film's own decoder hands at most before the caller has taken them: a couple
    // keep both threads busy, and each holds a decoder's picture (24 MB for 4K 10-bit).
    static constexpr std::size_t kWaiting = 2;

    const AVStream& stream;
    std::int64_t start = 0;
    AVRational frameRate{};
    PacketPointer packet{av_packet_alloc()};
    FramePointer frame{av_frame_alloc()};
    std::unique_ptr<BFrameProbe> probe;
    std::int64_t frames = 0;
    std::int64_t lastPosition = -1;
    int corrupt = 0;
    Handover handover;
};

// Hands every frame the decoder has ready to the caller's thread; a decoder's error, else 0.
int VideoDecoder::Private::drain(Run& run)
{
    for (;;) {
        const int received = avcodec_receive_frame(codec, run.frame.get());
        if (received == AVERROR(EAGAIN) || received == AVERROR_EOF)
            return 0;
        if (received < 0)
            return received;
        if (run.probe)
            run.probe->compare(*run.frame);
        const std::int64_t position =
            PositionOf(*run.frame, run.stream, run.start, run.frameRate, run.frames, run.lastPosition);
        ++run.frames;
        run.lastPosition = position;
        if (!run.handover.hand(0, Run::kWaiting, 0, *run.frame, position)) {
            av_frame_unref(run.frame.get());
            return 0;
        }
    }
}

// The key frames the filter asks for, each read straight from its place through the container's
// index and decoded alone; false (nothing read) where the container has no such index or
// cannot seek.
bool VideoDecoder::Private::readKeyFramesBySeeking(Run& run)
{
    AVStream* video = format->streams[stream];
    // Matroska reads its cues at the first seek.
    av_seek_frame(format, stream, run.start, AVSEEK_FLAG_BACKWARD);
    const std::vector<std::int64_t> keys = indexedKeyFrames(video);
    if (keys.empty() || (format->pb != nullptr && !(format->pb->seekable & AVIO_SEEKABLE_NORMAL)))
        return false;
    const auto ms = [&](std::int64_t time) {
        return av_rescale_q(time - run.start, video->time_base, AVRational{1, 1000});
    };
    std::int64_t lastKey = AV_NOPTS_VALUE;
    // MP4's index holds decoding times, which come a constant step before the frames' times
    // (B-frames): the frame filter is asked with the frames' times, as when the file is read
    // through, once the first key frame tells the step.
    std::int64_t step = 0;
    for (const std::int64_t key : keys) {
        if (lastKey != AV_NOPTS_VALUE && needed && !needed(ms(key + step), frameMs))
            continue;
        // Forward: the first key frame at or after this time. MP4's index holds decoding times
        // and its demuxer seeks by presentation times, which come later: backward lands on the
        // key frame before.
        if (av_seek_frame(format, stream, key, 0) < 0)
            break;
        avcodec_flush_buffers(codec);
        // The first key packet of the video from there that was not decoded yet, decoded alone:
        // its frame comes out with its own time, not a neighbour's.
        bool sent = false;
        for (int packets = 0; !sent && packets < 64; ++packets) {
            if (av_read_frame(format, run.packet.get()) < 0)
                break;
            const AVPacket& packet = *run.packet;
            if (packet.stream_index == stream && (packet.flags & AV_PKT_FLAG_KEY) &&
                (packet.pts == AV_NOPTS_VALUE || lastKey == AV_NOPTS_VALUE || packet.pts > lastKey)) {
                lastKey = packet.pts;
                codec->skip_frame = AVDISCARD_DEFAULT;
                sent = avcodec_send_packet(codec, run.packet.get()) >= 0;
                if (!sent)
                    ++run.corrupt;
            }
            av_packet_unref(run.packet.get());
        }
        if (!sent)
            continue;
        if (keyFramesRead == 0 && lastKey != AV_NOPTS_VALUE) {
            step = lastKey - key;
            // The first key frame is asked for as when read through.
            if (needed && !needed(ms(lastKey), frameMs)) {
                avcodec_flush_buffers(codec);
                continue;
            }
        }
        ++keyFramesRead;
        avcodec_send_packet(codec, nullptr);
        const int drained = drain(run);
        if (drained < 0 && drained != AVERROR_INVALIDDATA)
            throw Error("decoding failure: " + describe(drained));
        if (run.handover.stopped)
            break;
    }
    return true;
}

// Every packet of the video read in order, those the frames need decoded.
void VideoDecoder::Private::readThrough(Run& run)
{
    // Only where every frame others are not decoded from is left out anyway (H.264, HEVC).
    // And only for x264's and x265's streams that say they have one reference (their faster
    // presets): the probe alone was fooled by a film of x264's medium preset whose first
    // P-frames happened to need no B-frame and later ones did.
    bool probeAsked = probeBFrames && skipNonReference && framesOwnPackets && !keyFramesOnly;
    // H.264, once the probe is done: from the next IDR frame on the runs between IDR frames go
    // to two decoders in turn (parts 1, 2, ...; part 0 is this decoder's), each decoding alone on
    // one thread and leaving out what this one leaves out. While the caller takes one's run, the
    // other decodes the next. Without the B-frames FFmpeg's frame threads decode one frame after
    // the other (each waits for the last, whose frame number it follows); with the reference
    // B-frames they keep about 1.2 of two cores busy. Giving each run to the decoder with fewer
    // bytes waiting measured the same as taking turns.
    bool mayRunApart = skipNonReference && framesOwnPackets && !keyFramesOnly && threads != 1 &&
                       codec->codec_id == AV_CODEC_ID_H264 && !(format->iformat->flags & AVFMT_NOTIMESTAMPS);
    std::unique_ptr<RunDecoder> runDecoders[2];
    std::int64_t part = 0;
    RunDecoder* runDecoder = nullptr;
    PacketPointer first;
    for (;;) {
        const int read = av_read_frame(format, run.packet.get());
        if (read == AVERROR_EOF)
            break;
        if (read < 0)
            throw Error("read failure: " + describe(read));
        // Unreferenced on every way out of this turn, a throw included.
        const std::unique_ptr<AVPacket, decltype(&av_packet_unref)> unref(run.packet.get(), av_packet_unref);
        const AVPacket& packet = *run.packet;
        if (packet.stream_index != stream)
            continue;
        if (mayRunApart && !first && !(first = PacketPointer(av_packet_clone(&packet))))
            throw Error("out of memory");
        const bool key = packet.flags & AV_PKT_FLAG_KEY;
        if (mayRunApart && !probeAsked && !run.probe && key && part == 0 && !runDecoders[0] &&
            packet.pts != AV_NOPTS_VALUE && IsIdrFrame(packet, *run.stream.codecpar)) {
            // This decoder's frames before the key frame go first. Then every run decodes
            // alone, so the frames cannot differ from this decoder's.
            const std::size_t mostHeld = std::max<std::size_t>(
                Run::kWaiting,
                (withoutBFrames ? kRunFramesBytes : kRunFramesBytesWithBFrames) /
                    std::max(1, av_image_get_buffer_size(codec->pix_fmt, codec->width, codec->height, 1)));
            for (int number = 0; number < 2; ++number)
                runDecoders[number] = std::make_unique<RunDecoder>(
                    number + 1, run.handover, decoder, run.stream, run.start, run.frameRate,
                    codec->skip_loop_filter, withoutBFrames ? AVDISCARD_BIDIR : AVDISCARD_NONREF, mostHeld,
                    *first);
            if (runDecoders[0]->opened() && runDecoders[1]->opened()) {
                avcodec_send_packet(codec, nullptr);
                const int drained = drain(run);
                if (drained < 0 && drained != AVERROR_INVALIDDATA)
                    throw Error("decoding failure: " + describe(drained));
                run.handover.endPart(0);
                // Its frame threads' pictures and tables are not needed again (36 MB at 1080p).
                avcodec_free_context(&codec);
                for (auto& each : runDecoders)
                    each->start();
            } else {
                runDecoders[0].reset();
                runDecoders[1].reset();
                mayRunApart = false;
            }
        }
        if (runDecoders[0]) {
            // A key frame that is no IDR frame (an open GOP's) stays in its run.
            if (key && IsIdrFrame(packet, *run.stream.codecpar)) {
                if (runDecoder)
                    runDecoder->endPart(part);
                ++part;
                runDecoder = runDecoders[(part - 1) % 2].get();
            }
            runsApart = part;
            if (!runDecoder->send(packet, part))
                return;
            continue;
        }
        const bool isWanted = wanted(packet, run.stream, run.start);
        if (!isWanted && keyFramesOnly)
            continue;
        if (probeAsked) {
            probeAsked = false;
            if (SaysOneReference(packet, *run.stream.codecpar)) {
                if (codec->codec_id == AV_CODEC_ID_HEVC)
                    withoutBFrames = decodeWithoutBFrames();
                else
                    run.probe =
                        std::make_unique<BFrameProbe>(decoder, run.stream.codecpar, codec->skip_loop_filter);
            }
        }
        if (run.probe) {
            run.probe->send(packet);
            if (run.probe->verdict() != BFrameProbe::Verdict::Probing) {
                withoutBFrames = run.probe->verdict() == BFrameProbe::Verdict::Unused;
                run.probe.reset();
            }
        }
        codec->skip_frame =
            withoutBFrames ? AVDISCARD_BIDIR : (isWanted ? AVDISCARD_DEFAULT : AVDISCARD_NONREF);
        const int sent = avcodec_send_packet(codec, &packet);
        // A damaged packet here and there is what players skip too.
        if (sent < 0 && sent != AVERROR(EAGAIN) && ++run.corrupt > 100)
            throw Error("too many damaged packets: " + describe(sent));
        const int drained = drain(run);
        if (drained < 0 && drained != AVERROR_INVALIDDATA)
            throw Error("decoding failure: " + describe(drained));
        if (run.handover.stopped)
            return;
    }
    if (runDecoders[0]) {
        // The run decoders finish what they were sent before they are joined.
        runDecoder->endPart(part);
        return;
    }
    avcodec_send_packet(codec, nullptr);
    drain(run);
    run.handover.endPart(0);
}

void VideoDecoder::decode(const std::function<bool(const DecodedFrame&)>& visit)
{
    if (!d->codec)
        throw Error("not open");
    AVStream* stream = d->format->streams[d->stream];
    Private::Run run(*stream);
    run.start = stream->start_time != AV_NOPTS_VALUE ? stream->start_time : 0;
    run.frameRate = av_guess_frame_rate(d->format, stream, nullptr);
    if (!run.packet || !run.frame)
        throw Error("out of memory");
    d->codec->skip_loop_filter = d->skipLoopFilter ? AVDISCARD_ALL : AVDISCARD_DEFAULT;
    d->withoutBFrames = false;
    d->keyFramesRead = 0;
    d->runsApart = 0;
    std::thread decoding([this, &run] {
        try {
            const bool sought = d->keyFramesOnly && d->seekKeyFrames && d->readKeyFramesBySeeking(run);
            if (!sought && !run.handover.stopped)
                d->readThrough(run);
        } catch (...) {
            run.handover.fail(std::current_exception());
        }
        run.handover.finish();
    });
    try {
        run.handover.visitAll(visit, d->displayWidth, d->displayHeight, &d->converters);
    } catch (...) {
        decoding.join();
        throw;
    }
    decoding.join();
    // A failure after the caller stopped is no longer its concern.
    if (run.handover.failure && !run.handover.callerStopped)
        std::rethrow_exception(run.handover.failure);
    if (run.handover.handed == 0 && !run.handover.callerStopped)
        throw Error("no frame could be decoded");
}

} // namespace hm::service
