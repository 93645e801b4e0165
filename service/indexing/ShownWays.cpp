#include "ShownWays.h"

#include "Query.h"

#include <algorithm>
#include <cmath>

namespace hm::service {
namespace {

constexpr double kWideAspect = 16.0 / 9.0;
constexpr double kSquareAspect = 4.0 / 3.0;     // of the screens before wide ones
constexpr double kUltraWideAspect = 21.0 / 9.0; // of ultrawide monitors

bool describeInto(const ColorDescriptorResult& result, int width, int height, std::int64_t positionMs,
                  FrameDescriptor* frame)
{
    if (!result.ok() || result.values.size() != static_cast<std::size_t>(hm::kDescriptorValueCount))
        return false;
    frame->positionMs = positionMs;
    for (int index = 0; index < kDescriptorBytes; ++index)
        frame->values[index] =
            static_cast<std::uint8_t>(std::clamp(result.values[static_cast<std::size_t>(index + 1)], 0, 255));
    frame->columnMask = InsideColumns(width, height);
    return !IsFeatureless(frame->values, frame->columnMask);
}

struct Rectangle
{
    int x = 0;
    int y = 0;
    int width = 0;
    int height = 0;

    Rectangle intersected(const Rectangle& other) const
    {
        const int left = std::max(x, other.x);
        const int top = std::max(y, other.y);
        const int right = std::min(x + width, other.x + other.width);
        const int bottom = std::min(y + height, other.y + other.height);
        return right > left && bottom > top ? Rectangle{left, top, right - left, bottom - top} : Rectangle{};
    }

    std::int64_t area() const { return static_cast<std::int64_t>(width) * height; }
};

// A canvas of one colour with the picture drawn on it at (picture.x, picture.y), and a band of
// another colour (a title bar) that the picture does not overlap.
struct Framing
{
    Framing() = default;
    Framing(int canvasWidth, int canvasHeight, Rectangle shown)
        : width(canvasWidth), height(canvasHeight), picture(shown)
    {}

    int width = 0;
    int height = 0;
    Rectangle picture;
    std::int64_t fill = 0; // brightness of one pixel
    Rectangle band;
    std::int64_t bandFill = 0;

    std::int64_t sum(const BrightnessTable& table, const Rectangle& region) const
    {
        const Rectangle shown = region.intersected(picture);
        const Rectangle inBand = region.intersected(band);
        std::int64_t total = fill * (region.area() - shown.area() - inBand.area()) + bandFill * inBand.area();
        if (shown.area() > 0)
            total += table.sum(shown.x - picture.x, shown.y - picture.y, shown.width, shown.height);
        return total;
    }
};

constexpr std::int64_t brightnessOf(std::uint32_t colour)
{
    return (colour & 0xFFu) + ((colour >> 8) & 0xFFu) + ((colour >> 16) & 0xFFu);
}

// The frame fitted into a black screen of this aspect, as a player shows it full screen.
Framing boxedInto(int width, int height, double aspect)
{
    Framing framing(width, height, {0, 0, width, height});
    if (static_cast<double>(width) / height < aspect)
        framing.width = static_cast<int>(std::lround(height * aspect));
    else
        framing.height = static_cast<int>(std::lround(width / aspect));
    framing.picture.x = (framing.width - width) / 2;
    framing.picture.y = (framing.height - height) / 2;
    return framing;
}

// The frame in a player's window as a screen capture shows it: under a title bar, in a thin
// frame. Players open small videos at a usable width, so the bar is scaled as the picture
// would be shown (shownWidth: the film's own width). The bar is dark, as most players' and
// desktops' dark themes draw it.
Framing inWindow(int width, int height, int shownWidth)
{
    constexpr double kShownWidth = 640;
    constexpr double kTitleBar = 37;
    const double scale = std::min(1.0, shownWidth / kShownWidth) * width / shownWidth;
    const int bar = std::max(1, static_cast<int>(std::lround(kTitleBar * scale)));
    const int border = std::max(1, static_cast<int>(std::lround(scale)));
    Framing framing(width + 2 * border, height + bar + border, {border, bar, width, height});
    framing.fill = brightnessOf(0xFF464646u);
    framing.band = Rectangle{border, border, width, std::max(0, bar - border)};
    framing.bandFill = brightnessOf(0xFF303030u);
    return framing;
}

// The middle of the frame, as a screenshot cropped by a few percent on every side shows it.
Framing cropped(int width, int height, double share)
{
    const int dx = static_cast<int>(std::lround(width * share));
    const int dy = static_cast<int>(std::lround(height * share));
    return Framing(width - 2 * dx, height - 2 * dy, {-dx, -dy, width, height});
}

} // namespace

std::vector<Shown> WaysToShow(int width, int height)
{
    std::vector<Shown> shownAs;
    const double aspect = static_cast<double>(width) / height;
    if (std::fabs(aspect - kWideAspect) > 0.03 * kWideAspect)
        shownAs.push_back(Shown::Boxed169);
    if (aspect > 1.03 * kSquareAspect)
        shownAs.push_back(Shown::Boxed43);
    if (aspect > 1.03 * kUltraWideAspect)
        shownAs.push_back(Shown::Boxed219);
    shownAs.push_back(Shown::Cropped);
    shownAs.push_back(Shown::InWindow);
    return shownAs;
}

bool DescribeInto(const PixelView& picture, std::int64_t positionMs, FrameDescriptor* frame)
{
    return describeInto(ComputeColorDescriptor(picture), picture.width, picture.height, positionMs, frame);
}

void BrightnessTable::load(const PixelView& picture, int factor)
{
    factor = std::max(1, factor);
    width_ = picture.width / factor;
    height_ = picture.height / factor;
    const auto stride = static_cast<std::size_t>(width_) + 1;
    sums_.resize(stride * (static_cast<std::size_t>(height_) + 1));
    std::fill_n(sums_.begin(), stride, 0u);
    for (int y = 0; y < height_; ++y) {
        const auto* row =
            reinterpret_cast<const std::uint32_t*>(reinterpret_cast<const std::uint8_t*>(picture.pixels) +
                                                   (y * factor + factor / 2) * picture.strideBytes) +
            factor / 2;
        const std::uint32_t* above = sums_.data() + static_cast<std::size_t>(y) * stride;
        std::uint32_t* here = sums_.data() + static_cast<std::size_t>(y + 1) * stride;
        std::uint32_t rowTotal = 0;
        here[0] = 0;
        for (int x = 0; x < width_; ++x) {
            const std::uint32_t pixel = row[x * factor];
            rowTotal += (pixel & 0xFFu) + ((pixel >> 8) & 0xFFu) + ((pixel >> 16) & 0xFFu);
            here[x + 1] = above[x + 1] + rowTotal;
        }
    }
}

std::int64_t BrightnessTable::sum(int x, int y, int width, int height) const
{
    const auto stride = static_cast<std::size_t>(width_) + 1;
    const auto at = [&](int column, int row) {
        return sums_[static_cast<std::size_t>(row) * stride + static_cast<std::size_t>(column)];
    };
    // Wrapping arithmetic: exact while the rectangle's own sum fits 32 bits.
    const std::uint32_t total = at(x + width, y + height) - at(x, y + height) - at(x + width, y) + at(x, y);
    return static_cast<std::int64_t>(total);
}

bool DescribeShown(const BrightnessTable& picture, int filmWidth, Shown shown, std::int64_t positionMs,
                   FrameDescriptor* frame)
{
    const int width = picture.width();
    const int height = picture.height();
    Framing framing;
    switch (shown) {
    case Shown::Boxed169:
        framing = boxedInto(width, height, kWideAspect);
        break;
    case Shown::Boxed43:
        framing = boxedInto(width, height, kSquareAspect);
        break;
    case Shown::Boxed219:
        framing = boxedInto(width, height, kUltraWideAspect);
        break;
    case Shown::Cropped:
        framing = cropped(width, height, 0.03);
        break;
    case Shown::InWindow:
        framing = inWindow(width, height, filmWidth);
        break;
    }
    const ColorDescriptorResult result = ComputeColorDescriptor(
        framing.width, framing.height, [&](int x, int y, int regionWidth, int regionHeight) {
            return framing.sum(picture, Rectangle{x, y, regionWidth, regionHeight});
        });
    return describeInto(result, framing.width, framing.height, positionMs, frame);
}

} // namespace hm::service
