// Dragging a region over a frozen picture of the screen.
#include "RegionSelector.h"

#include <QSignalSpy>
#include <QtTest>

// Drives a real selector window with synthetic mouse and key events. Mouse positions are in widget
// coordinates and the expected regions in pixels of the picture; several cases give the two
// different sizes to check the conversion between them.
class TestRegionSelector : public QObject
{
    Q_OBJECT

private slots:
    void dragGivesPictureRegion_data();
    void dragGivesPictureRegion();
    void regionHoldsThosePixels();
    void strayClickSelectsNothing();
    void cancelling_data();
    void cancelling();
};

namespace {

// Each pixel tells where it is: red and green the low bits, blue the high bits of x and y.
QImage fakeScreen(int width, int height)
{
    QImage image(width, height, QImage::Format_RGB32);
    // For example, pixel (290, 260) gets red 34, green 4 and blue 17, which is 1 for x in the
    // upper four bits and 1 for y in the lower four. The halves of blue stay apart, and each
    // position unique, while both sides are at most 4096 pixels.
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x)
            image.setPixel(x, y, qRgb(x & 0xFF, y & 0xFF, ((x >> 8) << 4) | (y >> 8)));
    return image;
}

// Plays a whole left-button drag in widget coordinates, with a stop halfway so that the widget
// gets more than one move. Either point may lie outside the widget.
void drag(QWidget& widget, QPoint from, QPoint to)
{
    QTest::mousePress(&widget, Qt::LeftButton, {}, from);
    QTest::mouseMove(&widget, (from + to) / 2);
    QTest::mouseMove(&widget, to);
    QTest::mouseRelease(&widget, Qt::LeftButton, {}, to);
}

} // namespace

void TestRegionSelector::dragGivesPictureRegion_data()
{
    QTest::addColumn<QSize>("screen");
    QTest::addColumn<QSize>("widget");
    QTest::addColumn<QPoint>("from");
    QTest::addColumn<QPoint>("to");
    QTest::addColumn<QRect>("region");

    QTest::newRow("same size") << QSize(300, 200) << QSize(300, 200) << QPoint(10, 20) << QPoint(110, 70)
                               << QRect(10, 20, 100, 50);
    // Everything doubles: (10, 20) becomes (20, 40) and (60, 70) becomes (120, 140). The end point
    // is exclusive, so the size is the plain difference, 100 by 100.
    QTest::newRow("twice the pixels (200% scaling)")
        << QSize(400, 300) << QSize(200, 150) << QPoint(10, 20) << QPoint(60, 70) << QRect(20, 40, 100, 100);
    // With a factor of 1.5 the corners become (30, 60) and (180, 150), which leaves 150 by 90.
    QTest::newRow("150% scaling") << QSize(300, 300) << QSize(200, 200) << QPoint(20, 40) << QPoint(120, 100)
                                  << QRect(30, 60, 150, 90);
    // The same two points as in the 200% row, swapped; the region must come out the same, with a
    // positive size.
    QTest::newRow("dragged up and left")
        << QSize(400, 300) << QSize(200, 150) << QPoint(60, 70) << QPoint(10, 20) << QRect(20, 40, 100, 100);
    // The end point is cut back to the widget's corner (200, 150), which is (400, 300) in the
    // picture; the start becomes (300, 200), so 100 by 100 remains.
    QTest::newRow("past the edges is clipped") << QSize(400, 300) << QSize(200, 150) << QPoint(150, 100)
                                               << QPoint(260, 190) << QRect(300, 200, 100, 100);
    QTest::newRow("whole screen, from outside")
        << QSize(320, 180) << QSize(160, 90) << QPoint(-5, -5) << QPoint(165, 95) << QRect(0, 0, 320, 180);
}

void TestRegionSelector::dragGivesPictureRegion()
{
    QFETCH(QSize, screen);
    QFETCH(QSize, widget);
    QFETCH(QPoint, from);
    QFETCH(QPoint, to);
    QFETCH(QRect, region);

    hm::RegionSelector selector(fakeScreen(screen.width(), screen.height()));
    selector.resize(widget);
    selector.show();
    // Input is sent only once the window is really on the screen, and the spies are attached
    // before the drag because they record only what is emitted after that.
    QVERIFY(QTest::qWaitForWindowExposed(&selector));
    QSignalSpy selected(&selector, &hm::RegionSelector::regionSelected);
    QSignalSpy cancelled(&selector, &hm::RegionSelector::cancelled);

    drag(selector, from, to);
    QCOMPARE(selected.size(), 1);
    QCOMPARE(selected.first().first().toRect(), region);
    QCOMPARE(selector.selection(), region);
    QCOMPARE(selector.selectedPicture().size(), region.size());
    QCOMPARE(cancelled.size(), 0);

    // Once chosen, later input changes nothing.
    drag(selector, QPoint(1, 1), QPoint(30, 30));
    QTest::keyClick(&selector, Qt::Key_Escape);
    QCOMPARE(selected.size(), 1);
    QCOMPARE(cancelled.size(), 0);
    QCOMPARE(selector.selection(), region);
}

void TestRegionSelector::regionHoldsThosePixels()
{
    const QImage screen = fakeScreen(600, 400);
    hm::RegionSelector selector(screen);
    selector.resize(300, 200);
    selector.show();
    QVERIFY(QTest::qWaitForWindowExposed(&selector));
    // The picture is twice the widget's size, so the region starts at (280, 260) and ends before
    // (580, 380). It crosses x = 512, where red starts again from 0, so blue is needed to tell the
    // columns apart.
    drag(selector, QPoint(140, 130), QPoint(290, 190));

    const QImage picture = selector.selectedPicture();
    QCOMPARE(picture.size(), QSize(300, 120));
    // The four corners and the middle: a shift by a single pixel or a wrong scale would show in at
    // least one of them. Adding (280, 260) turns a position in the cut-out into one on the screen.
    for (const QPoint at : {QPoint(0, 0), QPoint(299, 0), QPoint(0, 119), QPoint(299, 119), QPoint(150, 60)})
        QCOMPARE(picture.pixel(at), screen.pixel(at + QPoint(280, 260)));
}

void TestRegionSelector::strayClickSelectsNothing()
{
    hm::RegionSelector selector(fakeScreen(200, 100));
    selector.resize(200, 100);
    selector.show();
    QVERIFY(QTest::qWaitForWindowExposed(&selector));
    QSignalSpy selected(&selector, &hm::RegionSelector::regionSelected);
    QSignalSpy cancelled(&selector, &hm::RegionSelector::cancelled);

    // This drag is 30 high but only 2 wide, so one short side is enough to reject it. The 10 by 10
    // drag at the end is accepted.
    drag(selector, QPoint(50, 50), QPoint(52, 80)); // too narrow
    drag(selector, QPoint(50, 50), QPoint(50, 50));
    // A stray click is no cancel either: neither signal is sent, and the selector goes on waiting
    // for a drag.
    QCOMPARE(selected.size(), 0);
    QCOMPARE(cancelled.size(), 0);
    QVERIFY(selector.selection().isEmpty());
    QVERIFY(selector.selectedPicture().isNull());

    // The user can still drag a real region afterwards.
    drag(selector, QPoint(50, 50), QPoint(60, 60));
    QCOMPARE(selected.size(), 1);
    QCOMPARE(selector.selection(), QRect(50, 50, 10, 10));
}

void TestRegionSelector::cancelling_data()
{
    // The number picks the branch in cancelling(); 3 goes to its default.
    QTest::addColumn<int>("how");
    QTest::newRow("Escape") << 0;
    QTest::newRow("Escape while dragging") << 1;
    QTest::newRow("right button") << 2;
    QTest::newRow("window closed") << 3;
}

void TestRegionSelector::cancelling()
{
    QFETCH(int, how);
    hm::RegionSelector selector(fakeScreen(200, 100));
    selector.resize(200, 100);
    selector.show();
    QVERIFY(QTest::qWaitForWindowExposed(&selector));
    QSignalSpy selected(&selector, &hm::RegionSelector::regionSelected);
    QSignalSpy cancelled(&selector, &hm::RegionSelector::cancelled);

    switch (how) {
    case 0:
        QTest::keyClick(&selector, Qt::Key_Escape);
        break;
    case 1:
        QTest::mousePress(&selector, Qt::LeftButton, {}, QPoint(10, 10));
        QTest::mouseMove(&selector, QPoint(90, 60));
        QTest::keyClick(&selector, Qt::Key_Escape);
        break;
    case 2:
        QTest::mouseClick(&selector, Qt::RightButton, {}, QPoint(10, 10));
        break;
    default:
        // Closing the window without a choice must report a cancel as well, so that whoever waits
        // for one of the two signals gets an answer.
        selector.close();
        break;
    }
    // Exactly one signal for each way of cancelling, even when a drag was under way.
    QCOMPARE(cancelled.size(), 1);
    // A release after the cancel does not select what was being dragged.
    QTest::mouseRelease(&selector, Qt::LeftButton, {}, QPoint(90, 60));
    QCOMPARE(selected.size(), 0);
    QVERIFY(selector.selection().isEmpty());
    QVERIFY(selector.selectedPicture().isNull());
}

// The selector is a widget and needs a full application object, so the guiless main would not do
// here.
QTEST_MAIN(TestRegionSelector)
#include "tst_region_selector.moc"
