/*
 * Turns a click on the picture and the arrow keys into clicked() and stepRequested() signals, and
 * passes other keys on to ScaledPicture.
 */
#include "ImageControl.h"

#include <QKeyEvent>
#include <QMouseEvent>

ImageControl::ImageControl(QWidget* parent) : ScaledPicture(parent)
{
    setScalesUp(false);
    setCursor(Qt::PointingHandCursor);
    setFocusPolicy(Qt::StrongFocus);
}

void ImageControl::keyPressEvent(QKeyEvent* event)
{
    // Arrows on the numeric pad carry KeypadModifier; with Ctrl, Shift or Alt held the key goes to
    // the base class.
    if (event->modifiers() == Qt::NoModifier || event->modifiers() == Qt::KeypadModifier) {
        if (event->key() == Qt::Key_Left) {
            emit stepRequested(-1);
            return;
        }
        if (event->key() == Qt::Key_Right) {
            emit stepRequested(1);
            return;
        }
    }
    ScaledPicture::keyPressEvent(event);
}

void ImageControl::mouseReleaseEvent(QMouseEvent* event)
{
    if (event->button() == Qt::LeftButton && rect().contains(event->position().toPoint()))
        emit clicked();
    ScaledPicture::mouseReleaseEvent(event);
}
