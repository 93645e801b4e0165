/*
 * Checks that uniform strips around a picture are found, so that they can be left out before its
 * colours are described. Each test paints a Canvas in memory and hands a PixelView of it to
 * FindUniformBorders(). The widths that come back are compared with those painted, or with none
 * where the picture has to stay whole. The last test goes on to cut the strips off with Inside()
 * and compares the colour descriptor with that of a picture that never had them.
 */
#include "BorderTrim.h"

#include <gtest/gtest.h>
#include <string>
#include <vector>

namespace {

// Each part has to be 0 to 255: a larger one would spill into the channel above it, and a negative
// one would set all the higher bits.
constexpr std::uint32_t rgb(int r, int g, int b)
{
    return 0xFF000000u | (static_cast<std::uint32_t>(r) << 16) | (static_cast<std::uint32_t>(g) << 8) |
           static_cast<std::uint32_t>(b);
}

// A picture with detail everywhere: no line of it is uniform.
std::uint32_t scene(int x, int y)
{
    // With coordinates that are not negative, red stays within 30 to 229, green within 40 to 219
    // and blue within 50 to 209, so each part fits its channel.
    return rgb((x * 7 + y * 3) % 200 + 30, (x * 5 + y * 11) % 180 + 40, (x * x + y) % 160 + 50);
}

struct Canvas
{
    int width;
    int height;
    std::vector<std::uint32_t> pixels;

    Canvas(int w, int h, std::uint32_t fill)
        : width(w), height(h), pixels(static_cast<std::size_t>(w * h), fill)
    {}

    // Pixels lie row by row without gaps, so x and y have to be inside the canvas; an x equal to
    // width would land on the next row.
    std::uint32_t& at(int x, int y) { return pixels[static_cast<std::size_t>(y * width + x)]; }

    // x1 and y1 are excluded: fill(0, 0, 300, 24) paints rows 0 to 23.
    void fill(int x0, int y0, int x1, int y1, std::uint32_t colour)
    {
        for (int y = y0; y < y1; ++y)
            for (int x = x0; x < x1; ++x)
                at(x, y) = colour;
    }

    // The scene drawn inside the given strips.
    void drawScene(const hm::Borders& b)
    {
        // The scene's coordinates count from the inner corner, so the same picture appears
        // whatever the strips are. The last test relies on this.
        for (int y = b.top; y < height - b.bottom; ++y)
            for (int x = b.left; x < width - b.right; ++x)
                at(x, y) = scene(x - b.left, y - b.top);
    }

    hm::PixelView view() const
    {
        // The step from row to row is in bytes, 4 for each pixel, so 1280 for a width of 320. The
        // view points into the vector, so the Canvas has to outlive it.
        return {pixels.data(), width, height, static_cast<std::ptrdiff_t>(width) * 4};
    }
};

struct Case
{
    std::string name;
    hm::Borders strips;   // drawn around the scene
    std::uint32_t colour; // of the strips
    hm::Borders expected; // what the trim finds
    int noise = 0;        // +- on the strips' pixels, as a JPEG leaves them
};

TEST(BorderTrim, findsTheStripsAroundAPicture)
{
    const std::uint32_t grey = rgb(128, 128, 128);
    const std::uint32_t black = rgb(0, 0, 0);
    // The two letterbox rows expect no borders: black above and below, equal or one line apart (30
    // and 31), is taken as part of the picture. With 30 and 8, or on one side alone, the same
    // black is trimmed.
    const std::vector<Case> cases = {
        {"no strips", {}, grey, {}},
        {"uneven grey strips", {3, 17, 0, 9}, grey, {3, 17, 0, 9}},
        {"noisy strips", {12, 5, 7, 20}, rgb(40, 90, 200), {12, 5, 7, 20}, 9},
        {"one black strip of the desktop", {0, 18, 0, 0}, black, {0, 18, 0, 0}},
        {"a letterbox is kept", {0, 30, 0, 30}, black, {}},
        {"a letterbox off by a line is kept", {0, 30, 0, 31}, black, {}},
        {"black strips of different widths are trimmed", {0, 30, 0, 8}, black, {0, 30, 0, 8}},
        {"a white border all round", {6, 6, 6, 6}, rgb(250, 250, 250), {6, 6, 6, 6}},
    };
    for (const Case& c : cases) {
        Canvas canvas(320, 200, c.colour);
        canvas.drawScene(c.strips);
        if (c.noise > 0)
            for (int y = 0; y < canvas.height; ++y)
                for (int x = 0; x < canvas.width; ++x)
                    if (x < c.strips.left || y < c.strips.top || x >= canvas.width - c.strips.right ||
                        y >= canvas.height - c.strips.bottom) {
                        // With a noise of 9 the remainder is 0 to 18 and d runs from -9 to 9: at
                        // (1, 0), 31 % 19 = 12 gives d = 3 and the colour 43, 93, 203. The base
                        // 40, 90, 200 repeats the colour of the one noisy row, so the two have to
                        // change together.
                        const int d = ((x * 31 + y * 17) % (2 * c.noise + 1)) - c.noise;
                        canvas.at(x, y) = rgb(40 + d, 90 + d, 200 + d);
                    }
        EXPECT_EQ(hm::FindUniformBorders(canvas.view()), c.expected) << c.name;
    }
}

TEST(BorderTrim, stripsOfOtherColoursRoundTheCorners)
{
    // A light title bar over the full width, a dark frame on the other three sides.
    Canvas canvas(300, 220, rgb(30, 30, 30));
    // The outer columns are now light in rows 0 to 23 and dark below, so they are not uniform over
    // the full height. The side strips can be found only with the title bar set aside.
    canvas.fill(0, 0, 300, 24, rgb(235, 235, 235));
    canvas.drawScene({4, 24, 4, 4});
    EXPECT_EQ(hm::FindUniformBorders(canvas.view()), (hm::Borders{4, 24, 4, 4}));
}

TEST(BorderTrim, stopsWhereTheStripsColourEnds)
{
    // The picture's own top is a uniform sky of another colour than the strip above it.
    Canvas canvas(300, 200, rgb(128, 128, 128));
    canvas.drawScene({0, 10, 0, 0});
    // Paints over the first 30 rows of the scene. Rows 10 to 39 are uniform as well, yet the
    // answer has to be 10 and not 40.
    canvas.fill(0, 10, 300, 40, rgb(90, 150, 230));
    EXPECT_EQ(hm::FindUniformBorders(canvas.view()), (hm::Borders{0, 10, 0, 0}));
}

TEST(BorderTrim, aUniformPictureHasNoInside)
{
    for (const std::uint32_t colour : {rgb(0, 0, 0), rgb(128, 128, 128), rgb(255, 255, 255)}) {
        Canvas canvas(64, 48, colour);
        EXPECT_TRUE(hm::FindUniformBorders(canvas.view()).none());
    }
    // A small detail in a wide uniform field: trimming would leave less than half.
    Canvas canvas(200, 200, rgb(128, 128, 128));
    // The detail is 20 by 20 pixels in 200 by 200, so cutting down to it would keep 1 % of the
    // picture.
    canvas.fill(90, 90, 110, 110, rgb(10, 200, 10));
    EXPECT_TRUE(hm::FindUniformBorders(canvas.view()).none());
    // Too small to have strips.
    Canvas tiny(2, 2, rgb(1, 2, 3));
    EXPECT_TRUE(hm::FindUniformBorders(tiny.view()).none());
}

TEST(BorderTrim, theInsideDescribesLikeTheBarePicture)
{
    const hm::Borders strips{7, 31, 2, 13};
    Canvas framed(333, 250, rgb(70, 70, 80));
    framed.drawScene(strips);
    // The size is that of the inside, 324 by 206, and the scene covers the background completely.
    Canvas bare(333 - 7 - 2, 250 - 31 - 13, 0);
    bare.drawScene({});

    const hm::Borders found = hm::FindUniformBorders(framed.view());
    // Stops the test on failure, since with other strips the two descriptors would belong to
    // different pictures.
    ASSERT_EQ(found, strips);
    const hm::ColorDescriptorResult inside = hm::ComputeColorDescriptor(hm::Inside(framed.view(), found));
    const hm::ColorDescriptorResult expected = hm::ComputeColorDescriptor(bare.view());
    ASSERT_TRUE(inside.ok()) << inside.error;
    EXPECT_EQ(inside.values, expected.values);
}

} // namespace
