// The window a screen capture hides comes back where it was.
#include "ScreenCapture.h"

#include <QtTest>

class TestScreenCapture : public QObject
{
    Q_OBJECT

private slots:
    void windowReturnsToItsPlace();
    void hiddenWindowStaysHidden();
};

void TestScreenCapture::windowReturnsToItsPlace()
{
    QWidget window;
    window.resize(300, 200);
    window.move(548, 140);
    window.show();
    QVERIFY(QTest::qWaitForWindowExposed(&window));
    const QPoint place = window.pos();
    {
        const hm::WindowAside aside(&window);
        QVERIFY(!window.isVisible());
        // What a window manager does to a window it maps again without a place of its own.
        window.move(400, 20);
    }
    QVERIFY(window.isVisible());
    QCOMPARE(window.pos(), place);
}

void TestScreenCapture::hiddenWindowStaysHidden()
{
    QWidget window;
    window.move(548, 140);
    {
        const hm::WindowAside aside(&window);
        window.move(400, 20);
    }
    QVERIFY(!window.isVisible());
    QCOMPARE(window.pos(), QPoint(400, 20));
}

QTEST_MAIN(TestScreenCapture)
#include "tst_screen_capture.moc"
