/*
 * Takes a window's frame off the screen's room and cuts the designed sizes to such an area.
 */
#include "WindowGeometry.h"

#include <QStyle>
#include <QWidget>
#include <QWindow>
#include <algorithm>

namespace hm {

WindowLimits FitWindowLimits(const WindowLimits& designed, const QSize& area)
{
    // An area without width or height would cut the sizes to nothing.
    if (area.isEmpty())
        return designed;
    WindowLimits fitted = designed;
    fitted.minimum = designed.minimum.boundedTo(area);
    // Raised last, so the start never falls below the minimum: 700x500 with a minimum of 780x600
    // opens at 780x600.
    fitted.start = designed.start.boundedTo(area).expandedTo(fitted.minimum);
    return fitted;
}

QSize ClientAreaOf(const QRect& available, const QMargins& frame)
{
    const QSize area = available.size().shrunkBy(frame);
    // A frame larger than the room gives negative sizes.
    return QSize(std::max(area.width(), 0), std::max(area.height(), 0));
}

QMargins WindowFrame(const QWidget& window)
{
    const QWindow* handle = window.windowHandle();
    if (handle != nullptr && !handle->frameMargins().isNull())
        return handle->frameMargins();
    // Not framed yet: a title bar is what most desktops add above the client area.
    return QMargins(0, window.style()->pixelMetric(QStyle::PM_TitleBarHeight, nullptr, &window), 0, 0);
}

} // namespace hm
