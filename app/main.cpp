#include "Application.h"
#include "Unit1.h"
#include "Windows.h"

int main(int argc, char* argv[])
{
    HollowmereApplication application(argc, argv);
    RunGuarded([] {
        Windows windows;
        windows.main().show();
        QApplication::exec();
    });
    // The program always reports success, after a failure as after a normal end.
    return 0;
}
