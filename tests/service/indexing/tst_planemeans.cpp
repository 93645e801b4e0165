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
    // Owns the samples that plane points into. Resizing it after construction, or copying a
    // TestPlane, would leave a plane that points at other memory than its own bytes.
    std::vector<std::uint8_t> bytes;
    SamplePlane plane;

    TestPlane(int width, int height, int bits, unsigned seed, int lowest = 0)
    {
        const bool wide = bits > 8;
        const std::ptrdiff_t linesize = (width * (wide ? 2 : 1) + 63) / 64 * 64;
        bytes.resize(static_cast<std::size_t>(linesize) * height);
        std::mt19937 random(seed);
        std::uniform_int_distribution<int> sample(lowest, (1 << bits) - 1);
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

    // The plain read that both tests build their expected values from; it must stay independent of
    // the code under test.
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

// Where the squares' means out differ from the rounded means of plain sums (empty: nowhere).
QString wrongSquare(const TestPlane& source, int boxWidth, int boxHeight, int width, int height, int shift,
                    const std::vector<std::uint8_t>& out)
{
    int divisorBits = shift;
    while ((1 << (divisorBits - shift)) < boxWidth * boxHeight)
        ++divisorBits;
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x) {
            int sum = 0;
            for (int dy = 0; dy < boxHeight; ++dy)
                for (int dx = 0; dx < boxWidth; ++dx)
                    sum += source.at(x * boxWidth + dx, y * boxHeight + dy);
            const int expected = std::min(255, (sum + (1 << (divisorBits - 1))) >> divisorBits);
            const int got = out[static_cast<std::size_t>(y * width + x)];
            if (got != expected)
                return QString("square at %1,%2: %3, expected %4").arg(x).arg(y).arg(got).arg(expected);
        }
    return {};
}

} // namespace

class PlaneMeansTest : public QObject
{
    Q_OBJECT

private slots:
    // Width and height are those of the result, so the source is larger by the box: 37 x 3 cells
    // of 2 x 2 need 74 x 6 samples.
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
        std::vector<std::uint8_t> out(static_cast<std::size_t>(width) * height);
        std::vector<std::uint16_t> scratch;
        AverageSquares(source.plane, boxWidth, boxHeight, width, height, shift, out.data(), scratch);
        const QString wrong = wrongSquare(source, boxWidth, boxHeight, width, height, shift, out);
        QVERIFY2(wrong.isEmpty(), qPrintable(wrong));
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
        std::vector<std::uint16_t> scratch(4096, 0xBEEF); // a caller's, left as it was
        for (const int stepY : {1, 3}) {
            std::vector<SparseSum> got(bounds.size() - 1, SparseSum{-1, -1}); // stale values are cleared
            const int band[2] = {1, rows + 1};
            SumSparselyInBands(source.plane, SparseGrid{bounds, step, band, stepY}, got.data(), scratch);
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
    // A sampled frame's squares and its thumbnail's sums in one read of the plane, and the
    // sums of a frame not sampled by bands alone, against plain loops: a row handed to the
    // sums twice or not at all, a band's sums not carried at its end, or rows and columns past
    // the squares left out, all show.
    void squaresAndBandSumsInOneRead_data()
    {
        QTest::addColumn<int>("bits");
        QTest::addColumn<int>("box"); // squares of box x box
        QTest::addColumn<int>("planeWidth");
        QTest::addColumn<int>("planeHeight");
        QTest::addColumn<int>("width"); // of the squares' result
        QTest::addColumn<int>("height");
        QTest::addColumn<QList<int>>("columns");
        QTest::addColumn<int>("stepX");
        QTest::addColumn<QList<int>>("rows");
        QTest::addColumn<int>("stepY");
        QTest::addColumn<int>("lowest"); // sample
        const auto edges = [](int size, int parts) {
            QList<int> list;
            for (int part = 0; part <= parts; ++part)
                list << part * size / parts;
            return list;
        };
        // The thumbnail's grid of 32 x 18 over 1080p's luma, as the frames make it.
        QTest::newRow("8-bit 1080p luma")
            << 8 << 2 << 1920 << 1080 << 960 << 540 << edges(1920, 32) << 3 << edges(1080, 18) << 3 << 0;
        // The squares leave the last rows or columns out (odd sizes halved to even), the
        // thumbnail reads them.
        QTest::newRow("8-bit rows below the squares")
            << 8 << 2 << 64 << 45 << 32 << 20 << edges(64, 4) << 1 << edges(45, 5) << 1 << 0;
        QTest::newRow("8-bit columns right of the squares")
            << 8 << 2 << 75 << 24 << 30 << 12 << edges(75, 5) << 2 << edges(24, 3) << 2 << 0;
        // One band of 600 rows near white: its column sums carried before 16 bits overflow.
        QTest::newRow("8-bit a band of 600 rows")
            << 8 << 2 << 40 << 600 << 20 << 300 << edges(40, 2) << 1 << QList<int>{0, 600} << 1 << 254;
        QTest::newRow("8-bit bands off the steps") << 8 << 2 << 50 << 30 << 25 << 15 << QList<int>{3, 20, 47}
                                                   << 3 << QList<int>{1, 8, 20, 29} << 4 << 0;
        QTest::newRow("8-bit empty bands and blocks")
            << 8 << 2 << 40 << 20 << 20 << 10 << QList<int>{0, 8, 8, 33} << 2 << QList<int>{0, 4, 4, 4, 17}
            << 2 << 0;
        QTest::newRow("8-bit a step past the bands")
            << 8 << 2 << 32 << 16 << 16 << 8 << edges(32, 2) << 5 << QList<int>{0, 3, 16} << 7 << 0;
        // Squares the rows are not shared for: each sum on its own, the same result.
        QTest::newRow("8-bit 4x4") << 8 << 4 << 64 << 36 << 16 << 9 << edges(64, 4) << 3 << edges(36, 3) << 2
                                   << 0;
        QTest::newRow("10-bit 2x2") << 10 << 2 << 48 << 30 << 24 << 15 << edges(48, 3) << 2 << edges(30, 5)
                                    << 3 << 0;
    }

    void squaresAndBandSumsInOneRead()
    {
        QFETCH(int, bits);
        QFETCH(int, box);
        QFETCH(int, planeWidth);
        QFETCH(int, planeHeight);
        QFETCH(int, width);
        QFETCH(int, height);
        QFETCH(QList<int>, columns);
        QFETCH(int, stepX);
        QFETCH(QList<int>, rows);
        QFETCH(int, stepY);
        QFETCH(int, lowest);
        const TestPlane source(planeWidth, planeHeight, bits, 13, lowest);
        const std::vector<int> columnEdges(columns.begin(), columns.end());
        const std::vector<int> rowEdges(rows.begin(), rows.end());
        const SparseGrid grid{columnEdges, stepX, rowEdges, stepY};
        const std::size_t blocks = columnEdges.size() - 1;
        const std::size_t bands = rowEdges.size() - 1;

        const int shift = bits - 8;
        std::vector<std::uint8_t> squares(static_cast<std::size_t>(width) * height);
        std::vector<std::uint16_t> scratch;
        std::vector<SparseSum> fused(blocks * bands, SparseSum{-1, -1}); // stale values are cleared
        AverageSquaresAndSumSparsely(source.plane, box, box, width, height, shift, squares.data(), scratch,
                                     grid, fused.data());
        std::vector<SparseSum> alone(blocks * bands, SparseSum{-1, -1});
        SumSparselyInBands(source.plane, grid, alone.data(), scratch); // as the squares left it

        const QString wrong = wrongSquare(source, box, box, width, height, shift, squares);
        QVERIFY2(wrong.isEmpty(), qPrintable(wrong));
        for (std::size_t band = 0; band < bands; ++band)
            for (std::size_t block = 0; block < blocks; ++block) {
                SparseSum expected;
                for (int y = rowEdges[band]; y < rowEdges[band + 1]; y += stepY)
                    for (int x = columnEdges[block]; x < columnEdges[block + 1]; x += stepX) {
                        expected.sum += source.at(x, y);
                        ++expected.count;
                    }
                for (const auto& [how, got] : {std::pair{"in one read", fused[band * blocks + block]},
                                               std::pair{"by bands", alone[band * blocks + block]}})
                    QVERIFY2(got.sum == expected.sum && got.count == expected.count,
                             qPrintable(QString("band %1, block %2, %3: %4 of %5, expected %6 of %7")
                                            .arg(band)
                                            .arg(block)
                                            .arg(how)
                                            .arg(got.sum)
                                            .arg(got.count)
                                            .arg(expected.sum)
                                            .arg(expected.count)));
            }
    }
};

QTEST_APPLESS_MAIN(PlaneMeansTest)
#include "tst_planemeans.moc"
