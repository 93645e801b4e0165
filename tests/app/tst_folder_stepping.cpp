// "<" and ">" stepping through the current screenshot's folder.
#include "ImageControl.h"
#include "MainWindow.h"
#include "SourcesFixture.h"

#include <QDir>
#include <QLabel>
#include <QPushButton>
#include <QTemporaryDir>
#include <QtTest>

using hm::test::encodedPicture;
using hm::test::writeFile;

namespace {

// Each picture of the folder has a width of its own, so the caption tells which one shows.
struct FolderFile
{
    // The name within the test's folder, written as given; the upper-case ending of b.PNG is part
    // of the test.
    const char* name;
    // The width in pixels, unique in the table; the height is 30 for the whole table.
    int width;
    // The format the bytes are really written in, which can differ from the ending: e.gif holds a
    // PNG.
    const char* format;
};

// The entries stand in name order, and the first five, a.jpg to e.gif, can be stepped through.
// f.txt and g.tif have endings that are not listed and .i.jpg is hidden, so stepping must pass
// over them although they hold valid pictures.
const FolderFile kFolderExample[] = {
    {"a.jpg", 40, "JPG"},
    {"b.PNG", 41, "PNG"},
    {"c.jpeg", 42, "JPG"},
    {"d.bmp", 43, "BMP"},
    // Qt writes no GIF; the reader tells the format by the content when the ending misleads.
    {"e.gif", 44, "PNG"},
    {"f.txt", 45, "PNG"},
    {"g.tif", 46, "PNG"},
    {".i.jpg", 47, "JPG"},
};

// Builds the expected caption, for example "[41x30] " and the path for b.PNG. The path is filled
// in last, so a "%" in it is not taken for a placeholder.
QString caption(int width, const QString& path)
{
    return QStringLiteral("[%1x30] %2").arg(width).arg(path);
}

} // namespace

class TestFolderStepping : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void cleanup();
    void folderExample_data();
    void folderExample();
    void singleFileGoesNowhere();
    void fileAddedBetweenPressesIsReached();
    void brokenNeighbourIsReportedAndSteppedOver();

private:
    TForm1& form() const { return m_fixture.client().form(); }
    TForm2& screenList() const { return m_fixture.client().screenList(); }
    TForm3& about() const { return m_fixture.client().about(); }
    TForm5& samples() const { return m_fixture.client().samples(); }
    hm::Session& session() const { return m_fixture.client().state(); }
    void press(QPushButton* button);

    hm::test::SourcesFixture m_fixture;
    // One folder serves the whole run; cleanup() empties it, so a test finds only the files it
    // wrote itself.
    QTemporaryDir m_folder;
};

void TestFolderStepping::initTestCase()
{
    QString error;
    QVERIFY2(m_fixture.start(&error), qPrintable(error));
}

void TestFolderStepping::init()
{
    QVERIFY(m_folder.isValid());
    m_fixture.open();
}

void TestFolderStepping::cleanup()
{
    m_fixture.close();
    QDir(m_folder.path()).removeRecursively();
    // removeRecursively() deletes the folder itself too, so it is made again under the same path
    // for the next test.
    QDir().mkpath(m_folder.path());
}

void TestFolderStepping::press(QPushButton* button)
{
    // A real click, unlike a direct call of the handler, has no effect on a disabled button.
    QTest::mouseClick(button, Qt::LeftButton);
}

void TestFolderStepping::folderExample_data()
{
    QTest::addColumn<QString>("current");
    QTest::addColumn<QString>("button");
    QTest::addColumn<QString>("expected"); // empty: nothing happens

    QTest::newRow("first, <") << "a.jpg"
                              << "<"
                              << "";
    QTest::newRow("first, >") << "a.jpg"
                              << ">"
                              << "b.PNG";
    QTest::newRow("upper-case ending, >") << "b.PNG"
                                          << ">"
                                          << "c.jpeg";
    QTest::newRow("middle, <") << "c.jpeg"
                               << "<"
                               << "b.PNG";
    QTest::newRow("to the gif") << "d.bmp"
                                << ">"
                                << "e.gif";
    // e.gif is the last stop: the files sorted after it are of unlisted types, and h.jpg is a
    // folder.
    QTest::newRow("last, >") << "e.gif"
                             << ">"
                             << "";
    QTest::newRow("last, <") << "e.gif"
                             << "<"
                             << "d.bmp";
    // A current file that is not among the listed ones has no position to step from, so nothing
    // happens.
    QTest::newRow("not a listed type") << "g.tif"
                                       << ">"
                                       << "";
    QTest::newRow("hidden file") << ".i.jpg"
                                 << "<"
                                 << "";
    // No file has this exact name; a.jpg must not be taken for it.
    QTest::newRow("other letter case") << "A.jpg"
                                       << ">"
                                       << "";
    QTest::newRow("the subfolder") << "h.jpg"
                                   << "<"
                                   << "";
    QTest::newRow("no file opened yet") << ""
                                        << ">"
                                        << "";
}

void TestFolderStepping::folderExample()
{
    QFETCH(QString, current);
    QFETCH(QString, button);
    QFETCH(QString, expected);

    const QString folder = m_folder.path();
    for (const FolderFile& file : kFolderExample)
        QVERIFY(
            writeFile(folder + '/' + file.name, encodedPicture({file.width, 30}, Qt::darkCyan, file.format)));
    // A folder with a picture's ending must not count as a file, and the picture inside it must
    // not be reached.
    QVERIFY(QDir(folder).mkdir("h.jpg"));
    QVERIFY(writeFile(folder + "/h.jpg/inside.jpg", encodedPicture({48, 30})));

    // With no current file the path stays empty; joining would have produced the folder's own path
    // instead.
    const QString currentPath = current.isEmpty() ? QString() : folder + '/' + current;
    // Only the name is set and nothing is loaded, so a picture in the control afterwards can come
    // only from the step.
    form().OpenDialog1->setFileName(currentPath);
    // A marker text: if the step wrote any caption, this would be gone.
    form().Label4->setText("before");
    press(button == "<" ? form().Button9 : form().Button10);

    if (expected.isEmpty()) {
        QCOMPARE(form().OpenDialog1->fileName(), currentPath);
        QCOMPARE(form().Label4->text(), QStringLiteral("before"));
        QVERIFY(form().ImageControl1->bitmap().isNull());
        QVERIFY(m_fixture.requestLines().isEmpty());
        QVERIFY(m_fixture.messages().isEmpty());
        return;
    }
    const QString expectedPath = folder + '/' + expected;
    // Finds the width belonging to the expected name, 41 for b.PNG; it would stay 0, and fail the
    // checks below, if the table had no such name.
    int width = 0;
    for (const FolderFile& file : kFolderExample)
        width = expected == file.name ? file.width : width;
    QCOMPARE(form().OpenDialog1->fileName(), expectedPath);
    QCOMPARE(form().Label4->text(), caption(width, expectedPath));
    QCOMPARE(form().ImageControl1->bitmap().size(), QSize(width, 30));
    QVERIFY(!session().SampleMode);
    // The step searched the new picture at once, once.
    QCOMPARE(m_fixture.requestLines(), QStringList{"POST /v4/en/find.php"});
    // The message comes from the peer's fallback answer, so it shows that the search ran through
    // to its reply.
    QCOMPARE(m_fixture.messages(), QStringList{"No match"});
}

void TestFolderStepping::singleFileGoesNowhere()
{
    const QString only = m_folder.filePath("only.png");
    QVERIFY(writeFile(only, encodedPicture({40, 30})));
    // A neighbour that is no picture must not be stepped to, so only.png is first and last at once
    // and neither button moves.
    QVERIFY(writeFile(m_folder.filePath("notes.txt"), "text"));
    form().OpenDialog1->setFileName(only);
    press(form().Button9);
    press(form().Button10);
    QCOMPARE(form().OpenDialog1->fileName(), only);
    QVERIFY(form().ImageControl1->bitmap().isNull());
    QVERIFY(m_fixture.requestLines().isEmpty());
}

void TestFolderStepping::fileAddedBetweenPressesIsReached()
{
    QVERIFY(writeFile(m_folder.filePath("IMG_1.png"), encodedPicture({40, 30})));
    QVERIFY(writeFile(m_folder.filePath("IMG_10.png"), encodedPicture({41, 30})));
    form().OpenDialog1->setFileName(m_folder.filePath("IMG_1.png"));
    press(form().Button10);
    QCOMPARE(form().OpenDialog1->fileName(), m_folder.filePath("IMG_10.png"));

    // Numbers sort by value, so IMG_2 lands between the two.
    QVERIFY(writeFile(m_folder.filePath("IMG_2.png"), encodedPicture({42, 30})));
    // The folder has to be read again at this press for the new file to be found. Sorted as plain
    // text, IMG_2 would follow IMG_10 and the step back would end at IMG_1.
    press(form().Button9);
    QCOMPARE(form().OpenDialog1->fileName(), m_folder.filePath("IMG_2.png"));
    QCOMPARE(form().Label4->text(), caption(42, m_folder.filePath("IMG_2.png")));
    // Two steps, two searches: adding the file caused none.
    QCOMPARE(m_fixture.requestLines().size(), 2);
}

void TestFolderStepping::brokenNeighbourIsReportedAndSteppedOver()
{
    const QString good = m_folder.filePath("a.png");
    const QString broken = m_folder.filePath("b.png");
    const QString after = m_folder.filePath("c.png");
    QVERIFY(writeFile(good, encodedPicture({40, 30})));
    QVERIFY(writeFile(broken, "not a picture at all"));
    QVERIFY(writeFile(after, encodedPicture({42, 30})));
    form().OpenDialog1->setFileName(good);
    // Loads a.png in full, so picture, caption and result exist and can be seen to survive the
    // failed step. This also searches once, which explains the first "No match".
    form().LoadScreenshotFile();
    // Forgets the search made by loading a.png, so the counts below cover the button presses
    // alone.
    m_fixture.peer().clearRequests();
    QCOMPARE(m_fixture.messages(), QStringList{"No match"});

    press(form().Button10);
    // The reader's error is shown once; the dialog already names the broken file, and
    // picture, caption and result stay those of the good one.
    QCOMPARE(m_fixture.messages().size(), 2);
    QVERIFY(!m_fixture.messages().last().isEmpty());
    QVERIFY(m_fixture.messages().last() != QStringLiteral("No match"));
    QCOMPARE(form().OpenDialog1->fileName(), broken);
    QCOMPARE(form().Label4->text(), caption(40, good));
    QCOMPARE(form().ImageControl1->bitmap().size(), QSize(40, 30));
    // A file that cannot be decoded must not be sent to the service.
    QVERIFY(m_fixture.requestLines().isEmpty());

    // The same button again steps on from the broken file.
    press(form().Button10);
    // The step starts from the dialog's file name, b.png, not from the picture still shown;
    // starting from a.png would reach b.png again and never c.png.
    QCOMPARE(form().OpenDialog1->fileName(), after);
    QCOMPARE(form().Label4->text(), caption(42, after));
    QCOMPARE(m_fixture.requestLines(), QStringList{"POST /v4/en/find.php"});
}

QTEST_MAIN(TestFolderStepping)
#include "tst_folder_stepping.moc"
