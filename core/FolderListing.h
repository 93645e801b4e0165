#pragma once

#include <QString>
#include <QStringList>

// Clears list and fills it with the picture files of folder (JPEG, PNG, BMP, GIF, told by the
// name's ending in any letter case), each as folder + "/" + name, in the order a file manager
// shows them: by name, numbers compared by value (IMG_2 before IMG_10). Hidden entries,
// directories and special files are skipped. An empty folder stands for the root, so that
// FolderOfFile("/a.jpg") lists "/a.jpg" again. Returns the number of entries; 0 when the folder
// cannot be read.
int ListImageFiles(const QString& folder, QStringList& list);

// Whether a file name has one of the accepted picture endings.
bool IsImageFileName(const QString& name);

// The part of path before its last separator; empty when path has none.
QString FolderOfFile(const QString& path);

// The picture file next to currentFile in its folder's listing: the one before it for a
// negative step, after it otherwise. Empty when currentFile is not listed (compared exactly,
// letter case included) or is already at that end: stepping never wraps around.
QString NeighbourImageFile(const QString& currentFile, int step);

// Orders file names the way a file manager does, in place.
void SortFileNames(QStringList& names);
