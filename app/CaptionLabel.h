#pragma once

#include <QLabel>

class QFontMetrics;

// The caption under the query picture. text() is the whole caption; where it does not fit,
// the middle of the source is left out on screen and the size in front of it is kept.
class CaptionLabel : public QLabel
{
    Q_OBJECT

public:
    explicit CaptionLabel(QWidget* parent = nullptr);

    // The caption as it is drawn at the label's present width.
    QString shownText() const;
    // A caption "[W x H] source" as it fits into width: the size whole, the source's middle
    // elided.
    static QString elide(const QString& caption, const QFontMetrics& metrics, int width);

    // A long source never widens the window.
    QSize minimumSizeHint() const override;
    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;
};
