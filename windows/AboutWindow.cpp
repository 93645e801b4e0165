/*
 * Builds a small window of fixed size with a banner, a group of labels and an OK button. The
 * constructor creates the widgets once and sets the texts that stay the same in every language.
 * The translated texts are set by retranslateUi, which runs at the end of construction and again
 * on each language change.
 */
#include "AboutWindow.h"

#include <QEvent>
#include <QGroupBox>
#include <QLabel>
#include <QPixmap>
#include <QPushButton>
#include <QScrollArea>
#include <QVBoxLayout>

// Outside any namespace, as the resource's initialiser requires.
static void initAboutResources()
{
    Q_INIT_RESOURCE(about);
}

namespace {

constexpr int kClientWidth = 434;
constexpr int kClientHeight = 473;
constexpr int kMargin = 20;
constexpr int kContentWidth = kClientWidth - 2 * kMargin; // 394

// The group box owns the label. Plain text keeps markup from being interpreted, and word wrap lets
// long sentences fit the fixed width.
QLabel* label(QGroupBox* parent, const char* name, const QString& text = {})
{
    auto result = new QLabel(text, parent);
    result->setObjectName(QString::fromLatin1(name));
    result->setTextFormat(Qt::PlainText);
    result->setWordWrap(true);
    return result;
}

// Works on a copy of the widget's font, so the family and other attributes carry over.
QFont boldFont(const QWidget* widget, int pointSize)
{
    QFont font = widget->font();
    font.setPointSize(pointSize);
    font.setBold(true);
    return font;
}

} // namespace

TForm3::TForm3(QWidget* parent) : QWidget(parent, Qt::Tool | Qt::MSWindowsFixedSizeDialogHint)
{
    setObjectName("Form3");
    setWindowTitle("About");
    // Closing a secondary window only hides it; the main window alone ends the program.
    setAttribute(Qt::WA_QuitOnClose, false);
    setFixedSize(kClientWidth, kClientHeight);
    // Has to run before the banner is loaded below, since the ":/about" path resolves only once
    // the resource is registered.
    initAboutResources();

    ImageViewer1 = new QScrollArea(this);
    ImageViewer1->setObjectName("ImageViewer1");
    ImageViewer1->setGeometry(kMargin, kMargin, kContentWidth, 105);
    ImageViewer1->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    ImageViewer1->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    ImageViewer1->setFrameShape(QFrame::NoFrame);
    ImageViewer1->setAlignment(Qt::AlignCenter);
    auto banner = new QLabel;
    banner->setObjectName("Banner");
    banner->setPixmap(QPixmap(QStringLiteral(":/about/banner.png")));
    // The scroll area is not set to resize its widget, so the label must take the pixmap's size
    // itself.
    banner->adjustSize();
    ImageViewer1->setWidget(banner);

    GroupBox1 = new QGroupBox(this);
    GroupBox1->setObjectName("GroupBox1");
    // The top edge is 20 + 105 + 20 = 145, one margin below the banner; with a height of 256 the
    // group ends at 401.
    GroupBox1->setGeometry(kMargin, kMargin + 105 + kMargin, kContentWidth, 256);
    auto layout = new QVBoxLayout(GroupBox1);
    layout->setContentsMargins(kMargin, kMargin, kMargin, 0);
    layout->setSpacing(0);
    Label4 = label(GroupBox1, "Label4", QStringLiteral("Hollowmere"));
    Label4->setFont(boldFont(Label4, 22));
    Label5 = label(GroupBox1, "Label5", QStringLiteral("Version 1.0"));
    Label5->setFont(boldFont(Label5, 18));
    Label1 = label(GroupBox1, "Label1");
    Label2 = label(GroupBox1, "Label2");
    Label3 = label(GroupBox1, "Label3",
                   QString::fromUtf8("\u00A9 2022 The Hollowmere developers. All rights reserved."));
    layout->addWidget(Label4);
    layout->addWidget(Label5);
    layout->addSpacing(kMargin);
    layout->addWidget(Label1);
    // A little air between the sentences, which would otherwise read as one paragraph.
    layout->addSpacing(8);
    layout->addWidget(Label2);
    layout->addSpacing(8);
    layout->addWidget(Label3);
    // Takes up the spare height at the bottom, so the labels stay packed at the top.
    layout->addStretch(1);

    Button1 = new QPushButton(QStringLiteral("OK"), this);
    Button1->setObjectName("Button1");
    // Placed by hand: 80 wide from 176 is centred in 434 to within a pixel, and the bottom edge at
    // 454 leaves 19 below.
    Button1->setGeometry(176, 424, 80, 30);
    connect(Button1, &QPushButton::clicked, this, &TForm3::Button1Click);

    // Needs the group box and both description labels to exist, so it comes after they are built.
    retranslateUi();
}

TForm3::~TForm3() = default;

void TForm3::Button1Click()
{
    // Only hides the window, as delete-on-close is not set here; it can be shown again with its
    // widgets intact.
    close();
}

void TForm3::retranslateUi()
{
    GroupBox1->setTitle(tr("Information about the program"));
    Label1->setText(
        tr("The \"Hollowmere\" program is designed to search for information about a movie by screenshot."));
    Label2->setText(tr("As of January 2022, the database contains information on more than 25,000 films."));
}

void TForm3::changeEvent(QEvent* event)
{
    // The pointer is null until the constructor creates the group box, so an earlier event is not
    // acted on.
    if (event->type() == QEvent::LanguageChange && GroupBox1 != nullptr)
        retranslateUi();
    QWidget::changeEvent(event);
}
