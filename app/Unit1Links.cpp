#include "ExternalLinks.h"
#include "Unit1.h"
#include "Unit3.h"

#include <QUrl>

// External links and the About window.

namespace {

// The film's IMDb or Kinopoisk page, only while a film is found and only a web link.
void openFilmPage(const QString& link)
{
    if (!FilmFound || link.isEmpty() || !hm::IsWebLink(link))
        return;
    hm::OpenExternalUrl(link);
}

void openCinemaSearch(hm::Cinema cinema)
{
    if (!FilmFound)
        return;
    hm::OpenExternalUrl(hm::CinemaSearchUrl(cinema, FilmTitle));
}

} // namespace

void TForm1::Button1Click()
{
    openFilmPage(ImdbLink);
}

void TForm1::Button2Click()
{
    openFilmPage(KinopoiskLink);
}

void TForm1::Button4Click()
{
    openCinemaSearch(hm::Cinema::Premier);
}

void TForm1::Button5Click()
{
    openCinemaSearch(hm::Cinema::Ivi);
}

void TForm1::Button6Click()
{
    openCinemaSearch(hm::Cinema::Start);
}

void TForm1::Button7Click()
{
    openCinemaSearch(hm::Cinema::Okko);
}

void TForm1::Button8Click()
{
    openCinemaSearch(hm::Cinema::Megogo);
}

void TForm1::MenuItem22Click()
{
    hm::OpenExternalUrl(hm::HelpPageUrl(hm::HelpPage::ApplicationSite));
}

void TForm1::MenuItem24Click()
{
    // The host that answers the searches, which the settings file may have changed.
    hm::OpenExternalUrl(hm::DatabaseSiteUrl(QUrl(FindUrlEn).authority()));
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
    if (Form3 == nullptr)
        return;
    if (!Form3->isVisible()) {
        // Over the main window, where the user is looking.
        QRect frame = Form3->frameGeometry();
        frame.moveCenter(frameGeometry().center());
        Form3->move(frame.topLeft());
    }
    // Non-modal: the main window stays usable while About is open.
    Form3->show();
    Form3->raise();
    Form3->activateWindow();
}
