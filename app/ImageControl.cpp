#include "ImageControl.h"

#include <QMouseEvent>
#include <QPainter>

ImageControl::ImageControl(QWidget* parent)
    : QWidget(parent)
{
    setCursor(Qt::PointingHandCursor);
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Expanding);
}

void ImageControl::setBitmap(const QImage& bitmap)
{
    m_bitmap = bitmap;
    update();
}

void ImageControl::paintEvent(QPaintEvent*)
{
    if (m_bitmap.isNull())
        return;
    QPainter painter(this);
    painter.setRenderHint(QPainter::SmoothPixmapTransform);
    QSize size = m_bitmap.size();
    size.scale(this->size(), Qt::KeepAspectRatio);
    // Small pictures are shown at their own size rather than blown up.
    if (m_bitmap.width() <= width() && m_bitmap.height() <= height())
        size = m_bitmap.size();
    QRect target(QPoint(0, 0), size);
    target.moveCenter(rect().center());
    painter.drawImage(target, m_bitmap);
}

void ImageControl::mouseReleaseEvent(QMouseEvent* event)
{
    if (event->button() == Qt::LeftButton && rect().contains(event->position().toPoint()))
        emit clicked();
    QWidget::mouseReleaseEvent(event);
}
