/*
 * Calls the picture readers, the border trimming and the colour descriptor directly, on images
 * painted in memory or written to a temporary folder. Most checks compare two descriptors as text:
 * one of a plain reference image and one of the same picture after a change of format, a frame or
 * a trip through a file. The remaining tests feed damaged, oversized or null input and look at the
 * error text or the failed result.
 */
#include "QtPicture.h"

#include <QBuffer>
#include <QColorSpace>
#include <QFile>
#include <QPainter>
#include <QTemporaryDir>
#include <cstdio>
#include <gtest/gtest.h>
#include <string>

namespace {

// In the 64 x 48 images below the highest level is 2 * 63 + 47 = 173, so the remainder never wraps
// there and each level is a valid palette index.
int level(int x, int y)
{
    return (2 * x + y) % 256;
}

// All three channels are equal, so a grey format can hold the picture without loss. The palette
// case is filled by hand: entry i is grey i, so the pixel at (10, 5) stores index 25 and reads
// back as grey 25.
QImage gradient(QImage::Format format)
{
    if (format == QImage::Format_Indexed8) {
        // As a GIF or palette PNG decodes: one byte per pixel into a colour table.
        QImage indexed(64, 48, QImage::Format_Indexed8);
        QList<QRgb> table;
        for (int i = 0; i < 256; ++i)
            table << qRgb(i, i, i);
        indexed.setColorTable(table);
        for (int y = 0; y < indexed.height(); ++y)
            for (int x = 0; x < indexed.width(); ++x)
                indexed.setPixel(x, y, static_cast<uint>(level(x, y)));
        return indexed;
    }
    QImage image(64, 48, QImage::Format_ARGB32);
    for (int y = 0; y < image.height(); ++y)
        for (int x = 0; x < image.width(); ++x)
            image.setPixel(x, y, qRgb(level(x, y), level(x, y), level(x, y)));
    return image.convertToFormat(format);
}

// Uses EXPECT because a gtest ASSERT cannot stand in a function that returns a value. A failed
// descriptor is recorded here and its text is still returned to the caller.
std::string describe(const QImage& image)
{
    const hm::ColorDescriptorResult result = hm::ComputeColorDescriptor(image);
    EXPECT_TRUE(result.ok()) << result.error;
    return result.text();
}

TEST(QtPicture, EveryReaderFormatGivesTheSameDescriptor)
{
    const std::string reference = describe(gradient(QImage::Format_RGB32));
    // Without this, formats that all gave an empty text would compare equal and pass.
    ASSERT_FALSE(reference.empty());
    const QImage::Format formats[] = {
        QImage::Format_ARGB32, QImage::Format_Indexed8, QImage::Format_Grayscale8, QImage::Format_Grayscale16,
        QImage::Format_RGBA64, QImage::Format_RGB888,   QImage::Format_RGBX8888,   QImage::Format_BGR30};
    for (QImage::Format format : formats)
        EXPECT_EQ(describe(gradient(format)), reference) << "format " << format;
}

TEST(QtPicture, AlphaIsIgnoredNotBlended)
{
    QImage translucent(32, 32, QImage::Format_ARGB32);
    translucent.fill(qRgba(128, 128, 128, 10));
    const hm::ColorDescriptorResult result = hm::ComputeColorDescriptor(translucent);
    ASSERT_TRUE(result.ok());
    // Blending with alpha 10 of 255 would give about 5 over black and about 250 over white, so
    // only the untouched colour gives 128.
    EXPECT_EQ(result.values[1], 128);
}

// A film's picture with detail up to its edges, as no desktop or frame has.
QImage filmPicture(int width, int height)
{
    QImage image(width, height, QImage::Format_RGB32);
    // Red steps by 7 along a row and green by 5 down a column, so neither the outer rows nor the
    // outer columns are of one colour that trimming could take for a strip.
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x)
            image.setPixel(x, y, qRgb((x * 7 + y) % 256, (y * 5 + 40) % 256, (x * y + 90) % 256));
    return image;
}

// The four numbers are the strip's thickness in pixels on each side; 0 leaves that side without
// one.
struct Strip
{
    QRgb colour;
    int left, top, right, bottom;
};

// The picture inside strips, the first strip outermost.
QImage framed(const QImage& picture, std::initializer_list<Strip> strips)
{
    // The result must hold the picture and all strips. For 160 x 90 inside the three strips of the
    // black desktop case below, that is 191 x 138, with the picture starting at (22, 44).
    int width = picture.width(), height = picture.height();
    for (const Strip& strip : strips) {
        width += strip.left + strip.right;
        height += strip.top + strip.bottom;
    }
    QImage result(width, height, QImage::Format_RGB32);
    QRect inside = result.rect();
    // Each strip paints the whole remaining rectangle, then the rectangle shrinks by its thickness
    // and the next strip paints over the middle. After the last one it has exactly the picture's
    // size, so the order of the list is the order from outside in.
    for (const Strip& strip : strips) {
        for (int y = inside.top(); y <= inside.bottom(); ++y)
            for (int x = inside.left(); x <= inside.right(); ++x)
                result.setPixel(x, y, strip.colour);
        inside.adjust(strip.left, strip.top, -strip.right, -strip.bottom);
    }
    for (int y = 0; y < picture.height(); ++y)
        for (int x = 0; x < picture.width(); ++x)
            result.setPixel(inside.left() + x, inside.top() + y, picture.pixel(x, y));
    return result;
}

TEST(QtPicture, StripsAroundAPictureAreTrimmedToTheBarePicture)
{
    const QImage bare = filmPicture(160, 90);
    const struct
    {
        const char* name;
        QImage picture;
    } cases[] = {
        {"desktop strips of uneven widths", framed(bare, {{qRgb(58, 110, 165), 6, 0, 3, 9}})},
        {"a light window: bar and frame of one colour", framed(bare, {{qRgb(230, 230, 230), 2, 24, 2, 2}})},
        {"a black desktop, a grey frame, a dark title bar", framed(bare, {{qRgb(0, 0, 0), 18, 18, 5, 0},
                                                                          {qRgb(128, 128, 128), 4, 4, 4, 4},
                                                                          {qRgb(45, 45, 48), 0, 22, 0, 0}})},
        {"as a QImage in another format",
         framed(bare, {{qRgb(200, 40, 40), 8, 8, 8, 8}}).convertToFormat(QImage::Format_RGB888)},
    };
    // A player's window: a frame, and a title bar with its title and buttons on it.
    QImage window = framed(bare, {{qRgb(70, 70, 70), 2, 2, 2, 2}, {qRgb(45, 45, 48), 0, 26, 0, 0}});
    {
        // The letters and the round button lie within the 26 rows of the title bar, which
        // therefore is not one plain colour. The block ends the painter before the window is
        // copied into the table below.
        QPainter painter(&window);
        // The title's letters: no font without a GUI application.
        for (int letter = 0; letter < 12; ++letter)
            painter.fillRect(QRect(45 + letter * 6, 10, 4, 9), QColor(230, 230, 230));
        painter.setBrush(QColor(220, 80, 60));
        painter.drawEllipse(QPoint(bare.width() - 10, 15), 5, 5);
    }
    const struct
    {
        const char* name;
        QImage picture;
    } more[] = {{"a window's title bar with its title", window}};
    for (const auto& [name, picture] : more) {
        const QImage trimmed = hm::WithoutUniformBorders(picture);
        // The size shows how much was cut and the descriptor that the right part was kept.
        EXPECT_EQ(trimmed.size(), bare.size()) << name;
        EXPECT_EQ(describe(trimmed), describe(bare)) << name;
    }
    for (const auto& [name, picture] : cases) {
        const QImage trimmed = hm::WithoutUniformBorders(picture);
        EXPECT_EQ(trimmed.size(), bare.size()) << name;
        EXPECT_EQ(describe(trimmed), describe(bare)) << name;
    }
}

// The counterpart of the trimming test: each case has plain edges or none, yet must come back
// pixel for pixel. The dark bars here are equal on two opposite sides, and the 40 x 30 picture
// fills only 1200 of 15400 pixels, about 8 percent.
TEST(QtPicture, PicturesWithoutStripsOrOnlyAFilmsOwnBarsStayWhole)
{
    const QImage bare = filmPicture(160, 90);
    QImage uniform(120, 80, QImage::Format_RGB32);
    uniform.fill(qRgb(30, 30, 30));
    // A screencast's plain desktop round a round subject: no edge where the strips would end.
    QImage disc(160, 90, QImage::Format_RGB32);
    disc.fill(qRgb(200, 200, 200));
    {
        QPainter painter(&disc);
        painter.setBrush(QBrush(filmPicture(160, 90)));
        painter.setPen(Qt::NoPen);
        // The ellipse comes within 8 pixels of the sides and 5 of the top and bottom, so plain
        // margins exist, but they end in a curve rather than a straight edge.
        painter.drawEllipse(QPoint(80, 45), 72, 40);
    }
    const struct
    {
        const char* name;
        QImage picture;
    } cases[] = {
        {"a bare picture", bare},
        {"a letterbox: black bars of one height", framed(bare, {{qRgb(0, 0, 0), 0, 20, 0, 20}})},
        {"a pillarbox", framed(bare, {{qRgb(8, 8, 8), 30, 0, 30, 0}})},
        {"a uniform picture", uniform},
        {"strips around less than half of the picture",
         framed(filmPicture(40, 30), {{qRgb(90, 90, 90), 50, 40, 50, 40}})},
        {"a null picture", QImage()},
        {"a subject that does not fill its plain background", disc},
    };
    for (const auto& [name, picture] : cases) {
        const QImage kept = hm::WithoutUniformBorders(picture);
        EXPECT_EQ(kept.size(), picture.size()) << name;
        EXPECT_TRUE(kept == picture) << name;
    }
}

TEST(QtPicture, NullImageIsReportedNotDescribed)
{
    const hm::ColorDescriptorResult result = hm::ComputeColorDescriptor(QImage());
    EXPECT_FALSE(result.ok());
}

TEST(QtPicture, ReadsFilesAndReportsReaderErrors)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QString png = dir.filePath("picture.png");
    ASSERT_TRUE(gradient(QImage::Format_RGB32).save(png));
    QString error;
    const QImage read = hm::ReadPictureFile(png, &error);
    ASSERT_FALSE(read.isNull()) << error.toStdString();
    EXPECT_EQ(describe(read), describe(gradient(QImage::Format_RGB32)));

    const QString broken = dir.filePath("broken.jpg");
    QFile file(broken);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    // Both the name and the first bytes promise a JPEG, so the reader has to fail on the content.
    // The space after \xE0 also ends the hex escape.
    file.write("\xFF\xD8\xFF\xE0 not really a jpeg");
    // Closing writes out the buffered bytes, which the reader would otherwise not find in the
    // file.
    file.close();
    EXPECT_TRUE(hm::ReadPictureFile(broken, &error).isNull());
    EXPECT_FALSE(error.isEmpty());

    // Cleared so that the message of the broken file cannot satisfy the check for the missing one.
    error.clear();
    EXPECT_TRUE(hm::ReadPictureFile(dir.filePath("missing.png"), &error).isNull());
    EXPECT_FALSE(error.isEmpty());
}

TEST(QtPicture, PicturesAboveTheDefaultAllocationLimitLoad)
{
    // 8192 x 8192 at 32 bits is 256 MiB: more than Qt lets a reader allocate by default.
    QImage large(8192, 8192, QImage::Format_RGB32);
    large.fill(qRgb(120, 120, 120));
    QByteArray jpeg;
    QBuffer buffer(&jpeg);
    buffer.open(QIODevice::WriteOnly);
    ASSERT_TRUE(large.save(&buffer, "JPG", 50));
    // Frees the 256 MiB source before the reader allocates as much again.
    large = QImage();

    QString error;
    const QImage read = hm::ReadPictureData(jpeg, &error);
    ASSERT_FALSE(read.isNull()) << error.toStdString();
    EXPECT_EQ(read.size(), QSize(8192, 8192));
    EXPECT_EQ(hm::ComputeColorDescriptor(read).values[1], 120);
}

TEST(QtPicture, PicturesAboveTheLargestSideAreRefusedWithAClearMessage)
{
    // Each side is tried one pixel above the limit of 16384. The other side is 16, so the picture
    // has only 262160 pixels and must be refused for its side, not for its total size. The message
    // has to name both the actual side and the limit.
    for (QSize size : {QSize(16385, 16), QSize(16, 16385)}) {
        QImage wide(size, QImage::Format_Grayscale8);
        wide.fill(0);
        QByteArray png;
        QBuffer buffer(&png);
        buffer.open(QIODevice::WriteOnly);
        ASSERT_TRUE(wide.save(&buffer, "PNG"));
        QString error;
        EXPECT_TRUE(hm::ReadPictureData(png, &error).isNull());
        EXPECT_TRUE(error.contains("16385")) << error.toStdString();
        EXPECT_TRUE(error.contains("16384")) << error.toStdString();
    }
}

TEST(QtPicture, GifWhoseScreenIsWiderThanTheLargestSideIsRefusedBeforeDecoding)
{
    // 96 bytes: one 16 x 11 frame on a logical screen of 65295 x 1791 (found by fuzzing; it
    // made the reader fill half a gigabyte).
    const QByteArray gif = QByteArray::fromBase64("R0lGODlhD///BvMAAP8AAN8AIL8AQJ8AYGAAn0AAvyD93wAA/"
                                                  "4AAgAAAAAAAAAAAAAAAAAAAAAAAAAAAACH5BAAAAAAALAAAAAAQAAsAAA"
                                                  "QpEMhJKww46x2EKAxkaZ4D");
    // Guards the literal: fromBase64 skips invalid characters by default, so a damaged string
    // would otherwise pass as some other picture.
    ASSERT_EQ(gif.size(), 96);
    QString error;
    EXPECT_TRUE(hm::ReadPictureData(gif, &error).isNull());
    // The message must give the size of the logical screen, not the 16 x 11 of the frame.
    EXPECT_TRUE(error.contains("65295 x 1791")) << error.toStdString();

    // The same bytes go through the file reader too, since it must refuse them as the memory
    // reader does.
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    QFile file(dir.filePath("screen.gif"));
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(gif);
    file.close();
    error.clear();
    EXPECT_TRUE(hm::ReadPictureFile(file.fileName(), &error).isNull());
    EXPECT_TRUE(error.contains("65295 x 1791")) << error.toStdString();
}

TEST(QtPicture, PngChunkLongerThanTheFileIsRefusedBeforeDecoding)
{
    QImage small(16, 9, QImage::Format_RGB32);
    small.fill(qRgb(10, 20, 30));
    QByteArray png;
    QBuffer buffer(&png);
    buffer.open(QIODevice::WriteOnly);
    ASSERT_TRUE(small.save(&buffer, "PNG"));
    QString error;
    // The undamaged picture has to load first, which ties the later refusal to the inserted bytes
    // alone.
    ASSERT_FALSE(hm::ReadPictureData(png, &error).isNull()) << error.toStdString();

    // A text chunk before the end that declares 1.3 GB (found by fuzzing: the reader
    // allocated it and stalled for seconds).
    QByteArray damaged = png;
    // The last 12 bytes of a PNG are its closing chunk: length, type and checksum of 4 bytes each,
    // without data. Inserting before them leaves the earlier chunks whole, and only the 11 bytes
    // of "date:modify" follow the new chunk's header.
    damaged.insert(damaged.size() - 12, QByteArray::fromHex("5047494e74455874") + QByteArray("date:modify"));
    error.clear();
    EXPECT_TRUE(hm::ReadPictureData(damaged, &error).isNull());
    EXPECT_TRUE(error.contains("damaged")) << error.toStdString();

    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    QFile file(dir.filePath("damaged.png"));
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(damaged);
    file.close();
    error.clear();
    EXPECT_TRUE(hm::ReadPictureFile(file.fileName(), &error).isNull());
    EXPECT_TRUE(error.contains("damaged")) << error.toStdString();
}

} // namespace
