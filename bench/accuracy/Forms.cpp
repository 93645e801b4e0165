/*
 * Turns a clean picture into the variants that a screenshot of it may come in: recompressed,
 * resized, boxed with black bars, cropped, overlaid with text or a logo, brightened or darkened,
 * framed by a window or a strip of desktop, or mirrored. Each variant is a function of one
 * signature, taking the picture and a random generator and returning a new image, and
 * ScreenshotForms() lists them with a name and a goal. The functions keep no state of their own.
 * The random ones advance the caller's generator, so adding, removing or moving a draw changes
 * what later draws from the same generator give.
 */
#include "Forms.h"

#include <QBuffer>
#include <QFont>
#include <QPainter>
#include <QPainterPath>
#include <array>
#include <cmath>

namespace {

// The upper bound is left out, unlike in between(), where both ends can come up.
double uniform(std::mt19937& random, double low, double high)
{
    return std::uniform_real_distribution<double>(low, high)(random);
}

int between(std::mt19937& random, int low, int high)
{
    return std::uniform_int_distribution<int>(low, high)(random);
}

// Encodes into memory and decodes again, so the result carries real JPEG losses. It is brought
// back to RGB32, as a decoder may choose another format, such as greyscale.
QImage jpeg(const QImage& picture, int quality)
{
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    picture.save(&buffer, "JPG", quality);
    QImage decoded;
    decoded.loadFromData(bytes, "JPG");
    return decoded.convertToFormat(QImage::Format_RGB32);
}

// The fraction is of the picture's own width and height, so the shape stays nearly the same: 3% of
// 1920 x 1080 takes 58 and 32 pixels off each side and leaves 1804 x 1016.
QImage crop(const QImage& picture, double fraction)
{
    const int dx = static_cast<int>(std::lround(picture.width() * fraction));
    const int dy = static_cast<int>(std::lround(picture.height() * fraction));
    return picture.copy(dx, dy, picture.width() - 2 * dx, picture.height() - 2 * dy);
}

QImage lossless(const QImage& picture, std::mt19937&)
{
    return picture;
}

QImage half(const QImage& picture, std::mt19937&)
{
    // At least one pixel each way, as a size of zero would give a null image.
    return picture.scaled(std::max(1, picture.width() / 2), std::max(1, picture.height() / 2),
                          Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
}

QImage wide1920(const QImage& picture, std::mt19937&)
{
    return picture.scaledToWidth(1920, Qt::SmoothTransformation);
}

// A full-screen player: the picture fitted into a black screen 1080 pixels high.
QImage boxed(const QImage& picture, double aspect)
{
    QImage canvas(static_cast<int>(std::lround(1080 * aspect)), 1080, QImage::Format_RGB32);
    canvas.fill(Qt::black);
    // The picture touches two opposite edges and the black fill shows at the others: 1920 x 1080
    // on the 1440 x 1080 canvas of 4:3 becomes 1440 x 810, with bars of 135 pixels above and
    // below.
    const QImage fitted = picture.scaled(canvas.size(), Qt::KeepAspectRatio, Qt::SmoothTransformation);
    QPainter painter(&canvas);
    painter.drawImage((canvas.width() - fitted.width()) / 2, (canvas.height() - fitted.height()) / 2, fitted);
    return canvas;
}

QImage jpeg30(const QImage& picture, std::mt19937&)
{
    return jpeg(picture, 30);
}

QImage boxed169(const QImage& picture, std::mt19937&)
{
    return boxed(picture, 16.0 / 9.0);
}

QImage boxed43(const QImage& picture, std::mt19937&)
{
    return boxed(picture, 4.0 / 3.0);
}

QImage boxed219(const QImage& picture, std::mt19937&)
{
    return boxed(picture, 21.0 / 9.0);
}

QImage crop3(const QImage& picture, std::mt19937&)
{
    return crop(picture, 0.03);
}

// A zoomed player or a sloppy capture: the same fraction off every side.
QImage crop4to8(const QImage& picture, std::mt19937& random)
{
    return crop(picture, uniform(random, 0.04, 0.08));
}

// One to three lines of white or yellow text with a black outline, as a player burns
// subtitles in.
QImage subtitles(const QImage& picture, std::mt19937& random)
{
    QImage result = picture.convertToFormat(QImage::Format_RGB32);
    QPainter painter(&result);
    painter.setRenderHint(QPainter::Antialiasing);
    QFont font("DejaVu Sans");
    // A taller picture gets larger letters: at 1080 pixels high the size falls between 54 and 77.
    const int size = std::max(8, static_cast<int>(result.height() / uniform(random, 14, 20)));
    font.setPixelSize(size);
    static const std::array<QString, 5> texts = {
        QStringLiteral("I never thought we would make it this far."),
        QStringLiteral("Neither did I. Now hold on!"), QStringLiteral("Where is everyone?"),
        QStringLiteral("They left before the storm, all of them."), QStringLiteral("- Quick, the door!")};
    const int lines = between(random, 1, 3);
    const int first = between(random, 0, static_cast<int>(texts.size()) - 1);
    QPainterPath path;
    const QFontMetrics metrics(font);
    // The first baseline is set back by the lines that follow it, so the last line ends at the
    // same height however many there are: its descent stops an eighteenth of the height above the
    // bottom edge, 60 pixels at 1080.
    int baseline =
        result.height() - result.height() / 18 - metrics.descent() - (lines - 1) * metrics.lineSpacing();
    for (int line = 0; line < lines; ++line) {
        // Consecutive texts from a random start, wrapping at the end of the list, so lines in one
        // picture never repeat: there are at most three lines and five texts.
        const QString& text =
            texts[static_cast<std::size_t>((first + line) % static_cast<int>(texts.size()))];
        path.addText((result.width() - metrics.horizontalAdvance(text)) / 2.0, baseline, font, text);
        baseline += metrics.lineSpacing();
    }
    // The outline goes first. The stroke is centred on the letters' edge, and the fill then covers
    // its inner half, so the letters keep their full weight.
    painter.strokePath(
        path, QPen(Qt::black, std::max(2.0, size / 7.0), Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
    painter.fillPath(path, between(random, 0, 1) ? QColor(Qt::white) : QColor(250, 230, 40));
    return result;
}

// A television channel's logo: a light badge with lettering, half transparent, in a corner.
QImage logo(const QImage& picture, std::mt19937& random)
{
    QImage result = picture.convertToFormat(QImage::Format_RGB32);
    QPainter painter(&result);
    painter.setRenderHint(QPainter::Antialiasing);
    // A tenth to a seventh of the picture's width: 192 to 274 pixels at 1920, with a margin of 64.
    const int width = std::max(12, static_cast<int>(result.width() / uniform(random, 7, 10)));
    const int height = std::max(8, width / 2);
    const int margin = std::max(2, result.width() / 30);
    const int corner = between(random, 0, 3);
    // The low bit of the corner picks right over left and the next bit bottom over top, so 0 is
    // top left and 3 is bottom right.
    const int x = corner & 1 ? result.width() - margin - width : margin;
    const int y = corner & 2 ? result.height() - margin - height : margin;
    const QRect badge(x, y, width, height);
    // Holds for all that is painted afterwards, so the picture shows through the lettering as well
    // as the badge.
    painter.setOpacity(uniform(random, 0.35, 0.7));
    painter.setPen(Qt::NoPen);
    painter.setBrush(QColor(240, 240, 240));
    painter.drawRoundedRect(badge, height / 5.0, height / 5.0);
    QFont font("DejaVu Sans");
    font.setBold(true);
    font.setPixelSize(std::max(6, height * 2 / 3));
    painter.setFont(font);
    painter.setPen(QColor(200, 30, 30));
    painter.drawText(badge, Qt::AlignCenter, QStringLiteral("HM1"));
    return result;
}

QImage gamma(const QImage& picture, std::mt19937& random)
{
    // As often darker as brighter: 0.7 to 1 and 1 to 1.4 equally likely.
    const double exponent = between(random, 0, 1) ? uniform(random, 0.7, 0.95) : uniform(random, 1.05, 1.4);
    // An exponent below 1 brightens and one above 1 darkens, while black and white stay put: level
    // 128 becomes 157 at 0.7 and 97 at 1.4. The draw leaves out 0.95 to 1.05, where the change
    // would hardly show.
    std::array<int, 256> table{};
    for (int level = 0; level < 256; ++level)
        table[static_cast<std::size_t>(level)] =
            static_cast<int>(std::lround(255.0 * std::pow(level / 255.0, exponent)));
    // Four bytes per pixel are needed for the rows to be read as QRgb below.
    QImage result = picture.convertToFormat(QImage::Format_RGB32);
    for (int y = 0; y < result.height(); ++y) {
        auto* row = reinterpret_cast<QRgb*>(result.scanLine(y));
        for (int x = 0; x < result.width(); ++x)
            row[x] = qRgb(table[static_cast<std::size_t>(qRed(row[x]))],
                          table[static_cast<std::size_t>(qGreen(row[x]))],
                          table[static_cast<std::size_t>(qBlue(row[x]))]);
    }
    return result;
}

// A capture of a player's window on any desktop: a title bar of 22 to 48 pixels, light or
// dark, above the picture, a frame of 0 to 6 pixels around it, the window scaled 0.6 to 1.4
// times (players open small videos at a usable size, and users resize them).
QImage window(const QImage& picture, std::mt19937& random)
{
    const double scale = uniform(random, 0.6, 1.4);
    // A narrow picture counts as 640 wide before scaling: one of 320 pixels is shown 384 to 896
    // wide, never at its own small size.
    const int shownWidth = std::max(64, static_cast<int>(std::max(640, picture.width()) * scale));
    const QImage shown = picture.scaledToWidth(shownWidth, Qt::SmoothTransformation);
    const int bar = between(random, 22, 48);
    const int frame = between(random, 0, 6);
    const bool light = between(random, 0, 1);
    const int shade = light ? between(random, 200, 245) : between(random, 30, 70);
    QImage result(shown.width() + 2 * frame, shown.height() + bar + 2 * frame, QImage::Format_RGB32);
    // The fill shows only as the frame, since the bar and the picture cover the rest. It is 30
    // darker than a light bar or 20 lighter than a dark one, which the ranges of shade keep within
    // 0 to 255.
    result.fill(light ? QColor(shade - 30, shade - 30, shade - 30)
                      : QColor(shade + 20, shade + 20, shade + 20));
    QPainter painter(&result);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.fillRect(QRect(frame, frame, shown.width(), bar), QColor(shade, shade, shade));
    QFont font("DejaVu Sans");
    font.setPixelSize(std::max(9, bar * 2 / 5));
    painter.setFont(font);
    painter.setPen(light ? QColor(30, 30, 30) : QColor(230, 230, 230));
    painter.drawText(QRect(frame, frame, shown.width(), bar), Qt::AlignCenter,
                     QStringLiteral("clip - Video Player"));
    painter.setPen(Qt::NoPen);
    const double radius = bar / 5.0;
    // Laid out from the right end, the red one outermost. With a bar of 40 the radius is 8 and the
    // centres lie 20, 44 and 68 pixels in from the frame.
    for (int button = 0; button < 3; ++button) {
        painter.setBrush(button == 0 ? QColor(220, 80, 60) : QColor(120, 120, 120));
        painter.drawEllipse(
            QPointF(result.width() - frame - 2.5 * radius - button * 3 * radius, frame + bar / 2.0), radius,
            radius);
    }
    painter.drawImage(frame, frame + bar, shown);
    return result;
}

// Compressed after the window is drawn, so the bar and its lettering get the JPEG losses too.
QImage windowJpeg(const QImage& picture, std::mt19937& random)
{
    return jpeg(window(picture, random), between(random, 40, 90));
}

// A region drawn by hand around the picture: a strip of the desktop of 0 to 5% of the
// picture's size on each side, each side its own, the desktop one colour.
QImage drawnRegion(const QImage& picture, std::mt19937& random)
{
    const auto strip = [&](int size) {
        return static_cast<int>(std::lround(size * uniform(random, 0.0, 0.05)));
    };
    // Each call draws anew, so the picture is seldom centred: at 1920 x 1080 the side strips are 0
    // to 96 pixels and the top and bottom ones 0 to 54.
    const int left = strip(picture.width());
    const int right = strip(picture.width());
    const int top = strip(picture.height());
    const int bottom = strip(picture.height());
    QImage result(picture.width() + left + right, picture.height() + top + bottom, QImage::Format_RGB32);
    result.fill(QColor(between(random, 0, 255), between(random, 0, 255), between(random, 0, 255)));
    QPainter painter(&result);
    painter.drawImage(left, top, picture);
    return result;
}

QImage mirrored(const QImage& picture, std::mt19937&)
{
    return picture.mirrored(true, false);
}

// The text goes on first, so the crop can cut into it: the lowest line ends about 5.6% above the
// bottom edge, and up to 8% is taken off.
QImage cropSubtitles(const QImage& picture, std::mt19937& random)
{
    return crop4to8(subtitles(picture, random), random);
}

} // namespace

// A form is known elsewhere by its place in this list. The lossless one must stay first, because
// Round::showsSamePicture() takes entry 0 as the bare frame. LoadShots() compares only the number
// of forms, so a form moved or altered does not by itself make an older cache file read as
// missing.
const std::vector<ScreenshotForm>& ScreenshotForms()
{
    static const std::vector<ScreenshotForm> forms = {
        {"lossless", 0.98, lossless},
        {"JPEG 30", 0.98, jpeg30},
        {"half", 0.98, half},
        {"1920 wide", 0.98, wide1920},
        {"boxed 16:9", 0.98, boxed169},
        {"boxed 4:3", 0.98, boxed43},
        {"boxed 21:9", 0.98, boxed219},
        {"crop 3%", 0.90, crop3},
        {"subtitles 1-3 lines", 0.95, subtitles},
        {"logo, any corner", 0.95, logo},
        {"gamma 0.7-1.4", 0.95, gamma},
        {"window", 0.93, window},
        {"window + JPEG", 0.93, windowJpeg},
        {"drawn region", 0.93, drawnRegion},
        {"crop 4-8%", 0.90, crop4to8},
        {"mirrored", 0.90, mirrored},
        {"crop + subtitles", 0.90, cropSubtitles},
    };
    return forms;
}
