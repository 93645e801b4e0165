/*
 * Drives a TForm5 without a main window: reads its list, steps through it, clicks its buttons and
 * shows and hides it. init() builds a fresh window for each test and data row and collects the
 * names that its sampleChosen signal emits in m_downloads, so a "download" here is an emitted name
 * and no transfer takes place. The session is shared by all tests and supplies the host of the
 * page behind "More samples". Tests about geometry, focus or mouse input show the window and wait
 * until it is exposed, while the stepping tests leave it hidden.
 */
#include "SamplesWindow.h"
#include "Session.h"
#include "UrlRecorder.h"

#include <QDesktopServices>
#include <QGroupBox>
#include <QLabel>
#include <QListWidget>
#include <QPushButton>
#include <QRegularExpression>
#include <QTest>
#include <QUrl>
#include <memory>

class TestSamplesWindow : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void cleanup();
    void layoutAndTexts();
    void listsTheHundredSamplesInNumericOrder();
    void steps_data();
    void steps();
    void selectionMovesBeforeTheDownload();
    void focusDoesNotSelectASample();
    void doubleClickOnAnItemDownloadsIt();
    void showingSetsTheOuterSizeEveryTime();
    void closeHidesAndKeepsTheSelection();
    void moreSamplesOpensTheFramesPage();
    void unopenedPageIsSaidInThisWindow();

private:
    hm::Session m_session{QStringLiteral("films.example")};
    // Constructed from m_session and therefore declared after it, so that it is also destroyed
    // first.
    std::unique_ptr<TForm5> m_window;
    QStringList m_downloads;
};

void TestSamplesWindow::init()
{
    // One test object serves all tests and rows, so names from the row before would otherwise
    // still be here.
    m_downloads.clear();
    m_window = std::make_unique<TForm5>(m_session);
    // The connection ends with the window that sends the signal, so each new window needs its own
    // and no name is recorded twice.
    connect(m_window.get(), &TForm5::sampleChosen, this,
            [this](const QString& name) { m_downloads.append(name); });
}

void TestSamplesWindow::cleanup()
{
    m_window.reset();
}

void TestSamplesWindow::layoutAndTexts()
{
    TForm5& window = *m_window;
    QCOMPARE(window.windowTitle(), QStringLiteral("Samples"));
    QCOMPARE(window.GroupBox1->title(), QStringLiteral("Samples list"));
    QCOMPARE(window.Button1->text(), QStringLiteral("More samples"));
    QCOMPARE(window.Button2->text(), QStringLiteral("Close"));
    QCOMPARE(window.Button1->size(), QSize(122, 35));
    QCOMPARE(window.Button2->size(), QSize(80, 35));
    QCOMPARE(window.ToolBar1->height(), 40);
    QCOMPARE(window.ListBox1->parentWidget(), window.GroupBox1);
    // Finding the list by name proves that its object name is set as well as the member.
    QCOMPARE(window.findChild<QListWidget*>("ListBox1"), window.ListBox1);
    // No close box: the window is closed with its own button only.
    QVERIFY(window.windowFlags().testFlag(Qt::CustomizeWindowHint));
    QVERIFY(!window.windowFlags().testFlag(Qt::WindowCloseButtonHint));
    // Without this attribute, closing the window does not count when Qt decides whether the last
    // window has gone and the application should quit.
    QVERIFY(!window.testAttribute(Qt::WA_QuitOnClose));

    // The layout gives the buttons their final places only once the window is shown.
    window.show();
    QVERIFY(QTest::qWaitForWindowExposed(&window));
    // The buttons sit at the right end of the bar along the bottom, "Close" last.
    const QRect more = window.Button1->geometry();
    const QRect close = window.Button2->geometry();
    // QRect::right() is left + width - 1, hence the extra 1: a button with its right edge at 121
    // and the next one starting at 127 leave 127 - 121 - 1 = 5 free pixels.
    QCOMPARE(close.left() - more.right() - 1, 5);
    QCOMPARE(window.ToolBar1->width() - close.right() - 1, 10);
    QCOMPARE(window.ToolBar1->geometry().bottom(), window.height() - 1);
    QVERIFY(window.GroupBox1->geometry().bottom() < window.ToolBar1->geometry().top());
}

void TestSamplesWindow::listsTheHundredSamplesInNumericOrder()
{
    QListWidget* list = m_window->ListBox1;
    QCOMPARE(list->count(), 100);
    // Row and number differ by one: row 0 is 1.jpg and row 99 is 100.jpg. Sorting by text would
    // put 10.jpg right after 1.jpg and fail at row 1.
    for (int row = 0; row < list->count(); ++row)
        QCOMPARE(list->item(row)->text(), QString::number(row + 1) + ".jpg");
    QCOMPARE(m_window->ItemIndex(), -1);
}

void TestSamplesWindow::steps_data()
{
    // A start of -1 means that no row is selected. expectedDownloads is the complete list of
    // names, so an extra emission fails a row just as a missing one does.
    QTest::addColumn<int>("start");
    QTest::addColumn<QString>("step");
    QTest::addColumn<int>("expectedIndex");
    QTest::addColumn<QStringList>("expectedDownloads");

    QTest::newRow("next with nothing selected") << -1 << "next" << 0 << QStringList{"1.jpg"};
    QTest::newRow("previous with nothing selected") << -1 << "previous" << -1 << QStringList{};
    // Both ends of the list stop: the index stays, nothing wraps round, and the sample already
    // selected is not emitted again.
    QTest::newRow("previous at 1.jpg") << 0 << "previous" << 0 << QStringList{};
    QTest::newRow("next at 1.jpg") << 0 << "next" << 1 << QStringList{"2.jpg"};
    QTest::newRow("next at 9.jpg") << 8 << "next" << 9 << QStringList{"10.jpg"};
    QTest::newRow("previous at 50.jpg") << 49 << "previous" << 48 << QStringList{"49.jpg"};
    QTest::newRow("previous at 100.jpg") << 99 << "previous" << 98 << QStringList{"99.jpg"};
    QTest::newRow("next at 100.jpg") << 99 << "next" << 99 << QStringList{};
    QTest::newRow("double click on 17.jpg") << 16 << "double click" << 16 << QStringList{"17.jpg"};
    QTest::newRow("double click with nothing selected") << -1 << "double click" << -1 << QStringList{};
}

void TestSamplesWindow::steps()
{
    QFETCH(int, start);
    QFETCH(QString, step);
    QFETCH(int, expectedIndex);
    QFETCH(QStringList, expectedDownloads);

    // The window stays hidden: the main window's buttons step through the list all the same.
    if (start >= 0)
        m_window->ListBox1->setCurrentRow(start);
    // Selecting a row from code must not emit a name either; otherwise the rows that expect an
    // empty list would fail below.
    QCOMPARE(m_window->ItemIndex(), start);

    // The handlers are called directly, so the double click rows test the selected index and not
    // the mouse position.
    if (step == "next")
        m_window->NextImageExecute();
    else if (step == "previous")
        m_window->PreviousImageExecute();
    else
        m_window->ListBox1DblClick();

    QCOMPARE(m_window->ItemIndex(), expectedIndex);
    QCOMPARE(m_downloads, expectedDownloads);
    QVERIFY(!m_window->isVisible());
}

void TestSamplesWindow::selectionMovesBeforeTheDownload()
{
    QList<int> indexesDuringDownload;
    // The slot runs inside the emission, so it sees the index as it is at that moment. From row 4
    // the steps give 5, 4, 3; emitting before moving would give 4, 5, 4.
    connect(m_window.get(), &TForm5::sampleChosen, this,
            [&](const QString&) { indexesDuringDownload.append(m_window->ItemIndex()); });
    m_window->ListBox1->setCurrentRow(4);
    m_window->NextImageExecute();
    m_window->PreviousImageExecute();
    m_window->PreviousImageExecute();
    QCOMPARE(indexesDuringDownload, (QList<int>{5, 4, 3}));
}

void TestSamplesWindow::focusDoesNotSelectASample()
{
    m_window->show();
    QVERIFY(QTest::qWaitForWindowExposed(m_window.get()));
    m_window->activateWindow();
    // A Qt item view that receives focus from the keyboard with no current item makes its first
    // item current. The Tab reason brings that about; a mouse reason would not.
    m_window->ListBox1->setFocus(Qt::TabFocusReason);
    QCoreApplication::processEvents();
    QCOMPARE(m_window->ItemIndex(), -1);
    // If focus had made row 0 current, this step would go on to 2.jpg.
    m_window->NextImageExecute();
    QCOMPARE(m_downloads, QStringList{"1.jpg"});
}

void TestSamplesWindow::doubleClickOnAnItemDownloadsIt()
{
    m_window->show();
    QVERIFY(QTest::qWaitForWindowExposed(m_window.get()));
    QListWidget* list = m_window->ListBox1;
    QListWidgetItem* item = list->item(2);
    // visualItemRect() is in viewport coordinates, which is why the mouse events go to the
    // viewport and not to the list.
    const QPoint centre = list->visualItemRect(item).center();
    // The plain click may select the item but must not emit: one name is expected for both clicks
    // together.
    QTest::mouseClick(list->viewport(), Qt::LeftButton, {}, centre);
    QTest::mouseDClick(list->viewport(), Qt::LeftButton, {}, centre);
    QCOMPARE(m_downloads, QStringList{"3.jpg"});
    QCOMPARE(m_window->ItemIndex(), 2);
}

void TestSamplesWindow::showingSetsTheOuterSizeEveryTime()
{
    TForm5& window = *m_window;
    // The second round shows a window that was hidden by its own button, which proves that the
    // size is set again and not only the first time.
    for (int round = 0; round < 2; ++round) {
        window.show();
        QVERIFY(QTest::qWaitForWindowExposed(&window));
        QCOMPARE(window.frameGeometry().size(), QSize(250, 550));
        // A fixed border: the user cannot resize it.
        QCOMPARE(window.minimumSize(), window.maximumSize());
        // With equal minimum and maximum sizes, Qt clamps this request and the window keeps its
        // size.
        window.resize(400, 300);
        QCOMPARE(window.frameGeometry().size(), QSize(250, 550));
        window.Button2->click();
        QVERIFY(!window.isVisible());
    }
}

void TestSamplesWindow::closeHidesAndKeepsTheSelection()
{
    m_window->show();
    QVERIFY(QTest::qWaitForWindowExposed(m_window.get()));
    // Row 41 is 42.jpg, so the step after closing must give row 42 and 43.jpg.
    m_window->ListBox1->setCurrentRow(41);
    QTest::mouseClick(m_window->Button2, Qt::LeftButton);
    QVERIFY(!m_window->isVisible());
    QCOMPARE(m_window->ItemIndex(), 41);
    // Stepping goes on from the hidden selection.
    m_window->NextImageExecute();
    QCOMPARE(m_downloads, QStringList{"43.jpg"});
    m_window->show();
    QCOMPARE(m_window->ItemIndex(), 42);
}

void TestSamplesWindow::moreSamplesOpensTheFramesPage()
{
    hm::test::UrlRecorder recorder({"http"});
    QTest::mouseClick(m_window->Button1, Qt::LeftButton);
    recorder.stopListening();
    // The host comes from the session; the port and the path are added to it.
    QCOMPARE(recorder.urls, QList<QUrl>{QUrl("http://films.example:8080/frames/")});
    QVERIFY(m_downloads.isEmpty());
}

void TestSamplesWindow::unopenedPageIsSaidInThisWindow()
{
    m_window->show();
    QVERIFY(QTest::qWaitForWindowExposed(m_window.get()));
    // A child of a hidden window is never visible, so this check means something only after
    // show().
    QVERIFY(!m_window->LinkFailureLabel->isVisible());
    // A handler that cannot be called: no program takes the page.
    QDesktopServices::setUrlHandler(QStringLiteral("http"), this, "noSuchHandler");
    // Registered before the click, because the warning comes during it. QTest also fails the test
    // if the expected message never arrives.
    QTest::ignoreMessage(QtWarningMsg, QRegularExpression(QStringLiteral("noSuchHandler")));
    QTest::mouseClick(m_window->Button1, Qt::LeftButton);
    // Removed before the checks: a failing QVERIFY returns at once and would leave the handler in
    // place for later tests.
    QDesktopServices::unsetUrlHandler(QStringLiteral("http"));
    QVERIFY(m_window->LinkFailureLabel->isVisible());
    QVERIFY2(m_window->LinkFailureLabel->text().contains(QStringLiteral("http://films.example:8080/frames/")),
             qPrintable(m_window->LinkFailureLabel->text()));

    // Opened the next time: the words go.
    hm::test::UrlRecorder recorder({"http"});
    QTest::mouseClick(m_window->Button1, Qt::LeftButton);
    QCOMPARE(recorder.urls.size(), 1);
    QVERIFY(!m_window->LinkFailureLabel->isVisible());
}

// The Q_OBJECT class is defined in this .cpp file, so its moc code has to be included after it.
QTEST_MAIN(TestSamplesWindow)
#include "tst_samples_window.moc"
