#include "AboutWindow.h"
#include "ExternalLinks.h"
#include "MainWindow.h"

#include <QStatusBar>

// External links and the About window.

namespace {

constexpr int kStatusMessageMs = 8000;

} // namespace

void TForm1::OpenLink(const QString& url)
{
    // Nothing else would tell the user why no browser came up.
    if (!hm::OpenExternalUrl(url))
        StatusBar1->showMessage(hm::UnopenedLinkMessage(url), kStatusMessageMs);
}

namespace {

// The film's IMDb or Kinopoisk page, only while a film is found and only a web link.
void openFilmPage(TForm1& form, const QString& link)
{
    if (!form.session().FilmFound || link.isEmpty() || !hm::IsWebLink(link))
        return;
    form.OpenLink(link);
}

void openCinemaSearch(TForm1& form, hm::Cinema cinema)
{
    if (!form.session().FilmFound)
        return;
    form.OpenLink(hm::CinemaSearchUrl(cinema, form.session().FilmTitle));
}

} // namespace

void TForm1::Button1Click()
{
    openFilmPage(*this, m_session->ImdbLink);
}

void TForm1::Button2Click()
{
    openFilmPage(*this, m_session->KinopoiskLink);
}

void TForm1::Button4Click()
{
    openCinemaSearch(*this, hm::Cinema::Premier);
}

void TForm1::Button5Click()
{
    openCinemaSearch(*this, hm::Cinema::Ivi);
}

void TForm1::Button6Click()
{
    openCinemaSearch(*this, hm::Cinema::Start);
}

void TForm1::Button7Click()
{
    openCinemaSearch(*this, hm::Cinema::Okko);
}

void TForm1::Button8Click()
{
    openCinemaSearch(*this, hm::Cinema::Megogo);
}

void TForm1::MenuItem22Click()
{
    OpenLink(hm::HelpPageUrl(hm::HelpPage::ApplicationSite));
}

void TForm1::MenuItem24Click()
{
    // The host that answers the searches, which the settings file may have changed.
    OpenLink(hm::DatabaseSiteUrl(m_session->serviceHost()));
}

void TForm1::MenuItem28Click()
{
    OpenLink(hm::HelpPageUrl(hm::HelpPage::VideoOfTheProgram));
}

void TForm1::MenuItem30Click()
{
    OpenLink(hm::HelpPageUrl(hm::HelpPage::BugReport));
}

void TForm1::MenuItem31Click()
{
    OpenLink(hm::HelpPageUrl(hm::HelpPage::Feedback));
}

void TForm1::MenuItem33Click()
{
    OpenLink(hm::HelpPageUrl(hm::HelpPage::MailToAuthor));
}

void TForm1::MenuItem34Click()
{
    OpenLink(hm::HelpPageUrl(hm::HelpPage::MessageThroughSite));
}

void TForm1::MenuItem36Click()
{
    OpenLink(hm::HelpPageUrl(hm::HelpPage::SkypeChat));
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
