#pragma once

// Pictures for the upload tests: encoded as a client sends them, or altered where a refusal
// needs their header to lie.
#include <QBuffer>
#include <QByteArray>
#include <QImage>
#include <cmath>
#include <cstdint>

namespace fixtures {

inline QByteArray encoded(const QImage& image, const char* format, int quality = -1)
{
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, format, quality);
    return bytes;
}

inline std::uint32_t crc32(const QByteArray& bytes)
{
    std::uint32_t crc = 0xFFFFFFFFu;
    for (const char byte : bytes) {
        crc ^= static_cast<std::uint8_t>(byte);
        for (int bit = 0; bit < 8; ++bit)
            crc = (crc >> 1) ^ (0xEDB88320u & (0u - (crc & 1u)));
    }
    return ~crc;
}

// A PNG whose header chunk says another size (its checksum made right): the data behind it
// stays that of the real picture.
inline QByteArray pngSaying(QByteArray png, quint32 width, quint32 height)
{
    const auto big = [](quint32 value) {
        QByteArray bytes(4, '\0');
        for (int index = 0; index < 4; ++index)
            bytes[index] = static_cast<char>(value >> (24 - 8 * index));
        return bytes;
    };
    png.replace(16, 4, big(width));
    png.replace(20, 4, big(height));
    png.replace(29, 4, big(crc32(png.mid(12, 17))));
    return png;
}

// A JPEG whose frame header says twice its height.
inline QByteArray jpegSayingTaller(QByteArray jpeg)
{
    for (int at = 2; at + 9 < jpeg.size(); ++at) {
        if (static_cast<uchar>(jpeg[at]) == 0xFF && static_cast<uchar>(jpeg[at + 1]) == 0xC0) {
            const int height = static_cast<uchar>(jpeg[at + 5]) << 8 | static_cast<uchar>(jpeg[at + 6]);
            jpeg[at + 5] = static_cast<char>((height * 2) >> 8);
            jpeg[at + 6] = static_cast<char>((height * 2) & 0xFF);
            break;
        }
    }
    return jpeg;
}

inline QByteArray multipart(const QByteArray& field, const QByteArray& bytes)
{
    return "--XyZ\r\nContent-Disposition: form-data; name=\"" + field +
           "\"; filename=\"shot.png\"\r\nContent-Type: image/png\r\n\r\n" + bytes + "\r\n--XyZ--\r\n";
}

// A picture in no clip: smooth colour waves.
inline QImage stranger()
{
    QImage image(320, 180, QImage::Format_RGB32);
    for (int y = 0; y < image.height(); ++y)
        for (int x = 0; x < image.width(); ++x)
            image.setPixel(x, y,
                           qRgb(128 + static_cast<int>(100 * std::sin(x / 17.0)),
                                128 + static_cast<int>(100 * std::cos(y / 11.0)), (x * y / 40) % 256));
    return image;
}

inline QImage bordered(const QImage& image, int width, QRgb colour)
{
    QImage framed(image.width() + 2 * width, image.height() + 2 * width, QImage::Format_RGB32);
    framed.fill(colour);
    for (int y = 0; y < image.height(); ++y)
        for (int x = 0; x < image.width(); ++x)
            framed.setPixel(x + width, y + width, image.pixel(x, y));
    return framed;
}

} // namespace fixtures
