/*
 * Draws a one-line caption that gives up the middle of its text and keeps its leading size when
 * the label is too narrow; paintEvent() elides anew at each paint, so text() stays whole.
 */
#include "CaptionLabel.h"

#include <QFontMetrics>
#include <QPainter>
#include <QStyle>
#include <algorithm>

CaptionLabel::CaptionLabel(QWidget* parent) : QLabel(parent)
{
    setTextFormat(Qt::PlainText);
    setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Fixed);
}

QString CaptionLabel::elide(const QString& caption, const QFontMetrics& metrics, int width)
{
    if (metrics.horizontalAdvance(caption) <= width)
        return caption;
    // For "[640 x 480] film.png" the bracket is found at 10, so the first 12 characters, space
    // included, are kept. Without such a prefix the size is empty and the whole caption is elided.
    const qsizetype sizeEnd = caption.startsWith('[') ? caption.indexOf(QLatin1String("] ")) : -1;
    const QString size = sizeEnd >= 0 ? caption.left(sizeEnd + 2) : QString();
    const int room = std::max(width - metrics.horizontalAdvance(size), 0);
    return size + metrics.elidedText(caption.mid(size.size()), Qt::ElideMiddle, room);
}

QString CaptionLabel::shownText() const
{
    return elide(text(), fontMetrics(), contentsRect().width());
}

QSize CaptionLabel::minimumSizeHint() const
{
    return QSize(0, QLabel::minimumSizeHint().height());
}

QSize CaptionLabel::sizeHint() const
{
    return QSize(0, QLabel::sizeHint().height());
}

void CaptionLabel::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    style()->drawItemText(&painter, contentsRect(), QStyle::visualAlignment(layoutDirection(), alignment()),
                          palette(), isEnabled(), shownText(), foregroundRole());
}
