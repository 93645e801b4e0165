#include "ScreenCapture.h"

#include "RegionSelector.h"
#include "ScreenGrab.h"

#include <QEventLoop>
#include <QGuiApplication>
#include <QScreen>
#include <QTimer>
#include <QWidget>

namespace hm {

namespace {

// Long enough for the window manager to take the hidden window off the screen.
constexpr int kHideSettleMs = 300;

} // namespace

ScreenCaptureResult CaptureScreenRegion(QWidget* window)
{
    ScreenCaptureResult result;
    QScreen* screen = window ? window->screen() : QGuiApplication::primaryScreen();
    const bool wasVisible = window && window->isVisible();
    if (wasVisible) {
        window->hide();
        QEventLoop settle;
        QTimer::singleShot(kHideSettleMs, &settle, &QEventLoop::quit);
        settle.exec(QEventLoop::ExcludeUserInputEvents);
    }

    const ScreenGrabResult grab = GrabScreen(screen);
    if (grab.ok())
        result.picture = SelectScreenRegion(grab.image, screen);
    else
        result.error = grab.error;

    if (wasVisible) {
        window->show();
        window->raise();
        window->activateWindow();
    }
    return result;
}

} // namespace hm
