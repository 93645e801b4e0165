// Any bytes as a picture (a file, a download, a dropped picture): decoded or refused
// without failing, and a decoded picture always has a descriptor.
#include "QtPicture.h"

#include <cstdint>
#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    QString error;
    const QImage image = hm::ReadPictureData(
        QByteArray(reinterpret_cast<const char*>(data), static_cast<qsizetype>(size)), &error);
    if (image.isNull()) {
        if (error.isEmpty())
            std::abort();
        return 0;
    }
    hm::ComputeColorDescriptor(image);
    return 0;
}
