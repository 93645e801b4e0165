/*
 * Sorts clipboard or drop data into one IncomingPicture, trying sources in a fixed order and
 * stopping at the first that gives an answer, even a refusal. URLs and text share the same
 * helpers, so a pasted path meets the same checks as a dropped file. Only picture data carried in
 * the clipboard or drop itself is decoded; files and remote addresses are passed on by name for
 * the caller to open or download.
 */
#include "IncomingPicture.h"

#include "QtPicture.h"
#include "RemotePicture.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QMimeData>
#include <QRegularExpression>
#include <QStringList>

namespace hm {
namespace {

// The context the translations of these texts are found under.
struct Texts
{
    Q_DECLARE_TR_FUNCTIONS(hm::IncomingPicture)
};

IncomingPicture refused(const QString& reason)
{
    IncomingPicture picture;
    picture.kind = IncomingPicture::Kind::Refused;
    picture.refusal = reason;
    return picture;
}

IncomingPicture fromLocalPath(const QString& path)
{
    const QFileInfo info(path);
    const QString shown = QDir::toNativeSeparators(info.absoluteFilePath());
    if (!info.exists())
        return refused(Texts::tr("The file %1 does not exist.").arg(shown));
    if (info.isDir())
        return refused(Texts::tr("%1 is a folder. Drop or paste a picture file.").arg(shown));
    // The size comes from the file's metadata, so nothing is read. Exactly 256 MB still passes;
    // the sizes shown are whole megabytes, rounded down.
    if (info.size() > kMaximumPictureFileBytes) {
        constexpr qint64 megabyte = 1024 * 1024;
        return refused(
            Texts::tr("The file %1 is too large for a screenshot (%2 MB; files up to %3 MB are opened).")
                .arg(shown)
                .arg(info.size() / megabyte)
                .arg(kMaximumPictureFileBytes / megabyte));
    }
    IncomingPicture picture;
    picture.kind = IncomingPicture::Kind::File;
    // Absolute and without "." or ".." parts: /a/b/../c.png becomes /a/c.png. It keeps forward
    // slashes, unlike the native form shown in messages.
    picture.filePath = QDir::cleanPath(info.absoluteFilePath());
    return picture;
}

IncomingPicture fromRemoteUrl(const QUrl& url)
{
    IncomingPicture picture;
    picture.kind = IncomingPicture::Kind::RemoteUrl;
    picture.url = url;
    return picture;
}

IncomingPicture refusedScheme(const QUrl& url)
{
    // User name, password and query are left out of the message because they may hold secrets, and
    // 200 characters bound its length.
    return refused(Texts::tr("Pictures are taken from files and from http or https addresses, not from %1.")
                       .arg(url.toDisplayString(QUrl::RemoveUserInfo | QUrl::RemoveQuery).left(200)));
}

// A text that names a picture: an absolute path, "~/..." or an address. Anything else is
// ordinary text and offers no picture.
IncomingPicture fromText(const QString& text)
{
    QString line;
    // Only the first line that isn't blank counts. Trimming also drops the carriage return of
    // Windows line ends.
    for (const QString& candidate : text.split(QLatin1Char('\n'))) {
        line = candidate.trimmed();
        if (!line.isEmpty())
            break;
    }
    if (line.isEmpty())
        return {};

    // Requiring "://" keeps a Windows path such as C:/shots/a.png from being read as a scheme, so
    // it gets to the absolute path check.
    static const QRegularExpression schemePrefix(QStringLiteral("^[A-Za-z][A-Za-z0-9+.-]*://"));
    if (schemePrefix.match(line).hasMatch()) {
        const QUrl url(line, QUrl::StrictMode);
        if (!url.isValid())
            return {};
        if (url.isLocalFile())
            return fromLocalPath(url.toLocalFile());
        if (IsDownloadableUrl(url))
            return fromRemoteUrl(url);
        return refusedScheme(url);
    }
    // mid(1) drops only the tilde: ~/a.png becomes the home folder followed by /a.png.
    if (line.startsWith(QLatin1String("~/")))
        return fromLocalPath(QDir::homePath() + line.mid(1));
    if (QDir::isAbsolutePath(line))
        return fromLocalPath(line);
    return {};
}

} // namespace

IncomingPicture PictureFromMimeData(const QMimeData& data)
{
    const QList<QUrl> urls = data.hasUrls() ? data.urls() : QList<QUrl>{};
    // The first local entry decides alone: a folder ahead of a picture file gives the folder's
    // refusal.
    for (const QUrl& url : urls) {
        if (url.isLocalFile())
            return fromLocalPath(url.toLocalFile());
    }

    bool undecodableImage = false;
    if (data.hasImage()) {
        const QImage image = qvariant_cast<QImage>(data.imageData());
        if (image.isNull()) {
            // Not refused yet, because an address in the same data may still lead to the picture.
            // An oversized image, in contrast, ends the search at once.
            undecodableImage = true;
        } else if (image.width() > kMaximumPictureSide || image.height() > kMaximumPictureSide) {
            return refused(
                Texts::tr("The picture is %1 x %2 pixels; pictures up to %3 x %3 pixels can be opened.")
                    .arg(image.width())
                    .arg(image.height())
                    .arg(kMaximumPictureSide));
        } else {
            IncomingPicture picture;
            picture.kind = IncomingPicture::Kind::Image;
            picture.image = image;
            return picture;
        }
    }

    for (const QUrl& url : urls) {
        if (IsDownloadableUrl(url))
            return fromRemoteUrl(url);
    }
    // No entry was local or downloadable, so the first one names the scheme in the refusal.
    if (!urls.isEmpty())
        return refusedScheme(urls.first());
    // Checked before the text, so data with a broken image is refused even when it also carries
    // text.
    if (undecodableImage)
        return refused(Texts::tr("The picture data could not be decoded."));
    if (data.hasText())
        return fromText(data.text());
    return {};
}

} // namespace hm
