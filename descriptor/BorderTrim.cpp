#include "BorderTrim.h"

#include <algorithm>
#include <cstdlib>

namespace hm {
namespace {

// JPEG noise and a gradient-free desktop stay within this of their colour on every channel.
constexpr int kTolerance = 16;
// A line belongs to a strip when this share of its pixels has the strip's colour; the rest
// allows for a mouse pointer or a speck of compression.
constexpr int kUniformPermille = 980;
// Near-black on every channel: a letterbox.
constexpr int kBlackLevel = 24;

std::uint32_t pixelAt(const PixelView& picture, int x, int y)
{
    auto bytes = reinterpret_cast<const std::uint8_t*>(picture.pixels);
    return reinterpret_cast<const std::uint32_t*>(bytes +
                                                  static_cast<std::ptrdiff_t>(y) * picture.strideBytes)[x];
}

bool close(std::uint32_t a, std::uint32_t b)
{
    for (int shift = 0; shift <= 16; shift += 8) {
        const int difference = static_cast<int>((a >> shift) & 0xFF) - static_cast<int>((b >> shift) & 0xFF);
        if (std::abs(difference) > kTolerance)
            return false;
    }
    return true;
}

bool black(std::uint32_t colour)
{
    for (int shift = 0; shift <= 16; shift += 8)
        if (static_cast<int>((colour >> shift) & 0xFF) > kBlackLevel)
            return false;
    return true;
}

// One edge line of the inside: a row from x0 to x1, or a column from y0 to y1.
struct Line
{
    bool row;
    int at;
    int from;
    int to;
};

std::uint32_t pixelOn(const PixelView& picture, const Line& line, int i)
{
    return line.row ? pixelAt(picture, i, line.at) : pixelAt(picture, line.at, i);
}

bool uniform(const PixelView& picture, const Line& line, std::uint32_t colour)
{
    const int count = line.to - line.from;
    const int allowed = count - (count * kUniformPermille + 999) / 1000;
    int off = 0;
    for (int i = line.from; i < line.to; ++i)
        if (!close(pixelOn(picture, line, i), colour) && ++off > allowed)
            return false;
    return true;
}

enum Side { Left, Top, Right, Bottom };

struct Search
{
    explicit Search(const PixelView& view) : picture(view) {}

    const PixelView& picture;
    Borders borders;
    std::uint32_t colour[4] = {};
    bool started[4] = {};

    int& width(Side side)
    {
        switch (side) {
        case Left:
            return borders.left;
        case Top:
            return borders.top;
        case Right:
            return borders.right;
        default:
            return borders.bottom;
        }
    }

    // The next line of the inside along a side.
    Line next(Side side) const
    {
        const int x0 = borders.left, x1 = picture.width - borders.right;
        const int y0 = borders.top, y1 = picture.height - borders.bottom;
        switch (side) {
        case Left:
            return {false, x0, y0, y1};
        case Top:
            return {true, y0, x0, x1};
        case Right:
            return {false, x1 - 1, y0, y1};
        default:
            return {true, y1 - 1, x0, x1};
        }
    }

    // Widens a side's strip while the lines inside it keep its colour; true when it grew.
    bool grow(Side side)
    {
        bool grew = false;
        const bool horizontal = side == Top || side == Bottom;
        const int limit = (horizontal ? picture.height : picture.width) / 3;
        while (width(side) < limit) {
            const Line line = next(side);
            if (line.to - line.from < 1)
                break;
            const std::uint32_t middle = pixelOn(picture, line, (line.from + line.to) / 2);
            const std::uint32_t wanted = started[side] ? colour[side] : middle;
            if (!uniform(picture, line, wanted))
                break;
            colour[side] = wanted;
            started[side] = true;
            ++width(side);
            grew = true;
        }
        return grew;
    }
};

// Black strips of one width on opposite sides, give or take a line of scaling.
bool letterbox(const Search& search, Side a, Side b, int first, int second, int length)
{
    if (first == 0 || second == 0 || !black(search.colour[a]) || !black(search.colour[b]))
        return false;
    return std::abs(first - second) <= std::max(2, length / 100);
}

} // namespace

Borders FindUniformBorders(const PixelView& picture)
{
    if (picture.pixels == nullptr || picture.width < 3 || picture.height < 3)
        return {};
    Search search(picture);
    // A strip that spans a corner hides the other side's first lines: go round until no side grows.
    for (int round = 0; round < 4; ++round) {
        bool grew = false;
        for (Side side : {Top, Bottom, Left, Right})
            grew = search.grow(side) || grew;
        if (!grew)
            break;
    }
    Borders found = search.borders;
    if (letterbox(search, Top, Bottom, found.top, found.bottom, picture.height))
        found.top = found.bottom = 0;
    if (letterbox(search, Left, Right, found.left, found.right, picture.width))
        found.left = found.right = 0;
    if ((picture.width - found.left - found.right) * 2 < picture.width ||
        (picture.height - found.top - found.bottom) * 2 < picture.height)
        return {};
    return found;
}

namespace {

int red(std::uint32_t pixel)
{
    return static_cast<int>((pixel >> 16) & 0xFF);
}
int green(std::uint32_t pixel)
{
    return static_cast<int>((pixel >> 8) & 0xFF);
}
int blue(std::uint32_t pixel)
{
    return static_cast<int>(pixel & 0xFF);
}

// A rectangle of the picture by its first and last columns and rows, both inside it.
struct Box
{
    int left = 0;
    int top = 0;
    int right = -1;
    int bottom = -1;

    int width() const { return right - left + 1; }
    int height() const { return bottom - top + 1; }
    bool empty() const { return width() <= 0 || height() <= 0; }
    Box adjusted(const Borders& borders) const
    {
        return {left + borders.left, top + borders.top, right - borders.right, bottom - borders.bottom};
    }
    bool operator==(const Box&) const = default;
};

// A strip around a picture ends at a sharp edge: the picture's first line differs from the
// strip's colour nearly everywhere. A film's own plain background (a screencast's desktop, a
// dark sky) fades into its subject or meets it along part of the line only, and stays.
bool endsAtAnEdge(const PixelView& picture, int stripX, int stripY, int firstX, int firstY, int stepX,
                  int stepY, int length)
{
    constexpr int kEdgePermille = 900;
    const std::uint32_t strip = pixelAt(picture, stripX, stripY);
    int differing = 0;
    for (int i = 0; i < length; ++i) {
        const std::uint32_t pixel = pixelAt(picture, firstX + i * stepX, firstY + i * stepY);
        differing += std::abs(red(pixel) - red(strip)) > kTolerance ||
                     std::abs(green(pixel) - green(strip)) > kTolerance ||
                     std::abs(blue(pixel) - blue(strip)) > kTolerance;
    }
    return differing * 1000 >= length * kEdgePermille;
}

// The borders whose strips end at an edge; the others are taken as the picture's own.
Borders withEdges(const PixelView& picture, const Box& before, Borders borders)
{
    const Box after = before.adjusted(borders);
    if (after.empty())
        return {};
    // As QRect::center() has it.
    const int middleX = (after.left + after.right) / 2;
    const int middleY = (after.top + after.bottom) / 2;
    if (borders.top > 0 &&
        !endsAtAnEdge(picture, middleX, after.top - 1, after.left, after.top, 1, 0, after.width()))
        borders.top = 0;
    if (borders.bottom > 0 &&
        !endsAtAnEdge(picture, middleX, after.bottom + 1, after.left, after.bottom, 1, 0, after.width()))
        borders.bottom = 0;
    if (borders.left > 0 &&
        !endsAtAnEdge(picture, after.left - 1, middleY, after.left, after.top, 0, 1, after.height()))
        borders.left = 0;
    if (borders.right > 0 &&
        !endsAtAnEdge(picture, after.right + 1, middleY, after.right, after.top, 0, 1, after.height()))
        borders.right = 0;
    return borders;
}

// A window's title bar above the picture: rows mostly of one colour (a title and buttons on
// it), down to a sharp edge. Returns its height, or 0.
int titleBarHeight(const PixelView& picture, const Box& inside)
{
    constexpr int kBarPermille = 600;
    constexpr int kLeastBar = 8;
    // Left of the title and the buttons.
    const std::uint32_t bar = pixelAt(picture, inside.left + inside.width() / 10, inside.top);
    // Black is a letterbox's, which the index knows as it is.
    if (black(bar))
        return 0;
    int height = 0;
    for (; height < inside.height() / 4; ++height) {
        int same = 0;
        for (int x = inside.left; x <= inside.right; ++x)
            same += close(pixelAt(picture, x, inside.top + height), bar);
        if (same * 1000 < inside.width() * kBarPermille)
            break;
    }
    if (height < kLeastBar || height >= inside.height() / 4)
        return 0;
    return endsAtAnEdge(picture, inside.left + inside.width() / 10, inside.top + height - 1, inside.left,
                        inside.top + height, 1, 0, inside.width())
               ? height
               : 0;
}

} // namespace

Borders FindCaptureBorders(const PixelView& picture)
{
    if (picture.pixels == nullptr || picture.width < 1 || picture.height < 1)
        return {};
    const Box whole{0, 0, picture.width - 1, picture.height - 1};
    // A desktop, then a window's frame, then its title bar: strips of other colours nest, and
    // each pass takes the outermost.
    constexpr int kPasses = 3;
    Box inside = whole;
    for (int pass = 0; pass < kPasses; ++pass) {
        const Borders outside{inside.left, inside.top, whole.right - inside.right,
                              whole.bottom - inside.bottom};
        Borders borders = withEdges(picture, inside, FindUniformBorders(Inside(picture, outside)));
        if (borders.top == 0)
            borders.top = titleBarHeight(picture, inside);
        if (borders.none())
            break;
        inside = inside.adjusted(borders);
    }
    // Less than half of the picture left is no film's picture inside a border.
    if (inside == whole || inside.width() * 2 < picture.width || inside.height() * 2 < picture.height)
        return {};
    return {inside.left, inside.top, whole.right - inside.right, whole.bottom - inside.bottom};
}

PixelView Inside(const PixelView& picture, const Borders& borders)
{
    PixelView inside = picture;
    auto bytes = reinterpret_cast<const std::uint8_t*>(picture.pixels);
    inside.pixels = reinterpret_cast<const std::uint32_t*>(
        bytes + static_cast<std::ptrdiff_t>(borders.top) * picture.strideBytes +
        static_cast<std::ptrdiff_t>(borders.left) * 4);
    inside.width = picture.width - borders.left - borders.right;
    inside.height = picture.height - borders.top - borders.bottom;
    return inside;
}

} // namespace hm
