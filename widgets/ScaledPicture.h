#pragma once

#include <QImage>
#include <QWidget>

// Shows a picture as large as the widget allows, keeping its aspect ratio, centred.
// bitmap() is the picture at its own resolution, as decoded.
class ScaledPicture : public QWidget
{
    Q_OBJECT

public:
    explicit ScaledPicture(QWidget* parent = nullptr);

    const QImage& bitmap() const { return m_bitmap; }
    void setBitmap(const QImage& bitmap);

    // Whether a picture smaller than the widget is enlarged to fill it (the default), or
    // shown at its own size.
    void setScalesUp(bool scalesUp);

    // Where the picture is drawn, in widget coordinates; empty when there is none.
    QRect pictureRect() const;

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    QImage m_bitmap;
    bool m_scalesUp = true;
};
