#include "ImageControl.h"

#include <QMouseEvent>

ImageControl::ImageControl(QWidget* parent)
    : ScaledPicture(parent)
{
    setScalesUp(false);
    setCursor(Qt::PointingHandCursor);
}

void ImageControl::mouseReleaseEvent(QMouseEvent* event)
{
    if (event->button() == Qt::LeftButton && rect().contains(event->position().toPoint()))
        emit clicked();
    ScaledPicture::mouseReleaseEvent(event);
}
