// The decoder's reduced decode: which frames it leaves out, and how far the rest lie from a
// full decode's.
#include "ColorDescriptor.h"
#include "Error.h"
#include "ServiceFixtures.h"
#include "VideoDecoder.h"

#include <QFile>
#include <QTemporaryDir>
#include <QTest>
#include <algorithm>
#include <map>
#include <stdexcept>

using namespace hm::service;

namespace {

struct Decoded
{
    std::map<std::int64_t, std::vector<int>> descriptors; // by position
    bool ok = false;
};

Decoded decode(const QString& video, bool reduced)
{
    Decoded result;
    VideoDecoder decoder;
    decoder.setSkipLoopFilter(reduced);
    decoder.setSkipNonReference(reduced);
    try {
        decoder.open(video.toStdString());
        decoder.decode([&](const DecodedFrame& frame) {
            const hm::ColorDescriptorResult described = hm::ComputeColorDescriptor(frame.picture());
            if (described.ok())
                result.descriptors[frame.positionMs()] = described.values;
            return true;
        });
        result.ok = true;
    } catch (const Error& error) {
        qWarning("%s: %s", qPrintable(video), error.what());
    }
    return result;
}

} // namespace

class DecoderTest : public QObject
{
    Q_OBJECT

private:
    QTemporaryDir folder;

private slots:
    void reducedDecodeStaysNearTheFullOne_data()
    {
        QTest::addColumn<QStringList>("encoder");
        QTest::addColumn<int>("fewest");   // frames of the 100 the reduced decode keeps...
        QTest::addColumn<int>("most");     // ...at most
        QTest::addColumn<double>("worst"); // largest mean difference per value of one frame
        // Three B-frames between references, the middle one a reference itself (a pyramid):
        // about half the frames are decoded.
        const QStringList h264 = {"-c:v", "libx264", "-crf", "23", "-preset"};
        QTest::newRow("h264") << h264 + QStringList{"veryfast", "-bf", "3"} << 40 << 60 << 2.5;
        // x264's default, whose P-frames are decoded from B-frames too: those must stay.
        QTest::newRow("h264 medium") << h264 + QStringList{"medium"} << 40 << 60 << 2.5;
        QTest::newRow("hevc") << QStringList{"-c:v",         "libx265",
                                             "-preset",      "veryfast",
                                             "-x265-params", "bframes=3:log-level=error:pools=none",
                                             "-crf",         "26"}
                              << 40 << 60 << 2.5;
        // B-frames of MPEG-4 in AVI come packed with others: every frame stays, as decoded in full.
        QTest::newRow("mpeg4 avi") << QStringList{"-c:v", "mpeg4", "-bf", "2", "-q:v", "3"} << 99 << 100
                                   << 0.0;
    }

    void reducedDecodeStaysNearTheFullOne()
    {
        QFETCH(QStringList, encoder);
        QFETCH(int, fewest);
        QFETCH(int, most);
        QFETCH(double, worst);
        QVERIFY(folder.isValid());
        const QString video = folder.filePath(QString(QTest::currentDataTag()).replace(' ', '.') +
                                              (encoder.contains("mpeg4") ? ".avi" : ".mp4"));
        QVERIFY(fixtures::run(FFMPEG_PROGRAM, QStringList{"-v", "error", "-y", "-f", "lavfi", "-i",
                                                          "testsrc2=size=320x180:rate=25", "-t", "4"} +
                                                  encoder + QStringList{video}));
        const Decoded full = decode(video, false);
        const Decoded reduced = decode(video, true);
        QVERIFY(full.ok && reduced.ok);
        QVERIFY(full.descriptors.size() >= 99);
        const auto kept = static_cast<int>(reduced.descriptors.size());
        QVERIFY2(kept >= fewest && kept <= most, std::to_string(kept).c_str());
        double largest = 0;
        std::int64_t previous = -1;
        for (const auto& [position, values] : reduced.descriptors) {
            // Every frame kept is a frame of the full decode, shown at its own time...
            const auto same = full.descriptors.find(position);
            QVERIFY2(same != full.descriptors.end(), std::to_string(position).c_str());
            QCOMPARE(values.size(), same->second.size());
            int total = 0;
            for (std::size_t i = 1; i < values.size(); ++i)
                total += std::abs(values[i] - same->second[i]);
            largest = std::max(largest, static_cast<double>(total) / static_cast<double>(values.size() - 1));
            // ...and they come often enough for the sampling grid's quarter of a second.
            QVERIFY2(position - previous <= 250, std::to_string(position).c_str());
            previous = position;
        }
        QVERIFY2(largest <= worst, std::to_string(largest).c_str());
    }

    // Where no P-frame is decoded from a B-frame (x264 veryfast: ref=1), the decoder finds it out
    // over the first frames and leaves out every B-frame after them; every frame it still gives
    // is the same to the byte as with the B-frames that are references decoded. x265's ref=1
    // (ultrafast) leaves them out from the first frame on, its frames the same to the byte too.
    // Where P-frames may be decoded from B-frames (x264 medium: ref=3; x265 veryfast: ref=2),
    // it keeps them; HEVC that keeps them decodes on more frame threads than cores by default,
    // every frame the same as on three.
    void bFramesNothingIsDecodedFromAreLeftOut_data()
    {
        QTest::addColumn<QStringList>("encoder");
        QTest::addColumn<bool>("leftOut");
        QTest::addColumn<int>("threads"); // of the decode that may leave them out (0: the default)
        const QStringList h264 = {"-c:v", "libx264", "-crf", "23", "-bf", "3", "-preset"};
        QTest::newRow("h264 veryfast") << h264 + QStringList{"veryfast"} << true << 3;
        QTest::newRow("h264 medium") << h264 + QStringList{"medium"} << false << 3;
        // x265's thread pool would spread over every core, past the test's own.
        const QStringList hevc = {"-c:v", "libx265", "-x265-params", "log-level=error:pools=none"};
        const QStringList preset = {"-crf", "28", "-preset"};
        QTest::newRow("hevc ultrafast") << hevc + preset + QStringList{"ultrafast"} << true << 3;
        QTest::newRow("hevc veryfast") << hevc + preset + QStringList{"veryfast"} << false << 3;
        QTest::newRow("hevc medium, default threads") << hevc + preset + QStringList{"medium"} << false << 0;
    }

    void bFramesNothingIsDecodedFromAreLeftOut()
    {
        QFETCH(QStringList, encoder);
        QFETCH(bool, leftOut);
        QFETCH(int, threads);
        QVERIFY(folder.isValid());
        const QString video =
            folder.filePath("probe-" + QString(QTest::currentDataTag()).replace(' ', '-') + ".mp4");
        QVERIFY(fixtures::run(FFMPEG_PROGRAM, QStringList{"-v", "error", "-y", "-f", "lavfi", "-i",
                                                          "testsrc2=size=320x180:rate=25", "-t", "16"} +
                                                  encoder + QStringList{video}));
        const auto hashes = [&](bool probe, bool* withoutB) {
            std::map<std::int64_t, std::vector<std::uint8_t>> pictures;
            VideoDecoder decoder;
            decoder.setSkipLoopFilter(true);
            decoder.setSkipNonReference(true);
            decoder.setProbeBFrames(probe);
            // The frame threads of two cores: through more of them the probe's verdict comes a
            // few frames later, and more of the B-frames before it are decoded.
            decoder.setThreads(probe ? threads : 3);
            decoder.open(video.toStdString());
            decoder.decode([&](const DecodedFrame& frame) {
                const hm::PixelView view = frame.picture();
                std::vector<std::uint8_t>& bytes = pictures[frame.positionMs()];
                for (int y = 0; y < view.height; ++y) {
                    const auto* row =
                        reinterpret_cast<const std::uint8_t*>(view.pixels) + y * view.strideBytes;
                    bytes.insert(bytes.end(), row, row + view.width * 4);
                }
                return true;
            });
            *withoutB = decoder.leftOutBFrames();
            return pictures;
        };
        bool ignored = false;
        bool withoutB = false;
        const auto references = hashes(false, &ignored);
        const auto probed = hashes(true, &withoutB);
        QCOMPARE(ignored, false);
        QCOMPARE(withoutB, leftOut);
        QVERIFY(references.size() >= 150);
        if (leftOut)
            QVERIFY2(probed.size() < references.size() * 3 / 4,
                     (std::to_string(probed.size()) + " " + std::to_string(references.size())).c_str());
        else
            QCOMPARE(probed.size(), references.size());
        for (const auto& [position, picture] : probed) {
            const auto same = references.find(position);
            QVERIFY2(same != references.end(), std::to_string(position).c_str());
            QVERIFY2(same->second == picture, std::to_string(position).c_str());
        }
    }

    // The runs from one IDR frame to the next are decoded apart, side by side: the frames, their
    // order and positions are one decoder's to the byte, with the B-frames left out (x264
    // veryfast) or the reference B-frames kept (medium). The key frames of an open GOP are no
    // IDR frames (their leading B-frames are decoded from the group before): no run. A stream
    // whose first frame says it comes from an x264 build before 151 is decoded with that build's
    // quirks (FFmpeg predicts lossless 4:4:4 8x8 blocks unfiltered for it, the way cockatoo.mp4's
    // x264 core 142 had it in its CABAC 4:4:4 blocks): the runs too, though only the first frame
    // says so. A caller that stops, or throws, in the middle of a run stops the decoding threads
    // with it.
    void runsBetweenKeyFramesDecodeAsOneDecoder_data()
    {
        QTest::addColumn<QStringList>("encoder");
        QTest::addColumn<bool>("oldBuild"); // x264's message rewritten to say core 142
        QTest::addColumn<bool>("withoutB");
        QTest::addColumn<bool>("runsApart");
        QTest::newRow("x264 veryfast") << QStringList{"-preset", "veryfast"} << false << true << true;
        QTest::newRow("x264 medium") << QStringList{"-preset", "medium"} << false << false << true;
        const QStringList openGop = {"-x264-params", "open-gop=1", "-preset"};
        QTest::newRow("open GOP, veryfast") << openGop + QStringList{"veryfast"} << false << true << false;
        QTest::newRow("open GOP, medium") << openGop + QStringList{"medium"} << false << false << false;
        QTest::newRow("x264 core 142, lossless 4:4:4")
            << QStringList{"-pix_fmt", "yuv444p", "-qp", "0", "-x264-params", "cabac=0", "-preset", "medium"}
            << true << false << true;
    }

    void runsBetweenKeyFramesDecodeAsOneDecoder()
    {
        QFETCH(QStringList, encoder);
        QFETCH(bool, oldBuild);
        QFETCH(bool, withoutB);
        QFETCH(bool, runsApart);
        QVERIFY(folder.isValid());
        const QString video =
            folder.filePath("runs-" + QString(QTest::currentDataTag()).replace(' ', '-') + ".mp4");
        // Key frames every 37 frames (an odd run), a picture that moves throughout.
        QVERIFY(fixtures::run(FFMPEG_PROGRAM,
                              QStringList{"-v", "error", "-y", "-f", "lavfi", "-i",
                                          "testsrc2=size=320x180:rate=25", "-t", "20", "-c:v", "libx264",
                                          "-bf", "3", "-g", "37", "-keyint_min", "37"} +
                                  encoder + QStringList{video}));
        if (oldBuild) {
            QFile file(video);
            QVERIFY(file.open(QIODevice::ReadWrite));
            QByteArray bytes = file.readAll();
            const qsizetype message = bytes.indexOf("x264 - core ");
            QVERIFY(message >= 0);
            bytes.replace(message + 12, 3, "142");
            QVERIFY(file.seek(0) && file.write(bytes) == bytes.size());
        }
        struct Seen
        {
            std::vector<std::pair<std::int64_t, std::uint64_t>> frames; // position, picture's hash
            std::int64_t runs = 0;
            bool withoutB = false;
        };
        // Stops after `most` frames, by returning false or by throwing. Without the probe, every
        // I- and P-frame and reference B-frame is decoded.
        const auto decoded = [&](int threads, bool probe, std::size_t most, bool throws) {
            Seen seen;
            VideoDecoder decoder;
            decoder.setSkipLoopFilter(true);
            decoder.setSkipNonReference(true);
            decoder.setThreads(threads);
            decoder.setProbeBFrames(probe);
            decoder.open(video.toStdString());
            try {
                decoder.decode([&](const DecodedFrame& frame) {
                    const hm::PixelView view = frame.picture();
                    std::uint64_t hash = 1469598103934665603ull;
                    for (int y = 0; y < view.height; ++y) {
                        const auto* row =
                            reinterpret_cast<const std::uint8_t*>(view.pixels) + y * view.strideBytes;
                        for (int x = 0; x < view.width * 4; ++x)
                            hash = (hash ^ row[x]) * 1099511628211ull;
                    }
                    for (const std::uint8_t grey : frame.thumbnail())
                        hash = (hash ^ grey) * 1099511628211ull;
                    seen.frames.emplace_back(frame.positionMs(), hash);
                    if (seen.frames.size() < most)
                        return true;
                    if (throws)
                        throw std::runtime_error("stop");
                    return false;
                });
                QTest::qVerify(!throws || most == SIZE_MAX, "decode", "an exception from visit went nowhere",
                               __FILE__, __LINE__);
            } catch (const std::runtime_error&) {
            }
            seen.runs = decoder.runsDecodedApart();
            seen.withoutB = decoder.leftOutBFrames();
            return seen;
        };
        const Seen one = decoded(1, true, SIZE_MAX, false);
        const Seen apart = decoded(0, true, SIZE_MAX, false);
        QCOMPARE(one.withoutB, withoutB);
        QCOMPARE(apart.withoutB, withoutB);
        QCOMPARE(one.runs, std::int64_t(0));
        // After the probe (8 s here), or from the second key frame on: the rest is runs.
        if (runsApart)
            QVERIFY2(apart.runs >= 8, std::to_string(apart.runs).c_str());
        else
            QCOMPARE(apart.runs, std::int64_t(0));
        QVERIFY(one.frames.size() > 100);
        // The probe's verdict comes a few frames later on frame threads than on one (their
        // delay), so up to the next key frame the film's own decoder may decode a B-frame more.
        // From there on (runs begin by 8.9 s at the latest) the frames are one decoder's; every
        // frame is the one a decode without the probe gives at its position.
        const auto from = [](const Seen& seen, std::int64_t positionMs) {
            std::vector<std::pair<std::int64_t, std::uint64_t>> frames;
            for (const auto& frame : seen.frames)
                if (frame.first >= positionMs)
                    frames.push_back(frame);
            return frames;
        };
        QVERIFY(from(one, 10000).size() > 50);
        QCOMPARE(from(apart, 10000), from(one, 10000));
        const std::map<std::int64_t, std::uint64_t> all = [&] {
            std::map<std::int64_t, std::uint64_t> frames;
            for (const auto& frame : decoded(1, false, SIZE_MAX, false).frames)
                frames.insert(frame);
            return frames;
        }();
        for (std::size_t i = 0; i < apart.frames.size(); ++i) {
            const auto& [position, hash] = apart.frames[i];
            QVERIFY2(i == 0 || position > apart.frames[i - 1].first, std::to_string(position).c_str());
            const auto same = all.find(position);
            QVERIFY2(same != all.end() && same->second == hash, std::to_string(position).c_str());
        }
        // Stopped in the middle of the runs, by returning false or by throwing: exactly the
        // frames up to there, and decode returns.
        for (const bool throws : {false, true}) {
            const Seen stopped = decoded(0, true, apart.frames.size() * 3 / 4, throws);
            QCOMPARE(stopped.frames.size(), apart.frames.size() * 3 / 4);
            QVERIFY(stopped.frames.back().first >= 10000);
            QVERIFY(std::equal(stopped.frames.begin(), stopped.frames.end(), apart.frames.begin()));
        }
    }

    // Runs longer than what a run decoder may hold: 4K frames of 12 MB (15 of them at most) and
    // lossless packets, 40 MB a run against 32 MB. The decoder ahead waits for the caller, the
    // reading thread for the decoder, and both go on when woken: every frame comes, in order, as
    // one decoder gives them; a caller that stops while they wait gets exactly its frames, and
    // decode returns.
    void runsWaitingForRoomGiveEveryFrame()
    {
        QVERIFY(folder.isValid());
        const QString video = folder.filePath("long-runs.mp4");
        QVERIFY(fixtures::run(FFMPEG_PROGRAM, QStringList{"-v",
                                                          "error",
                                                          "-y",
                                                          "-f",
                                                          "lavfi",
                                                          "-i",
                                                          "testsrc2=size=3840x2160:rate=25",
                                                          "-t",
                                                          "8",
                                                          "-c:v",
                                                          "libx264",
                                                          "-preset",
                                                          "ultrafast",
                                                          "-qp",
                                                          "0",
                                                          "-g",
                                                          "75",
                                                          "-keyint_min",
                                                          "75",
                                                          video}));
        struct Seen
        {
            std::vector<std::pair<std::int64_t, std::uint64_t>> frames; // position, thumbnail's hash
            std::int64_t runs = 0;
        };
        const auto decoded = [&](int threads, std::size_t most) {
            Seen seen;
            VideoDecoder decoder;
            decoder.setSkipLoopFilter(true);
            decoder.setSkipNonReference(true);
            decoder.setProbeBFrames(false);
            decoder.setThreads(threads);
            decoder.open(video.toStdString());
            decoder.decode([&](const DecodedFrame& frame) {
                std::uint64_t hash = 1469598103934665603ull;
                for (const std::uint8_t grey : frame.thumbnail())
                    hash = (hash ^ grey) * 1099511628211ull;
                seen.frames.emplace_back(frame.positionMs(), hash);
                return seen.frames.size() < most;
            });
            seen.runs = decoder.runsDecodedApart();
            return seen;
        };
        const Seen one = decoded(1, SIZE_MAX);
        const Seen apart = decoded(0, SIZE_MAX);
        QCOMPARE(one.runs, std::int64_t(0));
        QCOMPARE(apart.runs, std::int64_t(3));
        QCOMPARE(one.frames.size(), std::size_t(200));
        QVERIFY(apart.frames == one.frames);
        const Seen stopped = decoded(0, 100); // the second run's decoder waits with its frames
        QCOMPARE(stopped.frames.size(), std::size_t(100));
        QVERIFY(std::equal(stopped.frames.begin(), stopped.frames.end(), one.frames.begin()));
    }

    // The picture the indexer describes, reduced by a whole factor from the decoder's planes
    // (averages of squares), stays within a step of the full-size picture's descriptor, for
    // 8-bit and 10-bit 4:2:0 (averaged by the indexer) and 4:2:2 (too); 4:4:4 10-bit goes through
    // swscale. The grey thumbnail of a 10-bit frame is read from its luma plane as an 8-bit one's.
    void reducedPictureStaysNearTheFullOne_data()
    {
        QTest::addColumn<QString>("format");
        QTest::addColumn<int>("maximumWidth");
        QTest::addColumn<int>("width"); // of the reduced picture
        QTest::addColumn<int>("height");
        QTest::newRow("8-bit halved") << "yuv420p" << 640 << 640 << 360;
        QTest::newRow("8-bit quartered") << "yuv420p" << 320 << 320 << 180;
        QTest::newRow("10-bit halved") << "yuv420p10le" << 640 << 640 << 360;
        QTest::newRow("10-bit thirds") << "yuv420p10le" << 426 << 426 << 240;
        QTest::newRow("4:2:2 halved") << "yuv422p" << 640 << 640 << 360;
        QTest::newRow("4:4:4 10-bit halved") << "yuv444p10le" << 640 << 640 << 360;
        QTest::newRow("not reduced") << "yuv420p" << 2000 << 1280 << 720;
    }

    void reducedPictureStaysNearTheFullOne()
    {
        QFETCH(QString, format);
        QFETCH(int, maximumWidth);
        QFETCH(int, width);
        QFETCH(int, height);
        QVERIFY(folder.isValid());
        const QString video = folder.filePath("reduced-" + format + ".mkv");
        if (!QFile::exists(video))
            QVERIFY(fixtures::run(FFMPEG_PROGRAM, QStringList{"-v", "error", "-y", "-f", "lavfi", "-i",
                                                              "testsrc2=size=1280x720:rate=25", "-t", "0.4",
                                                              "-pix_fmt", format, "-c:v", "libx264",
                                                              "-preset", "ultrafast", "-crf", "10", video}));
        VideoDecoder decoder;
        decoder.open(video.toStdString());
        int frames = 0;
        double largest = 0;
        decoder.decode([&](const DecodedFrame& frame) {
            const hm::ColorDescriptorResult full = hm::ComputeColorDescriptor(frame.picture());
            const hm::PixelView small = frame.reducedPicture(maximumWidth);
            if (small.width != width || small.height != height)
                return false;
            const hm::ColorDescriptorResult reduced = hm::ComputeColorDescriptor(small);
            if (!full.ok() || !reduced.ok())
                return false;
            int total = 0;
            for (std::size_t i = 1; i < full.values.size(); ++i)
                total += std::abs(full.values[i] - reduced.values[i]);
            largest =
                std::max(largest, static_cast<double>(total) / static_cast<double>(full.values.size() - 1));
            ++frames;
            return true;
        });
        QCOMPARE(frames, 10);
        QVERIFY2(largest <= 1.5, std::to_string(largest).c_str());
    }

    void thumbnailOfTenBitsIsTheEightBitOne()
    {
        QVERIFY(folder.isValid());
        std::vector<std::vector<std::uint8_t>> thumbnails[2];
        int index = 0;
        for (const QString format : {"yuv420p", "yuv420p10le"}) {
            const QString video = folder.filePath("grey-" + format + ".mkv");
            QVERIFY(fixtures::run(FFMPEG_PROGRAM, QStringList{"-v", "error", "-y", "-f", "lavfi", "-i",
                                                              "testsrc2=size=320x180:rate=25", "-t", "0.4",
                                                              "-pix_fmt", format, "-c:v", "libx264",
                                                              "-preset", "ultrafast", "-qp", "0", video}));
            VideoDecoder decoder;
            decoder.open(video.toStdString());
            decoder.decode([&](const DecodedFrame& frame) {
                thumbnails[index].push_back(frame.thumbnail());
                return true;
            });
            ++index;
        }
        QCOMPARE(thumbnails[0].size(), std::size_t(10));
        QCOMPARE(thumbnails[1].size(), thumbnails[0].size());
        for (std::size_t frame = 0; frame < thumbnails[0].size(); ++frame)
            for (std::size_t i = 0; i < thumbnails[0][frame].size(); ++i)
                QVERIFY2(std::abs(thumbnails[0][frame][i] - thumbnails[1][frame][i]) <= 2,
                         (std::to_string(frame) + " " + std::to_string(i)).c_str());
    }
};

QTEST_GUILESS_MAIN(DecoderTest)
#include "tst_decoder.moc"
