/*
 * Creates the main window first, since others are built from its search and session, then hands it
 * plain pointers to them, which it does not own.
 */
#include "Windows.h"

#include "AboutWindow.h"
#include "MainWindow.h"
#include "SamplesWindow.h"
#include "ScreenListWindow.h"

Windows::Windows(std::unique_ptr<hm::Session> session)
{
    m_form1 = std::make_unique<TForm1>(std::move(session));
    m_form2 = std::make_unique<TForm2>(m_form1->search());
    m_form3 = std::make_unique<TForm3>();
    m_form5 = std::make_unique<TForm5>(m_form1->session());
    m_form1->setSecondaryWindows(m_form2.get(), m_form3.get(), m_form5.get());
}

Windows::~Windows()
{
    // The main window goes last.
    m_form5.reset();
    m_form3.reset();
    m_form2.reset();
    m_form1.reset();
}
