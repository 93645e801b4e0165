#include "Application.h"
#include "FolderListing.h"
#include "ImageControl.h"
#include "MainWindow.h"
#include "SamplesWindow.h"
#include "ScreenListWindow.h"
#include "ShowMessage.h"

#include <stdexcept>

// Folder stepping, samples and the screen list.

namespace {

QString sampleConnectionError(const hm::Session& session)
{
    return session.LanguageCode == QLatin1String("ru") ? QStringLiteral("Проблема со связью!")
                                                       : QStringLiteral("Connection error!");
}

// Shows the picture file next to the current one in its folder, if there is one.
void stepThroughFolder(TForm1& window, int step)
{
    const QString neighbour = NeighbourImageFile(window.OpenDialog1->fileName(), step);
    if (neighbour.isEmpty())
        return;
    // Named before it is loaded: when it does not decode, the next step goes on from it.
    window.OpenDialog1->setFileName(neighbour);
    window.LoadScreenshotFile();
}

} // namespace

void TForm1::PreviousImageExecute()
{
    stepThroughFolder(*this, -1);
}

void TForm1::NextImageExecute()
{
    stepThroughFolder(*this, 1);
}

void TForm1::Button9Click()
{
    stepPicture(-1);
}

void TForm1::Button10Click()
{
    stepPicture(1);
}

void TForm1::stepPicture(int step)
{
    // Through the samples while a sample is shown, else through the picture's folder.
    if (!m_session->SampleMode)
        step < 0 ? PreviousImageExecute() : NextImageExecute();
    else if (m_samples)
        step < 0 ? m_samples->PreviousImageExecute() : m_samples->NextImageExecute();
}

void TForm1::MenuItem38Click()
{
    if (!m_samples)
        return;
    m_samples->show();
    m_samples->raise();
    m_samples->activateWindow();
}

void TForm1::DownloadSampleExecute()
{
    const hm::PictureDownload download = m_search.downloadSample();
    if (!download.ok()) {
        ShowMessage(sampleConnectionError(*m_session));
        return;
    }
    NetHTTPRequest2RequestCompleted(download);
}

void TForm1::NetHTTPRequest2RequestCompleted(const hm::PictureDownload& download)
{
    try {
        if (!download.ok())
            throw std::runtime_error(download.error.toStdString());
        ImageControl1->setBitmap(download.picture);
        ShowQueryImage(m_session->sampleUrl());
    } catch (...) {
        ShowMessage(sampleConnectionError(*m_session));
    }
}

void TForm1::Button3Click()
{
    if (!m_session->FilmFound || !m_screenList)
        return;
    // Shown first: the picture changes only once the new one has loaded.
    m_screenList->show();
    m_screenList->raise();
    m_screenList->LoadScreenlistExecute();
}
