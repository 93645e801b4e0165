/*
 * Fetches a picture through the search controller and shows it scaled, with a label below for the
 * reason of a failure. Loading passes the download straight to the completion method, which either
 * shows the picture or throws. The exception comes back to the loading method, which fills the
 * label and then opens a message box.
 */
#include "ScreenListWindow.h"

#include "ScaledPicture.h"
#include "SearchController.h"
#include "ShowMessage.h"

#include <QEvent>
#include <QLabel>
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
    layout->addWidget(ImageControl1, 1);
    FailureLabel = new QLabel(this);
    FailureLabel->setObjectName("FailureLabel");
    FailureLabel->setTextFormat(Qt::PlainText);
    FailureLabel->setWordWrap(true);
    FailureLabel->setAlignment(Qt::AlignCenter);
    FailureLabel->setContentsMargins(12, 12, 12, 12);
    FailureLabel->hide();
    layout->addWidget(FailureLabel);
    resize(940, 652);
}

TForm2::~TForm2() = default;

void TForm2::LoadScreenlistExecute()
{
    try {
        // Errors from the download itself and from the completion method end in the same handlers.
        NetHTTPRequest1RequestCompleted(m_search.downloadScreenlist());
        return;
    } catch (const std::exception& error) {
        // The label is filled before the message box opens, because that box is modal and blocks
        // until it is dismissed.
        showFailure(QString::fromUtf8(error.what()));
    } catch (...) {
        showFailure(QString());
    }
    // The same words whatever the interface language.
    ShowMessage(QStringLiteral("Connection error!"));
}

void TForm2::showFailure(const QString& reason)
{
    // Kept so that changeEvent can rebuild the text in the new language; the reason itself is
    // repeated untranslated. That call passes this same field, and assigning a QString to itself
    // is harmless.
    m_failureReason = reason;
    const QString text = tr("The screen list could not be loaded.");
    FailureLabel->setText(reason.isEmpty() ? text : text + QLatin1Char('\n') + reason);
    FailureLabel->show();
}

void TForm2::changeEvent(QEvent* event)
{
    if (event->type() == QEvent::LanguageChange && FailureLabel->isVisible())
        showFailure(m_failureReason);
    QWidget::changeEvent(event);
}

void TForm2::NetHTTPRequest1RequestCompleted(const hm::PictureDownload& download)
{
    // The status code is not looked at: whatever body arrived either is a picture or is not.
    if (!download.ok())
        throw std::runtime_error(download.error.toStdString());
    // Reached only with a good download, so a failure leaves the earlier picture untouched and a
    // success clears the old failure text from view.
    ImageControl1->setBitmap(download.picture);
    FailureLabel->hide();
}
