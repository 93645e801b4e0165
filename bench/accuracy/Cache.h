#pragma once

// The indexed clips and the screenshots, kept between runs in the cache folder: a file of
// another layout, or of another set of clips, reads as missing.
#include "Shots.h"

#include <QString>
#include <vector>

// The clips by name, size and time: a changed set or a changed file indexes again.
QString ClipSetKey(const std::vector<Clip>& clips);

// False when the file is missing or holds another set; else fills each clip's film and frames.
bool LoadLibrary(const QString& path, std::vector<Clip>& clips);
void SaveLibrary(const QString& path, const std::vector<Clip>& clips);

bool LoadShots(const QString& path, std::vector<Shot>& shots);
void SaveShots(const QString& path, const std::vector<Shot>& shots);
