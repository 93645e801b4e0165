#pragma once

// The benchmark's command line.
#include "Library.h"

#include <QCoreApplication>
#include <QString>
#include <optional>

struct AccuracyOptions
{
    QString clips; // the development set's folder
    // Clips of films never in the library, answered in a round of their own.
    std::optional<QString> strangers;
    int perClip = 40;
    unsigned seed = 1;
    int rounds = 5;
    QString cache;
    // The files to write, each when its option is given.
    std::optional<QString> sweep;
    std::optional<QString> features;
    std::optional<QString> readings;
    std::optional<QString> smallReadings; // of the library ten times smaller
    std::optional<QString> crowd;         // the index of other films (bench_frame_index make)
    bool crowdOnly = false;
    bool trimmedOnly = false;
    bool strangersOnly = false;
    bool framesOnly = false;
    std::optional<int> intervalMs;
    // How each reading is searched: the library's defaults unless the options change them.
    hm::service::LibraryOptions searchedAs;
};

// Reads the command line; --help, and a count of folders other than one, print the help and
// exit.
AccuracyOptions ParseAccuracyOptions(const QCoreApplication& application);
