#include "Application.h"

#include "ShowMessage.h"

#include <QStyleFactory>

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
    // One look on every desktop: the windows are laid out for Fusion's metrics.
    setStyle(QStyleFactory::create("Fusion"));
}

bool HollowmereApplication::notify(QObject* receiver, QEvent* event)
{
    bool handled = false;
    RunGuarded([&] { handled = QApplication::notify(receiver, event); });
    return handled;
}
