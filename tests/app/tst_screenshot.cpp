// Opening a screenshot: the file chooser, loading, the caption and the search it starts.
#include "ClientSession.h"
#include "ImageControl.h"
#include "MainWindow.h"
#include "OpenDialog.h"
#include "QtPicture.h"
#include "TestHttpsPeer.h"

#include <QAction>
#include <QLabel>
#include <QLineEdit>
#include <QTemporaryDir>
#include <QtTest>

using hm::test::ScriptedResponse;
using hm::test::TestHttpsPeer;

namespace {

// Description and patterns alternate between the bars, and semicolons separate the patterns. This
// string therefore holds two pairs.
const QString kFilter =
    QStringLiteral("Images (*.jpg;*.jpeg;*.png;*.bmp)|*.jpg;*.jpeg;*.png;*.bmp|All files (*.*)|*.*");
// A hit with only the title and the id filled in. The line breaks fall between members, where JSON
// allows them.
const QByteArray kHit =
    R"({"result":true,"title":"Alien","duration":"","position":"","producer":"","country":"",
"creation_year":"","genre":"","actors":"","description":"","imdb":"","kinopoisk":"","video_id":1})";

// Draws a picture whose colours change with the position, so neighbouring areas differ. Values
// wrap at 256: the pixel at (300, 10) gets 300 % 256 = 44, 10 and 310 % 256 = 54.
QImage gradient(int width, int height)
{
    QImage picture(width, height, QImage::Format_RGB32);
    for (int y = 0; y < height; ++y) {
        // Format_RGB32 stores one 32-bit value per pixel, which is what makes this cast to QRgb
        // fit.
        auto line = reinterpret_cast<QRgb*>(picture.scanLine(y));
        for (int x = 0; x < width; ++x)
            line[x] = qRgb(x % 256, y % 256, (x + y) % 256);
    }
    return picture;
}

} // namespace

// The peer, the folder and the session object live for the whole run, while the client is opened
// and closed around each test. The chooser installed in init() takes the place of the file dialog,
// so a test sets m_nextChoice, triggers an action and then examines the window, the messages and
// the requests.
class TestScreenshot : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void cleanup();

    void dialogFilter();
    void dialogFilterInRussian();
    void dialogSize_data();
    void dialogSize();
    void nameFilters_data();
    void nameFilters();
    void menuAndPictureOpenTheSameDialog_data();
    void menuAndPictureOpenTheSameDialog();
    void cancelChangesNothing();
    void openingAPictureShowsAndSearches_data();
    void openingAPictureShowsAndSearches();
    void unreadableFileKeepsEverything_data();
    void unreadableFileKeepsEverything();
    void tooSmallPictureIsCaptionedButNotSent();
    void largestSideIsAccepted();

private:
    TForm1& form() const { return m_session.form(); }
    TForm2& screenList() const { return m_session.screenList(); }
    TForm3& about() const { return m_session.about(); }
    TForm5& samples() const { return m_session.samples(); }
    hm::Session& session() const { return m_session.state(); }
    // Saves the picture in the temporary folder and returns its full path, or an empty string if
    // saving fails; the format is given separately from the name so that the two can disagree.
    QString writePicture(const QString& name, const QImage& picture, const char* format);
    // Opens path through File > Open, as a user would.
    void openThroughMenu(const QString& path);
    // Brings the client to a known state, with a 400x300 picture shown and a film found, and then
    // clears the logs so that a test counts only its own effects.
    void openFirstPicture();

    TestHttpsPeer m_peer;
    // The pictures the tests open.
    QTemporaryDir m_folder;
    hm::test::ClientSession m_session;
    // An alias of the session's own list, so clearing it clears that list. It must stay below
    // m_session, because members are initialised in the order of declaration.
    QStringList& m_messages = m_session.messages();
    int m_dialogRuns = 0;
    QString m_dialogFilter;
    QString m_dialogCurrentFile;
    // What the chooser returns next: a path, or no value when the user cancels.
    std::optional<QString> m_nextChoice;
};

void TestScreenshot::initTestCase()
{
    QVERIFY(m_folder.isValid());
    QVERIFY2(m_peer.start(), qPrintable(m_peer.errorString()));
    // The service address is known only once the peer has started, and it is set before init()
    // opens the first client.
    QVERIFY(m_session.useService(m_peer.hostAndPort(), m_peer.authorityFile()));
}

void TestScreenshot::init()
{
    QVERIFY(m_session.open());
    m_peer.reset();
    // Every search is answered with a hit unless a test says otherwise, so opening a readable
    // picture ends with FilmFound set.
    m_peer.setFallback(ScriptedResponse::json(kHit));
    m_dialogRuns = 0;
    m_nextChoice.reset();
    // Answers at once with the prepared choice and notes what it was given, so no dialog waits for
    // a user.
    form().OpenDialog1->setChooser([this](const QString& filter, const QString& currentFile) {
        ++m_dialogRuns;
        m_dialogFilter = filter;
        m_dialogCurrentFile = currentFile;
        return m_nextChoice;
    });
}

void TestScreenshot::cleanup()
{
    m_session.close();
}

QString TestScreenshot::writePicture(const QString& name, const QImage& picture, const char* format)
{
    const QString path = m_folder.filePath(name);
    if (!picture.save(path, format))
        return {};
    return path;
}

void TestScreenshot::openThroughMenu(const QString& path)
{
    m_nextChoice = path;
    // Triggering the action runs the chooser, the loading and the search before it returns, so
    // callers can check the results directly.
    form().MenuItem2->trigger();
}

void TestScreenshot::openFirstPicture()
{
    const QString path = writePicture("first.png", gradient(400, 300), "PNG");
    QVERIFY(!path.isEmpty());
    openThroughMenu(path);
    QCOMPARE(form().ImageControl1->bitmap().size(), QSize(400, 300));
    QVERIFY(session().FilmFound);
    m_peer.clearRequests();
    m_messages.clear();
    m_dialogRuns = 0;
}

void TestScreenshot::dialogFilter()
{
    auto dialog = form().findChild<OpenDialog*>("OpenDialog1");
    QCOMPARE(dialog, form().OpenDialog1);
    QCOMPARE(dialog->filter(), kFilter);
    QCOMPARE(dialog->fileName(), QString());
}

void TestScreenshot::dialogFilterInRussian()
{
    form().MenuItem7Click();
    // The choice is a cancel: only the filter handed to the chooser is of interest, and no picture
    // is loaded or searched for.
    m_nextChoice.reset();
    form().MenuItem2->trigger();
    QCOMPARE(m_dialogRuns, 1);
    // The translated text still has to be a valid filter string, so it goes through the same
    // conversion that the real dialog needs.
    QCOMPARE(OpenDialog::toNameFilters(m_dialogFilter),
             QStringLiteral("Изображения (*.jpg *.jpeg *.png *.bmp);;Все файлы (*)"));
    // The design's filter itself stays as it is.
    QCOMPARE(form().OpenDialog1->filter(), kFilter);
    form().MenuItem6Click();
    form().MenuItem2->trigger();
    QCOMPARE(m_dialogFilter, kFilter);
}

void TestScreenshot::dialogSize_data()
{
    QTest::addColumn<QSize>("available");
    QTest::addColumn<QSize>("size");
    QTest::newRow("large screen") << QSize(1920, 1160) << QSize(900, 560);
    QTest::newRow("1366x768 under a panel") << QSize(1366, 728) << QSize(900, 560);
    // The sides are limited separately: 900 still fits into 1024, but 560 does not leave enough
    // room in 576, so only the height shrinks.
    QTest::newRow("netbook") << QSize(1024, 576) << QSize(900, 518);
    // A default QSize is invalid, with both sides at -1. It must give the full size and not be
    // taken for a tiny screen.
    QTest::newRow("unknown screen") << QSize() << QSize(900, 560);
}

void TestScreenshot::dialogSize()
{
    QFETCH(QSize, available);
    QFETCH(QSize, size);
    QCOMPARE(OpenDialog::dialogSize(available), size);
}

void TestScreenshot::nameFilters_data()
{
    QTest::addColumn<QString>("filter");
    QTest::addColumn<QString>("nameFilters");
    // Qt wants the patterns in brackets, separated by spaces, and the entries joined with ";;".
    // The patterns already written in the description are replaced and not repeated, and *.*
    // becomes *.
    QTest::newRow("the screenshot filter") << kFilter << "Images (*.jpg *.jpeg *.png *.bmp);;All files (*)";
    QTest::newRow("description without patterns") << "Pictures|*.png;*.gif"
                                                  << "Pictures (*.png *.gif)";
    // Three parts make one pair and a remainder, and a description without patterns gives no
    // entry.
    QTest::newRow("odd part ignored") << "Text (*.txt)|*.txt|Dangling"
                                      << "Text (*.txt)";
}

void TestScreenshot::nameFilters()
{
    QFETCH(QString, filter);
    QFETCH(QString, nameFilters);
    QCOMPARE(OpenDialog::toNameFilters(filter), nameFilters);
}

void TestScreenshot::menuAndPictureOpenTheSameDialog_data()
{
    QTest::addColumn<bool>("click");
    QTest::newRow("File > Open") << false;
    QTest::newRow("click on the picture") << true;
}

void TestScreenshot::menuAndPictureOpenTheSameDialog()
{
    QFETCH(bool, click);
    openFirstPicture();
    // Its size differs from the first picture's 400x300, so the check below shows which of the two
    // is on screen.
    const QString second = writePicture("second.bmp", gradient(64, 48), "BMP");
    m_nextChoice = second;
    if (click)
        QTest::mouseClick(form().ImageControl1, Qt::LeftButton, {}, QPoint(10, 10));
    else
        form().MenuItem2->trigger();
    QCOMPARE(m_dialogRuns, 1);
    QCOMPARE(m_dialogFilter, kFilter);
    // The dialog starts from the current file.
    QCOMPARE(m_dialogCurrentFile, m_folder.filePath("first.png"));
    QCOMPARE(form().OpenDialog1->fileName(), second);
    QCOMPARE(form().ImageControl1->bitmap().size(), QSize(64, 48));
    QCOMPARE(m_peer.requests().size(), 1);
}

void TestScreenshot::cancelChangesNothing()
{
    openFirstPicture();
    // Opening a picture turns this flag off, so setting it by hand makes a load that should not
    // have happened visible.
    session().SampleMode = true;
    const QImage before = form().ImageControl1->bitmap();
    const QString caption = form().Label4->text();
    m_nextChoice.reset();
    form().MenuItem2->trigger();
    QCOMPARE(m_dialogRuns, 1);
    // QImage compares the pixels, not just the size.
    QCOMPARE(form().ImageControl1->bitmap(), before);
    QCOMPARE(form().Label4->text(), caption);
    QCOMPARE(form().OpenDialog1->fileName(), m_folder.filePath("first.png"));
    QVERIFY(session().SampleMode);
    QCOMPARE(m_peer.requests().size(), 0);
    QCOMPARE(m_messages, QStringList());
}

void TestScreenshot::openingAPictureShowsAndSearches_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<QByteArray>("format");
    QTest::newRow("PNG") << "frame.png" << QByteArray("PNG");
    QTest::newRow("JPEG") << "frame.jpg" << QByteArray("JPEG");
    QTest::newRow("BMP") << "frame.bmp" << QByteArray("BMP");
    // The name holds characters that mean something in rich text and in filter strings; the
    // caption must show them as they are.
    QTest::newRow("marks in the name") << "<b>a & b<b> ;x.png" << QByteArray("PNG");
    // The content decides how a file is decoded, not its extension.
    QTest::newRow("PNG named .jpg") << "really-png.jpg" << QByteArray("PNG");
}

void TestScreenshot::openingAPictureShowsAndSearches()
{
    QFETCH(QString, name);
    QFETCH(QByteArray, format);
    const QString path = writePicture(name, gradient(1920, 1080), format.constData());
    QVERIFY(!path.isEmpty());
    // Set so that the check below can see it being cleared.
    session().SampleMode = true;

    openThroughMenu(path);

    QCOMPARE(m_messages, QStringList());
    QCOMPARE(form().ImageControl1->bitmap().size(), QSize(1920, 1080));
    QCOMPARE(form().Label4->text(), "[1920x1080] " + path);
    QCOMPARE(form().Label4->textFormat(), Qt::PlainText);
    QVERIFY(!session().SampleMode);
    QCOMPARE(form().OpenDialog1->fileName(), path);
    // One search, for the picture as decoded.
    const auto requests = m_peer.requests();
    QCOMPARE(requests.size(), 1);
    QString error;
    // The expected value is computed from the file read back and not from gradient(), because JPEG
    // is lossy and its decoded pixels differ from those that were saved.
    const hm::ColorDescriptorResult descriptor =
        hm::ComputeColorDescriptor(hm::ReadPictureFile(path, &error), 11, 7);
    QVERIFY(descriptor.ok());
    // The commas between the numbers are percent-encoded in the form body. Including the start of
    // the next field proves that the query value ends where the descriptor does.
    QVERIFY(requests[0].body.startsWith(
        "query=" + QByteArray::fromStdString(descriptor.text()).replace(",", "%2C") + "&application="));
    QVERIFY(session().FilmFound);
    QCOMPARE(form().Edit1->text(), QStringLiteral("Alien"));
}

void TestScreenshot::unreadableFileKeepsEverything_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<QByteArray>("content");
    // Text the message must contain. Any message contains an empty QString, so those rows leave
    // the wording open.
    QTest::addColumn<QString>("messagePart");
    QByteArray png;
    {
        // The buffer writes straight into the byte array, and the block closes it before the array
        // is used.
        QBuffer buffer(&png);
        buffer.open(QIODevice::WriteOnly);
        gradient(200, 200).save(&buffer, "PNG");
    }
    QTest::newRow("text file") << "notes.txt" << QByteArray("just some words\n") << QString();
    QTest::newRow("garbage named .jpg")
        << "broken.jpg" << QByteArray("\xFF\xD8\xFF garbage", 12) << QString();
    QTest::newRow("empty file") << "empty.png" << QByteArray() << QString();
    QTest::newRow("missing file") << "" << QByteArray() << QString();
    // The first third keeps the start of a valid PNG but not all of its pixels; a half-decoded
    // picture must count as unreadable.
    QTest::newRow("cut-off PNG") << "cut.png" << png.left(png.size() / 3) << QString();
    QByteArray wide;
    {
        QBuffer buffer(&wide);
        buffer.open(QIODevice::WriteOnly);
        // One pixel over the limit of 16384, with a height of 1 to keep the file small.
        // largestSideIsAccepted() covers the limit itself.
        gradient(16385, 1).save(&buffer, "PNG");
    }
    QTest::newRow("wider than 16384") << "wide.png" << wide << QString("16384");
    QByteArray tall;
    {
        QBuffer buffer(&tall);
        buffer.open(QIODevice::WriteOnly);
        gradient(1, 20000).save(&buffer, "PNG");
    }
    QTest::newRow("taller than 16384") << "tall.png" << tall << QString("16384");
}

void TestScreenshot::unreadableFileKeepsEverything()
{
    QFETCH(QString, name);
    QFETCH(QByteArray, content);
    QFETCH(QString, messagePart);
    // There has to be a picture, a caption and a search result in place before it can be shown
    // that they are kept.
    openFirstPicture();
    session().SampleMode = true;
    const QImage before = form().ImageControl1->bitmap();
    const QString caption = form().Label4->text();
    QString path = m_folder.filePath("does-not-exist.png");
    // With an empty name nothing is written, and the path stays that of a file that does not
    // exist.
    if (!name.isEmpty()) {
        path = m_folder.filePath(name);
        // The file is closed at the end of this block, so its content is on disk before the client
        // reads it.
        QFile file(path);
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write(content);
    }

    openThroughMenu(path);

    QCOMPARE(m_messages.size(), 1);
    QVERIFY(!m_messages[0].isEmpty());
    // The message for a failed request would mislead here, since the fault lies in the file and
    // nothing was sent.
    QVERIFY(m_messages[0] != QStringLiteral("Connection error!"));
    QVERIFY2(m_messages[0].contains(messagePart), qPrintable(m_messages[0]));
    QCOMPARE(form().ImageControl1->bitmap(), before);
    QCOMPARE(form().Label4->text(), caption);
    // The flag is still set, so a failed load stops before any state is changed.
    QVERIFY(session().SampleMode);
    QVERIFY(session().FilmFound);
    QCOMPARE(form().Edit1->text(), QStringLiteral("Alien"));
    QCOMPARE(m_peer.requests().size(), 0);
}

void TestScreenshot::tooSmallPictureIsCaptionedButNotSent()
{
    openFirstPicture();
    session().SampleMode = true;
    // The file can be read, so the caption and the sample flag change as for any other picture;
    // only the search is refused, because no descriptor can be computed for 40x13.
    const QString path = writePicture("tiny.png", gradient(40, 13), "PNG");
    openThroughMenu(path);
    QCOMPARE(form().Label4->text(), "[40x13] " + path);
    QVERIFY(!session().SampleMode);
    QCOMPARE(m_messages.size(), 1);
    // PNG is lossless, so the generated picture gives the same error text as the opened file.
    const hm::ColorDescriptorResult descriptor = hm::ComputeColorDescriptor(gradient(40, 13), 11, 7);
    QVERIFY(!descriptor.ok());
    QCOMPARE(m_messages[0], QString::fromStdString(descriptor.error));
    QCOMPARE(m_peer.requests().size(), 0);
    // The answer of the previous search stays.
    QVERIFY(session().FilmFound);
}

void TestScreenshot::largestSideIsAccepted()
{
    // Exactly at the limit in width, and 16 rows are enough for a descriptor, so the search goes
    // out as well. The folder lasts for the whole run, so this overwrites any wide.png left by an
    // earlier test.
    const QString path = writePicture("wide.png", gradient(16384, 16), "PNG");
    QVERIFY(!path.isEmpty());
    openThroughMenu(path);
    QCOMPARE(m_messages, QStringList());
    QCOMPARE(form().Label4->text(), "[16384x16] " + path);
    QCOMPARE(m_peer.requests().size(), 1);
}

QTEST_MAIN(TestScreenshot)
#include "tst_screenshot.moc"
