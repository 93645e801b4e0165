#pragma once

#include <QImage>
#include <QWidget>

// Shows the query picture scaled to fit, keeping its aspect ratio, and reports clicks.
// bitmap() is the picture at its own resolution, as decoded.
class ImageControl : public QWidget
{
    Q_OBJECT

public:
    explicit ImageControl(QWidget* parent = nullptr);

    const QImage& bitmap() const { return m_bitmap; }
    void setBitmap(const QImage& bitmap);

signals:
    void clicked();

protected:
    void paintEvent(QPaintEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;

private:
    QImage m_bitmap;
};
