// Choosing the picture that clipboard or drop data offers.
#include "IncomingPicture.h"
#include "InterfaceLanguage.h"
#include "RemotePicture.h"

#include <QFile>
#include <QImage>
#include <QMimeData>
#include <QTemporaryDir>
#include <QtTest>
#include <functional>
#include <memory>

using Kind = hm::IncomingPicture::Kind;
using MimeMaker = std::function<std::unique_ptr<QMimeData>(const QString& folder)>;
// Table columns hold their values as QVariant, so both types must be known to the meta-type
// system. A row stores a function and not the data itself because QMimeData is a QObject and
// cannot be copied.
Q_DECLARE_METATYPE(MimeMaker)
Q_DECLARE_METATYPE(Kind)

class TestIncomingPicture : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void choice_data();
    void choice();
    void hugeFileIsRefusedUnread();
    void pictureDataKeepsItsPixels();
    void refusalsFollowTheLanguage_data();
    void refusalsFollowTheLanguage();

private:
    // Holds a.png, b.jpg and a folder named shots.png, all made in initTestCase();
    // hugeFileIsRefusedUnread() adds huge.png. The folder is deleted together with this object.
    QTemporaryDir m_folder;
};

namespace {

// The colour depends on the position, so moved or mirrored pixels show up: pixel (69, 49) is
// qRgb(69, 49, 118). Each channel wraps at 256, so positions 256 apart along an axis look the
// same.
QImage fakePicture(int width, int height)
{
    QImage image(width, height, QImage::Format_RGB32);
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x)
            image.setPixel(x, y, qRgb(x % 256, y % 256, (x + y) % 256));
    return image;
}

std::unique_ptr<QMimeData> withUrls(const QList<QUrl>& urls)
{
    auto data = std::make_unique<QMimeData>();
    data->setUrls(urls);
    return data;
}

std::unique_ptr<QMimeData> withText(const QString& text)
{
    auto data = std::make_unique<QMimeData>();
    data->setText(text);
    return data;
}

// Only puts the address together; the file need not exist, which the gone.png cases rely on.
QUrl fileUrl(const QString& folder, const char* name)
{
    return QUrl::fromLocalFile(folder + QLatin1Char('/') + QLatin1String(name));
}

// Returns the message for one kind of refusal, made in whatever language is set at the moment of
// the call. A text other than the two compared here ends in the download branch. The temporary
// QMimeData lives until the end of its return expression, long enough for the refusal to be copied
// out.
QString refusalFor(const QString& folder, const QString& what)
{
    if (what == "missing file")
        return hm::PictureFromMimeData(*withUrls({fileUrl(folder, "gone.png")})).refusal;
    if (what == "folder")
        return hm::PictureFromMimeData(*withUrls({QUrl::fromLocalFile(folder)})).refusal;
    return hm::DownloadPicture(QUrl("ftp://pictures.example/shot.png")).error;
}

} // namespace

// Qt Test runs this once before the other slots and skips them if it fails, so the rows can count
// on these files being there.
void TestIncomingPicture::initTestCase()
{
    QVERIFY(m_folder.isValid());
    QVERIFY(fakePicture(64, 48).save(m_folder.filePath("a.png")));
    QVERIFY(fakePicture(32, 24).save(m_folder.filePath("b.jpg")));
    // A folder with the name of a picture: judging by the extension alone would take it for a
    // file.
    QVERIFY(QDir(m_folder.path()).mkdir("shots.png"));
}

void TestIncomingPicture::choice_data()
{
    QTest::addColumn<MimeMaker>("make");
    QTest::addColumn<Kind>("kind");
    // The file's name, the address, or a part of the refusal, as the kind needs.
    QTest::addColumn<QString>("expected");

    // The lambda is wrapped in MimeMaker because << records the type it is given, and that must be
    // the type of the column.
    QTest::newRow("nothing") << MimeMaker([](const QString&) { return std::make_unique<QMimeData>(); })
                             << Kind::None << QString();
    QTest::newRow("picture data") << MimeMaker([](const QString&) {
        auto data = std::make_unique<QMimeData>();
        data->setImageData(fakePicture(40, 30));
        return data;
    }) << Kind::Image << QString();
    QTest::newRow("file url") << MimeMaker([](const QString& f) { return withUrls({fileUrl(f, "a.png")}); })
                              << Kind::File << "a.png";
    // The order of the list decides, not the names: b.jpg comes first and is chosen over a.png.
    QTest::newRow("several files: the first") << MimeMaker([](const QString& f) {
        return withUrls({fileUrl(f, "b.jpg"), fileUrl(f, "a.png")});
    }) << Kind::File << "b.jpg";
    // Together with the next row this fixes the precedence: a local file, then picture data, then
    // a web address.
    QTest::newRow("a file wins over picture data") << MimeMaker([](const QString& f) {
        auto data = withUrls({fileUrl(f, "a.png")});
        data->setImageData(fakePicture(8, 8));
        return data;
    }) << Kind::File << "a.png";
    QTest::newRow("picture data wins over an address") << MimeMaker([](const QString&) {
        auto data = withUrls({QUrl("https://pictures.example/x.png")});
        data->setImageData(fakePicture(8, 8));
        return data;
    }) << Kind::Image << QString();
    QTest::newRow("https address") << MimeMaker([](const QString&) {
        return withUrls({QUrl("https://pictures.example/x.png")});
    }) << Kind::RemoteUrl << "https://pictures.example/x.png";
    // An address that cannot be used does not end the search; the ftp one is passed over because
    // an http one follows. Alone, as in the next row, it leads to a refusal that names it.
    QTest::newRow("http address after another scheme") << MimeMaker([](const QString&) {
        return withUrls({QUrl("ftp://pictures.example/x.png"), QUrl("http://pictures.example/y.png")});
    }) << Kind::RemoteUrl << "http://pictures.example/y.png";
    QTest::newRow("ftp address") << MimeMaker([](const QString&) {
        return withUrls({QUrl("ftp://pictures.example/x.png")});
    }) << Kind::Refused << "ftp://pictures.example/x.png";
    QTest::newRow("data address") << MimeMaker([](const QString&) {
        return withUrls({QUrl("data:image/png;base64,iVBORw0KGgo=")});
    }) << Kind::Refused << "data:";
    QTest::newRow("dropped folder") << MimeMaker([](const QString& f) {
        return withUrls({fileUrl(f, "shots.png")});
    }) << Kind::Refused << "folder";
    QTest::newRow("missing file") << MimeMaker([](const QString& f) {
        return withUrls({fileUrl(f, "gone.png")});
    }) << Kind::Refused << "does not exist";
    // The data claims to hold a picture, but the picture is null. That is a refusal with a reason,
    // not the silent None of empty data.
    QTest::newRow("undecodable picture data") << MimeMaker([](const QString&) {
        auto data = std::make_unique<QMimeData>();
        data->setImageData(QImage());
        return data;
    }) << Kind::Refused << "decoded";
    // The blanks before the path and the line break after it must be stripped before the path is
    // looked up.
    QTest::newRow("text: absolute path")
        << MimeMaker([](const QString& f) { return withText("  " + f + "/a.png\n"); }) << Kind::File
        << "a.png";
    // The empty line at the start is skipped, the first line with content is used, and the x after
    // it is ignored.
    QTest::newRow("text: file address, first line")
        << MimeMaker([](const QString& f) { return withText("\n" + fileUrl(f, "b.jpg").toString() + "\nx"); })
        << Kind::File << "b.jpg";
    QTest::newRow("text: https address")
        << MimeMaker([](const QString&) { return withText("https://pictures.example/q?x=1"); })
        << Kind::RemoteUrl << "https://pictures.example/q?x=1";
    QTest::newRow("text: other scheme")
        << MimeMaker([](const QString&) { return withText("smb://server/share/x.png"); }) << Kind::Refused
        << "smb://server/share/x.png";
    QTest::newRow("text: folder path")
        << MimeMaker([](const QString& f) { return withText(f); }) << Kind::Refused << "folder";
    // Words that are neither an address nor an absolute path give None and no message, since
    // pasting ordinary text is not a mistake.
    QTest::newRow("text: ordinary words")
        << MimeMaker([](const QString&) { return withText("The film with the red car"); }) << Kind::None
        << QString();
    // A relative name also gives None, whereas a missing file given by its full address is
    // refused.
    QTest::newRow("text: relative name")
        << MimeMaker([](const QString&) { return withText("a.png"); }) << Kind::None << QString();
    QTest::newRow("text: blank") << MimeMaker([](const QString&) { return withText(" \n\t "); }) << Kind::None
                                 << QString();
}

void TestIncomingPicture::choice()
{
    QFETCH(MimeMaker, make);
    QFETCH(Kind, kind);
    QFETCH(QString, expected);

    const std::unique_ptr<QMimeData> data = make(m_folder.path());
    const hm::IncomingPicture picture = hm::PictureFromMimeData(*data);
    // The kind is compared first, and a mismatch leaves the function, so the switch looks only at
    // fields that belong to the expected kind.
    QCOMPARE(picture.kind, kind);
    switch (kind) {
    case Kind::None:
        QVERIFY(picture.image.isNull());
        QVERIFY(picture.filePath.isEmpty());
        break;
    case Kind::Image:
        QVERIFY(!picture.image.isNull());
        break;
    case Kind::File:
        // The row holds a bare name; the full path is built here because the temporary folder
        // differs from run to run.
        QCOMPARE(picture.filePath, m_folder.filePath(expected));
        break;
    case Kind::RemoteUrl:
        QCOMPARE(picture.url, QUrl(expected));
        break;
    case Kind::Refused:
        // The row gives only a fragment of the message, and the whole message is printed if the
        // fragment is not in it.
        QVERIFY2(picture.refusal.contains(expected), qPrintable(picture.refusal));
        QVERIFY(picture.filePath.isEmpty());
        QVERIFY(picture.url.isEmpty());
        break;
    }
}

void TestIncomingPicture::hugeFileIsRefusedUnread()
{
    // Sparse: the size is there without the bytes on disk.
    QFile huge(m_folder.filePath("huge.png"));
    QVERIFY(huge.open(QIODevice::WriteOnly));
    // One byte above the limit must be refused and exactly the limit accepted, as the second half
    // checks, so the comparison includes the limit itself.
    QVERIFY(huge.resize(hm::kMaximumPictureFileBytes + 1));
    huge.close();
    QMimeData data;
    data.setUrls({QUrl::fromLocalFile(huge.fileName())});
    const hm::IncomingPicture picture = hm::PictureFromMimeData(data);
    QCOMPARE(picture.kind, Kind::Refused);
    QVERIFY2(picture.refusal.contains("too large"), qPrintable(picture.refusal));

    // One byte less is a file like any other: opening it will tell whether it decodes.
    QVERIFY(huge.resize(hm::kMaximumPictureFileBytes));
    // The same data object is used again with only the file changed, so the size has to be read
    // anew on each call.
    QCOMPARE(hm::PictureFromMimeData(data).kind, Kind::File);
}

void TestIncomingPicture::pictureDataKeepsItsPixels()
{
    const QImage source = fakePicture(70, 50);
    QMimeData data;
    data.setImageData(source);
    const hm::IncomingPicture picture = hm::PictureFromMimeData(data);
    QCOMPARE(picture.kind, Kind::Image);
    QCOMPARE(picture.image.size(), source.size());
    // The last pixel of a 70 by 50 picture; a copy that was cropped, scaled or shifted would not
    // have this colour there.
    QCOMPARE(picture.image.pixel(69, 49), source.pixel(69, 49));
}

void TestIncomingPicture::refusalsFollowTheLanguage_data()
{
    QTest::addColumn<QString>("what");
    QTest::addColumn<QString>("english");
    QTest::addColumn<QString>("russian");
    QTest::newRow("missing file") << "missing file"
                                  << "does not exist" << QString::fromUtf8("не существует");
    QTest::newRow("folder") << "folder"
                            << "is a folder" << QString::fromUtf8("это папка");
    QTest::newRow("download of another scheme")
        << "download"
        << "only from http and https" << QString::fromUtf8("только по адресам http и https");
}

// Each refusal is requested again after the switch, because the message is plain text made during
// the call and does not change afterwards. Taking both languages in one run shows that the choice
// is not kept from the first call.
void TestIncomingPicture::refusalsFollowTheLanguage()
{
    QFETCH(QString, what);
    QFETCH(QString, english);
    QFETCH(QString, russian);
    hm::InterfaceTranslation translation;
    translation.apply(true);
    const QString inRussian = refusalFor(m_folder.path(), what);
    QVERIFY2(inRussian.contains(russian), qPrintable(inRussian));
    translation.apply(false);
    const QString inEnglish = refusalFor(m_folder.path(), what);
    QVERIFY2(inEnglish.contains(english), qPrintable(inEnglish));
}

// QImage works without a GUI application object, so the core one is enough and no display is
// needed.
QTEST_GUILESS_MAIN(TestIncomingPicture)
#include "tst_incoming_picture.moc"
