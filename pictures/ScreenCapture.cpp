/*
 * Captures a region of the screen without the program's own window in the picture. WindowAside
 * hides the window and gives the screen time to settle; GrabScreen then freezes the screen, and
 * SelectScreenRegion works on that still picture. WindowAside's destructor puts the window back as
 * the function returns.
 */
#include "ScreenCapture.h"

#include "RegionSelector.h"
#include "ScreenGrab.h"

#include <QEventLoop>
#include <QGuiApplication>
#include <QScreen>
#include <QTimer>

namespace hm {

namespace {

// Long enough for the window manager to take the hidden window off the screen.
constexpr int kHideSettleMs = 300;

} // namespace

WindowAside::WindowAside(QWidget* window)
{
    if (window == nullptr || !window->isVisible())
        return;
    m_window = window;
    m_place = window->pos();
    window->hide();
    QEventLoop settle;
    QTimer::singleShot(kHideSettleMs, &settle, &QEventLoop::quit);
    settle.exec(QEventLoop::ExcludeUserInputEvents);
}

WindowAside::~WindowAside()
{
    // Null when nothing was hidden, and also when the window was deleted while the user was
    // selecting.
    if (!m_window)
        return;
    m_window->move(m_place);
    m_window->show();
    m_window->raise();
    m_window->activateWindow();
}

ScreenCaptureResult CaptureScreenRegion(QWidget* window)
{
    ScreenCaptureResult result;
    QScreen* screen = window ? window->screen() : QGuiApplication::primaryScreen();
    const WindowAside aside(window);
    const ScreenGrabResult grab = GrabScreen(screen);
    if (grab.ok())
        result.picture = SelectScreenRegion(grab.image, screen);
    else
        result.error = grab.error;
    return result;
}

} // namespace hm
