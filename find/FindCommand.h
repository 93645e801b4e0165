#pragma once

#include <QString>
#include <QStringList>
#include <optional>

class QTextStream;

namespace hm {

// One run of hollowmere-find, as its command line gave it. Options left unset fall back on
// the settings file the desktop client uses.
struct FindRequest
{
    std::optional<QString> serviceHost; // "name" or "name:port"
    std::optional<QString> caFile;      // PEM file of extra certificate authorities
    std::optional<QString> language;    // "en" or "ru"
    bool json = false;
    // Up to this many films for each picture, through the service's upload API; unset: the
    // find's single answer.
    std::optional<int> top;
    QStringList pictures;
    // The settings file; empty: the one the desktop client reads.
    QString settingsFile;
};

// Exit statuses: every picture named a film; some picture was not found (and none failed);
// something failed (a picture, an exchange, an answer, or the set-up).
enum FindExitStatus {
    kFindAllAnswered = 0,
    kFindSomeNotFound = 1,
    kFindErrors = 2,
};

// Searches each picture in turn and writes one line per picture to out: tab-separated
// file, title, year, position and similarity, or the file and "not found" with the
// service's message, or the file and the error; with json, one JSON object per line.
// Set-up failures go to err. Returns the exit status.
int RunFind(const FindRequest& request, QTextStream& out, QTextStream& err);

} // namespace hm
