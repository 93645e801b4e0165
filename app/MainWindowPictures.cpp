#include "Application.h"
#include "ImageControl.h"
#include "IncomingPicture.h"
#include "MainWindow.h"
#include "QtPicture.h"
#include "RemotePicture.h"
#include "ScreenCapture.h"
#include "ShowMessage.h"

#include <QAction>
#include <QApplication>
#include <QClipboard>
#include <QDragEnterEvent>
#include <QDropEvent>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QMenuBar>
#include <QMimeData>
#include <QStatusBar>

// Pictures from elsewhere than the open dialog: the clipboard, a drop, a region of the screen.

namespace {

constexpr int kStatusMessageMs = 6000;

} // namespace

void TForm1::buildPictureSources()
{
    MenuEdit = new QMenu(this);
    MenuEdit->setObjectName("MenuEdit");
    menuBar()->insertMenu(MenuItem37->menuAction(), MenuEdit);
    PasteAction = MenuEdit->addAction(QString());
    PasteAction->setObjectName("PasteAction");
    PasteAction->setShortcuts(QKeySequence::Paste);

    CaptureAction = new QAction(this);
    CaptureAction->setObjectName("CaptureAction");
    CaptureAction->setShortcut(QKeySequence(Qt::CTRL | Qt::SHIFT | Qt::Key_C));
    MenuItem1->insertAction(MenuItem3, CaptureAction);

    // The picture's own menu: the same Open and Paste as the menu bar's.
    ImageControl1->setContextMenuPolicy(Qt::CustomContextMenu);
    PictureMenu = new QMenu(this);
    PictureMenu->setObjectName("PictureMenu");
    PictureMenu->addAction(MenuItem2);
    PictureMenu->addAction(PasteAction);
    PictureMenu->addAction(CaptureAction);
    connect(ImageControl1, &QWidget::customContextMenuRequested, this,
            [this](const QPoint& at) { PictureMenu->popup(ImageControl1->mapToGlobal(at)); });

    connect(PasteAction, &QAction::triggered, this, [this] { RunGuarded([this] { PasteExecute(); }); });
    connect(CaptureAction, &QAction::triggered, this, [this] { RunGuarded([this] { CaptureExecute(); }); });
    setAcceptDrops(true);

    // How sure the service is, beside the position, when it says so.
    SimilarityLabel = new QLabel(GroupBox4);
    SimilarityLabel->setObjectName("SimilarityLabel");
    SimilarityLabel->setForegroundRole(QPalette::PlaceholderText);
    SimilarityLabel->hide();
    auto* row = new QHBoxLayout;
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(8);
    GroupBox4->layout()->removeWidget(Edit3);
    row->addWidget(Edit3, 1);
    row->addWidget(SimilarityLabel);
    static_cast<QBoxLayout*>(GroupBox4->layout())->addLayout(row);
}

void TForm1::retranslatePictureSources()
{
    MenuEdit->setTitle(tr("&Edit"));
    PasteAction->setText(tr("&Paste"));
    CaptureAction->setText(tr("&Capture screen region"));
    SimilarityLabel->setToolTip(tr("How sure the service is that this is the film"));
}

void TForm1::ShowSimilarity(const std::optional<int>& similarity)
{
    SimilarityLabel->setVisible(similarity.has_value());
    SimilarityLabel->setText(similarity ? tr("similarity %1%").arg(*similarity) : QString());
}

bool TForm1::clipboardHoldsPicture() const
{
    const QMimeData* offered = QGuiApplication::clipboard()->mimeData();
    return offered != nullptr && hm::PictureFromMimeData(*offered).kind != hm::IncomingPicture::Kind::None;
}

void TForm1::PasteExecute()
{
    const QMimeData* offered = QGuiApplication::clipboard()->mimeData();
    if (offered == nullptr) {
        StatusBar1->showMessage(tr("The clipboard holds no picture."), kStatusMessageMs);
        return;
    }
    TakeIncomingPicture(hm::PictureFromMimeData(*offered), tr("clipboard"),
                        tr("The clipboard holds no picture."));
}

void TForm1::CaptureExecute()
{
    const hm::ScreenCaptureResult capture = hm::CaptureScreenRegion(this);
    if (!capture.error.isEmpty()) {
        ShowMessage(capture.error);
        return;
    }
    if (capture.picture.isNull())
        return;
    // A hand-drawn region takes in some of the desktop or a window's frame around the film.
    ShowPicture(hm::WithoutUniformBorders(capture.picture), tr("screen region"));
}

void TForm1::TakeIncomingPicture(const hm::IncomingPicture& picture, const QString& origin,
                                 const QString& nothingMessage)
{
    using Kind = hm::IncomingPicture::Kind;
    switch (picture.kind) {
    case Kind::None:
        StatusBar1->showMessage(nothingMessage, kStatusMessageMs);
        return;
    case Kind::Refused:
        ShowMessage(picture.refusal);
        return;
    case Kind::File:
        // Through the open dialog's current file, so "<" and ">" step through its folder.
        OpenDialog1->setFileName(picture.filePath);
        LoadScreenshotFile();
        return;
    case Kind::Image:
        // A copied screenshot may hold the strips its capture took in; a file keeps the
        // request that opening it makes.
        ShowPicture(hm::WithoutUniformBorders(picture.image), origin);
        return;
    case Kind::RemoteUrl: {
        StatusBar1->showMessage(tr("Downloading %1").arg(picture.url.toDisplayString()));
        hm::RemotePictureLimits limits;
        // The service's own authorities too: a picture may come from its pages.
        limits.extraAuthorities = m_search.http().trustedCertificateAuthorities();
        const hm::RemotePictureResult download = hm::DownloadPicture(picture.url, limits);
        StatusBar1->clearMessage();
        if (!download.ok()) {
            ShowMessage(download.error);
            return;
        }
        ShowPicture(hm::WithoutUniformBorders(download.image), picture.url.toDisplayString());
        return;
    }
    }
}

void TForm1::ShowPicture(const QImage& picture, const QString& source)
{
    ImageControl1->setBitmap(picture);
    if (ImageControl1->bitmap().width() < 1)
        return;
    m_session->SampleMode = false;
    ShowQueryImage(source);
}

void TForm1::dragEnterEvent(QDragEnterEvent* event)
{
    // Anything that may hold a picture is let in; the drop itself says what was wrong.
    const QMimeData* offered = event->mimeData();
    if (offered->hasUrls() || offered->hasImage() || offered->hasText())
        event->acceptProposedAction();
}

void TForm1::dragMoveEvent(QDragMoveEvent* event)
{
    event->acceptProposedAction();
}

void TForm1::dropEvent(QDropEvent* event)
{
    event->acceptProposedAction();
    const hm::IncomingPicture picture = hm::PictureFromMimeData(*event->mimeData());
    RunGuarded(
        [&] { TakeIncomingPicture(picture, tr("dropped picture"), tr("Nothing dropped was a picture.")); });
}
