/*
 * Stores two results of a benchmark run as binary files and reads them back: the clips' frame
 * descriptors with their pictures, and the screenshots' descriptor values. Each file opens with a
 * layout number and a count, and a loader refuses the file when either does not fit. The fields
 * carry no names or tags, so each loader must read them in the order and width its saver wrote
 * them, and a change to one side needs the same change to the other and a new layout number. A
 * loader may already have overwritten part of its argument when it returns false, so the contents
 * count only after true.
 */
#include "Cache.h"

#include "Forms.h"

#include <QCryptographicHash>
#include <QDataStream>
#include <QFile>
#include <QFileInfo>
#include <QSaveFile>

using namespace hm::service;

namespace {

// Bump when the layout of a cache file changes.
constexpr int kCacheLayout = 2;
// Numbered apart from the shots' files, so a change to one kind leaves the other readable.
constexpr int kLibraryLayout = 3; // with the frames' pictures

// Keeps 16 hex digits, the first 8 of the hash's 32 bytes: short, yet two different texts are very
// unlikely to share them.
QString digestOf(const QByteArray& bytes)
{
    return QString::fromLatin1(QCryptographicHash::hash(bytes, QCryptographicHash::Sha256).toHex().left(16));
}

} // namespace

// Hashes one line per clip in the order given, so the same clips in another order get another key.
// The folder is left out: moving a file with its time kept does not change the key.
QString ClipSetKey(const std::vector<Clip>& clips)
{
    QByteArray text;
    for (const Clip& clip : clips) {
        const QFileInfo info(QString::fromStdString(clip.path));
        text += info.fileName().toUtf8() + ' ' + QByteArray::number(info.size()) + ' ' +
                QByteArray::number(info.lastModified().toMSecsSinceEpoch()) + '\n';
    }
    return digestOf(text);
}

bool LoadLibrary(const QString& path, std::vector<Clip>& clips)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return false;
    QDataStream in(&file);
    qint32 layout = 0;
    quint32 count = 0;
    in >> layout >> count;
    // Only the number of clips is compared, not which ones they are: the path has to tell one set
    // from another, and the clips must come in the order they were saved.
    if (layout != kLibraryLayout || count != clips.size())
        return false;
    for (Clip& clip : clips) {
        qint64 duration = 0;
        qint32 width = 0;
        qint32 height = 0;
        quint32 frames = 0;
        in >> duration >> width >> height >> frames;
        // Tested before the resize, since a damaged count could ask for memory for up to four
        // billion frames.
        if (in.status() != QDataStream::Ok || frames > 10'000'000)
            return false;
        clip.film.durationMs = duration;
        clip.film.width = width;
        clip.film.height = height;
        clip.frames.resize(frames);
        for (FrameDescriptor& frame : clip.frames) {
            qint64 position = 0;
            quint16 mask = 0;
            in >> position >> mask;
            frame.positionMs = position;
            frame.columnMask = mask;
            in.readRawData(reinterpret_cast<char*>(frame.values), kDescriptorBytes);
        }
        quint32 pictures = 0;
        in >> pictures;
        if (in.status() != QDataStream::Ok || pictures > frames)
            return false;
        clip.pictures.resize(pictures);
        for (FramePicture& picture : clip.pictures) {
            qint64 position = 0;
            in >> position;
            picture.positionMs = position;
            in.readRawData(reinterpret_cast<char*>(picture.cells.data()),
                           static_cast<int>(picture.cells.size()));
        }
    }
    return in.status() == QDataStream::Ok;
}

void SaveLibrary(const QString& path, const std::vector<Clip>& clips)
{
    // The data goes to a temporary file that replaces the old one only at commit(), so a run that
    // stops halfway leaves the earlier cache as it was.
    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly))
        return;
    QDataStream out(&file);
    out << qint32(kLibraryLayout) << quint32(clips.size());
    for (const Clip& clip : clips) {
        out << qint64(clip.film.durationMs) << qint32(clip.film.width) << qint32(clip.film.height)
            << quint32(clip.frames.size());
        for (const FrameDescriptor& frame : clip.frames) {
            out << qint64(frame.positionMs) << quint16(frame.columnMask);
            out.writeRawData(reinterpret_cast<const char*>(frame.values), kDescriptorBytes);
        }
        out << quint32(clip.pictures.size());
        for (const FramePicture& picture : clip.pictures) {
            out << qint64(picture.positionMs);
            out.writeRawData(reinterpret_cast<const char*>(picture.cells.data()),
                             static_cast<int>(picture.cells.size()));
        }
    }
    file.commit();
}

bool LoadShots(const QString& path, std::vector<Shot>& shots)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return false;
    QDataStream in(&file);
    qint32 layout = 0;
    quint32 count = 0;
    in >> layout >> count;
    if (layout != kCacheLayout || count > 10'000'000)
        return false;
    shots.resize(count);
    for (Shot& shot : shots) {
        quint32 clip = 0;
        qint64 position = 0;
        quint32 forms = 0;
        in >> clip >> position >> forms;
        // A file made with another number of forms is refused. A failed read leaves zero here and
        // is refused too.
        if (forms != ScreenshotForms().size())
            return false;
        shot.clip = clip;
        shot.positionMs = position;
        shot.forms.resize(forms);
        shot.trimmed.resize(forms);
        for (auto* described : {&shot.forms, &shot.trimmed}) {
            for (auto& values : *described) {
                quint32 size = 0;
                in >> size;
                if (size > 1000)
                    return false;
                values.resize(size);
                for (int& value : values) {
                    qint16 v = 0;
                    in >> v;
                    value = v;
                }
            }
        }
    }
    return in.status() == QDataStream::Ok;
}

void SaveShots(const QString& path, const std::vector<Shot>& shots)
{
    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly))
        return;
    QDataStream out(&file);
    out << qint32(kCacheLayout) << quint32(shots.size());
    for (const Shot& shot : shots) {
        // One count serves both lists, so trimmed must hold as many entries as forms. An entry
        // without values is written as size 0 and comes back empty.
        out << quint32(shot.clip) << qint64(shot.positionMs) << quint32(shot.forms.size());
        for (const auto* described : {&shot.forms, &shot.trimmed}) {
            for (const auto& values : *described) {
                out << quint32(values.size());
                // Stored in 16 bits: a value comes back unchanged only from -32768 to 32767.
                for (int value : values)
                    out << qint16(value);
            }
        }
    }
    file.commit();
}
