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
    box.exec();
}

ShowMessageHandler SetShowMessageHandler(ShowMessageHandler handler)
{
    ShowMessageHandler previous = std::move(messageHandler());
    messageHandler() = std::move(handler);
    return previous;
}
