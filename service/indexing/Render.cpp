/*
 * Turns a film's stills into JPEG contact sheets, one for each language asked for. The grid of
 * stills and captions is painted once, with a strip left empty at the top. That image then goes by
 * value to the header step, which paints the title and duration into the strip of its own copy and
 * encodes it. The layout constants are shared by both steps, so the strip's height must keep
 * fitting the two header lines. An encoding failure is thrown and ends the whole call.
 */
#include "Render.h"

#include <QBuffer>
#include <QFont>
#include <QFontMetrics>
#include <QPainter>
#include <algorithm>
#include <stdexcept>

namespace hm::service {

std::vector<std::uint8_t> EncodeJpeg(const QImage& image, int quality)
{
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    if (!image.save(&buffer, "JPG", quality))
        throw std::runtime_error("cannot encode a JPEG picture");
    // The iterators point to char, which does not convert to std::uint8_t without narrowing rules,
    // so the braces pick the range constructor and copy the bytes.
    return {bytes.begin(), bytes.end()};
}

std::vector<std::string> StillCaptions(const std::vector<Still>& stills)
{
    std::vector<std::string> captions;
    bool repeated = false;
    for (const Still& still : stills) {
        captions.push_back(FormatTimeCode(still.positionMs));
        // Only neighbours are compared, so equal codes are sure to be noticed only when the stills
        // come in order of position.
        repeated = repeated || (captions.size() > 1 && captions[captions.size() - 2] == captions.back());
    }
    if (!repeated)
        return captions;
    for (std::size_t index = 0; index < stills.size(); ++index) {
        // Cut, not rounded, to match whole seconds: 12340 ms gives 340, then 3, so ".3" is added.
        // Negative positions count as 0.
        const std::int64_t tenths = std::max<std::int64_t>(0, stills[index].positionMs) % 1000 / 100;
        captions[index] += "." + std::to_string(tenths);
    }
    return captions;
}

namespace {

constexpr int kColumns = 4;
constexpr int kThumbnailWidth = 320;
constexpr int kGap = 8;
constexpr int kHeaderHeight = 64;
constexpr int kCaptionHeight = 22;

// The sheet without its header: the stills in a grid, each with its time code under it. The
// same in every language, so it is drawn once (16 stills decoded and scaled).
QImage DrawStills(const Film& film, const std::vector<Still>& stills)
{
    const double aspect =
        film.width > 0 && film.height > 0 ? static_cast<double>(film.height) / film.width : 9.0 / 16;
    // A 1920x1080 film gives 320 x 0.5625 = 180 pixels; the minimum of 1 keeps extremely wide
    // films from a height of zero.
    const int thumbnailHeight = std::max(1, static_cast<int>(kThumbnailWidth * aspect + 0.5));
    const int count = static_cast<int>(stills.size());
    // Rounds up: 16 stills take 4 rows, 17 take 5. No stills still leave one empty row.
    const int rows = std::max(1, (count + kColumns - 1) / kColumns);
    const int width = kColumns * kThumbnailWidth + (kColumns + 1) * kGap;
    const int height = kHeaderHeight + rows * (thumbnailHeight + kCaptionHeight + kGap) + kGap;

    QImage sheet(width, height, QImage::Format_RGB32);
    sheet.fill(QColor(24, 24, 28));
    QPainter painter(&sheet);
    painter.setRenderHint(QPainter::SmoothPixmapTransform);
    painter.setRenderHint(QPainter::TextAntialiasing);
    QFont textFont(QStringLiteral("DejaVu Sans"));
    textFont.setPixelSize(15);
    painter.setFont(textFont);
    painter.setPen(QColor(200, 200, 200));
    const std::vector<std::string> captions = StillCaptions(stills);
    for (int index = 0; index < count; ++index) {
        const int x = kGap + (index % kColumns) * (kThumbnailWidth + kGap);
        // With 180-pixel thumbnails, still 5 falls in column 1 of row 1, at x = 8 + 328 = 336 and
        // y = 64 + 210 = 274.
        const int y = kHeaderHeight + (index / kColumns) * (thumbnailHeight + kCaptionHeight + kGap);
        QImage picture;
        const auto& jpeg = stills[static_cast<std::size_t>(index)].jpeg;
        picture.loadFromData(jpeg.data(), static_cast<int>(jpeg.size()), "JPG");
        const QRect target(x, y, kThumbnailWidth, thumbnailHeight);
        // A still that cannot be decoded keeps its cell and caption, so the others do not shift.
        if (picture.isNull())
            painter.fillRect(target, Qt::black);
        else
            painter.drawImage(target, picture);
        painter.drawText(QRect(x, y + thumbnailHeight, kThumbnailWidth, kCaptionHeight), Qt::AlignCenter,
                         QString::fromStdString(captions[static_cast<std::size_t>(index)]));
    }
    return sheet;
}

// The header above the stills: the title and the duration in the language.
std::vector<std::uint8_t> WithHeader(QImage sheet, const Film& film, Language language)
{
    // Painting detaches this QImage from the caller's, so one language's header never shows up
    // under another's.
    QPainter painter(&sheet);
    painter.setRenderHint(QPainter::SmoothPixmapTransform);
    painter.setRenderHint(QPainter::TextAntialiasing);
    const int width = sheet.width();
    const FilmTexts texts = TextsIn(film, language);
    const bool russian = language == Language::Russian;
    QFont titleFont(QStringLiteral("DejaVu Sans"));
    titleFont.setPixelSize(24);
    titleFont.setBold(true);
    painter.setFont(titleFont);
    painter.setPen(Qt::white);
    QString title = QString::fromStdString(texts.title);
    if (!film.year.empty())
        title += QStringLiteral(" (%1)").arg(QString::fromStdString(film.year));
    // The title takes rows 6 to 35 and the duration 36 to 57, inside the 64-pixel strip.
    const QRect titleRect(kGap * 2, 6, width - kGap * 4, 30);
    painter.drawText(titleRect, Qt::AlignLeft | Qt::AlignVCenter,
                     QFontMetrics(titleFont).elidedText(title, Qt::ElideRight, titleRect.width()));
    QFont textFont(QStringLiteral("DejaVu Sans"));
    textFont.setPixelSize(15);
    painter.setFont(textFont);
    painter.setPen(QColor(200, 200, 200));
    const QString duration = QString::fromStdString(FormatTimeCode(film.durationMs));
    painter.drawText(QRect(kGap * 2, 36, width - kGap * 4, 22), Qt::AlignLeft | Qt::AlignVCenter,
                     (russian ? QStringLiteral("Продолжительность: ") : QStringLiteral("Duration: ")) +
                         duration);
    // Painting has to end before the pixels are read for encoding.
    painter.end();
    return EncodeJpeg(sheet, 85);
}

} // namespace

std::map<Language, std::vector<std::uint8_t>>
RenderScreenLists(const Film& film, const std::vector<Still>& stills, const std::vector<Language>& languages)
{
    const QImage drawn = DrawStills(film, stills);
    std::map<Language, std::vector<std::uint8_t>> lists;
    // A language listed twice is rendered twice and keeps one entry.
    for (const Language language : languages)
        lists[language] = WithHeader(drawn, film, language);
    return lists;
}

} // namespace hm::service
