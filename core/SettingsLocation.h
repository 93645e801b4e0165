#pragma once

#include <QString>

namespace hm {

// The program's folder counts as installed when it is PREFIX/bin and PREFIX/share holds the
// program's desktop entry, as `cmake --install` and the package leave it.
bool IsInstalledProgramFolder(const QString& programFolder);

// The user's folder for the settings file: "Hollowmere" in XDG_CONFIG_HOME (~/.config).
QString UserSettingsFolder();

// Where Hollowmere.ini is read and written: beside the program, as a build folder or a copy
// unpacked anywhere keeps it; in userSettingsFolder, in the same format, when the program is
// installed or its folder (or the file already there) cannot be written.
QString ChooseSettingsFile(const QString& programFolder, const QString& userSettingsFolder);

} // namespace hm
