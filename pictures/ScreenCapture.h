#pragma once

#include <QImage>
#include <QString>

class QWidget;

namespace hm {

struct ScreenCaptureResult
{
    QImage picture; // null when cancelled or failed
    QString error;  // set when the screen could not be captured
};

// Hides the window, freezes the screen it is on, lets the user drag a region over that
// picture and shows the window again. A cancelled capture gives neither picture nor error.
ScreenCaptureResult CaptureScreenRegion(QWidget* window);

} // namespace hm
