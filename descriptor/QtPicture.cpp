#include "QtPicture.h"

#include "BorderTrim.h"

#include <QBuffer>
#include <QCoreApplication>
#include <QImageReader>
#include <QRect>
#include <QtEndian>
#include <cstdlib>

namespace hm {
namespace {

// The picture in a format whose pixels the plain descriptor code reads as they are.
QImage directlyReadable(const QImage& image)
{
    const bool direct = image.format() == QImage::Format_RGB32 || image.format() == QImage::Format_ARGB32;
    return direct ? image : image.convertToFormat(QImage::Format_ARGB32);
}

PixelView viewOf(const QImage& readable)
{
    PixelView view;
    view.pixels = reinterpret_cast<const std::uint32_t*>(readable.constBits());
    view.width = readable.width();
    view.height = readable.height();
    view.strideBytes = readable.bytesPerLine();
    return view;
}

bool withinLargestSide(QSize size, QString* errorMessage)
{
    if (size.width() <= kMaximumPictureSide && size.height() <= kMaximumPictureSide)
        return true;
    *errorMessage =
        QCoreApplication::translate("hm::Picture", "The picture is %1 x %2 pixels; pictures up to "
                                                   "%3 x %3 pixels can be opened.")
            .arg(size.width())
            .arg(size.height())
            .arg(kMaximumPictureSide);
    return false;
}

// Qt's GIF reader reports the first frame's size but draws the frames on the file's logical
// screen, which a file of a hundred bytes can make 65535 pixels wide: the screen is the size.
QSize gifScreenSize(QIODevice* device)
{
    const QByteArray head = device ? device->peek(10) : QByteArray();
    if (head.size() < 10 || !(head.startsWith("GIF87a") || head.startsWith("GIF89a")))
        return {};
    const auto little16 = [&head](int at) {
        return static_cast<int>(static_cast<uchar>(head[at]) | static_cast<uchar>(head[at + 1]) << 8);
    };
    return QSize(little16(6), little16(8));
}

// Qt lifts libpng's limits, so libpng allocates whatever length a chunk declares: a file of a
// few hundred bytes could make it fill gigabytes. A chunk that runs past the end of the file is
// damage, refused before decoding. The device is left where it was.
bool pngChunksFit(QIODevice* device)
{
    static const QByteArray signature("\x89PNG\r\n\x1a\n", 8);
    if (!device || !device->isOpen() || device->isSequential())
        return true;
    const qint64 position = device->pos();
    const qint64 size = device->size();
    bool fits = true;
    if (device->seek(0) && device->read(8) == signature) {
        for (qint64 at = 8; at + 8 <= size;) {
            const QByteArray head = device->read(8);
            if (head.size() < 8)
                break;
            const qint64 length = qFromBigEndian<quint32>(head.constData());
            if (length > size - at - 12) {
                fits = false;
                break;
            }
            if (head.endsWith("IEND"))
                break;
            at += 12 + length;
            device->seek(at);
        }
    }
    device->seek(position);
    return fits;
}

QImage readPicture(QImageReader& reader, QString* errorMessage)
{
    // 16384 x 16384 x 4 bytes, plus room for the reader's own conversion buffer.
    QImageReader::setAllocationLimit(2048);
    // Opened here: the checks below peek into the device, and Qt warns on an unopened one.
    QIODevice* device = reader.device();
    if (device == nullptr || (!device->isOpen() && !device->open(QIODevice::ReadOnly))) {
        *errorMessage = QCoreApplication::translate("hm::Picture", "The file cannot be opened: %1")
                            .arg(device != nullptr ? device->errorString() : reader.errorString());
        return {};
    }
    if (!withinLargestSide(reader.size().expandedTo(gifScreenSize(reader.device())), errorMessage))
        return {};
    if (!pngChunksFit(reader.device())) {
        *errorMessage =
            QCoreApplication::translate("hm::Picture", "The picture's file is damaged: a part of it is "
                                                       "longer than the file.");
        return {};
    }
    QImage image;
    if (!reader.read(&image)) {
        *errorMessage = reader.errorString();
        return {};
    }
    if (!withinLargestSide(image.size(), errorMessage))
        return {};
    return image;
}

} // namespace

ColorDescriptorResult ComputeColorDescriptor(const QImage& image, int columns, int rows)
{
    const QImage converted = directlyReadable(image);
    if (!image.isNull() && converted.isNull()) {
        ColorDescriptorResult failed;
        failed.error = "There is not enough memory to read the picture's pixels.";
        return failed;
    }
    return ComputeColorDescriptor(viewOf(converted), columns, rows);
}

// A strip around a picture ends at a sharp edge: the picture's first line differs from the
// strip's colour nearly everywhere. A film's own plain background (a screencast's desktop, a
// dark sky) fades into its subject or meets it along part of the line only, and stays.
bool endsAtAnEdge(const QImage& readable, QPoint stripPixel, QPoint first, QPoint step, int length)
{
    constexpr int kTolerance = 16;
    constexpr int kEdgePermille = 900;
    const QRgb strip = readable.pixel(stripPixel);
    int differing = 0;
    for (int i = 0; i < length; ++i) {
        const QRgb pixel = readable.pixel(first + i * step);
        differing += std::abs(qRed(pixel) - qRed(strip)) > kTolerance ||
                     std::abs(qGreen(pixel) - qGreen(strip)) > kTolerance ||
                     std::abs(qBlue(pixel) - qBlue(strip)) > kTolerance;
    }
    return differing * 1000 >= length * kEdgePermille;
}

// The borders whose strips end at an edge; the others are taken as the picture's own.
Borders withEdges(const QImage& readable, const QRect& before, Borders borders)
{
    const QRect after = before.adjusted(borders.left, borders.top, -borders.right, -borders.bottom);
    if (after.isEmpty())
        return {};
    const int middleX = after.center().x();
    const int middleY = after.center().y();
    const QPoint right(1, 0);
    const QPoint down(0, 1);
    if (borders.top > 0 &&
        !endsAtAnEdge(readable, {middleX, after.top() - 1}, after.topLeft(), right, after.width()))
        borders.top = 0;
    if (borders.bottom > 0 &&
        !endsAtAnEdge(readable, {middleX, after.bottom() + 1}, after.bottomLeft(), right, after.width()))
        borders.bottom = 0;
    if (borders.left > 0 &&
        !endsAtAnEdge(readable, {after.left() - 1, middleY}, after.topLeft(), down, after.height()))
        borders.left = 0;
    if (borders.right > 0 &&
        !endsAtAnEdge(readable, {after.right() + 1, middleY}, after.topRight(), down, after.height()))
        borders.right = 0;
    return borders;
}

// A window's title bar above the picture: rows mostly of one colour (a title and buttons on
// it), down to a sharp edge. Returns its height, or 0.
int titleBarHeight(const QImage& readable, const QRect& inside)
{
    constexpr int kTolerance = 16;
    constexpr int kBarPermille = 600;
    constexpr int kLeastBar = 8;
    // Left of the title and the buttons.
    const QRgb bar = readable.pixel(inside.left() + inside.width() / 10, inside.top());
    // Black is a letterbox's, which the index knows as it is.
    constexpr int kBlackLevel = 24;
    if (qRed(bar) <= kBlackLevel && qGreen(bar) <= kBlackLevel && qBlue(bar) <= kBlackLevel)
        return 0;
    const auto close = [&](QRgb pixel) {
        return std::abs(qRed(pixel) - qRed(bar)) <= kTolerance &&
               std::abs(qGreen(pixel) - qGreen(bar)) <= kTolerance &&
               std::abs(qBlue(pixel) - qBlue(bar)) <= kTolerance;
    };
    int height = 0;
    for (; height < inside.height() / 4; ++height) {
        int same = 0;
        for (int x = inside.left(); x <= inside.right(); ++x)
            same += close(readable.pixel(x, inside.top() + height));
        if (same * 1000 < inside.width() * kBarPermille)
            break;
    }
    if (height < kLeastBar || height >= inside.height() / 4)
        return 0;
    const QPoint stripPixel(inside.left() + inside.width() / 10, inside.top() + height - 1);
    return endsAtAnEdge(readable, stripPixel, {inside.left(), inside.top() + height}, {1, 0}, inside.width())
               ? height
               : 0;
}

QImage WithoutUniformBorders(const QImage& picture)
{
    const QImage converted = directlyReadable(picture);
    if (converted.isNull())
        return picture;
    // A desktop, then a window's frame, then its title bar: strips of other colours nest, and
    // each pass takes the outermost.
    constexpr int kPasses = 3;
    QRect inside = converted.rect();
    for (int pass = 0; pass < kPasses; ++pass) {
        PixelView view = viewOf(converted);
        view = Inside(view, {inside.left(), inside.top(), converted.width() - 1 - inside.right(),
                             converted.height() - 1 - inside.bottom()});
        Borders borders = withEdges(converted, inside, FindUniformBorders(view));
        if (borders.top == 0)
            borders.top = titleBarHeight(converted, inside);
        if (borders.none())
            break;
        inside.adjust(borders.left, borders.top, -borders.right, -borders.bottom);
    }
    // Less than half of the picture left is no film's picture inside a border.
    if (inside == converted.rect() || inside.width() * 2 < converted.width() ||
        inside.height() * 2 < converted.height())
        return picture;
    return picture.copy(inside);
}

QImage ReadPictureFile(const QString& path, QString* errorMessage)
{
    QImageReader reader(path);
    return readPicture(reader, errorMessage);
}

QImage ReadPictureData(const QByteArray& data, QString* errorMessage)
{
    QBuffer buffer;
    buffer.setData(data);
    buffer.open(QIODevice::ReadOnly);
    QImageReader reader(&buffer);
    return readPicture(reader, errorMessage);
}

} // namespace hm
