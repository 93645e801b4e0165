#include "Application.h"

#include "ShowMessage.h"

void ShowException(const QString& message)
{
    ShowMessage(message);
}

HollowmereApplication::HollowmereApplication(int& argc, char** argv)
    : QApplication(argc, argv)
{
    setApplicationName("Hollowmere");
    setApplicationDisplayName("Hollowmere");
    setApplicationVersion("1.0");
}

bool HollowmereApplication::notify(QObject* receiver, QEvent* event)
{
    bool handled = false;
    RunGuarded([&] { handled = QApplication::notify(receiver, event); });
    return handled;
}
