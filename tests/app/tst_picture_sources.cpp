// Pictures that reach the search through the clipboard, a drop or a dragged screen region,
// driven through the main window as a user would.
#include "ClientSession.h"
#include "ImageControl.h"
#include "MainWindow.h"
#include "QtPicture.h"
#include "RegionSelector.h"
#include "TestHttpsPeer.h"

#include <QApplication>
#include <QBuffer>
#include <QClipboard>
#include <QDropEvent>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QMimeData>
#include <QPainter>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QStatusBar>
#include <QTimer>
#include <QtTest>
#include <functional>

using hm::test::ScriptedResponse;
using hm::test::TestHttpsPeer;

namespace {

// Checks that a picture given by paste, drop or screen capture ends as a search for the expected
// pixels. A test builds its input, queues the answers of a local HTTPS peer, acts on the main
// window and then compares the recorded requests, the caption and the collected messages. Pictures
// are computed from a seed, so the expected search body can be worked out from a second copy. The
// peer starts once for the class, while init() opens a session with its picture files before each
// row and cleanup() closes it.
const QByteArray kHit = R"({"result":true,"title":"Alien","duration":"1:57:00","position":"0:42:10",
"producer":"Ridley Scott","country":"UK","creation_year":1979,"genre":"Horror","actors":"","description":"",
"imdb":"","kinopoisk":"","video_id":"42"SIMILARITY})";

// Fills the SIMILARITY mark, which stands where a further JSON field would go, so the caller
// brings the comma along: hit(",\"similarity\":87") ends in "video_id":"42","similarity":87}. The
// default removes the mark and leaves a result without that field.
QByteArray hit(const QByteArray& similarity = QByteArray())
{
    return QByteArray(kHit).replace("SIMILARITY", similarity);
}

// The colours follow from position and seed alone, so a test can rebuild the picture it expects
// with the same arguments. With seed 1, the pixel at x 2, y 3 is red 2, green 10, blue 7. Another
// seed gives a picture that can be told apart.
QImage picture(int width, int height, int seed)
{
    QImage image(width, height, QImage::Format_RGB32);
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x)
            image.setPixel(x, y, qRgb((x * seed) % 256, (y * 3 + seed) % 256, (x * y + seed) % 256));
    return image;
}

// The picture inside strips of one colour, as a capture of a region drawn round it gives.
QImage withStrips(const QImage& picture, QRgb colour, int left, int top, int right, int bottom)
{
    QImage framed(picture.width() + left + right, picture.height() + top + bottom, QImage::Format_RGB32);
    framed.fill(colour);
    QPainter painter(&framed);
    painter.drawImage(left, top, picture);
    return framed;
}

QByteArray pngBytes(const QImage& image)
{
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "PNG");
    return bytes;
}

// The search body that a picture gives.
QByteArray queryBody(const QImage& image)
{
    // The expected body comes from the same descriptor function, called directly, so a match shows
    // which pixels were searched and not that the descriptor itself is right. Its commas are
    // escaped as in a form body: 1,2 would become 1%2C2.
    const hm::ColorDescriptorResult descriptor = hm::ComputeColorDescriptor(image, 11, 7);
    Q_ASSERT(descriptor.ok());
    return "query=" + QByteArray::fromStdString(descriptor.text()).replace(",", "%2C") +
           "&application=Hollowmere+for+Windows%2C+Version+1.0";
}

using MimeMaker = std::function<QMimeData*(const QString& folder, const QString& peerUrl)>;

} // namespace

Q_DECLARE_METATYPE(MimeMaker)

class TestPictureSources : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void cleanup();

    void pasteAndDrop_data();
    void pasteAndDrop();
    void pasteFromThePictureMenu();
    void pasteWithTheCursorInAField_data();
    void pasteWithTheCursorInAField();
    void droppedFilesStepThroughTheirFolder();
    void nothingUsableChangesNothing_data();
    void nothingUsableChangesNothing();
    void similarityBesideThePosition();
    void capturedRegionIsSearched();
    void capturedStripsOfTheDesktopAreTrimmed();

private:
    TForm1& form() const { return m_session.form(); }
    void drop(QMimeData* data);
    // Captures the region dragged between two points of the frozen screen; true when the
    // window was out of the way meanwhile.
    bool captureRegion(const QPoint& from, const QPoint& to, QImage* frozen);
    QString file(const char* name) const { return m_session.filePath(QString::fromLatin1(name)); }

    TestHttpsPeer m_peer;
    hm::test::ClientSession m_session;
    // A reference into m_session, so it has to be declared after it: members are initialised in
    // the order of their declaration.
    QStringList& m_messages = m_session.messages();
};

void TestPictureSources::initTestCase()
{
    QVERIFY2(m_peer.start(), qPrintable(m_peer.errorString()));
    QVERIFY(m_session.useService(m_peer.hostAndPort(), m_peer.authorityFile()));
}

// Runs before each data row. The session is opened first because file() names paths in its folder.
// The directory named like a picture is there for the row that drops a folder.
void TestPictureSources::init()
{
    QVERIFY(m_session.open());
    m_peer.reset();
    QVERIFY(picture(320, 200, 1).save(file("one.png")));
    QVERIFY(picture(200, 120, 2).save(file("two.png")));
    QVERIFY(QDir(m_session.folderPath()).mkdir("folder.png"));
    form().show();
    form().activateWindow();
    QVERIFY(QTest::qWaitForWindowActive(&form()));
}

void TestPictureSources::cleanup()
{
    // The clipboard belongs to the whole application and not to the session, so a picture left on
    // it would still be there in the next row.
    QGuiApplication::clipboard()->clear();
    m_session.close();
}

// Sends the form the two events of a drag, at the middle of the picture in the form's own
// coordinates. The events only borrow data, so the caller still owns it. A failed check here
// returns from this helper alone, and the calling test goes on.
void TestPictureSources::drop(QMimeData* data)
{
    const QPoint at = form().ImageControl1->mapTo(&form(), form().ImageControl1->rect().center());
    QDragEnterEvent enter(at, Qt::CopyAction, data, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(&form(), &enter);
    QVERIFY(enter.isAccepted());
    QDropEvent dropped(QPointF(at), Qt::CopyAction, data, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(&form(), &dropped);
}

// This function runs before init() opens the session for a row, so a row can't hold finished
// paths. It carries a function that builds the data later and a caption with the marks FILE and
// URL for the test to fill in.
void TestPictureSources::pasteAndDrop_data()
{
    QTest::addColumn<bool>("paste"); // else dropped
    QTest::addColumn<MimeMaker>("make");
    QTest::addColumn<QImage>("searched");
    QTest::addColumn<QString>("source"); // after the size in the caption; FILE is the folder

    const QImage one = picture(320, 200, 1);
    const QImage data = picture(160, 90, 5);
    const MimeMaker imageData = [data](const QString&, const QString&) {
        auto mime = new QMimeData;
        mime->setImageData(data);
        return mime;
    };
    const MimeMaker fileUrl = [](const QString& folder, const QString&) {
        auto mime = new QMimeData;
        mime->setUrls({QUrl::fromLocalFile(folder + "/one.png")});
        return mime;
    };
    const MimeMaker pathText = [](const QString& folder, const QString&) {
        auto mime = new QMimeData;
        mime->setText(folder + "/one.png");
        return mime;
    };
    const MimeMaker remote = [](const QString&, const QString& peerUrl) {
        auto mime = new QMimeData;
        mime->setUrls({QUrl(peerUrl)});
        return mime;
    };
    const MimeMaker stripedData = [data](const QString&, const QString&) {
        auto mime = new QMimeData;
        mime->setImageData(withStrips(data, qRgb(58, 110, 165), 7, 26, 3, 12));
        return mime;
    };
    // Writes a 330x238 file when the test calls it, from the 320x200 picture and its strips. The
    // row expects the full size to be searched, whereas the same strips around picture data are
    // expected to be cut back to 160x90.
    const MimeMaker stripedFile = [one](const QString& folder, const QString&) {
        withStrips(one, qRgb(58, 110, 165), 7, 26, 3, 12).save(folder + "/striped.png");
        auto mime = new QMimeData;
        mime->setUrls({QUrl::fromLocalFile(folder + "/striped.png")});
        return mime;
    };
    QTest::newRow("paste picture data") << true << imageData << data << "clipboard";
    // Strips that a capture took in are trimmed; a file is searched as opening it does.
    QTest::newRow("paste picture data with strips") << true << stripedData << data << "clipboard";
    QTest::newRow("drop picture data with strips") << false << stripedData << data << "dropped picture";
    QTest::newRow("drop a file with strips")
        << false << stripedFile << withStrips(one, qRgb(58, 110, 165), 7, 26, 3, 12) << "FILE/striped.png";
    QTest::newRow("paste a file") << true << fileUrl << one << "FILE/one.png";
    QTest::newRow("paste a path") << true << pathText << one << "FILE/one.png";
    QTest::newRow("paste an address") << true << remote << picture(64, 48, 9) << "URL";
    QTest::newRow("drop picture data") << false << imageData << data << "dropped picture";
    QTest::newRow("drop a file") << false << fileUrl << one << "FILE/one.png";
    QTest::newRow("drop an address") << false << remote << picture(64, 48, 9) << "URL";
}

void TestPictureSources::pasteAndDrop()
{
    QFETCH(bool, paste);
    QFETCH(MimeMaker, make);
    QFETCH(QImage, searched);
    QFETCH(QString, source);

    const QString pictureUrl = m_peer.url("/pictures/shot.png");
    source.replace("FILE", m_session.folderPath()).replace("URL", pictureUrl);
    ScriptedResponse served;
    served.body = pngBytes(picture(64, 48, 9));
    served.headers = {{"Content-Type", "image/png"}};
    // Answers are used up in the order they are queued, and an address causes two requests: the
    // picture and then the search. In the other rows a queued picture would be taken by the
    // search.
    if (source == pictureUrl)
        m_peer.enqueue(served);
    m_peer.enqueue(ScriptedResponse::json(hit()));

    QMimeData* data = make(m_session.folderPath(), pictureUrl);
    // setMimeData() takes ownership of the data, so it must not be deleted after a paste; the drop
    // events do not, so that branch deletes it.
    if (paste) {
        QGuiApplication::clipboard()->setMimeData(data);
        QTest::keySequence(&form(), QKeySequence::Paste);
    } else {
        drop(data);
        delete data;
    }

    QCOMPARE(m_messages, QStringList());
    const QList<hm::test::RecordedRequest> requests = m_peer.requests();
    QVERIFY(!requests.isEmpty());
    QCOMPARE(requests.last().target, QByteArray("/v4/en/find.php"));
    QCOMPARE(requests.last().body, queryBody(searched));
    QCOMPARE(form().Label4->text(),
             QStringLiteral("[%1x%2] %3").arg(searched.width()).arg(searched.height()).arg(source));
    QCOMPARE(form().Edit1->text(), QStringLiteral("Alien"));
    QCOMPARE(form().session().SampleMode, false);
}

void TestPictureSources::pasteFromThePictureMenu()
{
    auto mime = new QMimeData;
    mime->setImageData(picture(100, 80, 3));
    QGuiApplication::clipboard()->setMimeData(mime);
    m_peer.enqueue(ScriptedResponse::json(hit()));

    QVERIFY(form().PictureMenu->actions().contains(form().PasteAction));
    QVERIFY(form().PictureMenu->actions().contains(form().MenuItem2));
    form().PasteAction->trigger();
    QCOMPARE(m_peer.requests().size(), 1);
    QCOMPARE(m_peer.requests().first().body, queryBody(picture(100, 80, 3)));
    QCOMPARE(form().Label4->text(), QStringLiteral("[100x80] clipboard"));
}

void TestPictureSources::pasteWithTheCursorInAField_data()
{
    QTest::addColumn<QString>("field");
    QTest::addColumn<bool>("pictureOnClipboard");
    for (const char* field : {"Edit1", "Edit3", "Edit7", "Memo2"}) {
        QTest::addRow("text into %s", field) << field << false;
        QTest::addRow("picture from %s", field) << field << true;
    }
}

// Text goes into the focused field as usual, while a picture starts a search in spite of the
// focus. The fallback answers whatever is asked, so an unwanted search in a text row shows up in
// the count of requests.
void TestPictureSources::pasteWithTheCursorInAField()
{
    QFETCH(QString, field);
    QFETCH(bool, pictureOnClipboard);
    m_peer.setFallback(ScriptedResponse::json(hit()));
    auto mime = new QMimeData;
    if (pictureOnClipboard)
        mime->setImageData(picture(90, 60, 5));
    else
        mime->setText(QStringLiteral("Alien 1979"));
    QGuiApplication::clipboard()->setMimeData(mime);

    QWidget* target = form().findChild<QWidget*>(field);
    QVERIFY(target != nullptr);
    target->setFocus();
    QTRY_VERIFY(target->hasFocus());
    // A QPlainTextEdit takes its keys in its viewport.
    auto* memo = qobject_cast<QPlainTextEdit*>(target);
    QTest::keySequence(memo != nullptr ? memo->viewport() : target, QKeySequence::Paste);
    const QString text = memo != nullptr ? memo->toPlainText() : static_cast<QLineEdit*>(target)->text();

    if (pictureOnClipboard) {
        QCOMPARE(m_peer.requests().size(), 1);
        QCOMPARE(form().Label4->text(), QStringLiteral("[90x60] clipboard"));
    } else {
        // The whole content is compared, so the field has to be empty beforehand. The status bar
        // check shows that the words were not treated as a failed paste of a picture.
        QCOMPARE(text, QStringLiteral("Alien 1979"));
        QCOMPARE(m_peer.requests().size(), 0);
        QCOMPARE(form().StatusBar1->currentMessage(), QString());
    }
    QCOMPARE(m_messages, QStringList());
}

// The first file dropped becomes the current one, here two.png, and stepping then works from it
// through its folder.
void TestPictureSources::droppedFilesStepThroughTheirFolder()
{
    m_peer.setFallback(ScriptedResponse::json(hit()));
    auto data = std::make_unique<QMimeData>();
    data->setUrls({QUrl::fromLocalFile(file("two.png")), QUrl::fromLocalFile(file("one.png"))});
    drop(data.get());
    QCOMPARE(form().OpenDialog1->fileName(), file("two.png"));
    QVERIFY(form().Label4->text().endsWith(file("two.png")));

    // The folder has two pictures: one of the two steps reaches the other.
    form().Button9Click();
    // If the first step had nowhere to go, two.png is still current and the other direction is
    // tried, so the order of the folder does not matter.
    if (form().OpenDialog1->fileName() == file("two.png"))
        form().Button10Click();
    QCOMPARE(form().OpenDialog1->fileName(), file("one.png"));
    QCOMPARE(form().Label4->text(), "[320x200] " + file("one.png"));
    QCOMPARE(m_messages, QStringList());
}

void TestPictureSources::nothingUsableChangesNothing_data()
{
    QTest::addColumn<bool>("paste");
    QTest::addColumn<MimeMaker>("make");
    QTest::addColumn<QString>("message");    // a part of the message box's text, or empty
    QTest::addColumn<QString>("statusText"); // the status bar's message, or empty

    const MimeMaker words = [](const QString&, const QString&) {
        auto mime = new QMimeData;
        mime->setText("just some words");
        return mime;
    };
    const MimeMaker folder = [](const QString& f, const QString&) {
        auto mime = new QMimeData;
        mime->setUrls({QUrl::fromLocalFile(f + "/folder.png")});
        return mime;
    };
    // The name ends like a picture's but the content does not decode. The QFile is closed, and its
    // bytes written out, when the function returns, before the program opens the file.
    const MimeMaker notPicture = [](const QString& f, const QString&) {
        QFile text(f + "/notes.png");
        text.open(QIODevice::WriteOnly);
        text.write("not a picture");
        auto mime = new QMimeData;
        mime->setUrls({QUrl::fromLocalFile(text.fileName())});
        return mime;
    };
    const MimeMaker ftp = [](const QString&, const QString&) {
        auto mime = new QMimeData;
        mime->setUrls({QUrl("ftp://127.0.0.1/a.png")});
        return mime;
    };
    const MimeMaker missing = [](const QString&, const QString& peerUrl) {
        auto mime = new QMimeData;
        mime->setUrls({QUrl(peerUrl)}); // the peer answers 404
        return mime;
    };
    QTest::newRow("paste words") << true << words << QString() << "The clipboard holds no picture.";
    QTest::newRow("drop words") << false << words << QString() << "Nothing dropped was a picture.";
    QTest::newRow("drop a folder") << false << folder << "is a folder" << QString();
    QTest::newRow("paste a file that is no picture") << true << notPicture << "" << QString();
    QTest::newRow("drop an ftp address") << false << ftp << "ftp://127.0.0.1/a.png" << QString();
    QTest::newRow("paste an address that is not found") << true << missing << "404" << QString();
}

// Puts a searched picture in place first. Without it, a result wiped by the unusable data could
// not be told from one never shown.
void TestPictureSources::nothingUsableChangesNothing()
{
    QFETCH(bool, paste);
    QFETCH(MimeMaker, make);
    QFETCH(QString, message);
    QFETCH(QString, statusText);

    // A picture searched before: it and its result stay.
    m_peer.enqueue(ScriptedResponse::json(hit()));
    form().OpenDialog1->setFileName(file("one.png"));
    form().LoadScreenshotFile();
    const QString caption = form().Label4->text();
    // The key changes when an image is replaced or altered, so an equal key at the end shows the
    // very same picture is still there, which comparing sizes would not.
    const qint64 cacheKey = form().ImageControl1->bitmap().cacheKey();
    m_peer.clearRequests();

    QMimeData* data = make(m_session.folderPath(), m_peer.url("/gone.png"));
    if (paste) {
        QGuiApplication::clipboard()->setMimeData(data);
        form().PasteAction->trigger();
    } else {
        drop(data);
        delete data;
    }

    if (message.isEmpty() && statusText.isEmpty()) {
        // A file that does not decode: the reader's message, the file as its detail.
        QCOMPARE(m_messages.size(), 1);
        QCOMPARE(m_session.details(), QStringList{file("notes.png")});
    } else if (message.isEmpty()) {
        QCOMPARE(m_messages, QStringList());
    } else {
        QCOMPARE(m_messages.size(), 1);
        QVERIFY2(m_messages.first().contains(message), qPrintable(m_messages.first()));
    }
    if (!statusText.isEmpty())
        QCOMPARE(form().StatusBar1->currentMessage(), statusText);
    // The list need not be empty: the row with the missing address does ask the peer for that
    // picture. What must not occur is a search.
    for (const auto& request : m_peer.requests())
        QVERIFY(request.target != "/v4/en/find.php");
    QCOMPARE(form().Label4->text(), caption);
    QCOMPARE(form().ImageControl1->bitmap().cacheKey(), cacheKey);
    QCOMPARE(form().Edit1->text(), QStringLiteral("Alien"));
}

// The order of the searches matters: 87 shows the label first, so the next answer, without the
// field, has to hide it. A number in quotes, 140 and 8.5 keep it hidden, then 0 shows it again, so
// 0 counts as a value. A result of false hides it once more.
void TestPictureSources::similarityBesideThePosition()
{
    form().ImageControl1->setBitmap(picture(320, 200, 1));
    m_peer.enqueue(ScriptedResponse::json(hit(",\"similarity\":87")));
    form().SendQueryExecute();
    QVERIFY(form().SimilarityLabel->isVisible());
    QVERIFY2(form().SimilarityLabel->text().contains("87%"), qPrintable(form().SimilarityLabel->text()));
    QCOMPARE(form().Edit3->text(), QStringLiteral("0:42:10"));

    for (const QByteArray& absent : {QByteArray(), QByteArray(",\"similarity\":\"87\""),
                                     QByteArray(",\"similarity\":140"), QByteArray(",\"similarity\":8.5")}) {
        m_peer.enqueue(ScriptedResponse::json(hit(absent)));
        form().SendQueryExecute();
        QVERIFY2(!form().SimilarityLabel->isVisible(), absent.constData());
    }
    m_peer.enqueue(ScriptedResponse::json(hit(",\"similarity\":0")));
    form().SendQueryExecute();
    QVERIFY(form().SimilarityLabel->isVisible());
    m_peer.enqueue(ScriptedResponse::json(R"({"result":false,"error_code":1,"error_message":"No film."})"));
    form().SendQueryExecute();
    QVERIFY(!form().SimilarityLabel->isVisible());
}

// The drag has to happen while the capture action is still running, so a timer started beforehand
// looks for the selector every 20 ms from inside the action's event loop. If no selector turns up
// before the action returns, the result is false.
bool TestPictureSources::captureRegion(const QPoint& from, const QPoint& to, QImage* frozen)
{
    bool windowHidden = false;
    // The selector appears once the window is out of the way; drag over it then.
    QTimer poll;
    connect(&poll, &QTimer::timeout, this, [&] {
        for (QWidget* widget : QApplication::topLevelWidgets()) {
            auto* selector = qobject_cast<hm::RegionSelector*>(widget);
            if (selector == nullptr || !selector->isVisible())
                continue;
            // Stopped before the drag, so events handled during it cannot start a second one.
            poll.stop();
            // The visibility and the frozen picture are taken before the mouse is used, because
            // releasing the button ends the selection and the form comes back.
            windowHidden = !form().isVisible();
            if (frozen != nullptr)
                *frozen = selector->grab().toImage();
            QTest::mousePress(selector, Qt::LeftButton, {}, from);
            QTest::mouseMove(selector, (from + to) / 2);
            QTest::mouseRelease(selector, Qt::LeftButton, {}, to);
        }
    });
    poll.start(20);
    form().CaptureAction->trigger();
    poll.stop();
    return windowHidden;
}

void TestPictureSources::capturedRegionIsSearched()
{
    m_peer.enqueue(ScriptedResponse::json(hit()));
    QImage frozen;
    QVERIFY(captureRegion(QPoint(10, 20), QPoint(110, 80), &frozen));
    QVERIFY(form().isVisible());
    QCOMPARE(m_messages, QStringList());
    QCOMPARE(m_peer.requests().size(), 1);
    const QImage searched = form().ImageControl1->bitmap();
    const qreal ratio = searched.isNull() ? 1.0 : form().screen()->devicePixelRatio();
    // The points are in the selector's coordinates, while the picture is in device pixels: the
    // 100x60 region gives 150x90 at a screen ratio of 1.5.
    QCOMPARE(searched.size(), (QSizeF(100, 60) * ratio).toSize());
    QCOMPARE(m_peer.requests().first().body, queryBody(searched));
    QCOMPARE(form().Label4->text(),
             QStringLiteral("[%1x%2] screen region").arg(searched.width()).arg(searched.height()));
}

void TestPictureSources::capturedStripsOfTheDesktopAreTrimmed()
{
    // A film's picture on a desktop of one colour, and a region drawn loosely round it.
    const QImage bare = picture(160, 90, 5);
    const QRect screen = form().screen()->geometry();
    // The strips add up to the screen's size: 300 + 160 + (width - 460) across and 200 + 90 +
    // (height - 290) down. The picture therefore lies at (300, 200), and the screen has to be at
    // least 460x290.
    QImage desktopPicture =
        withStrips(bare, qRgb(40, 90, 60), 300, 200, screen.width() - 460, screen.height() - 290);
    QLabel desktop(nullptr, Qt::FramelessWindowHint);
    desktop.setPixmap(QPixmap::fromImage(desktopPicture));
    desktop.setGeometry(screen);
    desktop.show();
    QVERIFY(QTest::qWaitForWindowExposed(&desktop));
    form().raise();

    m_peer.enqueue(ScriptedResponse::json(hit()));
    // The region runs past the picture by 12 on the left and right, 19 at the top and 6 at the
    // bottom, 184x115 in all. Trimming has to bring it back to 160x90 with the original pixels,
    // otherwise the search body differs.
    QVERIFY(captureRegion(QPoint(288, 181), QPoint(472, 296), nullptr));
    QCOMPARE(m_messages, QStringList());
    QCOMPARE(m_peer.requests().size(), 1);
    QCOMPARE(form().ImageControl1->bitmap().size(), bare.size());
    QCOMPARE(m_peer.requests().first().body, queryBody(bare));
    QCOMPARE(form().Label4->text(), QStringLiteral("[160x90] screen region"));
}

QTEST_MAIN(TestPictureSources)
#include "tst_picture_sources.moc"
