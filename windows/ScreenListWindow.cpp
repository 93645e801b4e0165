#include "ScreenListWindow.h"

#include "ScaledPicture.h"
#include "SearchController.h"
#include "ShowMessage.h"

#include <QVBoxLayout>
#include <stdexcept>

TForm2::TForm2(hm::SearchController& search, QWidget* parent) : QWidget(parent, Qt::Window), m_search(search)
{
    setObjectName("Form2");
    setWindowTitle("Screen list");
    // Closing a secondary window only hides it; the main window alone ends the program.
    setAttribute(Qt::WA_QuitOnClose, false);

    auto layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    ImageControl1 = new ScaledPicture(this);
    ImageControl1->setObjectName("ImageControl1");
    layout->addWidget(ImageControl1);
    resize(940, 652);
}

TForm2::~TForm2() = default;

void TForm2::LoadScreenlistExecute()
{
    try {
        NetHTTPRequest1RequestCompleted(m_search.downloadScreenlist());
    } catch (...) {
        // The same words whatever the interface language.
        ShowMessage(QStringLiteral("Connection error!"));
    }
}

void TForm2::NetHTTPRequest1RequestCompleted(const hm::PictureDownload& download)
{
    // The status code is not looked at: whatever body arrived either is a picture or is not.
    if (!download.ok())
        throw std::runtime_error(download.error.toStdString());
    ImageControl1->setBitmap(download.picture);
}
