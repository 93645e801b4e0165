// The means the indexer takes over a decoder's planes against plain loops over the same
// samples: the vector paths must give the very bytes the plain arithmetic gives, or the
// stored descriptors move.
#include "PlaneMeans.h"

#include <QTest>
#include <cstring>
#include <random>

using namespace hm::service;

namespace {

// A plane of random samples of this many bits, rows padded as decoders pad them.
struct TestPlane
{
    std::vector<std::uint8_t> bytes;
    SamplePlane plane;

    TestPlane(int width, int height, int bits, unsigned seed)
    {
        const bool wide = bits > 8;
        const std::ptrdiff_t linesize = (width * (wide ? 2 : 1) + 63) / 64 * 64;
        bytes.resize(static_cast<std::size_t>(linesize) * height);
        std::mt19937 random(seed);
        std::uniform_int_distribution<int> sample(0, (1 << bits) - 1);
        for (int y = 0; y < height; ++y)
            for (int x = 0; x < width; ++x) {
                const int value = sample(random);
                if (wide) {
                    const auto word = static_cast<std::uint16_t>(value);
                    std::memcpy(bytes.data() + y * linesize + 2 * x, &word, 2);
                } else {
                    bytes[static_cast<std::size_t>(y * linesize + x)] = static_cast<std::uint8_t>(value);
                }
            }
        plane = SamplePlane{bytes.data(), linesize, wide};
    }

    int at(int x, int y) const
    {
        const std::uint8_t* line = bytes.data() + y * plane.linesize;
        if (!plane.wide)
            return line[x];
        std::uint16_t word = 0;
        std::memcpy(&word, line + 2 * x, 2);
        return word;
    }
};

} // namespace

class PlaneMeansTest : public QObject
{
    Q_OBJECT

private slots:
    void squaresAreRoundedMeans_data()
    {
        QTest::addColumn<int>("bits");
        QTest::addColumn<int>("boxWidth");
        QTest::addColumn<int>("boxHeight");
        QTest::addColumn<int>("width"); // of the result
        QTest::addColumn<int>("height");
        // Widths of whole vectors and of vectors with a tail; values near white, where a sum of
        // a square that does not round or saturate the same way shows.
        QTest::newRow("8-bit 2x2, 1080p luma") << 8 << 2 << 2 << 960 << 4;
        QTest::newRow("8-bit 2x2, a tail") << 8 << 2 << 2 << 37 << 3;
        QTest::newRow("8-bit 2x2, narrower than a vector") << 8 << 2 << 2 << 7 << 2;
        QTest::newRow("8-bit 4x4") << 8 << 4 << 4 << 45 << 3;
        QTest::newRow("8-bit 4x2, 4:2:2 chroma") << 8 << 4 << 2 << 33 << 3;
        QTest::newRow("10-bit 4x4, 4K luma") << 10 << 4 << 4 << 960 << 3;
        QTest::newRow("10-bit 2x2") << 10 << 2 << 2 << 41 << 3;
        QTest::newRow("12-bit 2x2") << 12 << 2 << 2 << 19 << 2;
    }

    void squaresAreRoundedMeans()
    {
        QFETCH(int, bits);
        QFETCH(int, boxWidth);
        QFETCH(int, boxHeight);
        QFETCH(int, width);
        QFETCH(int, height);
        const TestPlane source(width * boxWidth + 5, height * boxHeight + 1, bits, 7);
        const int shift = bits - 8;
        int divisorBits = shift;
        while ((1 << (divisorBits - shift)) < boxWidth * boxHeight)
            ++divisorBits;
        std::vector<std::uint8_t> out(static_cast<std::size_t>(width) * height);
        std::vector<std::uint16_t> scratch;
        AverageSquares(source.plane, boxWidth, boxHeight, width, height, shift, out.data(), scratch);
        for (int y = 0; y < height; ++y)
            for (int x = 0; x < width; ++x) {
                int sum = 0;
                for (int dy = 0; dy < boxHeight; ++dy)
                    for (int dx = 0; dx < boxWidth; ++dx)
                        sum += source.at(x * boxWidth + dx, y * boxHeight + dy);
                const int expected = std::min(255, (sum + (1 << (divisorBits - 1))) >> divisorBits);
                if (out[static_cast<std::size_t>(y * width + x)] != expected)
                    QFAIL(qPrintable(QString("at %1,%2: %3, expected %4")
                                         .arg(x)
                                         .arg(y)
                                         .arg(out[static_cast<std::size_t>(y * width + x)])
                                         .arg(expected)));
            }
    }

    void sparseSumsReadEveryStepth_data()
    {
        QTest::addColumn<int>("bits");
        QTest::addColumn<QList<int>>("edges");
        QTest::addColumn<int>("step");
        QTest::addColumn<int>("rows"); // read, from the second on
        // 1080p's blocks (60 wide, every third sample), blocks that start off a vector's
        // boundary, steps that do not divide 16, steps of 16 and more, an empty block.
        QTest::newRow("8-bit 1080p blocks") << 8 << QList<int>{0, 60, 120, 180} << 3 << 10;
        QTest::newRow("8-bit every sample") << 8 << QList<int>{5, 70, 71} << 1 << 10;
        QTest::newRow("8-bit step 2, odd starts") << 8 << QList<int>{3, 100, 133} << 2 << 10;
        QTest::newRow("8-bit step 5") << 8 << QList<int>{11, 200} << 5 << 10;
        QTest::newRow("8-bit step 16") << 8 << QList<int>{1, 300} << 16 << 10;
        QTest::newRow("8-bit step 17") << 8 << QList<int>{2, 300} << 17 << 10;
        QTest::newRow("8-bit shorter than a vector") << 8 << QList<int>{4, 15, 29} << 3 << 10;
        QTest::newRow("8-bit empty block") << 8 << QList<int>{4, 40, 40, 80} << 3 << 10;
        // A block's column sums of 8-bit samples carried past 16 bits.
        QTest::newRow("8-bit 1200 rows") << 8 << QList<int>{0, 60, 123} << 3 << 1200;
        QTest::newRow("10-bit 4K blocks") << 10 << QList<int>{0, 120, 240} << 7 << 10;
        QTest::newRow("16-bit every sample") << 16 << QList<int>{0, 50} << 1 << 10;
    }

    void sparseSumsReadEveryStepth()
    {
        QFETCH(int, bits);
        QFETCH(QList<int>, edges);
        QFETCH(int, step);
        QFETCH(int, rows);
        const TestPlane source(edges.back() + 3, rows + 2, bits, 11);
        const std::vector<int> bounds(edges.begin(), edges.end());
        for (const int stepY : {1, 3}) {
            std::vector<SparseSum> got(bounds.size() - 1, SparseSum{-1, -1}); // stale values are cleared
            SumSparsely(source.plane, bounds, step, 1, rows + 1, stepY, got.data());
            for (std::size_t block = 0; block + 1 < bounds.size(); ++block) {
                SparseSum expected;
                for (int y = 1; y < rows + 1; y += stepY)
                    for (int x = bounds[block]; x < bounds[block + 1]; x += step) {
                        expected.sum += source.at(x, y);
                        ++expected.count;
                    }
                QCOMPARE(got[block].sum, expected.sum);
                QCOMPARE(got[block].count, expected.count);
            }
        }
    }
};

QTEST_APPLESS_MAIN(PlaneMeansTest)
#include "tst_planemeans.moc"
