#pragma once

#include <QString>
#include <functional>

// Shows a modal message box with plain text: texts from the service and file names are
// never rendered as rich text.
void ShowMessage(const QString& text);

// Tests replace the message box with a handler of their own; an empty handler restores
// the box. Returns the previous handler.
using ShowMessageHandler = std::function<void(const QString& text)>;
ShowMessageHandler SetShowMessageHandler(ShowMessageHandler handler);
