#include "Unit2.h"

#include "HttpExchange.h"
#include "QtPicture.h"
#include "ScaledPicture.h"
#include "ShowMessage.h"

#include <QVBoxLayout>

#include <stdexcept>
#include <utility>

TForm2* Form2 = nullptr;

namespace {

TForm2::AddressProvider& screenlistUrlProvider()
{
    static TForm2::AddressProvider provider;
    return provider;
}

} // namespace

TForm2::TForm2(QWidget* parent)
    : QWidget(parent, Qt::Window)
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

TForm2::~TForm2()
{
    if (Form2 == this)
        Form2 = nullptr;
}

TForm2::AddressProvider TForm2::SetScreenlistUrlProvider(AddressProvider provider)
{
    return std::exchange(screenlistUrlProvider(), std::move(provider));
}

void TForm2::LoadScreenlistExecute()
{
    try {
        if (!screenlistUrlProvider())
            throw std::logic_error("no screen list address");
        const hm::HttpResult response = hm::Get(screenlistUrlProvider()());
        if (!response.ok())
            throw std::runtime_error(response.error.toStdString());
        NetHTTPRequest1RequestCompleted(response);
    } catch (...) {
        // The same words whatever the interface language.
        ShowMessage(QStringLiteral("Connection error!"));
    }
}

void TForm2::NetHTTPRequest1RequestCompleted(const hm::HttpResult& response)
{
    // The status code is not looked at: whatever body arrived either is a picture or is not.
    QString error;
    const QImage picture = hm::ReadPictureData(response.body, &error);
    if (picture.isNull())
        throw std::runtime_error(error.toStdString());
    ImageControl1->setBitmap(picture);
}
