// The ways a frame is shown, described from the table of sums, against the same pictures
// drawn pixel by pixel and described as a screenshot is: the stored descriptors must not move.
#include "ShownWays.h"

#include <QTest>
#include <cmath>
#include <random>

using namespace hm::service;

namespace {

// A picture drawn on a canvas filled with one colour, as a screen capture holds it.
struct Canvas
{
    std::vector<std::uint32_t> pixels;
    int width = 0;
    int height = 0;

    Canvas(int canvasWidth, int canvasHeight, std::uint32_t fill)
        : pixels(static_cast<std::size_t>(canvasWidth) * canvasHeight, fill), width(canvasWidth),
          height(canvasHeight)
    {}

    void fill(int left, int top, int right, int bottom, std::uint32_t colour)
    {
        for (int y = top; y < bottom; ++y)
            for (int x = left; x < right; ++x)
                pixels[static_cast<std::size_t>(y * width + x)] = colour;
    }

    void draw(const hm::PixelView& picture, int left, int top)
    {
        for (int y = 0; y < picture.height; ++y)
            for (int x = 0; x < picture.width; ++x)
                pixels[static_cast<std::size_t>((top + y) * width + left + x)] =
                    picture.pixels[y * picture.strideBytes / 4 + x];
    }

    hm::PixelView view() const
    {
        return {pixels.data(), width, height, static_cast<std::ptrdiff_t>(width) * 4};
    }
};

Canvas boxed(const hm::PixelView& picture, double aspect)
{
    int width = picture.width;
    int height = picture.height;
    if (static_cast<double>(picture.width) / picture.height < aspect)
        width = static_cast<int>(std::lround(picture.height * aspect));
    else
        height = static_cast<int>(std::lround(picture.width / aspect));
    Canvas canvas(width, height, 0xFF000000u);
    canvas.draw(picture, (width - picture.width) / 2, (height - picture.height) / 2);
    return canvas;
}

// A player's window: a 37-pixel title bar (#303030) at 640 wide, a frame (#464646) of a pixel.
Canvas inWindow(const hm::PixelView& picture, int filmWidth)
{
    const double scale = std::min(1.0, filmWidth / 640.0) * picture.width / filmWidth;
    const int bar = std::max(1, static_cast<int>(std::lround(37 * scale)));
    const int border = std::max(1, static_cast<int>(std::lround(scale)));
    Canvas canvas(picture.width + 2 * border, picture.height + bar + border, 0xFF464646u);
    canvas.fill(border, border, picture.width + border, bar, 0xFF303030u);
    canvas.draw(picture, border, bar);
    return canvas;
}

Canvas cropped(const hm::PixelView& picture)
{
    const int dx = static_cast<int>(std::lround(picture.width * 0.03));
    const int dy = static_cast<int>(std::lround(picture.height * 0.03));
    Canvas canvas(picture.width - 2 * dx, picture.height - 2 * dy, 0);
    for (int y = 0; y < canvas.height; ++y)
        for (int x = 0; x < canvas.width; ++x)
            canvas.pixels[static_cast<std::size_t>(y * canvas.width + x)] =
                picture.pixels[(y + dy) * picture.strideBytes / 4 + x + dx];
    return canvas;
}

Canvas drawn(const hm::PixelView& picture, int filmWidth, Shown shown)
{
    switch (shown) {
    case Shown::Boxed169:
        return boxed(picture, 16.0 / 9.0);
    case Shown::Boxed43:
        return boxed(picture, 4.0 / 3.0);
    case Shown::Boxed219:
        return boxed(picture, 21.0 / 9.0);
    case Shown::Cropped:
        return cropped(picture);
    case Shown::InWindow:
        return inWindow(picture, filmWidth);
    }
    return Canvas(0, 0, 0);
}

// Smooth gradients with noise, bright enough that clipping and rounding of means show, in
// rows padded as a converted frame's are.
struct Picture
{
    std::vector<std::uint32_t> pixels;
    hm::PixelView view;

    Picture(int width, int height, unsigned seed)
    {
        const int stride = width + 7;
        pixels.resize(static_cast<std::size_t>(stride) * height);
        std::mt19937 random(seed);
        std::uniform_int_distribution<int> noise(0, 60);
        for (int y = 0; y < height; ++y)
            for (int x = 0; x < width; ++x) {
                const auto red = static_cast<std::uint32_t>(std::min(255, 190 * x / width + noise(random)));
                const auto green =
                    static_cast<std::uint32_t>(std::min(255, 190 * y / height + noise(random)));
                const auto blue = static_cast<std::uint32_t>(noise(random) * 4);
                pixels[static_cast<std::size_t>(y * stride + x)] =
                    0x7F000000u | red << 16 | green << 8 | blue;
            }
        view = hm::PixelView{pixels.data(), width, height, static_cast<std::ptrdiff_t>(stride) * 4};
    }
};

// One pixel of every factor x factor square, the middle one.
Canvas pointSampled(const hm::PixelView& picture, int factor)
{
    Canvas canvas(picture.width / factor, picture.height / factor, 0);
    for (int y = 0; y < canvas.height; ++y)
        for (int x = 0; x < canvas.width; ++x)
            canvas.pixels[static_cast<std::size_t>(y * canvas.width + x)] =
                picture.pixels[(y * factor + factor / 2) * picture.strideBytes / 4 + x * factor + factor / 2];
    return canvas;
}

} // namespace

Q_DECLARE_METATYPE(Shown)

class ShownWaysTest : public QObject
{
    Q_OBJECT

private slots:
    // The table against plain sums over the pixels it reads: rows of every length past and
    // short of the vector code's four and eight pixels, a reading that stops a pixel before
    // the row's end, colours in every byte (the fourth never counts).
    void tableHoldsTheSumsOfThePixels_data()
    {
        QTest::addColumn<int>("width");
        QTest::addColumn<int>("height");
        QTest::addColumn<int>("factor");
        QTest::newRow("1080p, halved") << 960 << 540 << 2;
        QTest::newRow("halved, odd width") << 967 << 41 << 2;
        QTest::newRow("halved, even width off the vectors") << 18 << 6 << 2;
        QTest::newRow("halved, shorter than a vector") << 7 << 4 << 2;
        QTest::newRow("as it is") << 643 << 37 << 1;
        QTest::newRow("as it is, three wide") << 3 << 2 << 1;
        QTest::newRow("thirds") << 1001 << 47 << 3;
    }

    void tableHoldsTheSumsOfThePixels()
    {
        QFETCH(int, width);
        QFETCH(int, height);
        QFETCH(int, factor);
        const int stride = width + 3;
        std::vector<std::uint32_t> pixels(static_cast<std::size_t>(stride) * height);
        std::mt19937 random(static_cast<unsigned>(width * 7 + height));
        for (std::uint32_t& pixel : pixels)
            pixel = static_cast<std::uint32_t>(random());
        const hm::PixelView picture{pixels.data(), width, height, static_cast<std::ptrdiff_t>(stride) * 4};
        const Canvas small = pointSampled(picture, factor);
        BrightnessTable table;
        table.load(picture, factor);
        QCOMPARE(table.width(), small.width);
        QCOMPARE(table.height(), small.height);
        const auto plainSum = [&](int x, int y, int w, int h) {
            std::int64_t total = 0;
            for (int row = y; row < y + h; ++row)
                for (int column = x; column < x + w; ++column) {
                    const std::uint32_t pixel =
                        small.pixels[static_cast<std::size_t>(row * small.width + column)];
                    total += (pixel & 0xFF) + (pixel >> 8 & 0xFF) + (pixel >> 16 & 0xFF);
                }
            return total;
        };
        QCOMPARE(table.sum(0, 0, small.width, small.height), plainSum(0, 0, small.width, small.height));
        for (int trial = 0; trial < 300; ++trial) {
            const int x = static_cast<int>(random() % static_cast<unsigned>(small.width));
            const int y = static_cast<int>(random() % static_cast<unsigned>(small.height));
            const int w = 1 + static_cast<int>(random() % static_cast<unsigned>(small.width - x));
            const int h = 1 + static_cast<int>(random() % static_cast<unsigned>(small.height - y));
            QCOMPARE(table.sum(x, y, w, h), plainSum(x, y, w, h));
        }
        // Loaded again at another size, nothing of the first picture is left.
        table.load(Canvas(5, 3, 0xFF010203u).view(), 1);
        QCOMPARE(table.sum(0, 0, 5, 3), std::int64_t(15 * 6));
    }

    void waysAreDescribedAsDrawn_data()
    {
        QTest::addColumn<int>("width"); // of the picture described
        QTest::addColumn<int>("height");
        QTest::addColumn<int>("factor"); // it is reduced by before
        QTest::addColumn<int>("filmWidth");
        // 1080p reduced to 480 wide; a 4:3 DVD; a scope film (21:9 and wider); odd sizes that
        // round the boxes and the crop off the middle; a small video whose player's title bar
        // is as large as a window of 640 would show; a portrait video, boxed on both sides.
        QTest::newRow("1080p, halved") << 960 << 540 << 2 << 1920;
        QTest::newRow("4:3 DVD") << 720 << 576 << 1 << 768;
        QTest::newRow("scope 2.39:1") << 478 << 200 << 1 << 1920;
        QTest::newRow("odd sizes, thirds") << 1001 << 417 << 3 << 2003;
        QTest::newRow("small video in a window") << 176 << 144 << 1 << 176;
        QTest::newRow("portrait") << 270 << 480 << 1 << 1080;
    }

    void waysAreDescribedAsDrawn()
    {
        QFETCH(int, width);
        QFETCH(int, height);
        QFETCH(int, factor);
        QFETCH(int, filmWidth);
        const Picture picture(width, height, static_cast<unsigned>(width * 31 + height));
        const Canvas small = pointSampled(picture.view, factor);
        BrightnessTable table;
        table.load(picture.view, factor);
        QCOMPARE(table.width(), small.width);
        QCOMPARE(table.height(), small.height);
        for (const Shown shown :
             {Shown::Boxed169, Shown::Boxed43, Shown::Boxed219, Shown::Cropped, Shown::InWindow}) {
            const Canvas canvas = drawn(small.view(), filmWidth, shown);
            FrameDescriptor expected;
            const bool expectedOk = DescribeInto(canvas.view(), 1234, &expected);
            FrameDescriptor got;
            const bool gotOk = DescribeShown(table, filmWidth, shown, 1234, &got);
            const QByteArray way = QByteArray::number(static_cast<int>(shown));
            QVERIFY2(expectedOk, way); // the pictures have content in every way
            QCOMPARE(gotOk, expectedOk);
            QCOMPARE(got.positionMs, expected.positionMs);
            QCOMPARE(got.columnMask, expected.columnMask);
            QVERIFY2(std::equal(std::begin(got.values), std::end(got.values), std::begin(expected.values)),
                     way);
        }
    }
};

QTEST_APPLESS_MAIN(ShownWaysTest)
#include "tst_shownways.moc"
