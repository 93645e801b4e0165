/*
 * Paints a still picture across the widget and turns a mouse drag over it into a rectangle of
 * picture pixels. The drag is kept in widget coordinates and converted by toPicture, both for the
 * size label and for the final selection. A selector ends once, through either regionSelected or
 * cancelled, and m_finished blocks a second ending. SelectScreenRegion wraps this in a local event
 * loop, so its caller gets the result as an ordinary return value.
 */
#include "RegionSelector.h"

#include <QCloseEvent>
#include <QEventLoop>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QScreen>
#include <cmath>

namespace hm {

RegionSelector::RegionSelector(const QImage& frozenScreen, QWidget* parent)
    : QWidget(parent), m_frozen(frozenScreen)
{
    setObjectName(QStringLiteral("RegionSelector"));
    setCursor(Qt::CrossCursor);
    setMouseTracking(true);
    setFocusPolicy(Qt::StrongFocus);
    // paintEvent covers the whole widget with the picture, so Qt need not erase the background
    // first.
    setAttribute(Qt::WA_OpaquePaintEvent);
}

QImage RegionSelector::selectedPicture() const
{
    return m_selection.isEmpty() ? QImage() : m_frozen.copy(m_selection);
}

QRectF RegionSelector::draggedWidgetRect() const
{
    // Normalized because a drag may run up or left, which would otherwise give a negative width or
    // height.
    return QRectF(m_pressed, m_current).normalized();
}

QRect RegionSelector::toPicture(const QRectF& widgetRect) const
{
    // Guards the divisions below against a widget without area.
    if (width() < 1 || height() < 1)
        return {};
    const double scaleX = double(m_frozen.width()) / width();
    const double scaleY = double(m_frozen.height()) / height();
    // Every picture pixel the dragged rectangle touches.
    const int left = int(std::floor(widgetRect.left() * scaleX));
    const int top = int(std::floor(widgetRect.top() * scaleY));
    const int right = int(std::ceil(widgetRect.right() * scaleX));
    const int bottom = int(std::ceil(widgetRect.bottom() * scaleY));
    // This QRect constructor includes both corners, hence the - 1. With a 2560 pixel picture on a
    // 1280 wide widget, a drag from x 10.3 to 20.6 gives left 20 and right 42, so columns 20 to
    // 41. The intersection trims a drag that left the widget.
    return QRect(QPoint(left, top), QPoint(right - 1, bottom - 1)).intersected(m_frozen.rect());
}

void RegionSelector::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::SmoothPixmapTransform);
    painter.drawImage(rect(), m_frozen);

    // An empty rectangle, before a drag or at its very start, leaves everything dimmed and brings
    // up the hint.
    const QRectF dragged = m_dragging ? draggedWidgetRect() : QRectF();
    // Everything outside the rectangle is dimmed, so the region stands out.
    QPainterPath dimmed;
    dimmed.addRect(QRectF(rect()));
    if (!dragged.isEmpty()) {
        QPainterPath hole;
        hole.addRect(dragged);
        dimmed = dimmed.subtracted(hole);
    }
    painter.fillPath(dimmed, QColor(0, 0, 0, 110));

    painter.setPen(Qt::white);
    if (dragged.isEmpty()) {
        const QString hint = tr("Drag over the part of the screen to search for. Esc cancels.");
        QRect box = painter.fontMetrics().boundingRect(hint).adjusted(-12, -8, 12, 8);
        box.moveCenter(QPoint(width() / 2, box.height()));
        painter.fillRect(box, QColor(0, 0, 0, 170));
        painter.drawText(box, Qt::AlignCenter, hint);
        return;
    }
    painter.setPen(QPen(QColor(80, 160, 255), 2));
    painter.drawRect(dragged);
    const QRect region = toPicture(dragged);
    const QString size = QStringLiteral("%1 x %2").arg(region.width()).arg(region.height());
    const QRect label = painter.fontMetrics().boundingRect(size).adjusted(-6, -3, 6, 3);
    // Right-aligned with the drag and 4 pixels below it. Near the lower edge the next line pulls
    // it up: in an 800 high widget, a 20 high label for a drag ending at 795 moves from 799 to
    // 780.
    QPoint at = dragged.bottomRight().toPoint() - QPoint(label.width(), -4);
    at.setY(std::min(at.y(), height() - label.height()));
    const QRect labelBox(at, label.size());
    painter.fillRect(labelBox, QColor(0, 0, 0, 170));
    painter.setPen(Qt::white);
    painter.drawText(labelBox, Qt::AlignCenter, size);
}

void RegionSelector::mousePressEvent(QMouseEvent* event)
{
    if (m_finished)
        return;
    if (event->button() == Qt::RightButton) {
        cancel();
        return;
    }
    if (event->button() != Qt::LeftButton)
        return;
    m_pressed = m_current = event->position();
    m_dragging = true;
    update();
}

void RegionSelector::mouseMoveEvent(QMouseEvent* event)
{
    if (!m_dragging)
        return;
    m_current = event->position();
    update();
}

void RegionSelector::mouseReleaseEvent(QMouseEvent* event)
{
    if (!m_dragging || event->button() != Qt::LeftButton)
        return;
    m_current = event->position();
    m_dragging = false;
    const QRectF dragged = draggedWidgetRect();
    const QRect region = toPicture(dragged);
    // A stray click ends only the drag, not the selector; the repaint brings the hint back and the
    // user can try again.
    if (dragged.width() < kMinimumDrag || dragged.height() < kMinimumDrag || region.isEmpty()) {
        update();
        return;
    }
    // Stored before the signal, so a connected slot can already call selectedPicture().
    m_selection = region;
    m_finished = true;
    emit regionSelected(region);
}

void RegionSelector::keyPressEvent(QKeyEvent* event)
{
    if (event->key() == Qt::Key_Escape) {
        cancel();
        return;
    }
    QWidget::keyPressEvent(event);
}

void RegionSelector::closeEvent(QCloseEvent* event)
{
    // After a finished drag this does nothing, so closing the widget keeps the selection.
    cancel();
    QWidget::closeEvent(event);
}

void RegionSelector::cancel()
{
    if (m_finished)
        return;
    // Set before the signal, so a slot that closes the widget comes back into cancel() without a
    // second cancelled().
    m_finished = true;
    m_dragging = false;
    m_selection = {};
    emit cancelled();
}

QImage SelectScreenRegion(const QImage& frozenScreen, QScreen* screen)
{
    RegionSelector selector(frozenScreen);
    selector.setWindowFlags(Qt::Window | Qt::FramelessWindowHint | Qt::WindowStaysOnTopHint);
    if (screen)
        selector.setGeometry(screen->geometry());
    // Either ending quits the loop. Other events of the program are still handled while it runs.
    QEventLoop loop;
    QObject::connect(&selector, &RegionSelector::regionSelected, &loop, &QEventLoop::quit);
    QObject::connect(&selector, &RegionSelector::cancelled, &loop, &QEventLoop::quit);
    selector.showFullScreen();
    selector.activateWindow();
    selector.raise();
    selector.setFocus();
    loop.exec();
    // Cancelling cleared the selection, which makes this a null image.
    return selector.selectedPicture();
}

} // namespace hm
