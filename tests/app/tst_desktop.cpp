// What a desktop user meets beyond the design: window captions exactly as set, the window's
// shortcuts working wherever the focus is, keyboard use, long texts, Qt's own Russian texts,
// and links with no program to open them.
#include "AboutWindow.h"
#include "Application.h"
#include "CaptionLabel.h"
#include "ClientSession.h"
#include "ImageControl.h"
#include "MainWindow.h"
#include "Mnemonics.h"
#include "SamplesWindow.h"
#include "ScreenListWindow.h"
#include "TestHttpsPeer.h"

#include <QFileDialog>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QLocale>
#include <QMenu>
#include <QMenuBar>
#include <QMessageBox>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QScopeGuard>
#include <QStatusBar>
#include <QTcpServer>
#include <QtTest>
#include <memory>
#include <optional>

// Drives the program's windows as a user would, with key events, clicks and calls to their
// handlers, and checks what they show. QtTest calls init() and cleanup() around each test
// function, and around each row of a _data() table, so a change made in one window does not reach
// the next row. Error texts are read from the session's messages() and details(), which record
// them. Failing searches are made with a local port nobody listens on or with a scripted peer on
// this machine. The application object has to exist before the test object runs, which is why
// main() is written out at the end.
class TestDesktop : public QObject
{
    Q_OBJECT

private slots:
    void init() { QVERIFY(m_session.open()); }
    void cleanup() { m_session.close(); }

    void captions_data();
    void captions();
    void shortcutsWinInEveryField_data();
    void shortcutsWinInEveryField();
    void connectionErrorSaysWhy_data();
    void connectionErrorSaysWhy();
    void undecodablePictureNamesTheFile();
    void menusHaveDistinctMnemonics_data();
    void menusHaveDistinctMnemonics();
    void keysOpenTheMenus_data();
    void keysOpenTheMenus();
    void keysStepThroughTheFolder_data();
    void keysStepThroughTheFolder();
    void enterInSamplesListDownloads();
    void longCaptionKeepsSizeAndFileName();
    void longResultShowsItsStart();
    void firstOpenStartsInPictures();
    void qtTextsFollowTheLanguage();
    void unopenedLinkIsReported();

private:
    TForm1& form() const { return m_session.form(); }
    // Searches fail at once, without a service: "Connection error!" is recorded.
    void useNoService();
    // Returns the path written, or an empty string when the picture could not be saved.
    QString writePicture(const QString& name, const QSize& size);

    // QtTest runs the test functions on one TestDesktop object, so this session is shared and has
    // to be opened and closed around each of them.
    hm::test::ClientSession m_session;
};

// The main window's caption is the program's name and is the same in both languages; the other
// three windows are translated.
void TestDesktop::captions_data()
{
    QTest::addColumn<QString>("window");
    QTest::addColumn<bool>("russian");
    QTest::addColumn<QString>("caption");
    QTest::newRow("main, en") << "Form1" << false << "Hollowmere";
    QTest::newRow("main, ru") << "Form1" << true << "Hollowmere";
    QTest::newRow("screen list, en") << "Form2" << false << "Screen list";
    QTest::newRow("screen list, ru") << "Form2" << true << "Скринлист";
    QTest::newRow("about, en") << "Form3" << false << "About";
    QTest::newRow("about, ru") << "Form3" << true << "О программе";
    QTest::newRow("samples, en") << "Form5" << false << "Samples";
    QTest::newRow("samples, ru") << "Form5" << true << "Примеры";
}

void TestDesktop::captions()
{
    QFETCH(QString, window);
    QFETCH(bool, russian);
    QFETCH(QString, caption);

    // The language is switched before the window is fetched and shown, so the caption has to be
    // right at its first appearance.
    if (russian)
        form().MenuItem7Click();
    else
        form().MenuItem6Click();
    QWidget* shown = nullptr;
    // A name without a branch here falls through to the samples window, so a row for a further
    // window needs its own branch.
    if (window == "Form1")
        shown = &form();
    else if (window == "Form2")
        shown = &m_session.screenList();
    else if (window == "Form3")
        shown = &m_session.about();
    else
        shown = &m_session.samples();
    shown->show();
    // windowHandle() is null until the native window exists, so the wait has to come before the
    // handle's title is read.
    QVERIFY(QTest::qWaitForWindowExposed(shown));
    QCOMPARE(shown->windowTitle(), caption);
    // The widget's title and the native window's title are kept apart in Qt; the second is the one
    // handed to the desktop.
    QCOMPARE(shown->windowHandle()->title(), caption);
    // The desktop adds the application's display name to every caption that differs from
    // it; the program sets none, so the caption shows as it is.
    QCOMPARE(QGuiApplication::applicationDisplayName(), QString());
}

void TestDesktop::shortcutsWinInEveryField_data()
{
    QTest::addColumn<QString>("field");
    // These are object names: the test finds the widget with findChild(), so a renamed widget
    // makes its row fail there.
    for (const char* name :
         {"Edit1", "Edit3", "Edit7", "Memo1", "Memo2", "ImageControl1", "Button3", "Button9"})
        QTest::newRow(name) << name;
}

void TestDesktop::shortcutsWinInEveryField()
{
    QFETCH(QString, field);
    form().show();
    form().activateWindow();
    // Qt matches window shortcuts, and reports a focus widget, only in the active window; without
    // this wait the keys could be lost.
    QVERIFY(QTest::qWaitForWindowActive(&form()));
    // The texts give the keys something to damage: a key that reached the field instead of the
    // menu could change them, which the last two checks would show.
    form().Edit1->setText("Some long title of a film");
    form().Memo1->setPlainText("Actor one\nActor two");
    auto* focused = form().findChild<QWidget*>(field);
    QVERIFY(focused);
    focused->setFocusPolicy(Qt::StrongFocus);
    focused->setFocus();
    QTRY_COMPARE(QApplication::focusWidget(), focused);

    // Ctrl+R and Ctrl+E switch the language; a line edit would take Ctrl+E as "end of line".
    QTest::keyClick(focused, Qt::Key_R, Qt::ControlModifier);
    // Russian goes first on purpose: Ctrl+E then starts from a known "ru" and cannot pass by
    // leaving the language as it was.
    QCOMPARE(form().session().LanguageCode, QStringLiteral("ru"));
    QTest::keyClick(focused, Qt::Key_E, Qt::ControlModifier);
    QCOMPARE(form().session().LanguageCode, QStringLiteral("en"));
    // The check mark in the menu has to follow the language when a key switches it, not only the
    // session's code.
    QVERIFY(form().MenuItem6->isChecked());
    // Ctrl+L opens the samples list, a window shortcut no field knows.
    QTest::keyClick(focused, Qt::Key_L, Qt::ControlModifier);
    QVERIFY(m_session.samples().isVisible());
    // The fields keep their texts.
    QCOMPARE(form().Edit1->text(), QStringLiteral("Some long title of a film"));
    QCOMPARE(form().Memo1->toPlainText(), QStringLiteral("Actor one\nActor two"));
}

void TestDesktop::connectionErrorSaysWhy_data()
{
    // The kinds are 0 for a port with no listener, 1 for a peer whose certificate comes from
    // another authority, and 2 for a peer that accepts the request and stays silent.
    QTest::addColumn<int>("kind");
    QTest::addColumn<QStringList>("reasonParts");
    QTest::newRow("refused") << 0 << QStringList{"refused the connection"};
    QTest::newRow("certificate of another authority")
        << 1 << QStringList{"not trusted", "CA_FILE", "[SERVICE]"};
    QTest::newRow("no answer in time") << 2 << QStringList{"No answer from", "within"};
}

void TestDesktop::connectionErrorSaysWhy()
{
    QFETCH(int, kind);
    QFETCH(QStringList, reasonParts);

    // Declared outside the branches so that the peer is still running when the query is sent; kind
    // 0 leaves it null.
    std::unique_ptr<hm::test::TestHttpsPeer> peer;
    QString host;
    if (kind == 0) {
        // Listening on port 0 makes the system pick a free port. The server is destroyed at the
        // end of this block, so the port is closed again by the time the query connects to it, and
        // the connection is refused.
        QTcpServer closed;
        QVERIFY(closed.listen(QHostAddress::LocalHost, 0));
        host = QStringLiteral("127.0.0.1:%1").arg(closed.serverPort());
    } else {
        peer = std::make_unique<hm::test::TestHttpsPeer>(
            kind == 1 ? hm::test::TestHttpsPeer::Certificate::OtherAuthority
                      : hm::test::TestHttpsPeer::Certificate::Trusted);
        QVERIFY2(peer->start(), qPrintable(peer->errorString()));
        host = peer->hostAndPort();
        // The peer's authority file is installed for both remaining kinds. For kind 2 this lets
        // the handshake succeed, so that the silence is what fails; for kind 1 the certificate has
        // to be rejected in spite of it.
        QVERIFY(form().search().http().setExtraCertificateAuthorities(peer->authorityFile()));
        if (kind == 2) {
            peer->setFallback(hm::test::ScriptedResponse::hang());
            // The peer never replies, so only the transfer time-out ends the request; 300 ms keeps
            // this row short.
            form().search().http().setTransferTimeout(std::chrono::milliseconds(300));
        }
    }
    // The host includes the port, which is known only after the listener has started, so it cannot
    // be set earlier.
    form().session().applyServiceHost(host);
    QImage picture(64, 48, QImage::Format_RGB32);
    picture.fill(Qt::darkCyan);
    // The picture is put into the control directly, which gives the query something to send
    // without opening a file.
    form().ImageControl1->setBitmap(picture);
    form().SendQueryExecute();

    // Nothing waits between the query and this check, so SendQueryExecute() must return only after
    // the failure was reported.
    QCOMPARE(m_session.messages(), QStringList{"Connection error!"});
    // value(0) yields an empty string when no detail was recorded, so the test then fails at the
    // next check instead of reading past the list's end.
    const QString reason = m_session.details().value(0);
    for (const QString& part : reasonParts)
        QVERIFY2(reason.contains(part), qPrintable(reason));
    if (kind != 2)
        QVERIFY2(reason.contains(host), qPrintable(reason));
}

void TestDesktop::undecodablePictureNamesTheFile()
{
    // The file exists and has a picture's ending, so opening it works and only the decoding can
    // fail.
    const QString path = m_session.filePath("holiday.png");
    QFile text(path);
    QVERIFY(text.open(QIODevice::WriteOnly));
    text.write("not a picture");
    // The text must be on disk before the form reads the file; closing flushes it.
    text.close();
    // The chooser stands in for the Open dialog: a returned path means the user picked that file,
    // an empty optional means they picked none.
    form().OpenDialog1->setChooser(
        [&path](const QString&, const QString&) { return std::optional<QString>(path); });
    form().MenuItem2->trigger();
    QCOMPARE(m_session.messages().size(), 1);
    QVERIFY(!m_session.messages().first().isEmpty());
    // One detail is expected, the path written with the platform's own separators.
    QCOMPARE(m_session.details(), QStringList{QDir::toNativeSeparators(path)});
    // An empty caption shows that the failed file was not taken over as the current picture.
    QVERIFY(form().Label4->text().isEmpty());
}

void TestDesktop::useNoService()
{
    QTcpServer closed;
    QVERIFY(closed.listen(QHostAddress::LocalHost, 0));
    // Read the port before close(): serverPort() returns 0 once the server no longer listens.
    const quint16 port = closed.serverPort();
    closed.close();
    form().session().applyServiceHost(QStringLiteral("127.0.0.1:%1").arg(port));
}

QString TestDesktop::writePicture(const QString& name, const QSize& size)
{
    QImage picture(size, QImage::Format_RGB32);
    picture.fill(Qt::darkYellow);
    const QString path = m_session.filePath(name);
    // QImage::save() takes the format from the name's ending, so the name needs one that Qt can
    // write.
    return picture.save(path) ? path : QString();
}

void TestDesktop::menusHaveDistinctMnemonics_data()
{
    QTest::addColumn<bool>("russian");
    QTest::newRow("en") << false;
    QTest::newRow("ru") << true;
}

void TestDesktop::menusHaveDistinctMnemonics()
{
    QFETCH(bool, russian);
    russian ? form().MenuItem7Click() : form().MenuItem6Click();
    QSet<QChar> letters;
    const QList<QAction*> menus = form().menuBar()->actions();
    for (const QAction* menu : menus) {
        const QString title = menu->text();
        const qsizetype marker = title.indexOf('&');
        // The "&" must have a letter after it: in "&File" the marker is 0 and the letter "F"; a
        // title ending in "&" fails.
        QVERIFY2(marker >= 0 && marker + 1 < title.size(), qPrintable(title));
        // Letters are compared in lower case because Alt+F opens the same menu whichever case the
        // title uses.
        QVERIFY2(!letters.contains(title[marker + 1].toLower()), qPrintable(title));
        letters.insert(title[marker + 1].toLower());
    }
    QCOMPARE(letters.size(), menus.size());
    // The titles themselves stay as designed.
    QCOMPARE(hm::WithoutMnemonic(form().MenuItem1->title()),
             russian ? QString::fromUtf8("Файл") : QStringLiteral("File"));
    // "&File" keeps F, so "Find" gets the next letter, i. "x" has a single letter to offer, so
    // "Fo&x" gives up its own mark and moves to o. "&&" is a literal ampersand and no mark, so
    // "Q&&A" is marked at Q.
    QCOMPARE(hm::WithMnemonics({"&File", "Find", "Fo&x", "x", "Q&&A"}),
             (QStringList{"&File", "F&ind", "F&ox", "&x", "&Q&&A"}));
}

void TestDesktop::keysOpenTheMenus_data()
{
    QTest::addColumn<QString>("field");
    QTest::addColumn<int>("key");
    QTest::addColumn<int>("modifiers");
    // Three fields with two ways to open the menu make six rows: a line edit, a text field and the
    // picture must all let F10 and Alt+F through.
    for (const char* field : {"Edit1", "Memo2", "ImageControl1"}) {
        QTest::newRow(qPrintable(QStringLiteral("F10 in %1").arg(field))) << field << int(Qt::Key_F10) << 0;
        QTest::newRow(qPrintable(QStringLiteral("Alt+F in %1").arg(field)))
            << field << int(Qt::Key_F) << int(Qt::AltModifier);
    }
}

void TestDesktop::keysOpenTheMenus()
{
    QFETCH(QString, field);
    QFETCH(int, key);
    QFETCH(int, modifiers);
    form().show();
    form().activateWindow();
    QVERIFY(QTest::qWaitForWindowActive(&form()));
    auto* focused = form().findChild<QWidget*>(field);
    QVERIFY(focused);
    focused->setFocus();
    QTRY_COMPARE(QApplication::focusWidget(), focused);

    // The menu must be closed at first, or the check after the key would pass without the key
    // having done anything.
    QVERIFY(!form().MenuItem1->isVisible());
    QTest::keyClick(focused, Qt::Key(key), Qt::KeyboardModifiers(modifiers));
    // The menu may open only after further events are handled, so the check is retried for a
    // while.
    QTRY_VERIFY(form().MenuItem1->isVisible());
    // An open popup takes the keyboard, so it is closed before the test ends.
    form().MenuItem1->close();
}

void TestDesktop::keysStepThroughTheFolder_data()
{
    QTest::addColumn<QString>("field");
    QTest::addColumn<int>("modifiers");
    // Plain arrows are tested on the picture only, since a line edit uses them to move its cursor;
    // Alt+arrows must work in both places.
    QTest::newRow("arrows on the focused picture") << "ImageControl1" << int(Qt::NoModifier);
    QTest::newRow("Alt+arrows on the picture") << "ImageControl1" << int(Qt::AltModifier);
    QTest::newRow("Alt+arrows in a result field") << "Edit3" << int(Qt::AltModifier);
}

void TestDesktop::keysStepThroughTheFolder()
{
    QFETCH(QString, field);
    QFETCH(int, modifiers);
    // Stepping to a picture also searches it; with a closed port that search fails at once and the
    // files can be checked straight away.
    useNoService();
    const QString first = writePicture("a.png", QSize(64, 48));
    const QString second = writePicture("b.png", QSize(64, 48));
    const QString third = writePicture("c.png", QSize(64, 48));
    QVERIFY(!third.isEmpty());
    form().show();
    form().activateWindow();
    QVERIFY(QTest::qWaitForWindowActive(&form()));
    // Starting from b.png, the middle of three, leaves one step to the right and one to the left.
    form().OpenDialog1->setFileName(second);
    form().LoadScreenshotFile();
    auto* focused = form().findChild<QWidget*>(field);
    QVERIFY(focused);
    focused->setFocus();
    QTRY_COMPARE(QApplication::focusWidget(), focused);

    const auto shownFile = [this] { return form().OpenDialog1->fileName(); };
    QTest::keyClick(focused, Qt::Key_Right, Qt::KeyboardModifiers(modifiers));
    // The path taken is b, Right to c, Left twice to b and a, then Left once more, which must stay
    // at a.
    QCOMPARE(shownFile(), third);
    // Only the end is compared because the caption puts the picture's size before the path.
    QVERIFY(form().Label4->text().endsWith(third));
    QTest::keyClick(focused, Qt::Key_Left, Qt::KeyboardModifiers(modifiers));
    QTest::keyClick(focused, Qt::Key_Left, Qt::KeyboardModifiers(modifiers));
    QCOMPARE(shownFile(), first);
    // At the folder's first file the step does nothing.
    QTest::keyClick(focused, Qt::Key_Left, Qt::KeyboardModifiers(modifiers));
    QCOMPARE(shownFile(), first);
    // A line edit keeps its own plain arrows.
    if (qobject_cast<QLineEdit*>(focused) != nullptr) {
        // A plain Right must move the cursor inside the field; if it stepped through the folder,
        // the file would change from a.png to b.png.
        QTest::keyClick(focused, Qt::Key_Right);
        QCOMPARE(shownFile(), first);
    }
}

void TestDesktop::enterInSamplesListDownloads()
{
    TForm5& samples = m_session.samples();
    samples.show();
    QVERIFY(QTest::qWaitForWindowExposed(&samples));
    // The spy has its own connection to the signal, so it goes on counting after the main window
    // is disconnected below.
    QSignalSpy chosen(&samples, &TForm5::sampleChosen);
    // Without this the main window would react to the choice and start a download.
    disconnect(&samples, &TForm5::sampleChosen, &form(), nullptr);
    QTest::keyClick(samples.ListBox1, Qt::Key_Return);
    QCOMPARE(chosen.size(), 0); // nothing selected yet
    samples.ListBox1->setCurrentRow(4);
    samples.ListBox1->setFocus();
    QTest::keyClick(samples.ListBox1, Qt::Key_Return);
    QTest::keyClick(samples.ListBox1, Qt::Key_Down);
    // The keypad's Enter is a key of its own in Qt, Key_Enter rather than Key_Return, so both have
    // to be tried.
    QTest::keyClick(samples.ListBox1, Qt::Key_Enter, Qt::KeypadModifier);
    QCOMPARE(chosen.size(), 2);
    // Sample names count from 1 and rows from 0: row 4 gives "5.jpg", and Down moves to row 5,
    // "6.jpg".
    QCOMPARE(chosen.at(0).at(0).toString(), QStringLiteral("5.jpg"));
    QCOMPARE(chosen.at(1).at(0).toString(), QStringLiteral("6.jpg"));
}

void TestDesktop::longCaptionKeepsSizeAndFileName()
{
    useNoService();
    form().show();
    QVERIFY(QTest::qWaitForWindowExposed(&form()));
    // The size is taken once the window is exposed, because showing it can still change the size;
    // the check below compares against this value.
    const QSize windowSize = form().size();
    QImage picture(1920, 1080, QImage::Format_RGB32);
    picture.fill(Qt::darkGreen);
    form().ImageControl1->setBitmap(picture);
    // The twelve folder names alone take 264 characters, far more than the label can show in one
    // line. The path need not exist, as the picture is already in the control.
    const QString source = QStringLiteral("/home/someone/") + QString("Very long folder name/").repeated(12) +
                           QStringLiteral("holiday screenshot.png");
    form().ShowQueryImage(source);

    auto* caption = qobject_cast<CaptionLabel*>(form().Label4);
    QVERIFY(caption);
    QCOMPARE(caption->text(), "[1920x1080] " + source);
    QCOMPARE(caption->toolTip(), caption->text());
    // text() stays complete, while shownText() is what fits; the size and the file name must
    // survive and the ellipsis replaces the middle.
    const QString shown = caption->shownText();
    QVERIFY2(shown.startsWith(QStringLiteral("[1920x1080] /home/")), qPrintable(shown));
    QVERIFY2(shown.endsWith(QStringLiteral("screenshot.png")), qPrintable(shown));
    QVERIFY2(shown.contains(QChar(0x2026)), qPrintable(shown));
    QVERIFY(caption->fontMetrics().horizontalAdvance(shown) <= caption->contentsRect().width());
    // A label that asked for the width of its whole text would widen the window.
    QCOMPARE(form().size(), windowSize);
    // A narrow label still shows the size whole.
    QCOMPARE(CaptionLabel::elide(caption->text(), caption->fontMetrics(), 10).left(12),
             QStringLiteral("[1920x1080] "));
    // A caption that fits is shown as it is.
    QCOMPARE(CaptionLabel::elide("[4x3] /a.png", caption->fontMetrics(), 1000),
             QStringLiteral("[4x3] /a.png"));
}

void TestDesktop::longResultShowsItsStart()
{
    form().show();
    QVERIFY(QTest::qWaitForWindowExposed(&form()));
    // The outcome is built by hand and passed to the completion handler, so the test needs no
    // service.
    hm::SearchOutcome outcome;
    outcome.answer = hm::SearchOutcome::Answer::Film;
    outcome.filmKeysRead = hm::kFilmKeyCount;
    outcome.film.title =
        QStringLiteral("The Beginning of a Very Long Film Title ") + QString("and more ").repeated(20);
    outcome.film.genre = QStringLiteral("drama");
    form().NetHTTPRequest1RequestCompleted(outcome);

    QLineEdit* title = form().Edit1;
    QCOMPARE(title->text(), outcome.film.title);
    // QLineEdit::setText() leaves the cursor at the end, which would scroll a long title to its
    // last words; the form has to move it back to 0.
    QCOMPARE(title->cursorPosition(), 0);
    QCOMPARE(title->toolTip(), outcome.film.title);
    QCOMPARE(form().Edit7->toolTip(), QStringLiteral("drama"));
    // What the field shows is the start: the cursor's place is at its left edge.
    QVERIFY(title->inputMethodQuery(Qt::ImCursorRectangle).toRect().left() < title->width() / 4);

    // A miss after a film has to clear the tooltip, or the field would go on offering the earlier
    // title.
    hm::SearchOutcome miss;
    miss.answer = hm::SearchOutcome::Answer::NoFilm;
    miss.errorMessage = QStringLiteral("Not found");
    form().NetHTTPRequest1RequestCompleted(miss);
    QVERIFY(title->toolTip().isEmpty());
}

void TestDesktop::firstOpenStartsInPictures()
{
    // A home of the test's own, without user-dirs.dirs: Pictures is $HOME/Pictures.
    const QByteArray home = qgetenv("HOME");
    const QByteArray configHome = qgetenv("XDG_CONFIG_HOME");
    // A failed check returns from the function early; the guard still restores the environment, so
    // later tests do not run with the false home.
    const auto restore = qScopeGuard([&] {
        qputenv("HOME", home);
        // qgetenv() returns a null array for a variable that was not set, so null means unset it
        // again; an empty value is put back as empty.
        configHome.isNull() ? qunsetenv("XDG_CONFIG_HOME") : qputenv("XDG_CONFIG_HOME", configHome);
    });
    const QString fakeHome = m_session.filePath("home");
    QVERIFY(QDir().mkpath(fakeHome + "/Pictures"));
    QVERIFY(QDir().mkpath(fakeHome + "/.config"));
    qputenv("HOME", QFile::encodeName(fakeHome));
    qputenv("XDG_CONFIG_HOME", QFile::encodeName(fakeHome + "/.config"));

    const QString picture = writePicture("shot.png", QSize(64, 48));
    QStringList starts;
    // The chooser notes where the dialog would start and then picks nothing, so no picture is
    // loaded between the two opens.
    form().OpenDialog1->setChooser([&](const QString&, const QString& start) {
        starts << start;
        return std::optional<QString>();
    });
    form().MenuItem2Click();
    form().OpenDialog1->setFileName(picture);
    form().MenuItem2Click();
    // With no file named yet the dialog starts in Pictures; once a file is named, it starts at
    // that file.
    QCOMPARE(starts, (QStringList{fakeHome + "/Pictures", picture}));
}

void TestDesktop::qtTextsFollowTheLanguage()
{
    // A new box is built on each call, because a button gets its text when it is created and would
    // keep the old language.
    const auto cancelText = [] {
        QMessageBox box;
        box.setStandardButtons(QMessageBox::Cancel);
        return box.button(QMessageBox::Cancel)->text();
    };
    // A default-constructed QLocale copies the default locale of this moment, so this keeps the
    // one to be restored after Russian.
    const QLocale before;
    // A day in March: Russian writes the month as "март" or, within a date, "марта", and the check
    // for the beginning accepts both.
    const QDate day(2026, 3, 1);
    form().MenuItem7Click();
    QCOMPARE(cancelText(), QString::fromUtf8("Отмена"));
    QCOMPARE(QFileDialog::tr("Look in:"), QString::fromUtf8("Перейти к:"));
    // Dates Qt writes, such as the Open dialog's, in Russian too.
    QVERIFY2(QLocale().toString(day, QStringLiteral("MMMM")).startsWith(QString::fromUtf8("март")),
             qPrintable(QLocale().toString(day, QStringLiteral("MMMM"))));
    // Switching back must undo Qt's translation and the default locale too, not just the program's
    // own texts.
    form().MenuItem6Click();
    QCOMPARE(cancelText(), QStringLiteral("Cancel"));
    QCOMPARE(QFileDialog::tr("Look in:"), QStringLiteral("Look in:"));
    QCOMPARE(QLocale(), before);
}

void TestDesktop::unopenedLinkIsReported()
{
    // The offscreen platform has no program for any link, like a desktop without a browser.
    form().show();
    QVERIFY(QTest::qWaitForWindowExposed(&form()));
    // Qt warns when it cannot open the link. The pattern accepts whatever that warning says, and
    // QtTest fails the test if no warning comes.
    QTest::ignoreMessage(QtWarningMsg, QRegularExpression(".*"));
    form().MenuItem22->trigger();
    QVERIFY2(form().StatusBar1->currentMessage().contains("https://hollowmere.example.org"),
             qPrintable(form().StatusBar1->currentMessage()));
    // Cleared so that the last check can tell whether the samples window's failure wrote to the
    // main window's status bar.
    form().StatusBar1->clearMessage();
    // The samples window says it itself, where the user clicked; the main window's counters stay.
    m_session.samples().show();
    m_session.samples().Button1->click();
    const QLabel* failure = m_session.samples().LinkFailureLabel;
    QVERIFY(failure->isVisible());
    QVERIFY2(failure->text().contains(form().session().FramesPageUrl), qPrintable(failure->text()));
    QCOMPARE(form().StatusBar1->currentMessage(), QString());
}

int main(int argc, char** argv)
{
    // The program's own application object: its settings are part of what is tested.
    HollowmereApplication application(argc, argv);
    TestDesktop test;
    // qExec() returns the number of failed tests, so the exit code is 0 only when none failed.
    return QTest::qExec(&test, argc, argv);
}

#include "tst_desktop.moc"
