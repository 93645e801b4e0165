#pragma once

#include <QImage>
#include <QString>
#include <QUrl>

class QMimeData;

namespace hm {

// Picture files larger than this are refused before anything reads them: no screenshot
// comes near it, and reading one would stall the window.
inline constexpr qint64 kMaximumPictureFileBytes = 256LL * 1024 * 1024;

// What a paste or a drop offers as the query picture.
struct IncomingPicture
{
    enum class Kind {
        None,      // nothing that could be a picture
        Image,     // picture data, decoded: image
        File,      // a local file to open as a screenshot: filePath
        RemoteUrl, // an http(s) address to download: url
        Refused,   // something that cannot be taken: refusal says why
    };

    Kind kind = Kind::None;
    QImage image;
    QString filePath;
    QUrl url;
    QString refusal;
};

// Chooses the picture that clipboard or drop data offers. A local file comes first (so
// stepping through its folder works afterwards; of several files, the first), then
// picture data, then an http or https address, then a text holding a path or an address.
// Folders, missing files, files above kMaximumPictureFileBytes and addresses of other
// schemes are refused. Files are not decoded here: opening them reports what does not
// decode.
IncomingPicture PictureFromMimeData(const QMimeData& data);

} // namespace hm
