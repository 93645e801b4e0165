#pragma once

#include <QMargins>
#include <QRect>
#include <QSize>

class QWidget;

namespace hm {

// The size limits of a window and the size it opens at.
struct WindowLimits
{
    QSize minimum;
    QSize maximum;
    QSize start;
};

// The designed limits as far as an area allows: where the area is smaller than the minimum
// or the start size, the window takes the whole area instead (its content then scrolls).
// The maximum stays as designed.
WindowLimits FitWindowLimits(const WindowLimits& designed, const QSize& area);

// The part of a screen's available area a window's client area can take, its frame being
// frame (an estimate until the desktop has framed the window).
QSize ClientAreaOf(const QRect& available, const QMargins& frame);

// The frame the desktop draws around window, or an estimate of its title bar before the
// window is framed.
QMargins WindowFrame(const QWidget& window);

} // namespace hm
