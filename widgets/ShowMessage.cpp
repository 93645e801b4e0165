#include "ShowMessage.h"

#include <QApplication>
#include <QMessageBox>

namespace {

ShowMessageHandler& messageHandler()
{
    static ShowMessageHandler handler;
    return handler;
}

} // namespace

void ShowMessage(const QString& text)
{
    if (messageHandler()) {
        messageHandler()(text);
        return;
    }
    QMessageBox box(QApplication::activeWindow());
    box.setWindowTitle(QApplication::applicationDisplayName());
    box.setTextFormat(Qt::PlainText);
    box.setText(text);
    box.setIcon(QMessageBox::NoIcon);
    box.exec();
}

ShowMessageHandler SetShowMessageHandler(ShowMessageHandler handler)
{
    ShowMessageHandler previous = std::move(messageHandler());
    messageHandler() = std::move(handler);
    return previous;
}
