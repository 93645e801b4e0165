#include "Unit2.h"

TForm2* Form2 = nullptr;

TForm2::TForm2(QWidget* parent)
    : QWidget(parent, Qt::Window)
{
    setObjectName("Form2");
    setWindowTitle("Screen list");
    // Closing a secondary window only hides it; the main window alone ends the program.
    setAttribute(Qt::WA_QuitOnClose, false);
}

TForm2::~TForm2()
{
    if (Form2 == this)
        Form2 = nullptr;
}

void TForm2::LoadScreenlistExecute() {}
