#pragma once

#include <QString>
#include <functional>

class QFontMetrics;

// Shows a modal message box with plain text: texts from the service and file names are
// never rendered as rich text.
// The detail, when given, is shown below the text (the reason behind a general message).
void ShowMessage(const QString& text, const QString& detail = QString());

// The least width of the message box: its caption whole in the title bar, a detail as lines.
int MessageBoxMinimumWidth(const QFontMetrics& metrics, const QString& title, bool hasDetail);

// Tests replace the message box with a handler of their own; an empty handler restores
// the box. Returns the previous handler.
using ShowMessageHandler = std::function<void(const QString& text, const QString& detail)>;
ShowMessageHandler SetShowMessageHandler(ShowMessageHandler handler);
