#include "ShownWays.h"

#include "Query.h"

#include <algorithm>
#include <cmath>
#if defined(__SSE2__)
#include <emmintrin.h>
#endif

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
    row_.resize(static_cast<std::size_t>(width_));
    std::fill_n(sums_.begin(), stride, 0u);
    std::uint32_t* brightness = row_.data();
    for (int y = 0; y < height_; ++y) {
        const auto* row =
            reinterpret_cast<const std::uint32_t*>(reinterpret_cast<const std::uint8_t*>(picture.pixels) +
                                                   (y * factor + factor / 2) * picture.strideBytes) +
            factor / 2;
        int x = 0;
#if defined(__SSE2__)
        // The row's brightness first, then its running total: the total is a chain from pixel to
        // pixel that the vector code below takes four at a time.
        const __m128i low = _mm_set1_epi32(0xFF);
        const auto brightnessOfFour = [&](__m128i pixels) {
            return _mm_add_epi32(
                _mm_add_epi32(_mm_and_si128(pixels, low), _mm_and_si128(_mm_srli_epi32(pixels, 8), low)),
                _mm_and_si128(_mm_srli_epi32(pixels, 16), low));
        };
        if (factor == 1) {
            for (; x + 4 <= width_; x += 4)
                _mm_storeu_si128(
                    reinterpret_cast<__m128i*>(brightness + x),
                    brightnessOfFour(_mm_loadu_si128(reinterpret_cast<const __m128i*>(row + x))));
        } else if (factor == 2) {
            // Every other pixel of eight; the last vector stops short of the row's end.
            for (; x + 4 < width_; x += 4) {
                const __m128 first =
                    _mm_castsi128_ps(_mm_loadu_si128(reinterpret_cast<const __m128i*>(row + 2 * x)));
                const __m128 second =
                    _mm_castsi128_ps(_mm_loadu_si128(reinterpret_cast<const __m128i*>(row + 2 * x + 4)));
                _mm_storeu_si128(reinterpret_cast<__m128i*>(brightness + x),
                                 brightnessOfFour(_mm_castps_si128(
                                     _mm_shuffle_ps(first, second, _MM_SHUFFLE(2, 0, 2, 0)))));
            }
        }
#endif
        for (; x < width_; ++x) {
            const std::uint32_t pixel = row[x * factor];
            brightness[x] = (pixel & 0xFFu) + ((pixel >> 8) & 0xFFu) + ((pixel >> 16) & 0xFFu);
        }
        const std::uint32_t* above = sums_.data() + static_cast<std::size_t>(y) * stride;
        std::uint32_t* here = sums_.data() + static_cast<std::size_t>(y + 1) * stride;
        std::uint32_t rowTotal = 0;
        here[0] = 0;
        x = 0;
#if defined(__SSE2__)
        __m128i carried = _mm_setzero_si128(); // the row's total so far, in every lane
        for (; x + 4 <= width_; x += 4) {
            __m128i totals = _mm_loadu_si128(reinterpret_cast<const __m128i*>(brightness + x));
            totals = _mm_add_epi32(totals, _mm_slli_si128(totals, 4));
            totals = _mm_add_epi32(totals, _mm_slli_si128(totals, 8));
            totals = _mm_add_epi32(totals, carried);
            carried = _mm_shuffle_epi32(totals, _MM_SHUFFLE(3, 3, 3, 3));
            _mm_storeu_si128(
                reinterpret_cast<__m128i*>(here + x + 1),
                _mm_add_epi32(totals, _mm_loadu_si128(reinterpret_cast<const __m128i*>(above + x + 1))));
        }
        rowTotal = static_cast<std::uint32_t>(_mm_cvtsi128_si32(carried));
#endif
        for (; x < width_; ++x) {
            rowTotal += brightness[x];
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
