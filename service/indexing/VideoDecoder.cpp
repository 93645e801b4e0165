#include "VideoDecoder.h"

#include "BFrameProbe.h"
#include "Error.h"
#include "FramePictures.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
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
    bool probeBFrames = true;
    bool withoutBFrames = false; // the last decode left out every B-frame after its probe
    const AVCodec* decoder = nullptr;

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

// What one call of decode shares between its two ways of reading the file. The file is read
// and decoded on a thread of its own while the caller's thread looks at the frames already
// decoded: without the B-frames, H.264's frames decode one after the other (each waits for the
// last, whose frame number it follows), so the decoding keeps one core busy and the work on
// the frames can have the other.
struct VideoDecoder::Private::Run
{
    Run(const AVStream& video) : stream(video) {}

    const AVStream& stream;
    std::int64_t start = 0;
    AVRational frameRate{};
    PacketPointer packet{av_packet_alloc()};
    FramePointer frame{av_frame_alloc()};
    std::unique_ptr<BFrameProbe> probe;
    std::int64_t frames = 0;
    std::int64_t lastPosition = -1;
    int corrupt = 0;

    // Decoded frames waiting for the caller, in order; a couple are enough to keep both
    // threads busy, and each holds a decoder's picture (24 MB for 4K 10-bit).
    static constexpr std::size_t kWaiting = 2;
    struct Waiting
    {
        FramePointer frame;
        std::int64_t positionMs = 0;
    };
    std::mutex mutex;
    std::condition_variable changed;
    std::deque<Waiting> waiting;
    std::vector<FramePointer> spare; // frames visited, their pictures released
    bool finished = false;           // the decoding thread is done, failure says why if it failed
    std::exception_ptr failure;
    std::atomic<bool> stopped{false}; // visit asked to stop

    // The decoding thread's side: the frame's picture moves to the queue once there is room;
    // false when the caller stopped.
    bool hand(AVFrame& decoded, std::int64_t positionMs)
    {
        std::unique_lock lock(mutex);
        changed.wait(lock, [&] { return waiting.size() < kWaiting || stopped; });
        if (stopped)
            return false;
        FramePointer held;
        if (!spare.empty()) {
            held = std::move(spare.back());
            spare.pop_back();
        } else {
            held.reset(av_frame_alloc());
            if (!held)
                throw Error("out of memory");
        }
        av_frame_move_ref(held.get(), &decoded);
        waiting.push_back({std::move(held), positionMs});
        changed.notify_all();
        return true;
    }

    void finish(std::exception_ptr error)
    {
        const std::lock_guard lock(mutex);
        finished = true;
        failure = std::move(error);
        changed.notify_all();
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
                changed.wait(lock, [&] { return !waiting.empty() || finished; });
                if (waiting.empty())
                    return;
                next = std::move(waiting.front());
                waiting.pop_front();
                changed.notify_all();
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

    void stop()
    {
        const std::lock_guard lock(mutex);
        stopped = true;
        changed.notify_all();
    }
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
            positionOf(*run.frame, run.stream, run.start, run.frameRate, run.frames, run.lastPosition);
        ++run.frames;
        run.lastPosition = position;
        if (!run.hand(*run.frame, position)) {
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
        if (run.stopped)
            break;
    }
    return true;
}

// Every packet of the video read in order, those the frames need decoded.
void VideoDecoder::Private::readThrough(Run& run)
{
    // Only where every frame others are not decoded from is left out anyway (H.264, HEVC).
    // And only for x264's streams that say they have one reference (its faster presets): the
    // probe alone was fooled by a film of x264's medium preset whose first P-frames happened
    // to need no B-frame and later ones did.
    bool probeAsked = probeBFrames && skipNonReference && framesOwnPackets && !keyFramesOnly &&
                      codec->codec_id == AV_CODEC_ID_H264;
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
        const bool isWanted = wanted(packet, run.stream, run.start);
        if (!isWanted && keyFramesOnly)
            continue;
        if (probeAsked) {
            probeAsked = false;
            if (SaysOneReference(packet))
                run.probe =
                    std::make_unique<BFrameProbe>(decoder, run.stream.codecpar, codec->skip_loop_filter);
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
        if (run.stopped)
            return;
    }
    avcodec_send_packet(codec, nullptr);
    drain(run);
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
    std::thread decoding([this, &run] {
        try {
            const bool sought = d->keyFramesOnly && d->seekKeyFrames && d->readKeyFramesBySeeking(run);
            if (!sought && !run.stopped)
                d->readThrough(run);
            run.finish(nullptr);
        } catch (...) {
            run.finish(std::current_exception());
        }
    });
    try {
        run.visitAll(visit, d->displayWidth, d->displayHeight, &d->converters);
    } catch (...) {
        decoding.join();
        throw;
    }
    decoding.join();
    // A failure after the caller stopped is no longer its concern.
    if (run.failure && !run.stopped)
        std::rethrow_exception(run.failure);
    if (run.frames == 0 && !run.stopped)
        throw Error("no frame could be decoded");
}

} // namespace hm::service
