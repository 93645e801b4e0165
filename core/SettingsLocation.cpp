/*
 * Decides where the settings file belongs by looking at the file system at each call, creating
 * nothing. The installed test comes first, so an installed program uses the user's folder even
 * when its own is writable.
 */
#include "SettingsLocation.h"

#include "SettingsFile.h"

#include <QDir>
#include <QFileInfo>
#include <QStandardPaths>

namespace hm {

bool IsInstalledProgramFolder(const QString& programFolder)
{
    const QDir folder(programFolder);
    // The name alone is not enough: a build folder called "bin" without the desktop entry beside
    // it is not an installation.
    if (folder.dirName() != QLatin1String("bin"))
        return false;
    return QFileInfo::exists(
        folder.absoluteFilePath(QStringLiteral("../share/applications/" HOLLOWMERE_APP_ID ".desktop")));
}

QString UserSettingsFolder()
{
    return QDir(QStandardPaths::writableLocation(QStandardPaths::GenericConfigLocation))
        .absoluteFilePath(QStringLiteral("Hollowmere"));
}

QString ChooseSettingsFile(const QString& programFolder, const QString& userSettingsFolder)
{
    if (IsInstalledProgramFolder(programFolder))
        return SettingsFilePath(userSettingsFolder);
    const QString besideProgram = SettingsFilePath(programFolder);
    const QFileInfo folder(programFolder);
    // A file already there is judged by its own permission, so a read-only file in a writable
    // folder sends the settings to the user's folder.
    const QFileInfo file(besideProgram);
    // A folder that is not there, or not a folder, stays the place: writing there reports it.
    if (folder.isDir() && !(file.exists() ? file.isWritable() : folder.isWritable()))
        return SettingsFilePath(userSettingsFolder);
    return besideProgram;
}

} // namespace hm
