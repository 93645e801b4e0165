// A picture named on the command line (a file manager's "Open with") is searched at start,
// after the settings have set the stored language.
#include "Application.h"
#include "ClientSession.h"
#include "CommandLine.h"
#include "MainWindow.h"
#include "OpenDialog.h"
#include "QtPicture.h"
#include "TestHttpsPeer.h"

#include <QDir>
#include <QFile>
#include <QLabel>
#include <QLineEdit>
#include <QtTest>

using hm::test::ScriptedResponse;
using hm::test::TestHttpsPeer;

namespace {

// The line breaks fall between members, where JSON allows white space.
const QByteArray kHit = R"({"result":true,"title":"Alien","duration":"1:57:00","position":"0:42:10",
"producer":"Ridley Scott","country":"UK, USA","creation_year":1979,"genre":"Horror",
"actors":"Sigourney Weaver","description":"Line one","imdb":"","kinopoisk":"","video_id":"42"})";

// The colours change from pixel to pixel, so the picture is not one flat area. x + y reaches 239 +
// 159 = 398, above the 255 a colour channel holds, hence the remainder: 398 becomes 142.
QImage testPicture()
{
    QImage picture(240, 160, QImage::Format_RGB32);
    for (int y = 0; y < picture.height(); ++y)
        for (int x = 0; x < picture.width(); ++x)
            picture.setPixel(x, y, qRgb(x, y, (x + y) % 256));
    return picture;
}

} // namespace

// Calls Timer1Timer() itself in place of waiting for the start-up timer, so a test decides what
// lies in the folder and which path is set before the step runs.
class TestStartPicture : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase()
    {
        QVERIFY2(m_peer.start(), qPrintable(m_peer.errorString()));
        QVERIFY(m_session.useService(m_peer.hostAndPort(), m_peer.authorityFile()));
    }

    void init()
    {
        QVERIFY(m_session.open());
        m_peer.reset();
    }

    void cleanup() { m_session.close(); }

    void searchedInTheStoredLanguage()
    {
        const QString picture = m_session.filePath("shot 1.png");
        // PNG keeps the pixels exactly, so the descriptor computed below from testPicture() again
        // equals the one the program gets from the file.
        QVERIFY(testPicture().save(picture));
        QFile settings(m_session.filePath("Hollowmere.ini"));
        QVERIFY(settings.open(QIODevice::WriteOnly));
        settings.write("[INTERFACE]\nLANG=ru\n");
        settings.close();

        m_peer.enqueue(ScriptedResponse::json(kHit));
        // Only names the picture; the settings are read and the search is sent in Timer1Timer(),
        // in that order, which the ru in the request's path proves.
        m_session.form().setStartPicture(picture);
        m_session.form().Timer1Timer();

        const auto requests = m_peer.requests();
        QCOMPARE(requests.size(), 1);
        QCOMPARE(requests[0].target, QByteArray("/v4/ru/find.php"));
        const hm::ColorDescriptorResult descriptor = hm::ComputeColorDescriptor(testPicture(), 11, 7);
        // Commas are sent as %2C in the request body. The closing & makes the comparison cover the
        // whole value, not just its beginning.
        QVERIFY(requests[0].body.startsWith(
            "query=" + QByteArray::fromStdString(descriptor.text()).replace(",", "%2C") + "&"));
        QCOMPARE(m_session.form().Edit1->text(), QStringLiteral("Alien"));
        QVERIFY(m_session.form().Label4->text().endsWith(picture));
        // The open dialog and "<", ">" go on from the picture's folder.
        QCOMPARE(m_session.form().OpenDialog1->fileName(), picture);
        QCOMPARE(m_session.messages(), QStringList());

        // Only at start: the timer does not search again.
        m_session.form().Timer1Timer();
        QCOMPARE(m_peer.requests().size(), 1);
    }

    void pictureThatCannotBeReadIsReported()
    {
        const QString notAPicture = m_session.filePath("notes.png");
        QFile file(notAPicture);
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write("not a picture");
        file.close();
        QFile settings(m_session.filePath("Hollowmere.ini"));
        QVERIFY(settings.open(QIODevice::WriteOnly));
        settings.write("[INTERFACE]\nLANG=ru\n");
        settings.close();

        // One file exists but is no picture, the other is missing. The messages are cleared for
        // each, so the count of one belongs to this path alone.
        for (const QString& path : {notAPicture, m_session.filePath("gone.jpg")}) {
            m_session.messages().clear();
            m_session.form().setStartPicture(path);
            RunGuarded([this] { m_session.form().Timer1Timer(); });
            QCOMPARE(m_session.messages().size(), 1);
        }
        QCOMPARE(m_peer.requests().size(), 0);
        // The settings were still read.
        QCOMPARE(m_session.state().LanguageCode, QStringLiteral("ru"));
    }

    void noPictureNoSearch()
    {
        m_session.form().Timer1Timer();
        QCOMPARE(m_peer.requests().size(), 0);
        QCOMPARE(m_session.messages(), QStringList());
    }

    void pathFromTheCommandLine_data()
    {
        QTest::addColumn<QStringList>("arguments");
        QTest::addColumn<QString>("expected"); // relative to the current folder
        QTest::newRow("none") << QStringList{} << QString();
        QTest::newRow("absolute") << QStringList{"/pictures/a b.png"} << "/pictures/a b.png";
        QTest::newRow("relative") << QStringList{"shots/a.jpg"}
                                  << QDir::current().absoluteFilePath("shots/a.jpg");
        // A file URL is decoded, %20 to a space and %23 to #. A plain path is not: in the next row
        // # is part of the name, where URL parsing would cut it off as a fragment.
        QTest::newRow("file URL") << QStringList{"file:///pictures/a%20b%23.png"} << "/pictures/a b#.png";
        QTest::newRow("a hash in a plain path")
            << QStringList{"/pictures/take#2.png"} << "/pictures/take#2.png";
        QTest::newRow("first of several") << QStringList{"/a.png", "/b.png"} << "/a.png";
    }

    void pathFromTheCommandLine()
    {
        QFETCH(QStringList, arguments);
        QFETCH(QString, expected);
        QCOMPARE(StartPicturePath(arguments), expected);
    }

private:
    // Declared first so that it outlives the session, which was given its address.
    TestHttpsPeer m_peer;
    hm::test::ClientSession m_session;
};

QTEST_MAIN(TestStartPicture)
#include "tst_start_picture.moc"
