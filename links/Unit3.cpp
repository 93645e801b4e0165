#include "Unit3.h"

TForm3* Form3 = nullptr;

TForm3::TForm3(QWidget* parent)
    : QWidget(parent, Qt::Window)
{
    setObjectName("Form3");
    setWindowTitle("About");
    // Closing a secondary window only hides it; the main window alone ends the program.
    setAttribute(Qt::WA_QuitOnClose, false);
}

TForm3::~TForm3()
{
    if (Form3 == this)
        Form3 = nullptr;
}
