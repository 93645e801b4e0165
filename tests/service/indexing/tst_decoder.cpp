// The decoder's reduced decode: which frames it leaves out, and how far the rest lie from a
// full decode's.
#include "ColorDescriptor.h"
#include "Error.h"
#include "ServiceFixtures.h"
#include "VideoDecoder.h"

#include <QTemporaryDir>
#include <QTest>
#include <map>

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
                                             "-x265-params", "bframes=3:log-level=error",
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
};

QTEST_GUILESS_MAIN(DecoderTest)
#include "tst_decoder.moc"
