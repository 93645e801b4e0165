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

QImage WithoutUniformBorders(const QImage& picture)
{
    const QImage converted = directlyReadable(picture);
    if (converted.isNull())
        return picture;
    const Borders borders = FindCaptureBorders(viewOf(converted));
    if (borders.none())
        return picture;
    return picture.copy(QRect(borders.left, borders.top, picture.width() - borders.left - borders.right,
                              picture.height() - borders.top - borders.bottom));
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
