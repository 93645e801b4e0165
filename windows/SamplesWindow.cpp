#include "SamplesWindow.h"

#include "ExternalLinks.h"
#include "Session.h"

#include <QDesktopServices>
#include <QEvent>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QListWidget>
#include <QPushButton>
#include <QShowEvent>
#include <QUrl>
#include <QVBoxLayout>
#include <QWindow>

namespace {

constexpr int kSampleCount = 100;
constexpr int kShownWidth = 250;
constexpr int kShownHeight = 550;

} // namespace

TForm5::TForm5(const hm::Session& session, QWidget* parent)
    // A title bar without buttons: the window is closed with its own "Close" button.
    : QWidget(parent, Qt::Window | Qt::CustomizeWindowHint | Qt::WindowTitleHint), m_session(session)
{
    setObjectName("Form5");
    setWindowTitle("Samples");
    // Closing a secondary window only hides it; the main window alone ends the program.
    setAttribute(Qt::WA_QuitOnClose, false);

    auto windowLayout = new QVBoxLayout(this);
    windowLayout->setContentsMargins(0, 0, 0, 0);
    windowLayout->setSpacing(0);

    GroupBox1 = new QGroupBox(this);
    GroupBox1->setObjectName("GroupBox1");
    auto groupLayout = new QVBoxLayout(GroupBox1);
    groupLayout->setContentsMargins(10, 20, 10, 10);
    ListBox1 = new QListWidget(GroupBox1);
    ListBox1->setObjectName("ListBox1");
    ListBox1->setSelectionMode(QAbstractItemView::SingleSelection);
    for (int number = 1; number <= kSampleCount; ++number)
        ListBox1->addItem(QString::number(number) + QStringLiteral(".jpg"));
    groupLayout->addWidget(ListBox1, 1);
    LinkFailureLabel = new QLabel(GroupBox1);
    LinkFailureLabel->setObjectName("LinkFailureLabel");
    LinkFailureLabel->setTextFormat(Qt::PlainText);
    LinkFailureLabel->setWordWrap(true);
    LinkFailureLabel->hide();
    groupLayout->addWidget(LinkFailureLabel);
    windowLayout->addWidget(GroupBox1, 1);

    ToolBar1 = new QWidget(this);
    ToolBar1->setObjectName("ToolBar1");
    ToolBar1->setFixedHeight(40);
    auto toolLayout = new QHBoxLayout(ToolBar1);
    toolLayout->setContentsMargins(0, 0, 10, 0);
    toolLayout->setSpacing(5);
    toolLayout->addStretch(1);
    Button1 = new QPushButton(ToolBar1);
    Button1->setObjectName("Button1");
    Button1->setFixedSize(122, 35);
    Button1->setAutoDefault(false);
    toolLayout->addWidget(Button1);
    Button2 = new QPushButton(ToolBar1);
    Button2->setObjectName("Button2");
    Button2->setFixedSize(80, 35);
    Button2->setAutoDefault(false);
    toolLayout->addWidget(Button2);
    windowLayout->addWidget(ToolBar1);

    retranslateUi();
    resize(220, 556);

    connect(ListBox1, &QListWidget::itemDoubleClicked, this, [this] { ListBox1DblClick(); });
    // Enter downloads the selected sample as a double click does.
    ListBox1->installEventFilter(this);
    connect(Button1, &QPushButton::clicked, this, [this] { Button1Click(); });
    connect(Button2, &QPushButton::clicked, this, [this] { Button2Click(); });
}

TForm5::~TForm5() = default;

void TForm5::retranslateUi()
{
    GroupBox1->setTitle(tr("Samples list"));
    Button1->setText(tr("More samples"));
    Button2->setText(tr("Close"));
}

void TForm5::changeEvent(QEvent* event)
{
    if (event->type() == QEvent::LanguageChange)
        retranslateUi();
    QWidget::changeEvent(event);
}

bool TForm5::eventFilter(QObject* watched, QEvent* event)
{
    if (watched == ListBox1 && event->type() == QEvent::KeyPress) {
        const int key = static_cast<QKeyEvent*>(event)->key();
        if (key == Qt::Key_Return || key == Qt::Key_Enter) {
            ListBox1DblClick();
            return true;
        }
    }
    return QWidget::eventFilter(watched, event);
}

void TForm5::showEvent(QShowEvent* event)
{
    QWidget::showEvent(event);
    // Spontaneous show events come from the window system (restoring from the task bar),
    // not from the program showing the window.
    if (!event->spontaneous())
        FormShow();
}

void TForm5::FormShow()
{
    // 250 x 550 is the size with the frame; the frame is the window manager's, known once
    // the window has been mapped.
    const QMargins frame = windowHandle() != nullptr ? windowHandle()->frameMargins() : QMargins();
    setFixedSize(kShownWidth - frame.left() - frame.right(), kShownHeight - frame.top() - frame.bottom());
}

int TForm5::ItemIndex() const
{
    const QList<QListWidgetItem*> selected = ListBox1->selectedItems();
    return selected.isEmpty() ? -1 : ListBox1->row(selected.first());
}

void TForm5::ListBox1DblClick()
{
    if (ItemIndex() < 0)
        return;
    downloadSelected();
}

void TForm5::PreviousImageExecute()
{
    const int index = ItemIndex();
    if (index < 1)
        return;
    selectAndDownload(index - 1);
}

void TForm5::NextImageExecute()
{
    const int index = ItemIndex();
    if (index >= ListBox1->count() - 1)
        return;
    selectAndDownload(index + 1);
}

void TForm5::selectAndDownload(int row)
{
    // The selection moves first and stays moved whatever the download's outcome.
    ListBox1->setCurrentRow(row, QItemSelectionModel::ClearAndSelect);
    ListBox1->scrollToItem(ListBox1->item(row));
    downloadSelected();
}

void TForm5::downloadSelected()
{
    const int index = ItemIndex();
    if (index >= 0)
        emit sampleChosen(ListBox1->item(index)->text());
}

void TForm5::Button1Click()
{
    // Said here, where the user clicked, not in the main window's status bar.
    const bool opened = QDesktopServices::openUrl(QUrl(m_session.FramesPageUrl));
    LinkFailureLabel->setText(opened ? QString() : hm::UnopenedLinkMessage(m_session.FramesPageUrl));
    LinkFailureLabel->setVisible(!opened);
}

void TForm5::Button2Click()
{
    close();
}
