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
