#include "ExternalLinks.h"
#include "Unit1.h"
#include "Unit3.h"


// External links and the About window.

namespace {

// The film's IMDb or Kinopoisk page, only while a film is found and only a web link.
void openFilmPage(const hm::Session& session, const QString& link)
{
    if (!session.FilmFound || link.isEmpty() || !hm::IsWebLink(link))
        return;
    hm::OpenExternalUrl(link);
}

void openCinemaSearch(const hm::Session& session, hm::Cinema cinema)
{
    if (!session.FilmFound)
        return;
    hm::OpenExternalUrl(hm::CinemaSearchUrl(cinema, session.FilmTitle));
}

} // namespace

void TForm1::Button1Click()
{
    openFilmPage(*m_session, m_session->ImdbLink);
}

void TForm1::Button2Click()
{
    openFilmPage(*m_session, m_session->KinopoiskLink);
}

void TForm1::Button4Click()
{
    openCinemaSearch(*m_session, hm::Cinema::Premier);
}

void TForm1::Button5Click()
{
    openCinemaSearch(*m_session, hm::Cinema::Ivi);
}

void TForm1::Button6Click()
{
    openCinemaSearch(*m_session, hm::Cinema::Start);
}

void TForm1::Button7Click()
{
    openCinemaSearch(*m_session, hm::Cinema::Okko);
}

void TForm1::Button8Click()
{
    openCinemaSearch(*m_session, hm::Cinema::Megogo);
}

void TForm1::MenuItem22Click()
{
    hm::OpenExternalUrl(hm::HelpPageUrl(hm::HelpPage::ApplicationSite));
}

void TForm1::MenuItem24Click()
{
    // The host that answers the searches, which the settings file may have changed.
    hm::OpenExternalUrl(hm::DatabaseSiteUrl(m_session->serviceHost()));
}

void TForm1::MenuItem28Click()
{
    hm::OpenExternalUrl(hm::HelpPageUrl(hm::HelpPage::VideoOfTheProgram));
}

void TForm1::MenuItem30Click()
{
    hm::OpenExternalUrl(hm::HelpPageUrl(hm::HelpPage::BugReport));
}

void TForm1::MenuItem31Click()
{
    hm::OpenExternalUrl(hm::HelpPageUrl(hm::HelpPage::Feedback));
}

void TForm1::MenuItem33Click()
{
    hm::OpenExternalUrl(hm::HelpPageUrl(hm::HelpPage::MailToAuthor));
}

void TForm1::MenuItem34Click()
{
    hm::OpenExternalUrl(hm::HelpPageUrl(hm::HelpPage::MessageThroughSite));
}

void TForm1::MenuItem36Click()
{
    hm::OpenExternalUrl(hm::HelpPageUrl(hm::HelpPage::SkypeChat));
}

void TForm1::MenuItem9Click()
{
    if (!m_about)
        return;
    if (!m_about->isVisible()) {
        // Over the main window, where the user is looking.
        QRect frame = m_about->frameGeometry();
        frame.moveCenter(frameGeometry().center());
        m_about->move(frame.topLeft());
    }
    // Non-modal: the main window stays usable while About is open.
    m_about->show();
    m_about->raise();
    m_about->activateWindow();
}
