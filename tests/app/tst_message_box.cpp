// The message box as a user sees it: an icon that says what kind of message it is, and the
// program's name whole in its title bar.
#include "ShowMessage.h"

#include <QApplication>
#include <QMessageBox>
#include <QTimer>
#include <QtTest>

class TestMessageBox : public QObject
{
    Q_OBJECT

private slots:
    void iconAndCaption_data();
    void iconAndCaption();
};

void TestMessageBox::iconAndCaption_data()
{
    QTest::addColumn<QString>("detail");
    QTest::addColumn<int>("icon");
    QTest::newRow("the service's message") << QString() << int(QMessageBox::Information);
    QTest::newRow("a failure with its reason")
        << QStringLiteral("localhost:8443 refused the connection: the search service is not running there.")
        << int(QMessageBox::Warning);
}

void TestMessageBox::iconAndCaption()
{
    QFETCH(QString, detail);
    QFETCH(int, icon);
    QApplication::setApplicationName(QStringLiteral("Hollowmere"));
    const ShowMessageHandler previous = SetShowMessageHandler({});
    int shownIcon = -1;
    QString caption;
    int width = 0;
    int captionWidth = 0;
    QTimer::singleShot(0, this, [&] {
        auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
        if (box == nullptr)
            return;
        shownIcon = box->icon();
        caption = box->windowTitle();
        width = box->width();
        captionWidth = box->fontMetrics().horizontalAdvance(caption);
        box->done(0);
    });
    ShowMessage(QStringLiteral("Connection error!"), detail);
    SetShowMessageHandler(previous);

    QCOMPARE(shownIcon, icon);
    QCOMPARE(caption, QStringLiteral("Hollowmere"));
    // Room for the caption beside the title bar's own buttons.
    QVERIFY2(width >= captionWidth + 150,
             qPrintable(QStringLiteral("%1 for a caption of %2").arg(width).arg(captionWidth)));
}

QTEST_MAIN(TestMessageBox)
#include "tst_message_box.moc"
