#pragma once

#include "ScaledPicture.h"

// The query picture: scaled down to fit, never blown up, and clickable to open another.
// bitmap() is the picture at its own resolution, as decoded.
class ImageControl : public ScaledPicture
{
    Q_OBJECT

public:
    explicit ImageControl(QWidget* parent = nullptr);

signals:
    void clicked();

protected:
    void mouseReleaseEvent(QMouseEvent* event) override;
};
