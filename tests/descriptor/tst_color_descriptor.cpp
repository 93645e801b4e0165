/*
 * Checks the list of numbers that ComputeColorDescriptor() makes from a picture: a class for its
 * shape, twelve block means, and then one mean for each grid position, row by row. The pictures
 * are mostly made by a small function of x and y, so that the expected values can be worked out by
 * hand. Some tests compare the whole list as text through describe(), others read single values or
 * ask ComputeGridPositions() where the regions lie. The rest covers the limits: the smallest side,
 * refused input and very large sums.
 */
#include "ColorDescriptor.h"

#include <functional>
#include <gtest/gtest.h>
#include <string>
#include <vector>

namespace {

// A picture held in memory, one 0xAARRGGBB word per pixel.
struct Picture
{
    int width;
    int height;
    std::vector<std::uint32_t> pixels;

    // Calls colour once for each pixel, row by row. The sizes are cast before they are multiplied,
    // so the product is not worked out in int.
    Picture(int w, int h, const std::function<std::uint32_t(int, int)>& colour)
        : width(w), height(h), pixels(static_cast<std::size_t>(w) * static_cast<std::size_t>(h))
    {
        for (int y = 0; y < h; ++y)
            for (int x = 0; x < w; ++x)
                pixels[static_cast<std::size_t>(y) * static_cast<std::size_t>(w) +
                       static_cast<std::size_t>(x)] = colour(x, y);
    }

    hm::PixelView view() const
    {
        // The rows follow each other without gaps, hence a step of width * 4 bytes. The view
        // borrows the vector and is valid only while the Picture lives.
        return {pixels.data(), width, height, static_cast<std::ptrdiff_t>(width) * 4};
    }
};

// Three equal channels have level itself as their mean, so a test can name the value it expects.
// The level has to be 0 to 255, or it would spill into the next channel.
std::uint32_t grey(int level)
{
    const auto g = static_cast<std::uint32_t>(level);
    return 0xFF000000u | (g << 16) | (g << 8) | g;
}

std::string repeat(const std::string& piece, int count)
{
    std::string text;
    for (int i = 0; i < count; ++i)
        text += piece;
    return text;
}

// A refused picture is reported but does not stop the test, so the caller's comparison still runs.
// The default grid of 11 by 7 gives 1 + 12 + 77 = 90 values.
std::string describe(const Picture& picture, int columns = 11, int rows = 7)
{
    const hm::ColorDescriptorResult result = hm::ComputeColorDescriptor(picture.view(), columns, rows);
    EXPECT_TRUE(result.ok()) << result.error;
    return result.text();
}

TEST(ColorDescriptor, UniformFullHdIsClassThreeAndOneLevelEverywhere)
{
    const Picture picture(1920, 1080, [](int, int) { return grey(128); });
    // The 89 values are 12 blocks and 77 grid regions, none of them outside: in the table of
    // positions below, the last column for this size ends at 1692 + 77 = 1769, within 1920.
    EXPECT_EQ(describe(picture), "3," + repeat("128,", 89));
}

TEST(ColorDescriptor, UniformVgaIsClassTwoWithOutsideColumnsZero)
{
    const Picture picture(640, 480, [](int, int) { return grey(128); });
    // At 640 by 480 the first column starts at -40 and the last one would end at 645 + 34 = 679,
    // past the right edge. Such a region counts as 0, not as the mean of the part that lies
    // inside.
    const std::string row = "0," + repeat("128,", 9) + "0,";
    EXPECT_EQ(describe(picture), "2," + repeat("128,", 12) + repeat(row, 7));
}

TEST(ColorDescriptor, AlphaAndChannelOrderDoNotMatter)
{
    // R = 10, G = 20, B = 30 in either byte order, with any alpha: mean 20.
    const Picture argb(64, 48,
                       [](int x, int) { return (x % 2 ? 0x00u : 0xFFu) << 24 | 10u << 16 | 20u << 8 | 30u; });
    const Picture abgr(64, 48, [](int, int) { return 0x80000000u | 30u << 16 | 20u << 8 | 10u; });
    const std::string text = describe(argb);
    EXPECT_EQ(text, describe(abgr));
    // Two equal texts could both be wrong, so the first values are also held against the worked
    // mean.
    EXPECT_EQ(text.substr(0, 8), "2,20,20,");
}

// The columns and rows are the left and top pixels of the regions, and side is the width and
// height they share. A negative start is kept, because it marks a region that begins outside the
// picture.
struct PositionCase
{
    int width;
    int height;
    std::vector<int> columns;
    std::vector<int> rows;
    int side;
};

class GridPositionTest : public testing::TestWithParam<PositionCase>
{
};

// The expected starts fit a step of one seventh of the height, counted from the middle. For 1920
// by 1080 the eighth column is 960 + 2 * 1080 / 7 - 1080 / 28, exactly 1230, so the last bit
// before truncation decides between 1229 and 1230. The sixth row comes to 810 by hand but has to
// be 809, so exact arithmetic cannot stand in for the table.
TEST_P(GridPositionTest, MatchesExtendedPrecisionEvaluation)
{
    const PositionCase& expected = GetParam();
    const hm::GridPositions grid = hm::ComputeGridPositions(expected.width, expected.height, 11, 7);
    EXPECT_EQ(grid.columns, expected.columns);
    EXPECT_EQ(grid.rows, expected.rows);
    EXPECT_EQ(grid.side, expected.side);
}

// 1920 x 1080: 53-bit arithmetic gives 1229 for the eighth column and 810 for the sixth row.
// 1280 x 720: 53-bit arithmetic gives 99 for the first column.
// 1619 x 1080: the first column evaluates to -0.5 and truncates to 0.
INSTANTIATE_TEST_SUITE_P(
    KnownPictures, GridPositionTest,
    testing::Values(PositionCase{1920,
                                 1080,
                                 {150, 304, 458, 612, 767, 921, 1075, 1230, 1384, 1538, 1692},
                                 {38, 192, 347, 501, 655, 809, 964},
                                 77},
                    PositionCase{1280,
                                 720,
                                 {100, 202, 305, 408, 511, 614, 717, 820, 922, 1025, 1128},
                                 {25, 128, 231, 334, 437, 540, 642},
                                 51},
                    PositionCase{640,
                                 480,
                                 {-40, 28, 97, 165, 234, 302, 371, 440, 508, 577, 645},
                                 {17, 85, 154, 222, 291, 360, 428},
                                 34},
                    PositionCase{
                        28, 28, {-7, -3, 1, 5, 9, 13, 17, 21, 25, 29, 33}, {1, 5, 9, 13, 17, 21, 25}, 2}));

TEST(ColorDescriptor, GradientGivesEveryValueWithRoundingUp)
{
    // The brightest pixel is 2 * 27 + 27 = 81, well within one channel.
    const Picture picture(28, 28, [](int x, int y) { return grey(2 * x + y); });
    // The leading 1 is the class of a square. The next twelve numbers equal the means of the 7 by
    // 7 cells in a 4 by 4 cut of the picture without its four corners: the cell at x 7 to 13 and y
    // 0 to 6 gives 2 * 10 + 3 = 23.
    std::string expected = "1,23,16,30,37,44,58,23,37,44,51,65,58,";
    for (int row = 0; row < 7; ++row) {
        // The columns at -7 and -3, and those at 29 and 33, lie outside the 28 pixels, so two
        // zeros stand at each end of a row.
        expected += "0,0,";
        // The inner regions are 2 by 2 pixels. The first holds 3, 5, 4 and 6, a mean of 4.5 that
        // rounds up to 5. Starts are 4 pixels apart, so each column adds 8 and each row 4.
        for (int column = 0; column < 7; ++column)
            expected += std::to_string(5 + 8 * column + 4 * row) + ",";
        expected += "0,0,";
    }
    EXPECT_EQ(describe(picture), expected);
}

TEST(ColorDescriptor, FirstColumnAtMinusHalfCountsAsInside)
{
    // Column 0 is brighter than the rest, so the first grid value shows that x = 0 was read.
    const Picture picture(1619, 1080, [](int x, int) { return grey(x == 0 ? 255 : 100); });
    const hm::ColorDescriptorResult result = hm::ComputeColorDescriptor(picture.view(), 11, 7);
    ASSERT_TRUE(result.ok());
    EXPECT_EQ(hm::ComputeGridPositions(1619, 1080, 11, 7).columns.front(), 0);
    EXPECT_EQ(result.values[0], 3);
    constexpr int count = 77 * 77;
    constexpr int total = 77 * 255 * 3 + 76 * 77 * 100 * 3;
    // Index 13 is the first grid value, after the class and the twelve blocks. Half the divisor is
    // added so that the division rounds to the nearest. A region taken as outside would give 0,
    // and one that starts at x = 1 would give 100.
    EXPECT_EQ(result.values[13], (total + 3 * (count / 2)) / (3 * count)); // 102
}

TEST(ColorDescriptor, PortraitUsesTheCentredSquareAndItsShorterSide)
{
    // The central 20 x 20 square is grey 100; the bands above and below are white.
    const Picture picture(20, 40, [](int, int y) { return grey(y >= 10 && y < 30 ? 100 : 255); });
    // The square covers y 10 to 29, and a single white row let in would lift a value above 100.
    // The grid is wider than the square, so two columns on each side fall outside the picture.
    const std::string row = "0,0," + repeat("100,", 7) + "0,0,";
    EXPECT_EQ(describe(picture), "1," + repeat("100,", 12) + repeat(row, 7));
}

TEST(ColorDescriptor, SmallestSquareIsFourteenPixels)
{
    // Seven rows need two pixels each. The region's side is a fourteenth of the height, which is
    // one pixel here and would be none at 13.
    const Picture smallest(14, 14, [](int, int) { return grey(7); });
    const std::string row = "0,0," + repeat("7,", 7) + "0,0,";
    EXPECT_EQ(describe(smallest), "1," + repeat("7,", 12) + repeat(row, 7));

    const Picture tooSmall(13, 13, [](int, int) { return grey(7); });
    const hm::ColorDescriptorResult result = hm::ComputeColorDescriptor(tooSmall.view(), 11, 7);
    EXPECT_FALSE(result.ok());
    // The message has to name the side that was too small, and a refused picture leaves no values
    // behind.
    EXPECT_NE(result.error.find("13"), std::string::npos) << result.error;
    EXPECT_TRUE(result.values.empty());
}

// The upload API states the smallest side in its refusal: it must be the one the descriptor keeps.
TEST(ColorDescriptor, SmallestDescribedSideIsTheOneItDescribes)
{
    for (const int rows : {1, 2, 3, 7, 21}) {
        const int side = hm::SmallestDescribedSide(rows);
        // The height is 5 pixels more, so the width is the shorter side and decides. With one row,
        // twice the rows is just 2, less than the 4 pixels the blocks need, so this loop covers
        // both lower limits.
        const Picture smallest(side, side + 5, [](int, int) { return grey(9); });
        const Picture below(side - 1, side + 5, [](int, int) { return grey(9); });
        EXPECT_TRUE(hm::ComputeColorDescriptor(smallest.view(), 11, rows).ok()) << rows << " rows";
        EXPECT_FALSE(hm::ComputeColorDescriptor(below.view(), 11, rows).ok()) << rows << " rows";
    }
}

TEST(ColorDescriptor, RejectsPicturesAndGridsWithoutRegions)
{
    const Picture wide(100, 13, [](int, int) { return grey(1); });
    const Picture square(40, 40, [](int, int) { return grey(1); });
    const std::vector<std::uint32_t> nothing;
    // The views point into wide, square and nothing, which outlive the loop. The last case reads
    // the first nine pixels of square as a 3 by 3 picture with rows 12 bytes apart.
    struct Case
    {
        hm::PixelView view;
        int columns;
        int rows;
    } cases[] = {
        {wide.view(), 11, 7},                     // shorter side below 2 x rows
        {square.view(), 11, 21},                  // 40 < 2 x 21
        {square.view(), 1, 7},                    // the width class needs two columns
        {square.view(), 11, 0},                   //
        {{nothing.data(), 0, 0, 0}, 11, 7},       // no pixels at all
        {{square.pixels.data(), 3, 3, 12}, 2, 1}, // below 4 a block would be empty
    };
    for (const Case& c : cases) {
        const hm::ColorDescriptorResult result = hm::ComputeColorDescriptor(c.view, c.columns, c.rows);
        EXPECT_FALSE(result.ok()) << c.view.width << "x" << c.view.height << " " << c.columns << "x"
                                  << c.rows;
        EXPECT_FALSE(result.error.empty());
    }
}

TEST(ColorDescriptor, OtherGridSizesFollowTheSameLayout)
{
    const Picture picture(400, 300, [](int, int) { return grey(50); });
    const hm::ColorDescriptorResult result = hm::ComputeColorDescriptor(picture.view(), 4, 3);
    ASSERT_TRUE(result.ok());
    // The class and the twelve blocks stay, and the grid adds 4 * 3 values.
    EXPECT_EQ(result.values.size(), 1u + 12u + 12u);
}

TEST(ColorDescriptor, HugeWhitePictureDoesNotOverflowItsSums)
{
    // One row repeated by a zero stride: 6,700 x 6,700 pixels without allocating them.
    constexpr int side = 6700;
    const std::vector<std::uint32_t> row(side, 0xFFFFFFFFu);
    // A block a quarter of the side wide has 1675 * 1675 pixels, and 3 * 255 for each comes to
    // 2,146,303,125. That is just below the signed 32-bit limit of 2,147,483,647, and adding half
    // the divisor for rounding goes past it.
    const hm::PixelView view{row.data(), side, side, 0};
    const hm::ColorDescriptorResult result = hm::ComputeColorDescriptor(view, 11, 7);
    ASSERT_TRUE(result.ok()) << result.error;
    const hm::GridPositions grid = hm::ComputeGridPositions(side, side, 11, 7);
    EXPECT_EQ(result.values[0], 1);
    for (int block = 1; block <= 12; ++block)
        EXPECT_EQ(result.values[static_cast<std::size_t>(block)], 255) << "block " << block;
    std::size_t index = 13;
    for (int y : grid.rows) {
        for (int x : grid.columns) {
            // A region counts only when the whole of it lies inside. The index moves on for the
            // others too, since they keep their place in the list as 0.
            const bool inside = x >= 0 && y >= 0 && x + grid.side <= side && y + grid.side <= side;
            EXPECT_EQ(result.values[index++], inside ? 255 : 0) << x << "," << y;
        }
    }
}

TEST(ColorDescriptor, TextWritesEveryValueWithATrailingComma)
{
    // A negative value keeps its sign, and an empty list gives an empty text without a comma.
    EXPECT_EQ(hm::FormatDescriptorValues({3, 0, -1, 255}), "3,0,-1,255,");
    EXPECT_EQ(hm::FormatDescriptorValues({}), "");
}

} // namespace
