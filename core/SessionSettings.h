#pragma once

#include <QString>

namespace hm {

class HttpClient;
class Session;

// The session's side of the settings file: what is read into the session at start-up and
// written back at the end. The file is Hollowmere.ini in the session's AppFolder unless
// another location is set.
class SessionSettings
{
public:
    SessionSettings(Session& session, HttpClient& http);

    // Another file than the one in AppFolder; an empty path goes back to AppFolder.
    void setFilePath(const QString& path) { m_filePath = path; }
    QString filePath() const;

    // Reads the language, the counters and the service keys into the session and the extra
    // certificate authorities into the network access; a missing file changes nothing. A
    // relative CA_FILE is taken from the settings file's folder. Returns why the certificate
    // authorities could not be used, empty when they could or none are named.
    QString read();
    // Writes the language and the counters. Throws IniWriteError at the first key that
    // cannot be written.
    void write() const;

private:
    Session& m_session;
    HttpClient& m_http;
    QString m_filePath;
};

} // namespace hm
