#pragma once

#include "ScaledPicture.h"

// The query picture: scaled down to fit, never blown up, and clickable to open another.
// With the focus, Left and Right step to the neighbouring picture.
// bitmap() is the picture at its own resolution, as decoded.
class ImageControl : public ScaledPicture
{
    Q_OBJECT

public:
    explicit ImageControl(QWidget* parent = nullptr);

signals:
    void clicked();
    // -1 for the previous picture, 1 for the next.
    void stepRequested(int step);

protected:
    void mouseReleaseEvent(QMouseEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
};
