// What a desktop user meets beyond the design: window captions exactly as set, and the
// window's shortcuts working wherever the focus is.
#include "Application.h"
#include "ClientSession.h"
#include "ImageControl.h"
#include "TestHttpsPeer.h"
#include "Unit1.h"
#include "Unit2.h"
#include "Unit3.h"
#include "Unit5.h"

#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTcpServer>
#include <QtTest>
#include <memory>
#include <optional>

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

private:
    TForm1& form() const { return m_session.form(); }

    hm::test::ClientSession m_session;
};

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

    if (russian)
        form().MenuItem7Click();
    else
        form().MenuItem6Click();
    QWidget* shown = nullptr;
    if (window == "Form1")
        shown = &form();
    else if (window == "Form2")
        shown = &m_session.screenList();
    else if (window == "Form3")
        shown = &m_session.about();
    else
        shown = &m_session.samples();
    shown->show();
    QVERIFY(QTest::qWaitForWindowExposed(shown));
    QCOMPARE(shown->windowTitle(), caption);
    QCOMPARE(shown->windowHandle()->title(), caption);
    // The desktop adds the application's display name to every caption that differs from
    // it; the program sets none, so the caption shows as it is.
    QCOMPARE(QGuiApplication::applicationDisplayName(), QString());
}

void TestDesktop::shortcutsWinInEveryField_data()
{
    QTest::addColumn<QString>("field");
    for (const char* name :
         {"Edit1", "Edit3", "Edit7", "Memo1", "Memo2", "ImageControl1", "Button3", "Button9"})
        QTest::newRow(name) << name;
}

void TestDesktop::shortcutsWinInEveryField()
{
    QFETCH(QString, field);
    form().show();
    form().activateWindow();
    QVERIFY(QTest::qWaitForWindowActive(&form()));
    form().Edit1->setText("Some long title of a film");
    form().Memo1->setPlainText("Actor one\nActor two");
    auto* focused = form().findChild<QWidget*>(field);
    QVERIFY(focused);
    focused->setFocusPolicy(Qt::StrongFocus);
    focused->setFocus();
    QTRY_COMPARE(QApplication::focusWidget(), focused);

    // Ctrl+R and Ctrl+E switch the language; a line edit would take Ctrl+E as "end of line".
    QTest::keyClick(focused, Qt::Key_R, Qt::ControlModifier);
    QCOMPARE(form().session().LanguageCode, QStringLiteral("ru"));
    QTest::keyClick(focused, Qt::Key_E, Qt::ControlModifier);
    QCOMPARE(form().session().LanguageCode, QStringLiteral("en"));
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

    std::unique_ptr<hm::test::TestHttpsPeer> peer;
    QString host;
    if (kind == 0) {
        QTcpServer closed;
        QVERIFY(closed.listen(QHostAddress::LocalHost, 0));
        host = QStringLiteral("127.0.0.1:%1").arg(closed.serverPort());
    } else {
        peer = std::make_unique<hm::test::TestHttpsPeer>(
            kind == 1 ? hm::test::TestHttpsPeer::Certificate::OtherAuthority
                      : hm::test::TestHttpsPeer::Certificate::Trusted);
        QVERIFY2(peer->start(), qPrintable(peer->errorString()));
        host = peer->hostAndPort();
        QVERIFY(form().search().http().setExtraCertificateAuthorities(peer->authorityFile()));
        if (kind == 2) {
            peer->setFallback(hm::test::ScriptedResponse::hang());
            form().search().http().setTransferTimeout(std::chrono::milliseconds(300));
        }
    }
    form().session().applyServiceHost(host);
    QImage picture(64, 48, QImage::Format_RGB32);
    picture.fill(Qt::darkCyan);
    form().ImageControl1->setBitmap(picture);
    form().SendQueryExecute();

    QCOMPARE(m_session.messages(), QStringList{"Connection error!"});
    const QString reason = m_session.details().value(0);
    for (const QString& part : reasonParts)
        QVERIFY2(reason.contains(part), qPrintable(reason));
    if (kind != 2)
        QVERIFY2(reason.contains(host), qPrintable(reason));
}

void TestDesktop::undecodablePictureNamesTheFile()
{
    const QString path = m_session.filePath("holiday.png");
    QFile text(path);
    QVERIFY(text.open(QIODevice::WriteOnly));
    text.write("not a picture");
    text.close();
    form().OpenDialog1->setChooser(
        [&path](const QString&, const QString&) { return std::optional<QString>(path); });
    form().MenuItem2->trigger();
    QCOMPARE(m_session.messages().size(), 1);
    QVERIFY(!m_session.messages().first().isEmpty());
    QCOMPARE(m_session.details(), QStringList{QDir::toNativeSeparators(path)});
    QVERIFY(form().Label4->text().isEmpty());
}

int main(int argc, char** argv)
{
    // The program's own application object: its settings are part of what is tested.
    HollowmereApplication application(argc, argv);
    TestDesktop test;
    return QTest::qExec(&test, argc, argv);
}

#include "tst_desktop.moc"
