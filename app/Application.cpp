#include "Application.h"

#include "ShowMessage.h"

#include <QIcon>
#include <QStyleFactory>

void ShowException(const QString& message, const QString& detail)
{
    ShowMessage(message, detail);
}

HollowmereApplication::HollowmereApplication(int& argc, char** argv) : QApplication(argc, argv)
{
    setApplicationName("Hollowmere");
    // No display name: the desktop would add it to every caption ("Samples — Hollowmere"),
    // and the captions are to read exactly as the windows set them.
    setApplicationDisplayName(QString());
    setApplicationVersion(HOLLOWMERE_VERSION);
    // Desktops match the windows to the desktop entry by this name, and take its icon.
    setDesktopFileName(HOLLOWMERE_APP_ID);
    QIcon bundled;
    for (const int size : {16, 32, 48, 64, 128, 256})
        bundled.addFile(QStringLiteral(":/icons/hollowmere-%1.png").arg(size), QSize(size, size));
    // An installed program's icon theme may draw it better; a build folder has the bundled one.
    setWindowIcon(QIcon::fromTheme(HOLLOWMERE_APP_ID, bundled));
    // One look on every desktop: the windows are laid out for Fusion's metrics.
    setStyle(QStyleFactory::create("Fusion"));
}

bool HollowmereApplication::notify(QObject* receiver, QEvent* event)
{
    bool handled = false;
    RunGuarded([&] { handled = QApplication::notify(receiver, event); });
    return handled;
}
