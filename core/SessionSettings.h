#pragma once

#include <QString>

namespace hm {

class HttpClient;
class Session;

// The session's side of the settings file: what is read into the session at start-up and
// written back at the end. The file is Hollowmere.ini in the session's AppFolder, or in the
// user's settings folder when AppFolder is an installed program's or cannot be written
// (ChooseSettingsFile), unless another location is set.
class SessionSettings
{
public:
    SessionSettings(Session& session, HttpClient& http);

    // Another file than the one in AppFolder; an empty path goes back to AppFolder.
    void setFilePath(const QString& path) { m_filePath = path; }
    // The user's settings folder; UserSettingsFolder() unless set.
    void setUserFolder(const QString& folder) { m_userFolder = folder; }
    QString filePath() const;

    // Reads the language, the counters and the service keys into the session and the extra
    // certificate authorities into the network access; a missing file changes nothing. A
    // relative CA_FILE is taken from the settings file's folder; FRAMES_PAGE replaces the
    // address of the page of further samples. Returns why the certificate authorities or the
    // page's address could not be used, empty when they could or none are named.
    QString read();
    // Writes the language and the counters, making the user's settings folder when the file
    // goes there. Throws IniWriteError at the first key that cannot be written.
    void write() const;

private:
    QString applyFramesPage(const QString& address);

    Session& m_session;
    HttpClient& m_http;
    QString m_filePath;
    QString m_userFolder;
};

} // namespace hm
