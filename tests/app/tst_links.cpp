/*
 * Activates the main window's buttons and menu entries that open links and checks which address
 * each one asks for, or that it asks for none. A recorder takes over the listed URL schemes for
 * the whole run, so an activation adds to its list instead of starting another program. The rows
 * of entries_data give the film values, a control and the expected address; entries stores the
 * values in the session, activates the control and compares. The other tests check that the Help
 * entries ignore the language, and how the About window is shown, hidden and laid out.
 */
#include "AboutWindow.h"
#include "ClientSession.h"
#include "ExternalLinks.h"
#include "MainWindow.h"
#include "UrlRecorder.h"

#include <QAction>
#include <QGroupBox>
#include <QLabel>
#include <QPointer>
#include <QPushButton>
#include <QScrollArea>
#include <QTest>
#include <QUrl>

// The recorder is installed once by initTestCase and removed by cleanupTestCase, while init and
// cleanup run around every test and around every data row. Each row therefore begins with an empty
// list and a newly opened session.
class LinksTest : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void cleanupTestCase();
    void init();
    void cleanup();
    void entries_data();
    void entries();
    void helpEntriesDoNotDependOnTheLanguage();
    void aboutOpensNonModalAndHides();
    void aboutLayout();

private:
    TForm1& form() const { return m_session.form(); }
    TForm2& screenList() const { return m_session.screenList(); }
    TForm3& about() const { return m_session.about(); }
    TForm5& samples() const { return m_session.samples(); }
    hm::Session& session() const { return m_session.state(); }
    void activate(const QString& entry);

    hm::test::UrlRecorder m_catcher;
    hm::test::ClientSession m_session;
    // Bound to the list inside m_session. Members are initialised in the order of declaration, so
    // this one has to stay below m_session.
    QStringList& m_messages = m_session.messages();
};

namespace {

// Every scheme a link might carry, so that nothing ever reaches a real browser.
const char* const kSchemes[] = {"http", "https", "mailto", "skype", "Skype", "ftp", "file", "javascript"};

// Brings an expected address to the form in which entries reads the recorded one, so that
// differences in spelling, such as a scheme in capitals or an unescaped letter, do not count.
QString normalised(const QString& url)
{
    return QUrl(url, QUrl::TolerantMode).toString(QUrl::FullyEncoded);
}

} // namespace

void LinksTest::initTestCase()
{
    QStringList schemes;
    for (const char* scheme : kSchemes)
        schemes << QString::fromLatin1(scheme);
    // This has to happen before the first activation, because a scheme without a handler goes to
    // the desktop's own program.
    m_catcher.listen(schemes);
}

void LinksTest::cleanupTestCase()
{
    m_catcher.stopListening();
}

void LinksTest::init()
{
    // Cleared before the session opens, so an address requested while the windows are being
    // created counts against the test.
    m_catcher.urls.clear();
    QVERIFY(m_session.open());
}

void LinksTest::cleanup()
{
    m_session.close();
    // This holds for refused links too: a link that is not opened is passed over silently, without
    // a message.
    QVERIFY(m_messages.isEmpty());
}

// Clicks a button of the main window or chooses one of its menu entries.
void LinksTest::activate(const QString& entry)
{
    // Buttons are looked up first and menu entries second, so the rows can name either kind in one
    // column. A click() from code needs no visible window, which is why init does not show one.
    if (auto button = form().findChild<QPushButton*>(entry)) {
        button->click();
        return;
    }
    auto action = form().findChild<QAction*>(entry);
    // A wrong name is recorded as a failure and leaves this helper before the null pointer is
    // used. It does not leave the calling test.
    QVERIFY2(action != nullptr, qPrintable(entry));
    action->trigger();
}

// The column names and types have to agree with the QFETCH lines of entries, and each row has to
// list its values in the order of the columns.
void LinksTest::entries_data()
{
    QTest::addColumn<bool>("filmFound");
    QTest::addColumn<QString>("title");
    QTest::addColumn<QString>("imdb");
    QTest::addColumn<QString>("kinopoisk");
    QTest::addColumn<QString>("entry");
    QTest::addColumn<QString>("expected"); // empty: nothing opens

    const QString matrix = "The Matrix";
    const QString brother = QString::fromUtf8("Брат 2");
    // "Брат 2" in percent-encoded UTF-8: each of the four Cyrillic letters takes two bytes, so
    // there are eight escapes, followed by %20 for the space and the plain 2.
    const QString encodedBrother = "%D0%91%D1%80%D0%B0%D1%82%202";
    // Both links are well formed, so in the "no film found" rows only the false filmFound can keep
    // them from opening.
    const QString imdb = "https://www.imdb.com/title/tt0133093/";
    const QString kinopoisk = "https://www.kinopoisk.ru/film/301/";

    // Nothing opens for a film while no film is found, whatever the stored values.
    for (const char* entry :
         {"Button1", "MenuItem14", "Button2", "MenuItem15", "Button4", "MenuItem16", "Button5", "MenuItem17",
          "Button6", "MenuItem18", "Button7", "MenuItem19", "Button8", "MenuItem20"})
        QTest::addRow("no film found, %s", entry) << false << matrix << imdb << kinopoisk << entry << "";

    // The title is appended in encoded form, with its space as %20 and not as a plus sign.
    QTest::newRow("Premier, two words") << true << matrix << imdb << kinopoisk << "Button4"
                                        << "https://premier.one/search?query=The%20Matrix";
    QTest::newRow("Ivi menu, Cyrillic") << true << brother << imdb << kinopoisk << "MenuItem17"
                                        << "https://www.ivi.ru/?ivi_search=" + encodedBrother;
    QTest::newRow("Start") << true << matrix << imdb << kinopoisk << "Button6"
                           << "https://start.ru/search?q=The%20Matrix";
    // Here the title becomes part of the path, where the other cinemas take it as a query value.
    QTest::newRow("Okko menu, title as the last segment")
        << true << brother << imdb << kinopoisk << "MenuItem19"
        << "https://okko.tv/search/" + encodedBrother;
    // The ampersand has to become %26. Left as it is, it would end the q parameter, and the search
    // would be for "Tom" alone.
    QTest::newRow("Megogo") << true << "Tom & Jerry" << imdb << kinopoisk << "Button8"
                            << "https://megogo.net/ru/search-extended?q=Tom%20%26%20Jerry";
    // An empty title still opens the search page. An empty stored link, tested further down, opens
    // nothing.
    QTest::newRow("empty title gives the prefix") << true << "" << imdb << kinopoisk << "MenuItem16"
                                                  << "https://premier.one/search?query=";

    QTest::newRow("IMDb https link") << true << matrix << imdb << kinopoisk << "Button1" << imdb;
    QTest::newRow("IMDb menu") << true << matrix << imdb << kinopoisk << "MenuItem14" << imdb;
    // Plain http is accepted as well as https, and the case of the scheme does not matter. QUrl
    // lowers the scheme, hence the small letters in the expected address.
    QTest::newRow("Kinopoisk http link, scheme in capitals")
        << true << matrix << imdb << "HTTP://www.kinopoisk.ru/film/301/"
        << "Button2"
        << "http://www.kinopoisk.ru/film/301/";
    QTest::newRow("Kinopoisk menu") << true << matrix << imdb << kinopoisk << "MenuItem15" << kinopoisk;
    // From here to the missing link the film is found, yet nothing may open, because the stored
    // value is not a web address. The recorder also listens for ftp, file and javascript, so
    // opening one of those would show up in its list.
    QTest::newRow("IMDb link of another scheme")
        << true << matrix << "ftp://www.imdb.com/title/" << kinopoisk << "Button1"
        << "";
    // A local path has no scheme at all, so ruling out certain schemes would not be enough to stop
    // it.
    QTest::newRow("IMDb link that is a local path")
        << true << matrix << "/home/user/film.html" << kinopoisk << "MenuItem14"
        << "";
    QTest::newRow("IMDb file URL") << true << matrix << "file:///etc/passwd" << kinopoisk << "Button1"
                                   << "";
    QTest::newRow("Kinopoisk script link") << true << matrix << imdb << "javascript:alert(1)"
                                           << "Button2"
                                           << "";
    QTest::newRow("Kinopoisk link missing") << true << matrix << imdb << ""
                                            << "MenuItem15"
                                            << "";

    // The Help entries open whatever the search state.
    const QString site = QString("https://") + hm::LinkHosts::kMakerSite;
    // Each of the eight Help entries gets one row per search state, 16 rows in all. The film
    // fields stay empty because these addresses do not use them.
    for (bool found : {false, true}) {
        const char* state = found ? "film found" : "no film";
        // Hosts, names and ids come from the program's own constants, while paths and parameters
        // are spelled out, so a changed path fails here.
        QTest::addRow("application site, %s", state) << found << ""
                                                     << ""
                                                     << ""
                                                     << "MenuItem22" << site + "/product.php?id=83";
        QTest::addRow("database site, %s", state) << found << ""
                                                  << ""
                                                  << ""
                                                  << "MenuItem24"
                                                  << "https://" + hm::BuiltInServiceHost();
        QTest::addRow("video, %s", state)
            << found << ""
            << ""
            << ""
            << "MenuItem28" << QString("https://www.youtube.com/watch?v=") + hm::LinkHosts::kVideoId;
        QTest::addRow("bug report, %s", state)
            << found << ""
            << ""
            << ""
            << "MenuItem30" << site + "/bug_report.php?prog_id=83&version=1.0";
        QTest::addRow("feedback, %s", state) << found << ""
                                             << ""
                                             << ""
                                             << "MenuItem31" << site + "/product.php?id=83&tab=comments";
        QTest::addRow("mail, %s", state)
            << found << ""
            << ""
            << ""
            << "MenuItem33" << QString("mailto:") + hm::LinkHosts::kSupportMailbox;
        QTest::addRow("contact form, %s", state) << found << ""
                                                 << ""
                                                 << ""
                                                 << "MenuItem34" << site + "/contacts.php";
        QTest::addRow("Skype, %s", state)
            << found << ""
            << ""
            << ""
            << "MenuItem36" << QString("skype:") + hm::LinkHosts::kSkypeName + "?chat";
    }
}

void LinksTest::entries()
{
    QFETCH(bool, filmFound);
    QFETCH(QString, title);
    QFETCH(QString, imdb);
    QFETCH(QString, kinopoisk);
    QFETCH(QString, entry);
    QFETCH(QString, expected);
    // The values go straight into the session in place of a real search. They must be set before
    // the activation, which is when the links are built.
    session().FilmFound = filmFound;
    session().FilmTitle = title;
    session().ImdbLink = imdb;
    session().KinopoiskLink = kinopoisk;

    activate(entry);
    // For these rows the test ends here, since the checks below need a recorded address.
    if (expected.isEmpty()) {
        QCOMPARE(m_catcher.urls, QList<QUrl>());
        return;
    }
    // Exactly one request is allowed, so an entry that opens its page twice fails. The check also
    // guards first(), which must not be called on an empty list.
    QCOMPARE(m_catcher.urls.size(), 1);
    QCOMPARE(m_catcher.urls.first().toString(QUrl::FullyEncoded), normalised(expected));
}

void LinksTest::helpEntriesDoNotDependOnTheLanguage()
{
    const QStringList entries{"MenuItem22", "MenuItem24", "MenuItem28", "MenuItem30",
                              "MenuItem31", "MenuItem33", "MenuItem34", "MenuItem36"};
    for (const QString& entry : entries)
        activate(entry);
    // A copy, so clearing the recorder on the next line does not empty it.
    const QList<QUrl> english = m_catcher.urls;
    m_catcher.urls.clear();
    form().MenuItem7->trigger();
    for (const QString& entry : entries)
        activate(entry);
    // Needed because two empty lists would also be equal: without it the test would pass if no
    // entry opened anything.
    QCOMPARE(english.size(), entries.size());
    QCOMPARE(m_catcher.urls, english);
}

void LinksTest::aboutOpensNonModalAndHides()
{
    // F1 is a shortcut, and shortcuts reach only the active window, so the form has to be shown
    // and active before the key is sent.
    form().show();
    QVERIFY(QTest::qWaitForWindowActive(&form()));
    // A QPointer turns null when its object is deleted, which lets the checks below tell a hidden
    // window from a destroyed one.
    QPointer<TForm3> window = &about();
    QVERIFY(!window->isVisible());

    QTest::keyClick(&form(), Qt::Key_F1);
    QTRY_VERIFY(window->isVisible());
    QCOMPARE(window->windowModality(), Qt::NonModal);
    const QPoint offset = window->frameGeometry().center() - form().frameGeometry().center();
    // Within the width of a window frame, which is unknown until the window is first shown.
    QVERIFY2(qAbs(offset.x()) <= 4 && qAbs(offset.y()) <= 4, "the About window opens over the main window");
    QCOMPARE(QApplication::activeModalWidget(), nullptr);
    QVERIFY(form().isEnabled());
    // Kept to show after two rounds of hiding that the window returns with the same text.
    const QString description = window->Label1->text();

    window->Button1->click();
    QVERIFY(!window->isVisible());
    QVERIFY(!window.isNull());

    // The title bar's close hides it the same way; the window stays for the next showing.
    form().MenuItem9->trigger();
    QVERIFY(window->isVisible());
    QVERIFY(window->close());
    QCoreApplication::processEvents();
    QVERIFY(!window->isVisible());
    QVERIFY(!window.isNull());
    // The session must still hold the same window object, not a new one made for the next showing.
    QCOMPARE(window, QPointer<TForm3>(&about()));

    form().MenuItem9->trigger();
    QVERIFY(window->isVisible());
    QCOMPARE(window->Label1->text(), description);
}

void LinksTest::aboutLayout()
{
    TForm3& window = about();
    // Shown first, because sizes and layouts are final only once a window has been shown.
    window.show();
    QCOMPARE(window.size(), QSize(434, 473));
    // Equal minimum and maximum sizes mean that the user cannot resize the window.
    QCOMPARE(window.minimumSize(), window.maximumSize());
    QCOMPARE(window.ImageViewer1->geometry(), QRect(20, 20, 394, 105));
    QCOMPARE(window.ImageViewer1->horizontalScrollBarPolicy(), Qt::ScrollBarAlwaysOff);
    QCOMPARE(window.ImageViewer1->verticalScrollBarPolicy(), Qt::ScrollBarAlwaysOff);
    auto banner = qobject_cast<QLabel*>(window.ImageViewer1->widget());
    QVERIFY(banner != nullptr);
    // The picture keeps its own 1011 x 100 pixels although the viewer is only 394 wide, so no
    // reduced copy may take its place.
    QCOMPARE(banner->pixmap().size(), QSize(1011, 100));
    // The positions follow from the margins: 20 + 394 + 20 gives the window width of 434, and the
    // viewer's 20 + 105 plus a gap of 20 gives the top edge at 145.
    QCOMPARE(window.GroupBox1->geometry(), QRect(20, 145, 394, 256));
    QCOMPARE(window.Button1->geometry(), QRect(176, 424, 80, 30));
    QCOMPARE(window.Label4->font().pointSize(), 22);
    QVERIFY(window.Label4->font().bold());
    QCOMPARE(window.Label5->font().pointSize(), 18);
    QVERIFY(window.Label5->font().bold());
    QVERIFY(window.Label3->text().contains("2022"));
    // Every label fits inside the group box.
    for (QLabel* label : {window.Label4, window.Label5, window.Label1, window.Label2, window.Label3})
        QVERIFY2(window.GroupBox1->contentsRect().contains(label->geometry()),
                 qPrintable(label->objectName()));
}

// The generated main makes a plain QApplication, unlike tst_main_window, which builds the
// program's own application class.
QTEST_MAIN(LinksTest)
#include "tst_links.moc"
