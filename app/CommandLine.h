#pragma once

#include <QString>
#include <QStringList>

class QCoreApplication;

// The client's command line: --help, --version and one optional picture to search for at
// start. Prints and ends the program for --help, --version and an unknown option.
QString ProcessCommandLine(const QCoreApplication& application);

// The picture among the positional arguments as an absolute local path (a file: URL, as some
// file managers pass it, is taken as its path); empty when none is given.
QString StartPicturePath(const QStringList& positionalArguments);
