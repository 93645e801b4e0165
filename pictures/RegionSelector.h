#pragma once

#include <QImage>
#include <QPointF>
#include <QRect>
#include <QWidget>

class QScreen;

namespace hm {

// Shows a frozen picture of the screen, scaled to the widget, and lets the user drag a
// rectangle over it. Escape, the right mouse button or closing the widget cancels. The
// region is given in the picture's own pixels, whatever the widget's size and the
// screen's scaling.
class RegionSelector : public QWidget
{
    Q_OBJECT

public:
    explicit RegionSelector(const QImage& frozenScreen, QWidget* parent = nullptr);

    // The dragged region in picture pixels, inside the picture; empty until a drag ended.
    QRect selection() const { return m_selection; }
    // The picture inside selection(); null until a drag ended.
    QImage selectedPicture() const;

    // Drags shorter than this (in widget pixels) on either side are taken as a stray click.
    static constexpr int kMinimumDrag = 4;

signals:
    void regionSelected(const QRect& region);
    void cancelled();

protected:
    void paintEvent(QPaintEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    void closeEvent(QCloseEvent* event) override;

private:
    QRectF draggedWidgetRect() const;
    QRect toPicture(const QRectF& widgetRect) const;
    void cancel();

    QImage m_frozen;
    QPointF m_pressed;
    QPointF m_current;
    bool m_dragging = false;
    bool m_finished = false;
    QRect m_selection;
};

// Shows a RegionSelector over the whole screen and waits for the user. Returns the chosen
// region's picture, or a null image when the user cancelled.
QImage SelectScreenRegion(const QImage& frozenScreen, QScreen* screen);

} // namespace hm
