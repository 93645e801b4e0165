#include "Application.h"
#include "CommandLine.h"
#include "MainWindow.h"
#include "Windows.h"

int main(int argc, char* argv[])
{
    HollowmereApplication application(argc, argv);
    const QString startPicture = ProcessCommandLine(application);
    RunGuarded([&startPicture] {
        Windows windows;
        windows.main().setStartPicture(startPicture);
        windows.main().show();
        QApplication::exec();
    });
    // The program always reports success, after a failure as after a normal end.
    return 0;
}
