#pragma once

#include <memory>

class TForm1;
class TForm2;
class TForm3;
class TForm5;

// The program's four windows, created in order: main window, screen list, About, samples.
// Only the main window is shown. Destroying this object destroys them in reverse order.
class Windows
{
public:
    Windows();
    ~Windows();

    TForm1& main() const { return *m_form1; }

private:
    std::unique_ptr<TForm1> m_form1;
    std::unique_ptr<TForm2> m_form2;
    std::unique_ptr<TForm3> m_form3;
    std::unique_ptr<TForm5> m_form5;
};
