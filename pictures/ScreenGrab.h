#pragma once

#include <QImage>
#include <QString>

class QScreen;

namespace hm {

struct ScreenGrabResult
{
    QImage image; // at the screen's device resolution
    QString error;

    bool ok() const { return error.isEmpty(); }
};

// The screen as it looks now. On X11 (and the other platforms whose windows Qt can read)
// through Qt's screen grab; on Wayland, which lets no program read the screen, through the
// desktop portal's Screenshot interface over D-Bus. When neither is available the error
// says so.
ScreenGrabResult GrabScreen(QScreen* screen);

} // namespace hm
