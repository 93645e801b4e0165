#include "Unit5.h"

TForm5* Form5 = nullptr;

TForm5::TForm5(QWidget* parent)
    : QWidget(parent, Qt::Window)
{
    setObjectName("Form5");
    setWindowTitle("Samples");
    // Closing a secondary window only hides it; the main window alone ends the program.
    setAttribute(Qt::WA_QuitOnClose, false);
}

TForm5::~TForm5()
{
    if (Form5 == this)
        Form5 = nullptr;
}
