/*
 * Checks the main window against its design and its behaviour over a run: controls, texts,
 * shortcuts, menu order, start values, size limits, picture scaling, the start-up timer, and how
 * the program ends. The session leaves the timer running, and init shows the window and waits for
 * it before each test. A table in structure_data drives the check of the individual controls. Two
 * tests enter the real event loop and schedule beforehand the action that ends it. The last test
 * throws from an event handler, and main creates the program's own application object instead of a
 * plain one.
 */
#include "AboutWindow.h"
#include "Application.h"
#include "ClientSession.h"
#include "ImageControl.h"
#include "MainWindow.h"
#include "SamplesWindow.h"
#include "ScreenListWindow.h"
#include "VisibleText.h"

#include <QAction>
#include <QActionGroup>
#include <QGroupBox>
#include <QLabel>
#include <QMenu>
#include <QMenuBar>
#include <QPointer>
#include <QPushButton>
#include <QSignalSpy>
#include <QStatusBar>
#include <QTest>
#include <QTimer>
#include <stdexcept>

namespace {

// What a user sees of a control: its text (title for group boxes and menus).
QString textOf(QObject* object)
{
    // A control without readable text counts as empty, so rows for plain containers such as Panel3
    // can simply expect "".
    return hm::test::visibleText(object).value_or(QString());
}

} // namespace

class TestMainWindow : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void cleanup();
    void structure_data();
    void structure();
    void menuOrder();
    void statusBarPopup();
    void initialState();
    void queryPictureShrinksButNeverEnlarges();
    void resizeLimits_data();
    void resizeLimits();
    void timerFiresOnce();
    void secondaryWindowsCreatedHidden();
    void exitEndsTheLoopWithCodeZero();
    void closingTheWindowEndsTheLoop();
    void escapedExceptionIsShownAndLoopGoesOn();

private:
    TForm1& form() const { return m_session.form(); }
    TForm2& screenList() const { return m_session.screenList(); }
    TForm3& about() const { return m_session.about(); }
    TForm5& samples() const { return m_session.samples(); }
    hm::Session& session() const { return m_session.state(); }
    // The start-up timer runs: it is checked here.
    hm::test::ClientSession m_session{hm::test::ClientSession::StartUp::Running};
    QStringList& m_messages = m_session.messages();
};

void TestMainWindow::init()
{
    QVERIFY(m_session.open());
    // The structure test needs this: isVisible() is true for a child only when all its parents are
    // shown as well.
    form().show();
    QVERIFY(QTest::qWaitForWindowExposed(&form()));
}

void TestMainWindow::cleanup()
{
    // The messages are not required to be empty here, unlike in the other two suites, because some
    // of these tests provoke them.
    m_session.close();
}

void TestMainWindow::structure_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<QString>("kind");
    QTest::addColumn<QString>("text");
    QTest::addColumn<QKeySequence>("shortcut");

    // The name serves both as the row's title and as its first value. A row without a shortcut
    // expects an empty key sequence, so a shortcut added to such an action by accident fails.
    auto row = [](const char* name, const char* kind, const QString& text,
                  const QKeySequence& shortcut = {}) {
        QTest::newRow(name) << QString::fromLatin1(name) << QString::fromLatin1(kind) << text << shortcut;
    };
    row("GroupBox13", "QGroupBox", "Query image");
    row("Button9", "QPushButton", "<");
    row("ImageControl1", "ImageControl", "");
    row("Button10", "QPushButton", ">");
    row("Label4", "CaptionLabel", "");
    row("GroupBox1", "QGroupBox", "Results");
    row("Panel3", "QWidget", "");
    row("Panel4", "QWidget", "");
    row("GroupBox2", "QGroupBox", "Title");
    row("GroupBox3", "QGroupBox", "Duration");
    row("GroupBox4", "QGroupBox", "Position");
    row("GroupBox5", "QGroupBox", "Producer");
    row("GroupBox6", "QGroupBox", "Country");
    row("GroupBox7", "QGroupBox", "Creation year");
    row("GroupBox8", "QGroupBox", "Genre");
    row("GroupBox9", "QGroupBox", "Actors");
    row("GroupBox10", "QGroupBox", "Description");
    row("GroupBox11", "QGroupBox", "Online cinema");
    row("GroupBox12", "QGroupBox", "More info");
    for (const char* edit : {"Edit1", "Edit2", "Edit3", "Edit4", "Edit5", "Edit6", "Edit7"})
        row(edit, "QLineEdit", "");
    row("Memo1", "QPlainTextEdit", "");
    row("Memo2", "QPlainTextEdit", "");
    row("Button1", "QPushButton", "IMDB");
    row("Button2", "QPushButton", "Kinopoisk");
    row("Button3", "QPushButton", "Screen list");
    row("Button4", "QPushButton", "Premier");
    row("Button5", "QPushButton", "Ivi");
    row("Button6", "QPushButton", "Start");
    row("Button7", "QPushButton", "Okko");
    row("Button8", "QPushButton", "Megogo");
    row("StatusBar1", "QStatusBar", "");
    row("Label1", "QLabel", "");
    row("Label2", "QLabel", "");
    row("Label3", "QLabel", "");
    row("MainMenu1", "QMenuBar", "");
    row("MenuItem1", "QMenu", "File");
    row("MenuItem2", "QAction", "Open", QKeySequence("Ctrl+O"));
    // A row with "-" expects exactly that text from visibleText. These entries are named actions
    // too, and those of the Help menu appear again in menuOrder.
    row("MenuItem3", "QAction", "-");
    row("MenuItem4", "QAction", "Exit");
    row("MenuItem37", "QMenu", "Samples");
    row("MenuItem38", "QAction", "List", QKeySequence("Ctrl+L"));
    row("MenuItem5", "QMenu", "Language");
    row("MenuItem6", "QAction", "English", QKeySequence("Ctrl+E"));
    row("MenuItem7", "QAction", QString::fromUtf8("Русский"), QKeySequence("Ctrl+R"));
    row("MenuItem10", "QMenu", "Online cinema");
    row("MenuItem16", "QAction", "Premier", QKeySequence("F2"));
    row("MenuItem17", "QAction", "Ivi", QKeySequence("F3"));
    row("MenuItem18", "QAction", "Start", QKeySequence("F4"));
    row("MenuItem19", "QAction", "Okko", QKeySequence("F5"));
    row("MenuItem20", "QAction", "Megogo", QKeySequence("F6"));
    row("MenuItem11", "QMenu", "More info");
    row("MenuItem12", "QAction", "Screen list", QKeySequence("Ctrl+S"));
    row("MenuItem13", "QAction", "-");
    row("MenuItem14", "QAction", "IMDB", QKeySequence("Ctrl+I"));
    row("MenuItem15", "QAction", "Kinopoisk", QKeySequence("Ctrl+K"));
    row("MenuItem8", "QMenu", "Help");
    row("MenuItem9", "QAction", "About", QKeySequence("F1"));
    row("MenuItem21", "QAction", "-");
    row("MenuItem22", "QAction", "Application site");
    row("MenuItem24", "QAction", "Database site");
    row("MenuItem23", "QAction", "-");
    row("MenuItem28", "QAction", "Video of the program");
    row("MenuItem29", "QAction", "-");
    row("MenuItem30", "QAction", "Bug report");
    row("MenuItem31", "QAction", "Send feedback about the program");
    row("MenuItem32", "QAction", "-");
    row("MenuItem33", "QAction", "Write to the author of the program");
    row("MenuItem34", "QAction", "Send a message through the site");
    row("MenuItem35", "QAction", "-");
    row("MenuItem36", "QAction", "Order program development through the Skype");
    row("PopupMenu1", "QMenu", "");
    row("MenuItem25", "QAction", "Clear stat");
}

void TestMainWindow::structure()
{
    QFETCH(QString, name);
    QFETCH(QString, kind);
    QFETCH(QString, text);
    QFETCH(QKeySequence, shortcut);

    // Exactly one object may carry each name. The other tests look controls up with findChild,
    // which would silently pick one of two namesakes.
    const QList<QObject*> found = form().findChildren<QObject*>(name);
    QCOMPARE(found.size(), 1);
    QObject* object = found.first();
    // The class name comes from the meta-object, so it is the most derived class that declares
    // Q_OBJECT. That is why Label4 is expected as CaptionLabel and not as QLabel.
    QCOMPARE(QString::fromLatin1(object->metaObject()->className()), kind);
    QCOMPARE(textOf(object), text);
    // Menus are tested first because QMenu is itself a widget. A closed menu is not visible, so it
    // must not reach the widget branch; PopupMenu1, which is not in the menu bar, passes through
    // all three branches with only its name, class and text checked.
    if (auto menu = qobject_cast<QMenu*>(object); menu && name != "PopupMenu1") {
        // A menu of the menu bar is shown through its action there.
        QVERIFY(menu->menuAction()->isVisible());
        QVERIFY(form().menuBar()->actions().contains(menu->menuAction()));
    } else if (auto action = qobject_cast<QAction*>(object)) {
        // The shortcut column is compared for actions alone.
        QCOMPARE(action->shortcut(), shortcut);
        QVERIFY(action->isVisible());
        QVERIFY(action->isEnabled());
    } else if (auto widget = qobject_cast<QWidget*>(object); widget && !qobject_cast<QMenu*>(object)) {
        QVERIFY2(widget->isVisible(), qPrintable(name + " is hidden"));
    }
}

void TestMainWindow::menuOrder()
{
    // Every entry of the bar has to carry a menu, since menu() is null for a plain action. The bar
    // also holds MenuEdit, which has no row in structure_data.
    QStringList bar;
    for (QAction* action : form().menuBar()->actions())
        bar << action->menu()->objectName();
    // The designed menus in their order, with Edit (Paste) in its usual place after File.
    QCOMPARE(bar, QStringList({"MenuItem1", "MenuEdit", "MenuItem37", "MenuItem5", "MenuItem10", "MenuItem11",
                               "MenuItem8"}));

    // Names are compared rather than texts, because the five "-" entries of this menu could not be
    // told apart by text.
    QStringList help;
    for (QAction* action : form().MenuItem8->actions())
        help << action->objectName();
    QCOMPARE(help, QStringList({"MenuItem9", "MenuItem21", "MenuItem22", "MenuItem24", "MenuItem23",
                                "MenuItem28", "MenuItem29", "MenuItem30", "MenuItem31", "MenuItem32",
                                "MenuItem33", "MenuItem34", "MenuItem35", "MenuItem36"}));

    // The two languages are exclusive radio entries, English checked at start.
    QVERIFY(form().MenuItem6->isCheckable() && form().MenuItem7->isCheckable());
    QVERIFY(form().MenuItem6->isChecked());
    QVERIFY(!form().MenuItem7->isChecked());
    // This has to come before the next line, where two actions without a group would also compare
    // as equal.
    QVERIFY(form().MenuItem6->actionGroup() != nullptr);
    QCOMPARE(form().MenuItem6->actionGroup(), form().MenuItem7->actionGroup());
    QVERIFY(form().MenuItem6->actionGroup()->isExclusive());

    // The cinema buttons read Start, Okko, Ivi, Megogo, Premier from left to right.
    QList<QPushButton*> cinemas = form().GroupBox11->findChildren<QPushButton*>();
    // Sorted by position on screen, since neither the names nor the search order say how the
    // buttons are placed. By name the expected order is Button6, Button7, Button5, Button8,
    // Button4.
    std::sort(cinemas.begin(), cinemas.end(), [](auto a, auto b) { return a->x() < b->x(); });
    QStringList order;
    for (QPushButton* cinema : cinemas)
        order << cinema->text();
    QCOMPARE(order, QStringList({"Start", "Okko", "Ivi", "Megogo", "Premier"}));
}

void TestMainWindow::statusBarPopup()
{
    // Under this policy the status bar emits a signal on a right click instead of handling the
    // click itself. The test emits that signal by hand.
    QCOMPARE(form().StatusBar1->contextMenuPolicy(), Qt::CustomContextMenu);
    QCOMPARE(form().PopupMenu1->actions(), QList<QAction*>({form().MenuItem25}));
    emit form().StatusBar1->customContextMenuRequested(QPoint(5, 5));
    QTRY_VERIFY(form().PopupMenu1->isVisible());
    // An open popup takes the mouse and keyboard input, so it is closed before the next test.
    form().PopupMenu1->close();
}

void TestMainWindow::initialState()
{
    QCOMPARE(form().windowTitle(), QStringLiteral("Hollowmere"));
    QCOMPARE(form().size(), QSize(825, 975));
    QCOMPARE(form().ImageControl1->toolTip(), QStringLiteral("Click to open screenshot"));
    QCOMPARE(m_session.constructedAppFolder(), QCoreApplication::applicationDirPath());
    QCOMPARE(session().LanguageCode, QStringLiteral("en"));
    // With no film found, the film links tested in tst_links open nothing.
    QVERIFY(!session().FilmFound);
    QVERIFY(!session().SampleMode);
    QCOMPARE(session().VideoId, 0);
    QVERIFY(session().FilmTitle.isEmpty() && session().ImdbLink.isEmpty() &&
            session().KinopoiskLink.isEmpty() && session().SampleName.isEmpty());
}

void TestMainWindow::queryPictureShrinksButNeverEnlarges()
{
    ImageControl* control = form().ImageControl1;
    const QSize area = control->size();
    // Smaller than the control, so it is drawn at its own size and centred.
    control->setBitmap(QImage(40, 30, QImage::Format_RGB32));
    QCOMPARE(control->pictureRect().size(), QSize(40, 30));
    QCOMPARE(control->pictureRect().center(), control->rect().center());

    control->setBitmap(QImage(4000, 3000, QImage::Format_RGB32));
    const QRect shown = control->pictureRect();
    // One side has to fill the control and neither may exceed it, which together describe the
    // largest picture that fits.
    QVERIFY(shown.width() == area.width() || shown.height() == area.height());
    QVERIFY(shown.width() <= area.width() && shown.height() <= area.height());
    // Checks the 4:3 shape without dividing. A size of 400 x 300 gives 1200 - 1200 = 0, and 400 x
    // 299 gives 1200 - 1196 = 4, so the tolerance allows one pixel of rounding in the height.
    QVERIFY(qAbs(shown.width() * 3 - shown.height() * 4) <= 4);
    // Only the drawing is reduced; the control still returns the full picture.
    QCOMPARE(control->bitmap().size(), QSize(4000, 3000));
}

void TestMainWindow::resizeLimits_data()
{
    QTest::addColumn<QSize>("requested");
    QTest::addColumn<QSize>("expected");
    QTest::addColumn<int>("panelWidth");
    // The window keeps within 800 to 1600 in width and 800 to 1300 in height. Panel4 takes half of
    // the resulting width, not of the requested one: 700 is raised to 800, which gives 400.
    QTest::newRow("below both limits") << QSize(700, 700) << QSize(800, 800) << 400;
    QTest::newRow("above both limits") << QSize(2000, 1500) << QSize(1600, 1300) << 800;
    // The half is rounded down: 801 / 2 gives 400.
    QTest::newRow("odd width halves down") << QSize(801, 900) << QSize(801, 900) << 400;
    QTest::newRow("widest") << QSize(1600, 1300) << QSize(1600, 1300) << 800;
    QTest::newRow("in range") << QSize(1000, 1000) << QSize(1000, 1000) << 500;
}

void TestMainWindow::resizeLimits()
{
    QFETCH(QSize, requested);
    QFETCH(QSize, expected);
    QFETCH(int, panelWidth);
    form().resize(requested);
    // Polled, because the window system may apply a new size only after resize() has returned.
    QTRY_COMPARE(form().size(), expected);
    QCOMPARE(form().Panel4->width(), panelWidth);
}

void TestMainWindow::timerFiresOnce()
{
    QCOMPARE(form().Timer1->interval(), 500);
    // The timer must still be waiting when the spy is attached on the next line; a tick that came
    // earlier would go uncounted.
    QVERIFY(form().Timer1->isActive());
    QSignalSpy ticks(form().Timer1, &QTimer::timeout);
    // The wait spans three intervals of 500 ms with time to spare, so a repeating timer would be
    // counted about three times instead of once.
    QTest::qWait(1700);
    QCOMPARE(ticks.count(), 1);
    QVERIFY(!form().Timer1->isActive());
}

void TestMainWindow::secondaryWindowsCreatedHidden()
{
    QCOMPARE(screenList().windowTitle(), QStringLiteral("Screen list"));
    QCOMPARE(about().windowTitle(), QStringLiteral("About"));
    QCOMPARE(samples().windowTitle(), QStringLiteral("Samples"));
    // QPointers, because the windows are destroyed further down and plain pointers could not show
    // it. The main window comes first, and mid(1) leaves it out of the checks on secondary
    // windows.
    const QList<QPointer<QWidget>> windows{&form(), &screenList(), &about(), &samples()};
    for (const QPointer<QWidget>& window : windows.mid(1)) {
        QVERIFY(window->isWindow());
        QVERIFY(!window->isVisible());
        // A secondary window left open must not keep the program alive.
        QVERIFY(!window->testAttribute(Qt::WA_QuitOnClose));
    }
    // Closing has to delete all four windows, not just hide them. The window accessors must not be
    // used after this point in the test.
    m_session.closeWindows();
    for (const QPointer<QWidget>& window : windows)
        QVERIFY(window.isNull());
}

void TestMainWindow::exitEndsTheLoopWithCodeZero()
{
    // A settings path that cannot be written makes every write attempt show one message.
    session().AppFolder = m_session.filePath("missing/folder");
    // A timer of zero runs its function only once the loop is going. Triggered directly, the exit
    // would come before exec() and could not end it.
    QTimer::singleShot(0, &form(), [this] { form().MenuItem4->trigger(); });
    QCOMPARE(QCoreApplication::exec(), 0);
    // One message stands for one attempt to write the settings, so leaving the program must save
    // them exactly once.
    QCOMPARE(m_messages.size(), 1);
    QVERIFY(!form().isVisible());
}

void TestMainWindow::closingTheWindowEndsTheLoop()
{
    about().show();
    // Scheduled for the same reason as in the exit test: the window has to close while the loop is
    // running.
    QTimer::singleShot(0, &form(), [this] { form().close(); });
    // The About window is still open, yet closing the main window ends the program.
    QCOMPARE(QCoreApplication::exec(), 0);
    QVERIFY(!form().isVisible());
}

void TestMainWindow::escapedExceptionIsShownAndLoopGoesOn()
{
    // Throws for its own event type and leaves all others to QObject. It needs no Q_OBJECT, since
    // it only overrides a virtual function.
    struct Thrower : QObject
    {
        bool event(QEvent* event) override
        {
            if (event->type() == QEvent::User)
                throw std::runtime_error("disk on fire");
            return QObject::event(event);
        }
    } thrower;
    // Posted rather than called, so the exception starts inside event delivery, as it would in a
    // real handler. The queue owns the events and deletes them.
    QCoreApplication::postEvent(&thrower, new QEvent(QEvent::User));
    // The second event shows that delivery goes on after the first exception.
    QCoreApplication::postEvent(&thrower, new QEvent(QEvent::User));
    QTRY_COMPARE(m_messages, QStringList({"disk on fire", "disk on fire"}));

    bool ranAfter = false;
    // An int is not a std::exception and has no what() text. It is still reported, as an empty
    // message, which brings the count from two to three.
    RunGuarded([] { throw 42; });
    // Shows that a guarded call works normally after an earlier one has thrown.
    RunGuarded([&] { ranAfter = true; });
    QCOMPARE(m_messages.size(), 3);
    QCOMPARE(m_messages.last(), QString());
    QVERIFY(ranAfter);
}

// Written out in place of QTEST_MAIN so that the program's own application class is used. It is
// created before the test object, because widgets need an existing application, and is destroyed
// after it.
int main(int argc, char* argv[])
{
    HollowmereApplication application(argc, argv);
    TestMainWindow test;
    return QTest::qExec(&test, argc, argv);
}

#include "tst_main_window.moc"
