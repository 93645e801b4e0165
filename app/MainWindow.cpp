/*
 * Builds the main window and runs its life from start to exit. The constructor creates the
 * controls and menus first, then connects them to handlers and sets the texts, because the later
 * steps use pointers that the earlier ones fill. Sizes come from m_limits, which fitToScreen()
 * derives from the designed limits and the screen, and which FormResize() applies when the window
 * changes size. A single timer tick reads the settings and then searches for the start picture. On
 * the way out the settings are written either by MenuItem4Click() or by the close query.
 */
#include "MainWindow.h"

#include "AboutWindow.h"
#include "Application.h"
#include "CaptionLabel.h"
#include "ExternalLinks.h"
#include "ImageControl.h"
#include "Mnemonics.h"
#include "SamplesWindow.h"
#include "ScreenListWindow.h"
#include "WindowGeometry.h"
#include "WindowShortcuts.h"

#include <QActionGroup>
#include <QApplication>
#include <QCloseEvent>
#include <QCursor>
#include <QGroupBox>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QMenuBar>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QScreen>
#include <QScrollArea>
#include <QShowEvent>
#include <QStatusBar>
#include <QTimer>
#include <QVBoxLayout>
#include <QWindow>
#include <algorithm>
#include <utility>

namespace {

// Minimum, maximum and start size as designed. fitToScreen() derives the limits in force from
// them, so a small screen changes m_limits and leaves these alone.
const hm::WindowLimits kDesignedLimits{QSize(800, 800), QSize(1600, 1300), QSize(825, 975)};
// The least the query picture keeps when the window is short; the results scroll instead.
constexpr int kMinimumPictureHeight = 120;

// Returns the object with its own type, so that creating, naming and storing it fit in one
// expression. It serves actions, menus and the timer as well as widgets.
template <typename Widget> Widget* named(Widget* widget, const char* name)
{
    widget->setObjectName(QString::fromLatin1(name));
    return widget;
}

// A group box of the results column holding one single-line field.
QGroupBox* fieldGroup(QWidget* parent, const char* groupName, const char* editName, QLineEdit** edit)
{
    auto group = named(new QGroupBox(parent), groupName);
    // Of the 49 pixels the field takes 22 and the margins 2 + 4, which leaves 21 for the title and
    // the frame.
    group->setFixedHeight(49);
    auto layout = new QVBoxLayout(group);
    layout->setContentsMargins(10, 2, 10, 4);
    *edit = named(new QLineEdit(group), editName);
    (*edit)->setFixedHeight(22);
    layout->addWidget(*edit);
    return group;
}

// Installs the layout itself, so the group passed in must not have one yet. A word longer than the
// line is broken, which keeps the text within the memo's width.
QPlainTextEdit* memoGroup(QGroupBox* group, const char* memoName)
{
    auto layout = new QVBoxLayout(group);
    layout->setContentsMargins(10, 4, 10, 10);
    auto memo = named(new QPlainTextEdit(group), memoName);
    memo->setLineWrapMode(QPlainTextEdit::WidgetWidth);
    memo->setWordWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
    layout->addWidget(memo);
    return memo;
}

// The size is fixed, so a translated text has to fit into the width the caller gives.
QPushButton* button(QWidget* parent, const char* name, const QString& text, int width)
{
    auto result = named(new QPushButton(text, parent), name);
    result->setFixedSize(width, 35);
    result->setAutoDefault(false);
    return result;
}

// Asks for all of its content's height, so it scrolls only when the window cannot give that.
class ResultsScrollArea : public QScrollArea
{
public:
    using QScrollArea::QScrollArea;
    // The base class caps its hint at a multiple of the font height, which would make the results
    // scroll too early. The content's own hint is used instead, with the frame added on both
    // sides; without a content widget the base hint stands.
    QSize sizeHint() const override
    {
        const int frame = 2 * frameWidth();
        return widget() == nullptr ? QScrollArea::sizeHint() : widget()->sizeHint() + QSize(frame, frame);
    }
};

// A group of the results holding a row of buttons.
QGroupBox* buttonGroup(QWidget* parent, const char* name)
{
    auto group = named(new QGroupBox(parent), name);
    // The buttons are 35 high and the margins 2 + 6, so 23 of the 66 pixels are left for the title
    // and the frame.
    group->setFixedHeight(66);
    auto row = new QHBoxLayout(group);
    row->setContentsMargins(10, 2, 10, 6);
    row->setSpacing(5);
    return group;
}

// The builders of both columns cast this layout to QVBoxLayout, and the button rows cast that of
// buttonGroup() to QHBoxLayout, without a check. Changing either layout type means changing those
// casts too.
QWidget* panel(QWidget* parent, const char* name)
{
    auto result = named(new QWidget(parent), name);
    auto layout = new QVBoxLayout(result);
    layout->setContentsMargins(10, 20, 10, 5);
    layout->setSpacing(5);
    return result;
}

} // namespace

// A null session is replaced by a new one, so m_session is set from here on. m_search needs the
// session and m_settings needs both the session and the HTTP client of m_search, so the three must
// stay declared in that order.
TForm1::TForm1(std::unique_ptr<hm::Session> session, QWidget* parent)
    : QMainWindow(parent), m_session(session ? std::move(session) : std::make_unique<hm::Session>()),
      m_search(*m_session), m_settings(*m_session, m_search.http())
{
    setObjectName("Form1");
    setWindowTitle("Hollowmere");
    buildLayout();
    buildMenus();
    buildPictureSources();
    // Connects to the controls through their pointers, so whatever is wired there has to be
    // created above this line.
    connectHandlers();
    retranslateUi();
    auto shortcuts = new WindowShortcuts(this);
    // The predicate is true only for a key bound to Paste while the clipboard holds no picture. A
    // platform can bind several keys to Paste, hence the search through the list of bindings.
    shortcuts->setFieldKeeps([this](const QKeySequence& pressed) {
        return QKeySequence::keyBindings(QKeySequence::Paste).contains(pressed) && !clipboardHoldsPicture();
    });
    setMaximumSize(kDesignedLimits.maximum);
    // Has to come before resize(), because it fills m_limits, from which the start size is read.
    fitToScreen();
    resize(m_limits.start);

    Timer1 = named(new QTimer(this), "Timer1");
    // The first tick comes half a second after the start, once the event loop runs.
    // setStartPicture() must be called before that tick, since Timer1Timer() stops the timer and
    // looks at the path once.
    Timer1->setInterval(500);
    connect(Timer1, &QTimer::timeout, this, [this] { RunGuarded([this] { Timer1Timer(); }); });
    Timer1->start();

    // The window takes no input while an exchange waits; the cursor says so.
    connect(&m_search.http(), &hm::HttpClient::waitStarted, this,
            [] { QGuiApplication::setOverrideCursor(QCursor(Qt::WaitCursor)); });
    // Override cursors form a stack, so every waitStarted needs its waitFinished; otherwise the
    // wait cursor would stay.
    connect(&m_search.http(), &hm::HttpClient::waitFinished, this,
            [] { QGuiApplication::restoreOverrideCursor(); });

    // applicationDirPath() has no trailing separator except for the root itself.
    m_session->AppFolder = QCoreApplication::applicationDirPath();
}

TForm1::~TForm1() = default;

// The windows are kept in QPointers, which turn null when a window is destroyed. Call this once
// for a given samples window: a second call would add a second connection, and each chosen sample
// would be downloaded twice.
void TForm1::setSecondaryWindows(TForm2* screenList, TForm3* about, TForm5* samples)
{
    m_screenList = screenList;
    m_about = about;
    m_samples = samples;
    if (samples == nullptr)
        return;
    connect(samples, &TForm5::sampleChosen, this, [this](const QString& sampleName) {
        RunGuarded([this, &sampleName] {
            // DownloadSampleExecute() takes no argument, so the name has to be in the session
            // before the call.
            m_session->SampleName = sampleName;
            DownloadSampleExecute();
        });
    });
}

void TForm1::buildLayout()
{
    auto central = named(new QWidget(this), "ClientArea");
    auto centralLayout = new QVBoxLayout(central);
    centralLayout->setContentsMargins(5, 5, 5, 5);
    centralLayout->setSpacing(10);
    setCentralWidget(central);
    // The stretch factor 1 gives spare height to the picture; the results below have none and are
    // capped by fitResultsHeight().
    centralLayout->addWidget(buildQueryPicture(central), 1);
    centralLayout->addWidget(buildResults(central));
    buildStatusBar();
}

QGroupBox* TForm1::buildQueryPicture(QWidget* parent)
{
    // The query picture, with the "<" and ">" buttons at its sides and its caption below.
    GroupBox13 = named(new QGroupBox(parent), "GroupBox13");
    auto queryLayout = new QVBoxLayout(GroupBox13);
    queryLayout->setContentsMargins(10, 4, 10, 10);
    auto pictureRow = new QHBoxLayout;
    pictureRow->setSpacing(5);
    // Parents the button to GroupBox13, so the group must exist before this is called. The width
    // is fixed at 20, while the height follows the picture's row.
    auto stepButton = [this](const char* name, const char* text) {
        auto result = named(new QPushButton(QString::fromLatin1(text), GroupBox13), name);
        result->setFixedWidth(20);
        result->setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Expanding);
        return result;
    };
    Button9 = stepButton("Button9", "<");
    ImageControl1 = named(new ImageControl(GroupBox13), "ImageControl1");
    ImageControl1->setMinimumHeight(kMinimumPictureHeight);
    Button10 = stepButton("Button10", ">");
    pictureRow->addWidget(Button9);
    pictureRow->addWidget(ImageControl1, 1);
    pictureRow->addWidget(Button10);
    queryLayout->addLayout(pictureRow, 1);
    // Declared as a plain QLabel, but a CaptionLabel in fact: its width hint of 0 lets a long
    // caption be elided instead of widening the window.
    Label4 = named(new CaptionLabel(GroupBox13), "Label4");
    Label4->setFixedHeight(17);
    Label4->setAlignment(Qt::AlignCenter);
    Label4->setTextFormat(Qt::PlainText);
    queryLayout->addWidget(Label4);
    return GroupBox13;
}

QScrollArea* TForm1::buildResults(QWidget* parent)
{
    // Results: the film's fields on the left, actors, description and cinemas on the right.
    // They scroll where the screen is too short for the picture and all of them.
    ResultsArea = named(new ResultsScrollArea(parent), "ResultsArea");
    ResultsArea->setFrameShape(QFrame::NoFrame);
    // Lets the group follow the width of the viewport; its height is fixed separately by
    // fitResultsHeight().
    ResultsArea->setWidgetResizable(true);
    ResultsArea->setHorizontalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    GroupBox1 = named(new QGroupBox(ResultsArea), "GroupBox1");
    auto resultsLayout = new QHBoxLayout(GroupBox1);
    resultsLayout->setContentsMargins(0, 0, 0, 0);
    resultsLayout->setSpacing(0);
    resultsLayout->addWidget(buildFilmFields(GroupBox1), 1);
    // No stretch here: FormResize() fixes the width of this column at half the window, and the
    // film fields take the rest.
    resultsLayout->addWidget(buildFilmTexts(GroupBox1));
    ResultsArea->setWidget(GroupBox1);
    // The titles are still empty at this point, so retranslateUi() fits the height again once they
    // are set.
    fitResultsHeight();
    ResultsArea->setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Preferred);
    return ResultsArea;
}

// The left column needs 7 x 49 for the fields, 66 for the buttons, 7 gaps of 5 and margins of 25,
// together 469 pixels, so the designed height leaves 16 for the group itself. The minimum hint
// comes from the layout and the title, not from a height fixed earlier, so a repeated call can
// also lower the height again.
void TForm1::fitResultsHeight()
{
    // The designed 485 pixels, or more where the group's title and frame would otherwise
    // cover the bottom of "More info": they depend on the title's text and font.
    GroupBox1->setFixedHeight(std::max(485, GroupBox1->minimumSizeHint().height()));
    // After setFixedHeight() the maximum equals the fixed height, so the area never grows past its
    // content and a taller window benefits the picture.
    ResultsArea->setMaximumHeight(GroupBox1->maximumHeight());
}

QWidget* TForm1::buildFilmFields(QWidget* parent)
{
    Panel3 = panel(parent, "Panel3");
    auto left = static_cast<QVBoxLayout*>(Panel3->layout());
    // fieldGroup() returns the group and stores the line edit through its last argument, so each
    // line fills two members. The order of these lines is the order on screen.
    left->addWidget(GroupBox2 = fieldGroup(Panel3, "GroupBox2", "Edit1", &Edit1));
    left->addWidget(GroupBox3 = fieldGroup(Panel3, "GroupBox3", "Edit2", &Edit2));
    left->addWidget(GroupBox4 = fieldGroup(Panel3, "GroupBox4", "Edit3", &Edit3));
    left->addWidget(GroupBox5 = fieldGroup(Panel3, "GroupBox5", "Edit4", &Edit4));
    left->addWidget(GroupBox6 = fieldGroup(Panel3, "GroupBox6", "Edit5", &Edit5));
    left->addWidget(GroupBox7 = fieldGroup(Panel3, "GroupBox7", "Edit6", &Edit6));
    left->addWidget(GroupBox8 = fieldGroup(Panel3, "GroupBox8", "Edit7", &Edit7));
    GroupBox12 = buttonGroup(Panel3, "GroupBox12");
    auto moreInfo = static_cast<QHBoxLayout*>(GroupBox12->layout());
    Button3 = button(GroupBox12, "Button3", "Screen list", 80);
    Button2 = button(GroupBox12, "Button2", "Kinopoisk", 80);
    Button1 = button(GroupBox12, "Button1", "IMDB", 80);
    moreInfo->addWidget(Button3);
    moreInfo->addStretch(1);
    moreInfo->addWidget(Button2);
    moreInfo->addWidget(Button1);
    left->addWidget(GroupBox12);
    left->addStretch(1);
    return Panel3;
}

QWidget* TForm1::buildFilmTexts(QWidget* parent)
{
    Panel4 = panel(parent, "Panel4");
    auto right = static_cast<QVBoxLayout*>(Panel4->layout());
    GroupBox9 = named(new QGroupBox(Panel4), "GroupBox9");
    GroupBox9->setFixedHeight(160);
    Memo1 = memoGroup(GroupBox9, "Memo1");
    GroupBox10 = named(new QGroupBox(Panel4), "GroupBox10");
    GroupBox10->setFixedHeight(205);
    Memo2 = memoGroup(GroupBox10, "Memo2");
    GroupBox11 = buttonGroup(Panel4, "GroupBox11");
    auto cinemas = static_cast<QHBoxLayout*>(GroupBox11->layout());
    cinemas->addStretch(1);
    Button6 = button(GroupBox11, "Button6", "Start", 60);
    Button7 = button(GroupBox11, "Button7", "Okko", 60);
    Button5 = button(GroupBox11, "Button5", "Ivi", 60);
    Button8 = button(GroupBox11, "Button8", "Megogo", 60);
    Button4 = button(GroupBox11, "Button4", "Premier", 60);
    // The order on screen is Start, Okko, Ivi, Megogo, Premier and does not follow the numbers.
    // The row needs 5 x 60 + 4 x 5 = 320 pixels; in a window 800 wide Panel4 gets 400, of which
    // the margins of panel and group take 40.
    for (QPushButton* cinema : {Button6, Button7, Button5, Button8, Button4})
        cinemas->addWidget(cinema);
    right->addWidget(GroupBox9);
    right->addWidget(GroupBox10);
    right->addWidget(GroupBox11);
    right->addStretch(1);
    return Panel4;
}

void TForm1::buildStatusBar()
{
    // Status bar with the three statistics labels and the "Clear stat" popup menu.
    StatusBar1 = named(new QStatusBar(this), "StatusBar1");
    StatusBar1->setSizeGripEnabled(true);
    StatusBar1->setFixedHeight(22);
    // The pairs hold the addresses of the members, so the loop itself fills Label1 to Label3; the
    // code that shows the statistics must not run before this.
    for (auto [label, name] : {std::pair{&Label1, "Label1"}, {&Label2, "Label2"}, {&Label3, "Label3"}}) {
        *label = named(new QLabel(StatusBar1), name);
        (*label)->setFixedWidth(215);
        (*label)->setContentsMargins(10, 0, 10, 0);
        StatusBar1->addWidget(*label);
    }
    setStatusBar(StatusBar1);
    PopupMenu1 = named(new QMenu(this), "PopupMenu1");
    MenuItem25 = named(PopupMenu1->addAction("Clear stat"), "MenuItem25");
    // With this policy Qt emits customContextMenuRequested instead of opening a menu itself. The
    // position it reports is relative to the status bar, while popup() expects screen coordinates.
    StatusBar1->setContextMenuPolicy(Qt::CustomContextMenu);
    connect(StatusBar1, &QWidget::customContextMenuRequested, this,
            [this](const QPoint& position) { PopupMenu1->popup(StatusBar1->mapToGlobal(position)); });
}

void TForm1::buildMenus()
{
    QMenuBar* bar = menuBar();
    bar->setObjectName("MainMenu1");
    auto menu = [&](const char* name, const QString& title) {
        auto result = named(new QMenu(title, this), name);
        bar->addMenu(result);
        return result;
    };
    // Without a shortcut argument the key sequence is empty and the entry has no key.
    auto entry = [](QMenu* parent, const char* name, const QString& text, const QKeySequence& shortcut = {}) {
        auto action = named(parent->addAction(text), name);
        action->setShortcut(shortcut);
        return action;
    };
    auto separator = [](QMenu* parent, const char* name) { return named(parent->addSeparator(), name); };

    MenuItem1 = menu("MenuItem1", "File");
    MenuItem2 = entry(MenuItem1, "MenuItem2", "Open", QKeySequence(Qt::CTRL | Qt::Key_O));
    MenuItem3 = separator(MenuItem1, "MenuItem3");
    MenuItem4 = entry(MenuItem1, "MenuItem4", "Exit");

    MenuItem37 = menu("MenuItem37", "Samples");
    MenuItem38 = entry(MenuItem37, "MenuItem38", "List", QKeySequence(Qt::CTRL | Qt::Key_L));

    MenuItem5 = menu("MenuItem5", "Language");
    MenuItem6 = entry(MenuItem5, "MenuItem6", "English", QKeySequence(Qt::CTRL | Qt::Key_E));
    MenuItem7 =
        entry(MenuItem5, "MenuItem7", QString::fromUtf8("Русский"), QKeySequence(Qt::CTRL | Qt::Key_R));
    // An action group is exclusive by default, so checking one language unchecks the other.
    auto languages = new QActionGroup(this);
    for (QAction* language : {MenuItem6, MenuItem7}) {
        language->setCheckable(true);
        languages->addAction(language);
    }
    // setChecked() does not emit triggered(), so this marks the entry without running
    // MenuItem6Click().
    MenuItem6->setChecked(true);

    MenuItem10 = menu("MenuItem10", "Online cinema");
    MenuItem16 = entry(MenuItem10, "MenuItem16", "Premier", QKeySequence(Qt::Key_F2));
    MenuItem17 = entry(MenuItem10, "MenuItem17", "Ivi", QKeySequence(Qt::Key_F3));
    MenuItem18 = entry(MenuItem10, "MenuItem18", "Start", QKeySequence(Qt::Key_F4));
    MenuItem19 = entry(MenuItem10, "MenuItem19", "Okko", QKeySequence(Qt::Key_F5));
    MenuItem20 = entry(MenuItem10, "MenuItem20", "Megogo", QKeySequence(Qt::Key_F6));

    MenuItem11 = menu("MenuItem11", "More info");
    MenuItem12 = entry(MenuItem11, "MenuItem12", "Screen list", QKeySequence(Qt::CTRL | Qt::Key_S));
    MenuItem13 = separator(MenuItem11, "MenuItem13");
    MenuItem14 = entry(MenuItem11, "MenuItem14", "IMDB", QKeySequence(Qt::CTRL | Qt::Key_I));
    MenuItem15 = entry(MenuItem11, "MenuItem15", "Kinopoisk", QKeySequence(Qt::CTRL | Qt::Key_K));

    MenuItem8 = menu("MenuItem8", "Help");
    MenuItem9 = entry(MenuItem8, "MenuItem9", "About", QKeySequence(Qt::Key_F1));
    MenuItem21 = separator(MenuItem8, "MenuItem21");
    MenuItem22 = entry(MenuItem8, "MenuItem22", "Application site");
    MenuItem24 = entry(MenuItem8, "MenuItem24", "Database site");
    MenuItem23 = separator(MenuItem8, "MenuItem23");
    MenuItem28 = entry(MenuItem8, "MenuItem28", "Video of the program");
    MenuItem29 = separator(MenuItem8, "MenuItem29");
    MenuItem30 = entry(MenuItem8, "MenuItem30", "Bug report");
    MenuItem31 = entry(MenuItem8, "MenuItem31", "Send feedback about the program");
    MenuItem32 = separator(MenuItem8, "MenuItem32");
    MenuItem33 = entry(MenuItem8, "MenuItem33", "Write to the author of the program");
    MenuItem34 = entry(MenuItem8, "MenuItem34", "Send a message through the site");
    MenuItem35 = separator(MenuItem8, "MenuItem35");
    MenuItem36 = entry(MenuItem8, "MenuItem36", "Order program development through the Skype");

    // Window-wide keys of no menu entry.
    auto windowKey = [this](const char* name, const QKeySequence& shortcut) {
        auto action = named(new QAction(this), name);
        action->setShortcut(shortcut);
        // The shortcut works only because the action belongs to a widget; an action that was
        // merely created would not react to its key.
        addAction(action);
        return action;
    };
    MenuBarAction = windowKey("MenuBarAction", QKeySequence(Qt::Key_F10));
    // Uses Alt because the plain arrows belong to whatever has the focus: a text field moves its
    // cursor with them, and ImageControl1 emits stepRequested().
    PreviousPictureAction = windowKey("PreviousPictureAction", QKeySequence(Qt::ALT | Qt::Key_Left));
    NextPictureAction = windowKey("NextPictureAction", QKeySequence(Qt::ALT | Qt::Key_Right));
    // value(0) gives null rather than failing when the menu bar is empty.
    connect(MenuBarAction, &QAction::triggered, this,
            [this] { menuBar()->setActiveAction(menuBar()->actions().value(0)); });
}

void TForm1::connectHandlers()
{
    // Every handler runs guarded: an exception that leaves it is shown and the program goes on.
    auto wire = [this](auto* sender, auto signal, void (TForm1::*handler)()) {
        // The inner lambda takes no arguments, so the checked flag that triggered() and clicked()
        // carry is dropped and one handler type fits all senders. Having the window as context
        // ends the connection when the window goes.
        connect(sender, signal, this,
                [this, handler] { RunGuarded([this, handler] { (this->*handler)(); }); });
    };
    wire(MenuItem2, &QAction::triggered, &TForm1::MenuItem2Click);
    wire(ImageControl1, &ImageControl::clicked, &TForm1::MenuItem2Click);
    wire(MenuItem4, &QAction::triggered, &TForm1::MenuItem4Click);
    wire(MenuItem38, &QAction::triggered, &TForm1::MenuItem38Click);
    wire(MenuItem6, &QAction::triggered, &TForm1::MenuItem6Click);
    wire(MenuItem7, &QAction::triggered, &TForm1::MenuItem7Click);
    // Menu entries share the handlers of the buttons, and their numbers do not run in parallel: F2
    // is Premier on MenuItem16 and leads to Button4Click(), as Button4 does. Check the caption of
    // both when changing a pair.
    wire(MenuItem16, &QAction::triggered, &TForm1::Button4Click);
    wire(MenuItem17, &QAction::triggered, &TForm1::Button5Click);
    wire(MenuItem18, &QAction::triggered, &TForm1::Button6Click);
    wire(MenuItem19, &QAction::triggered, &TForm1::Button7Click);
    wire(MenuItem20, &QAction::triggered, &TForm1::Button8Click);
    wire(MenuItem12, &QAction::triggered, &TForm1::Button3Click);
    wire(MenuItem14, &QAction::triggered, &TForm1::Button1Click);
    wire(MenuItem15, &QAction::triggered, &TForm1::Button2Click);
    wire(MenuItem9, &QAction::triggered, &TForm1::MenuItem9Click);
    wire(MenuItem22, &QAction::triggered, &TForm1::MenuItem22Click);
    wire(MenuItem24, &QAction::triggered, &TForm1::MenuItem24Click);
    wire(MenuItem28, &QAction::triggered, &TForm1::MenuItem28Click);
    wire(MenuItem30, &QAction::triggered, &TForm1::MenuItem30Click);
    wire(MenuItem31, &QAction::triggered, &TForm1::MenuItem31Click);
    wire(MenuItem33, &QAction::triggered, &TForm1::MenuItem33Click);
    wire(MenuItem34, &QAction::triggered, &TForm1::MenuItem34Click);
    wire(MenuItem36, &QAction::triggered, &TForm1::MenuItem36Click);
    wire(MenuItem25, &QAction::triggered, &TForm1::MenuItem25Click);
    wire(Button1, &QPushButton::clicked, &TForm1::Button1Click);
    wire(Button2, &QPushButton::clicked, &TForm1::Button2Click);
    wire(Button3, &QPushButton::clicked, &TForm1::Button3Click);
    wire(Button4, &QPushButton::clicked, &TForm1::Button4Click);
    wire(Button5, &QPushButton::clicked, &TForm1::Button5Click);
    wire(Button6, &QPushButton::clicked, &TForm1::Button6Click);
    wire(Button7, &QPushButton::clicked, &TForm1::Button7Click);
    wire(Button8, &QPushButton::clicked, &TForm1::Button8Click);
    wire(Button9, &QPushButton::clicked, &TForm1::Button9Click);
    wire(Button10, &QPushButton::clicked, &TForm1::Button10Click);
    wire(PreviousPictureAction, &QAction::triggered, &TForm1::Button9Click);
    wire(NextPictureAction, &QAction::triggered, &TForm1::Button10Click);
    // This signal carries the direction, which wire() would drop, so it is connected by hand: -1
    // goes the way of "<", 1 the way of ">".
    connect(ImageControl1, &ImageControl::stepRequested, this,
            [this](int step) { RunGuarded([this, step] { step < 0 ? Button9Click() : Button10Click(); }); });
}

// Runs at the end of construction and again on each LanguageChange event, so it may only set texts
// and must not create anything.
void TForm1::retranslateUi()
{
    GroupBox13->setTitle(tr("Query image"));
    GroupBox1->setTitle(tr("Results"));
    GroupBox2->setTitle(tr("Title"));
    GroupBox3->setTitle(tr("Duration"));
    GroupBox4->setTitle(tr("Position"));
    GroupBox5->setTitle(tr("Producer"));
    GroupBox6->setTitle(tr("Country"));
    GroupBox7->setTitle(tr("Creation year"));
    GroupBox8->setTitle(tr("Genre"));
    GroupBox9->setTitle(tr("Actors"));
    GroupBox10->setTitle(tr("Description"));
    GroupBox11->setTitle(tr("Online cinema"));
    GroupBox12->setTitle(tr("More info"));
    Button3->setText(tr("Screen list"));
    ImageControl1->setToolTip(tr("Click to open screenshot"));
    retranslatePictureSources();
    // Works on the menu titles as they stand, so titles have to be changed before this call.
    assignMenuMnemonics();
    // Comes last, because the height depends on the titles set above.
    fitResultsHeight();
}

void TForm1::assignMenuMnemonics()
{
    QList<QMenu*> menus;
    QStringList titles;
    // Entries of the bar that open no menu are skipped. The two lists grow together, so a title
    // and its menu share an index.
    for (QAction* action : menuBar()->actions())
        if (QMenu* menu = action->menu()) {
            menus.append(menu);
            titles.append(menu->title());
        }
    // The titles go in as one list, so letters can be chosen with the other menus in view. The
    // loop below relies on getting one title back for each one given, in the same order.
    const QStringList marked = hm::WithMnemonics(titles);
    for (qsizetype i = 0; i < menus.size(); ++i)
        menus[i]->setTitle(marked[i]);
}

void TForm1::changeEvent(QEvent* event)
{
    // GroupBox13 is null until buildLayout() has run, and retranslateUi() would dereference it.
    if (event->type() == QEvent::LanguageChange && GroupBox13 != nullptr)
        retranslateUi();
    QMainWindow::changeEvent(event);
}

void TForm1::resizeEvent(QResizeEvent* event)
{
    QMainWindow::resizeEvent(event);
    // FormResize() calls resize() itself, which brings control back here; the flag stops that
    // recursion.
    if (!m_resizing)
        FormResize();
}

void TForm1::fitToScreen()
{
    const QScreen* shownOn = screen();
    if (shownOn == nullptr)
        return;
    // The available area has to hold the window's frame too, so the limits are fitted to the
    // client area that remains. Without a screen the previous limits stay.
    m_limits = hm::FitWindowLimits(kDesignedLimits,
                                   hm::ClientAreaOf(shownOn->availableGeometry(), hm::WindowFrame(*this)));
    // Must follow the screen, or the designed 800 x 800 would stop the window from shrinking to a
    // smaller one. The maximum set in the constructor stays as designed, and FormResize() enforces
    // the fitted one.
    setMinimumSize(m_limits.minimum);
}

void TForm1::showEvent(QShowEvent* event)
{
    QMainWindow::showEvent(event);
    // Spontaneous events come from the window system, for example when a minimized window is
    // restored. Only the first show by the program passes, so the connection below is made once.
    // It cannot be made in the constructor, since windowHandle() is null until the native window
    // exists.
    if (m_shownBefore || event->spontaneous())
        return;
    m_shownBefore = true;
    // Fitted again where the window really is, and whenever it moves to another screen.
    connect(windowHandle(), &QWindow::screenChanged, this, [this] {
        fitToScreen();
        FormResize();
    });
    fitToScreen();
    const QRect available = screen()->availableGeometry();
    // The constructor chose the size before the window was on its screen. If it is now too large
    // in either direction, boundedTo() reduces just that one, and the window moves to the corner
    // of the available area so that all of it can be seen.
    if (width() > m_limits.start.width() || height() > m_limits.start.height()) {
        resize(size().boundedTo(m_limits.start));
        move(available.topLeft());
    }
}

// Brings the window back within m_limits, then splits the results. m_resizing is set throughout,
// so the resize events caused here do not start it again.
void TForm1::FormResize()
{
    m_resizing = true;
    const QSize minimum = m_limits.minimum;
    const QSize maximum = m_limits.maximum;
    int windowWidth = width();
    if (windowWidth < minimum.width()) {
        resize(minimum.width(), height());
        // Read back rather than assumed, because the window's own minimum and maximum size can
        // alter the request.
        windowWidth = width();
    }
    if (windowWidth > maximum.width()) {
        resize(maximum.width(), height());
        windowWidth = width();
    }
    if (height() < minimum.height())
        resize(width(), minimum.height());
    if (height() > maximum.height())
        resize(width(), maximum.height());
    // Integer division: at the start width of 825 this column gets 412 pixels, and Panel3 the
    // rest.
    Panel4->setFixedWidth(windowWidth / 2);
    m_resizing = false;
}

void TForm1::Timer1Timer()
{
    // Stopped first, because a message box or a network wait below can run the event loop for
    // longer than the interval, and another tick would then start the same work again.
    Timer1->stop();
    // The start picture is searched in the stored language, and even when reading the
    // settings reported a fault.
    RunGuarded([this] { ReadINIFileExecute(); });
    if (!m_startPicture.isEmpty()) {
        // LoadScreenshotFile() takes its path from OpenDialog1. The exchange empties
        // m_startPicture, so the path is used only once.
        OpenDialog1->setFileName(std::exchange(m_startPicture, QString()));
        LoadScreenshotFile();
    }
}

void TForm1::MenuItem4Click()
{
    // Guarded on its own, so that a failure to write is shown and the program still quits.
    RunGuarded([this] { WriteINIFileExecute(); });
    // Set even when writing failed, so the close query does not try again and report the same
    // error twice.
    m_settingsWrittenForExit = true;
    QCoreApplication::quit();
}

// Returns true on every path; the settings are written here when the window is closed by other
// means than File > Exit.
bool TForm1::FormCloseQuery()
{
    // A settings file that cannot be written is reported, but never keeps the window open.
    if (!m_settingsWrittenForExit)
        RunGuarded([this] { WriteINIFileExecute(); });
    return true;
}

void TForm1::closeEvent(QCloseEvent* event)
{
    if (FormCloseQuery())
        event->accept();
    else
        event->ignore();
}
