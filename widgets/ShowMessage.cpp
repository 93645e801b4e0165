#include "ShowMessage.h"

#include <QApplication>
#include <QGridLayout>
#include <QMessageBox>
#include <QSpacerItem>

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
    box.setIcon(QMessageBox::NoIcon);
    // Wide enough that a reason or a path reads as lines, not as a column of words.
    if (auto* grid = qobject_cast<QGridLayout*>(box.layout()); grid != nullptr && !detail.isEmpty())
        grid->addItem(new QSpacerItem(box.fontMetrics().averageCharWidth() * 56, 0, QSizePolicy::Minimum,
                                      QSizePolicy::Minimum),
                      grid->rowCount(), 0, 1, grid->columnCount());
    box.exec();
}

ShowMessageHandler SetShowMessageHandler(ShowMessageHandler handler)
{
    ShowMessageHandler previous = std::move(messageHandler());
    messageHandler() = std::move(handler);
    return previous;
}
