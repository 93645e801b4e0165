// The main window on screens smaller than its designed size: it opens within the screen's
// available area and its results scroll, whatever the screen's size or scaling.
#include "Application.h"
#include "ClientSession.h"
#include "ImageControl.h"
#include "MainWindow.h"
#include "WindowGeometry.h"

#include <QGroupBox>
#include <QScreen>
#include <QScrollArea>
#include <QScrollBar>
#include <QTemporaryDir>
#include <QtTest>

class TestWindowGeometry : public QObject
{
    Q_OBJECT

private slots:
    void init() { QVERIFY(m_session.open()); }
    void cleanup() { m_session.close(); }

    void fitLimits_data();
    void fitLimits();
    void opensWithinTheScreen_data();
    void opensWithinTheScreen();

private:
    hm::test::ClientSession m_session;
};

void TestWindowGeometry::fitLimits_data()
{
    QTest::addColumn<QSize>("area");
    QTest::addColumn<QSize>("minimum");
    QTest::addColumn<QSize>("start");
    QTest::newRow("large screen keeps the design") << QSize(1920, 1150) << QSize(800, 800) << QSize(825, 975);
    QTest::newRow("1366x768 under a panel and a title bar")
        << QSize(1366, 710) << QSize(800, 710) << QSize(825, 710);
    QTest::newRow("1366x768 at 150%") << QSize(910, 482) << QSize(800, 482) << QSize(825, 482);
    QTest::newRow("narrower than the minimum") << QSize(640, 900) << QSize(640, 800) << QSize(640, 900);
    QTest::newRow("just the minimum") << QSize(800, 800) << QSize(800, 800) << QSize(800, 800);
    QTest::newRow("no area known") << QSize(0, 0) << QSize(800, 800) << QSize(825, 975);
}

void TestWindowGeometry::fitLimits()
{
    QFETCH(QSize, area);
    QFETCH(QSize, minimum);
    QFETCH(QSize, start);
    const hm::WindowLimits designed{QSize(800, 800), QSize(1600, 1300), QSize(825, 975)};
    const hm::WindowLimits fitted = hm::FitWindowLimits(designed, area);
    QCOMPARE(fitted.minimum, minimum);
    QCOMPARE(fitted.start, start);
    QCOMPARE(fitted.maximum, designed.maximum);
}

void TestWindowGeometry::opensWithinTheScreen_data()
{
    QTest::addColumn<QString>("screenName");
    QTest::addColumn<bool>("resultsScroll");
    // The offscreen screens have no panels: 1366 x 768 leaves room for all the results.
    QTest::newRow("1366x768") << "1366x768" << false;
    QTest::newRow("1366x768 at 150%") << "1366x768 at 150%" << true;
    QTest::newRow("1024x600") << "1024x600" << true;
}

void TestWindowGeometry::opensWithinTheScreen()
{
    QFETCH(QString, screenName);
    QFETCH(bool, resultsScroll);
    QScreen* target = nullptr;
    for (QScreen* screen : QGuiApplication::screens())
        if (screen->name() == screenName)
            target = screen;
    QVERIFY(target != nullptr);
    const QRect available = target->availableGeometry();
    QVERIFY2(available.height() < 800, "the screens are smaller than the window's design");

    TForm1& form = m_session.form();
    form.setScreen(target);
    form.move(available.topLeft());
    form.show();
    QVERIFY(QTest::qWaitForWindowExposed(&form));
    QCOMPARE(form.screen(), target);

    QVERIFY2(available.contains(form.frameGeometry()),
             qPrintable(QStringLiteral("window %1,%2 %3x%4 on %5x%6")
                            .arg(form.frameGeometry().x())
                            .arg(form.frameGeometry().y())
                            .arg(form.frameGeometry().width())
                            .arg(form.frameGeometry().height())
                            .arg(available.width())
                            .arg(available.height())));
    // The results are whole or scroll to their end; the picture keeps a usable height.
    QScrollArea* results = form.ResultsArea;
    const int hidden = form.GroupBox1->height() - results->viewport()->height();
    QCOMPARE(hidden > 0, resultsScroll);
    QCOMPARE(results->verticalScrollBar()->maximum(), std::max(hidden, 0));
    QVERIFY(form.ImageControl1->height() >= 120);
    // The last groups of each column lie whole inside the results' frame, below its title.
    for (const QWidget* group :
         {static_cast<QWidget*>(form.GroupBox12), static_cast<QWidget*>(form.GroupBox11)}) {
        const QRect inResults(group->mapTo(form.GroupBox1, QPoint(0, 0)), group->size());
        QVERIFY2(form.GroupBox1->contentsRect().contains(inResults),
                 qPrintable(QStringLiteral("%1 ends at %2, the results' inside at %3")
                                .arg(group->objectName())
                                .arg(inResults.bottom())
                                .arg(form.GroupBox1->contentsRect().bottom())));
    }
    // The same results split as on a large screen.
    QCOMPARE(form.Panel4->width(), form.width() / 2);

    // A drag to a smaller size stops at the fitted minimum, not at the designed one.
    form.resize(700, 300);
    QTRY_COMPARE(form.height(), form.minimumHeight());
    QVERIFY(form.minimumHeight() < 800);
    QCOMPARE(form.width(), 700 < available.width() ? std::min(800, available.width()) : form.width());
}

int main(int argc, char** argv)
{
    // Small screens: 1366 x 768, the same at 150% scaling as the program sees it, a netbook's.
    QTemporaryDir folder;
    if (!folder.isValid())
        return 1;
    const QString configuration = folder.filePath("screens.json");
    QFile file(configuration);
    if (!file.open(QIODevice::WriteOnly))
        return 1;
    file.write(R"({"screens": [
        {"name": "1366x768", "x": 0, "y": 0, "width": 1366, "height": 768, "logicalDpi": 96, "dpr": 1},
        {"name": "1366x768 at 150%", "x": 1366, "y": 0, "width": 1366, "height": 768, "logicalDpi": 144,
         "dpr": 1},
        {"name": "1024x600", "x": 2732, "y": 0, "width": 1024, "height": 600, "logicalDpi": 96, "dpr": 1}]})");
    file.close();
    qputenv("QT_QPA_PLATFORM", "offscreen:configfile=" + configuration.toLocal8Bit());

    HollowmereApplication application(argc, argv);
    TestWindowGeometry test;
    return QTest::qExec(&test, argc, argv);
}

#include "tst_window_geometry.moc"
