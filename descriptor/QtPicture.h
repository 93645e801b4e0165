#pragma once

#include "ColorDescriptor.h"

#include <QImage>
#include <QString>

namespace hm {

// The largest picture side we decode. 16384 x 16384 at 32 bits is 1 GiB, well above Qt's
// default allocation limit, so readers made here raise that limit accordingly.
inline constexpr int kMaximumPictureSide = 16384;

// Describes a QImage in any format a reader produces, at its own resolution.
ColorDescriptorResult ComputeColorDescriptor(const QImage& image, int columns = kDefaultColumns,
                                             int rows = kDefaultRows);

// The picture without the strips of one colour that a screen capture or a drawn region leaves
// around it (FindCaptureBorders, as the upload API trims); the picture itself when it has none
// or cannot be read.
QImage WithoutUniformBorders(const QImage& picture);

// Decodes a picture file. On failure returns a null image and sets errorMessage to the
// reader's error, or to a size message for pictures above the maximum side.
QImage ReadPictureFile(const QString& path, QString* errorMessage);

// The same for bytes already in memory (a download).
QImage ReadPictureData(const QByteArray& data, QString* errorMessage);

} // namespace hm
