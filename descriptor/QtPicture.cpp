#include "QtPicture.h"

#include <QBuffer>
#include <QCoreApplication>
#include <QImageReader>

namespace hm {
namespace {

QImage readPicture(QImageReader& reader, QString* errorMessage)
{
    // 16384 x 16384 x 4 bytes, plus room for the reader's own conversion buffer.
    QImageReader::setAllocationLimit(2048);
    const QSize size = reader.size();
    if (size.width() > kMaximumPictureSide || size.height() > kMaximumPictureSide) {
        *errorMessage = QCoreApplication::translate("hm::Picture",
                                                    "The picture is %1 x %2 pixels; pictures up to "
                                                    "%3 x %3 pixels can be opened.")
                            .arg(size.width())
                            .arg(size.height())
                            .arg(kMaximumPictureSide);
        return {};
    }
    QImage image;
    if (!reader.read(&image)) {
        *errorMessage = reader.errorString();
        return {};
    }
    return image;
}

} // namespace

ColorDescriptorResult ComputeColorDescriptor(const QImage& image, int columns, int rows)
{
    const bool direct = image.format() == QImage::Format_RGB32 || image.format() == QImage::Format_ARGB32;
    const QImage converted = direct ? image : image.convertToFormat(QImage::Format_ARGB32);
    if (!image.isNull() && converted.isNull()) {
        ColorDescriptorResult failed;
        failed.error = "There is not enough memory to read the picture's pixels.";
        return failed;
    }
    PixelView view;
    view.pixels = reinterpret_cast<const std::uint32_t*>(converted.constBits());
    view.width = converted.width();
    view.height = converted.height();
    view.strideBytes = converted.bytesPerLine();
    return ComputeColorDescriptor(view, columns, rows);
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
