#include "Unit1.h"

#include "Application.h"
#include "FolderListing.h"
#include "HttpExchange.h"
#include "ImageControl.h"
#include "QtPicture.h"
#include "ShowMessage.h"
#include "Unit2.h"
#include "Unit5.h"

#include <stdexcept>

// Folder stepping, samples and the screen list.

namespace {

QString sampleConnectionError()
{
    return LanguageCode == QLatin1String("ru") ? QStringLiteral("Проблема со связью!")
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

// The samples and screen list windows sit in a library below this one and cannot call the
// main window: it hands them what they need when it is created.
void TForm1::connectSourceWindows()
{
    TForm5::SetDownloadSampleHandler([](const QString& sampleName) {
        if (Form1 == nullptr)
            return;
        RunGuarded([&sampleName] {
            SampleName = sampleName;
            Form1->DownloadSampleExecute();
        });
    });
    TForm5::SetFramesPageUrlProvider([] { return FramesPageUrl; });
    TForm2::SetScreenlistUrlProvider([] {
        const QString& base = LanguageCode == QLatin1String("ru") ? PictureUrlRu : PictureUrlEn;
        return base + QStringLiteral("?id=") + QString::number(VideoId);
    });
}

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
    if (SampleMode) {
        if (Form5 != nullptr)
            Form5->PreviousImageExecute();
    }
    else
        PreviousImageExecute();
}

void TForm1::Button10Click()
{
    if (SampleMode) {
        if (Form5 != nullptr)
            Form5->NextImageExecute();
    }
    else
        NextImageExecute();
}

void TForm1::MenuItem38Click()
{
    if (Form5 == nullptr)
        return;
    Form5->show();
    Form5->raise();
    Form5->activateWindow();
}

void TForm1::DownloadSampleExecute()
{
    // Set before any traffic: a failed download still leaves "<" and ">" on the samples.
    SampleMode = true;
    const hm::HttpResult response = hm::Get(SamplesUrl + SampleName);
    if (!response.ok()) {
        ShowMessage(sampleConnectionError());
        return;
    }
    NetHTTPRequest2RequestCompleted(response);
}

void TForm1::NetHTTPRequest2RequestCompleted(const hm::HttpResult& response)
{
    try {
        // The status code is not looked at: an error page simply does not decode.
        QString error;
        const QImage picture = hm::ReadPictureData(response.body, &error);
        if (picture.isNull())
            throw std::runtime_error(error.toStdString());
        ImageControl1->setBitmap(picture);
        ShowQueryImage(SamplesUrl + SampleName);
    } catch (...) {
        ShowMessage(sampleConnectionError());
    }
}

void TForm1::Button3Click()
{
    if (!FilmFound || Form2 == nullptr)
        return;
    // Shown first: the picture changes only once the new one has loaded.
    Form2->show();
    Form2->raise();
    Form2->LoadScreenlistExecute();
}
