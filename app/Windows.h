#pragma once

#include <memory>

class TForm1;
class TForm2;
class TForm3;
class TForm5;

namespace hm {
class Session;
}

// The program's four windows, created in order: main window, screen list, About, samples.
// Only the main window is shown. The main window owns the session (a fresh one unless one
// is given) and the other windows get from it what they use. Destroying this object
// destroys the windows in reverse order.
class Windows
{
public:
    explicit Windows(std::unique_ptr<hm::Session> session = nullptr);
    ~Windows();
    Windows(const Windows&) = delete;
    Windows& operator=(const Windows&) = delete;

    TForm1& main() const { return *m_form1; }
    TForm2& screenList() const { return *m_form2; }
    TForm3& about() const { return *m_form3; }
    TForm5& samples() const { return *m_form5; }

private:
    std::unique_ptr<TForm1> m_form1;
    std::unique_ptr<TForm2> m_form2;
    std::unique_ptr<TForm3> m_form3;
    std::unique_ptr<TForm5> m_form5;
};
