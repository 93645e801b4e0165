// The small picture of a frame: each cell the mean brightness of exactly the pixels of its
// rectangle, whatever the picture's size and line length.
#include "PictureCells.h"

#include <QRect>
#include <QSize>
#include <QTest>
#include <algorithm>
#include <vector>

using namespace hm::service;

class PictureCellsTest : public QObject
{
    Q_OBJECT

private slots:
    // A black picture (or one of background) with a region of colour across its whole height
    // or its whole width; expected: the value of each column, or of each row, as runs of
    // (value, count).
    void cellsAreMeansOfTheirPixels_data()
    {
        QTest::addColumn<QSize>("size");
        QTest::addColumn<QRect>("region");
        QTest::addColumn<uint>("colour");
        QTest::addColumn<int>("padding"); // white pixels after each line, not part of it
        QTest::addColumn<QList<int>>("runs");
        constexpr uint kWhite = 0xFFFFFFFFu;
        QTest::newRow("halves") << QSize(1280, 720) << QRect(0, 0, 640, 720) << kWhite << 0
                                << QList<int>{255, 32, 0, 32};
        // Three pixels a cell: the cell the edge crosses holds one white pixel of three.
        QTest::newRow("edge inside a cell")
            << QSize(192, 108) << QRect(0, 0, 100, 108) << kWhite << 0 << QList<int>{255, 33, 85, 1, 0, 30};
        // Two rows of pixels a row of cells: a mean of 127.5 rounds up.
        QTest::newRow("edge inside a row")
            << QSize(320, 72) << QRect(0, 0, 320, 35) << kWhite << 0 << QList<int>{255, 17, 128, 1, 0, 18};
        QTest::newRow("region on the right")
            << QSize(640, 360) << QRect(600, 0, 40, 360) << kWhite << 0 << QList<int>{0, 60, 255, 4};
        // Cells of 5.2 pixels, bounds rounded down: the cell from 161 to 165 is the last white one.
        QTest::newRow("uneven cells")
            << QSize(333, 101) << QRect(0, 0, 166, 101) << kWhite << 0 << QList<int>{255, 32, 0, 32};
        QTest::newRow("lines longer than the picture")
            << QSize(100, 50) << QRect(0, 0, 100, 50) << 0xFF000000u << 7 << QList<int>{0, 64};
        // Fewer pixels than cells: each cell still takes a pixel.
        QTest::newRow("narrower than the grid")
            << QSize(20, 14) << QRect(0, 0, 10, 14) << kWhite << 0 << QList<int>{255, 32, 0, 32};
        QTest::newRow("lower than the grid")
            << QSize(64, 12) << QRect(0, 0, 64, 4) << kWhite << 0 << QList<int>{255, 12, 0, 24};
        // (R + G + B) / 3 of 32-bit pixels 0xAARRGGBB; alpha is not brightness.
        QTest::newRow("red") << QSize(128, 72) << QRect(0, 0, 128, 72) << 0xFFFF0000u << 0
                             << QList<int>{85, 64};
        QTest::newRow("blue") << QSize(128, 72) << QRect(0, 0, 128, 72) << 0xFF0000FFu << 0
                              << QList<int>{85, 64};
        QTest::newRow("transparent white")
            << QSize(128, 72) << QRect(0, 0, 128, 72) << 0x00FFFFFFu << 0 << QList<int>{255, 64};
        QTest::newRow("a third rounds down")
            << QSize(128, 72) << QRect(0, 0, 128, 72) << 0xFF0A141Fu << 0 << QList<int>{20, 64};
        QTest::newRow("two thirds round up")
            << QSize(128, 72) << QRect(0, 0, 128, 72) << 0xFF0A1420u << 0 << QList<int>{21, 64};
    }
    void cellsAreMeansOfTheirPixels()
    {
        QFETCH(QSize, size);
        QFETCH(QRect, region);
        QFETCH(uint, colour);
        QFETCH(int, padding);
        QFETCH(QList<int>, runs);
        const int stride = size.width() + padding;
        std::vector<std::uint32_t> pixels(static_cast<std::size_t>(stride) * size.height(), 0xFF000000u);
        for (int y = 0; y < size.height(); ++y)
            for (int x = 0; x < stride; ++x)
                if (x >= size.width() || region.contains(x, y))
                    pixels[static_cast<std::size_t>(y * stride + x)] =
                        x < size.width() ? colour : 0xFFFFFFFFu;
        const FramePicture picture = PictureCells(
            {pixels.data(), size.width(), size.height(), static_cast<std::ptrdiff_t>(stride) * 4}, 4321);
        QCOMPARE(picture.positionMs, std::int64_t(4321));

        // Runs over columns when the region spans the whole height, over rows otherwise.
        const bool byColumn = region.height() == size.height();
        std::vector<int> expected;
        for (qsizetype run = 0; run + 1 < runs.size(); run += 2)
            expected.insert(expected.end(), static_cast<std::size_t>(runs[run + 1]), runs[run]);
        QCOMPARE(expected.size(), std::size_t(byColumn ? kPictureColumns : kPictureRows));
        for (int row = 0; row < kPictureRows; ++row)
            for (int column = 0; column < kPictureColumns; ++column) {
                const int cell = picture.cells[static_cast<std::size_t>(row * kPictureColumns + column)];
                const int wanted = expected[static_cast<std::size_t>(byColumn ? column : row)];
                if (cell != wanted)
                    QFAIL(qPrintable(QStringLiteral("cell %1, %2: %3, expected %4")
                                         .arg(column)
                                         .arg(row)
                                         .arg(cell)
                                         .arg(wanted)));
            }
    }

    void emptyPictureGivesBlackCells()
    {
        const FramePicture picture = PictureCells({}, 10);
        QCOMPARE(picture.positionMs, std::int64_t(10));
        QVERIFY(std::all_of(picture.cells.begin(), picture.cells.end(),
                            [](std::uint8_t cell) { return cell == 0; }));
    }
};

QTEST_GUILESS_MAIN(PictureCellsTest)
#include "tst_picturecells.moc"
