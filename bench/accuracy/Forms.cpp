#include "Forms.h"

#include <QBuffer>
#include <QFont>
#include <QPainter>
#include <QPainterPath>
#include <array>
#include <cmath>

namespace {

QImage lossless(const QImage& picture)
{
    return picture;
}

QImage jpeg30(const QImage& picture)
{
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    picture.save(&buffer, "JPG", 30);
    QImage decoded;
    decoded.loadFromData(bytes, "JPG");
    return decoded.convertToFormat(QImage::Format_RGB32);
}

QImage half(const QImage& picture)
{
    return picture.scaled(std::max(1, picture.width() / 2), std::max(1, picture.height() / 2),
                          Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
}

QImage wide1920(const QImage& picture)
{
    return picture.scaledToWidth(1920, Qt::SmoothTransformation);
}

// A full-screen player: the picture fitted into a black screen 1080 pixels high.
QImage boxed(const QImage& picture, double aspect)
{
    QImage canvas(static_cast<int>(std::lround(1080 * aspect)), 1080, QImage::Format_RGB32);
    canvas.fill(Qt::black);
    const QImage fitted = picture.scaled(canvas.size(), Qt::KeepAspectRatio, Qt::SmoothTransformation);
    QPainter painter(&canvas);
    painter.drawImage((canvas.width() - fitted.width()) / 2, (canvas.height() - fitted.height()) / 2, fitted);
    return canvas;
}

QImage boxed169(const QImage& picture)
{
    return boxed(picture, 16.0 / 9.0);
}

QImage boxed43(const QImage& picture)
{
    return boxed(picture, 4.0 / 3.0);
}

QImage boxed219(const QImage& picture)
{
    return boxed(picture, 21.0 / 9.0);
}

QImage crop3(const QImage& picture)
{
    const int dx = static_cast<int>(std::lround(picture.width() * 0.03));
    const int dy = static_cast<int>(std::lround(picture.height() * 0.03));
    return picture.copy(dx, dy, picture.width() - 2 * dx, picture.height() - 2 * dy);
}

// Two lines of white text with a black outline, as a player burns subtitles in.
QImage subtitles(const QImage& picture)
{
    QImage result = picture.convertToFormat(QImage::Format_RGB32);
    QPainter painter(&result);
    painter.setRenderHint(QPainter::Antialiasing);
    QFont font("DejaVu Sans");
    const int size = std::max(8, result.height() / 16);
    font.setPixelSize(size);
    const std::array<QString, 2> lines = {QStringLiteral("I never thought we would make it this far."),
                                          QStringLiteral("Neither did I. Now hold on!")};
    QPainterPath path;
    const QFontMetrics metrics(font);
    int baseline = result.height() - result.height() / 18 - metrics.descent() - metrics.lineSpacing();
    for (const QString& line : lines) {
        path.addText((result.width() - metrics.horizontalAdvance(line)) / 2.0, baseline, font, line);
        baseline += metrics.lineSpacing();
    }
    painter.strokePath(
        path, QPen(Qt::black, std::max(2.0, size / 7.0), Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
    painter.fillPath(path, Qt::white);
    return result;
}

// A television channel's logo: a light badge with lettering, half transparent, top right.
QImage logo(const QImage& picture)
{
    QImage result = picture.convertToFormat(QImage::Format_RGB32);
    QPainter painter(&result);
    painter.setRenderHint(QPainter::Antialiasing);
    const int width = std::max(12, result.width() / 8);
    const int height = std::max(8, width / 2);
    const int margin = std::max(2, result.width() / 30);
    const QRect badge(result.width() - margin - width, margin, width, height);
    painter.setOpacity(0.55);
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

QImage gamma(const QImage& picture, double exponent)
{
    std::array<int, 256> table{};
    for (int level = 0; level < 256; ++level)
        table[static_cast<std::size_t>(level)] =
            static_cast<int>(std::lround(255.0 * std::pow(level / 255.0, exponent)));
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

QImage gamma08(const QImage& picture)
{
    return gamma(picture, 0.8);
}

QImage gamma125(const QImage& picture)
{
    return gamma(picture, 1.25);
}

// A capture of a player's window: a title bar above the picture and a thin frame around
// it. Players open small videos at a usable size, so the picture is at least 640 wide.
QImage window(const QImage& picture)
{
    const QImage shown =
        picture.width() < 640 ? picture.scaledToWidth(640, Qt::SmoothTransformation) : picture;
    constexpr int kTitleBar = 37;
    constexpr int kFrame = 1;
    QImage result(shown.width() + 2 * kFrame, shown.height() + kTitleBar + kFrame, QImage::Format_RGB32);
    result.fill(QColor(70, 70, 70));
    QPainter painter(&result);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.fillRect(QRect(kFrame, kFrame, shown.width(), kTitleBar - kFrame), QColor(48, 48, 48));
    QFont font("DejaVu Sans");
    font.setPixelSize(14);
    painter.setFont(font);
    painter.setPen(QColor(230, 230, 230));
    painter.drawText(QRect(0, 0, result.width(), kTitleBar), Qt::AlignCenter,
                     QStringLiteral("clip - Video Player"));
    painter.setPen(Qt::NoPen);
    for (int button = 0; button < 3; ++button) {
        painter.setBrush(button == 0 ? QColor(220, 80, 60) : QColor(120, 120, 120));
        painter.drawEllipse(QPointF(result.width() - 20 - button * 26, kTitleBar / 2.0), 8, 8);
    }
    painter.drawImage(kFrame, kTitleBar, shown);
    return result;
}

} // namespace

const std::vector<ScreenshotForm>& ScreenshotForms()
{
    static const std::vector<ScreenshotForm> forms = {
        {"lossless", 0.99, lossless},   {"JPEG 30", 0.97, jpeg30},      {"half", 0.97, half},
        {"1920 wide", 0.97, wide1920},  {"boxed 16:9", 0.97, boxed169}, {"boxed 4:3", 0.93, boxed43},
        {"boxed 21:9", 0.93, boxed219}, {"subtitles", 0.93, subtitles}, {"logo", 0.93, logo},
        {"window", 0.93, window},       {"gamma 0.8", 0.93, gamma08},   {"gamma 1.25", 0.93, gamma125},
        {"crop 3%", 0.85, crop3},
    };
    return forms;
}
