#pragma once

#include <QImage>
#include <QPoint>
#include <QPointer>
#include <QString>
#include <QWidget>

namespace hm {

struct ScreenCaptureResult
{
    QImage picture; // null when cancelled or failed
    QString error;  // set when the screen could not be captured
};

// Takes a window off the screen for as long as it lives, then shows it again where it was:
// a window manager places a window shown again anew unless the program names its place.
class WindowAside
{
public:
    explicit WindowAside(QWidget* window);
    ~WindowAside();
    WindowAside(const WindowAside&) = delete;
    WindowAside& operator=(const WindowAside&) = delete;

private:
    QPointer<QWidget> m_window;
    QPoint m_place;
};

// Hides the window, freezes the screen it is on, lets the user drag a region over that
// picture and shows the window again. A cancelled capture gives neither picture nor error.
ScreenCaptureResult CaptureScreenRegion(QWidget* window);

} // namespace hm
