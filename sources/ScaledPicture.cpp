/*
 * Shows a bitmap as large as the widget allows, undistorted and centred; the rectangle is worked
 * out afresh at each paint, so resizing needs no extra code.
 */
#include "ScaledPicture.h"

#include <QPainter>

ScaledPicture::ScaledPicture(QWidget* parent)
    : QWidget(parent)
{
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Expanding);
}

void ScaledPicture::setBitmap(const QImage& bitmap)
{
    m_bitmap = bitmap;
    update();
}

QRect ScaledPicture::pictureRect() const
{
    if (m_bitmap.isNull())
        return {};
    // An 800x400 bitmap in a 400x400 widget becomes 400x200.
    QRect area(QPoint(0, 0), m_bitmap.size().scaled(size(), Qt::KeepAspectRatio));
    area.moveCenter(rect().center());
    return area;
}

void ScaledPicture::paintEvent(QPaintEvent*)
{
    const QRect area = pictureRect();
    // Covers both a missing bitmap and a widget without area.
    if (area.isEmpty())
        return;
    QPainter painter(this);
    painter.setRenderHint(QPainter::SmoothPixmapTransform);
    painter.drawImage(area, m_bitmap);
}
