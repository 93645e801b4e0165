/*
 * Paints one image centred in the widget. The setters store state and request a repaint, and the
 * placement is worked out afresh from the current size each time.
 */
#include "ScaledPicture.h"

#include <QPainter>

ScaledPicture::ScaledPicture(QWidget* parent) : QWidget(parent)
{
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Expanding);
}

void ScaledPicture::setBitmap(const QImage& bitmap)
{
    m_bitmap = bitmap;
    update();
}

void ScaledPicture::setScalesUp(bool scalesUp)
{
    m_scalesUp = scalesUp;
    update();
}

QRect ScaledPicture::pictureRect() const
{
    if (m_bitmap.isNull())
        return {};
    // In a 400 x 400 widget a 200 x 100 picture grows to 400 x 200, or keeps its size with scaling
    // up off. One too large in either direction is shrunk regardless.
    const bool fits = m_bitmap.width() <= width() && m_bitmap.height() <= height();
    const QSize shown =
        fits && !m_scalesUp ? m_bitmap.size() : m_bitmap.size().scaled(size(), Qt::KeepAspectRatio);
    QRect area(QPoint(0, 0), shown);
    area.moveCenter(rect().center());
    return area;
}

void ScaledPicture::paintEvent(QPaintEvent*)
{
    const QRect area = pictureRect();
    if (area.isEmpty())
        return;
    QPainter painter(this);
    painter.setRenderHint(QPainter::SmoothPixmapTransform);
    painter.drawImage(area, m_bitmap);
}
