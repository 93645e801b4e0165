#include "ShowMessage.h"

#include <QApplication>
#include <QGridLayout>
#include <QMessageBox>
#include <QSpacerItem>
#include <algorithm>

namespace {

ShowMessageHandler& messageHandler()
{
    static ShowMessageHandler handler;
    return handler;
}

} // namespace

void ShowMessage(const QString& text, const QString& detail)
{
    if (messageHandler()) {
        messageHandler()(text, detail);
        return;
    }
    QMessageBox box(QApplication::activeWindow());
    box.setWindowTitle(QApplication::applicationName());
    box.setTextFormat(Qt::PlainText);
    box.setText(text);
    box.setInformativeText(detail);
    // A message with a reason reports a failure; one without only informs.
    box.setIcon(detail.isEmpty() ? QMessageBox::Information : QMessageBox::Warning);
    if (auto* grid = qobject_cast<QGridLayout*>(box.layout()); grid != nullptr)
        grid->addItem(
            new QSpacerItem(MessageBoxMinimumWidth(box.fontMetrics(), box.windowTitle(), !detail.isEmpty()),
                            0, QSizePolicy::Minimum, QSizePolicy::Minimum),
            grid->rowCount(), 0, 1, grid->columnCount());
    box.exec();
}

int MessageBoxMinimumWidth(const QFontMetrics& metrics, const QString& title, bool hasDetail)
{
    // The title bar's buttons and icon take about this much besides the caption.
    constexpr int kTitleBarExtra = 160;
    const int forTitle = metrics.horizontalAdvance(title) + kTitleBarExtra;
    // Wide enough that a reason or a path reads as lines, not as a column of words.
    const int forDetail = hasDetail ? metrics.averageCharWidth() * 56 : 0;
    return std::max(forTitle, forDetail);
}

ShowMessageHandler SetShowMessageHandler(ShowMessageHandler handler)
{
    ShowMessageHandler previous = std::move(messageHandler());
    messageHandler() = std::move(handler);
    return previous;
}
