/*
 * Carries the language and the counters between the session and its settings file in both
 * directions, and the service keys from the file only. Reading and writing both find the file
 * through filePath(). Problems with the service keys come back from read() as text for the user,
 * while the settings that could be used stay applied.
 */
#include "SessionSettings.h"

#include "HttpClient.h"
#include "Session.h"
#include "SettingsFile.h"
#include "SettingsLocation.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QUrl>

namespace hm {

SessionSettings::SessionSettings(Session& session, HttpClient& http)
    : m_session(session), m_http(http), m_userFolder(UserSettingsFolder())
{}

QString SessionSettings::filePath() const
{
    // The place is chosen anew at each call, so AppFolder may still be set after construction, but
    // it must be set before read().
    return m_filePath.isEmpty() ? ChooseSettingsFile(m_session.AppFolder, m_userFolder) : m_filePath;
}

QString SessionSettings::read()
{
    const QString path = filePath();
    const std::optional<StoredSettings> stored = ReadSettingsFile(path);
    if (!stored)
        return {};
    m_session.LanguageCode = stored->languageCode;
    m_session.QueryCount = stored->queryCount;
    m_session.FoundCount = stored->foundCount;
    m_session.NotFoundCount = stored->notFoundCount;
    // This rewrites all six addresses, FramesPageUrl included, so it has to come before
    // applyFramesPage; the other way round the page named in the file would be lost.
    if (!stored->serviceHost.isEmpty())
        m_session.applyServiceHost(stored->serviceHost);
    QString problem = applyFramesPage(stored->framesPageUrl);
    if (stored->certificateAuthoritiesFile.isEmpty())
        return problem;
    // An absolute CA_FILE passes through unchanged; a relative one does not depend on the current
    // directory.
    const QString caFile = QFileInfo(path).dir().absoluteFilePath(stored->certificateAuthoritiesFile);
    QString error;
    if (!m_http.setExtraCertificateAuthorities(caFile, &error) && error.isEmpty())
        error = QCoreApplication::translate("hm::SessionSettings",
                                            "Cannot use the certificate authorities in \"%1\".")
                    .arg(caFile);
    // One text is returned, so a certificate error hides a problem with the frames page.
    return error.isEmpty() ? problem : error;
}

QString SessionSettings::applyFramesPage(const QString& address)
{
    if (address.isEmpty())
        return {};
    // Strict mode refuses a malformed address instead of repairing it. A refused address leaves
    // FramesPageUrl as derived from the service host.
    const QUrl page(address, QUrl::StrictMode);
    const QString scheme = page.scheme().toLower();
    if (!page.isValid() || page.host().isEmpty() ||
        (scheme != QLatin1String("http") && scheme != QLatin1String("https")))
        return QCoreApplication::translate("hm::SessionSettings",
                                           "FRAMES_PAGE in the [SERVICE] section is not an http or https "
                                           "address: %1")
            .arg(address);
    m_session.FramesPageUrl = address;
    return {};
}

void SessionSettings::write() const
{
    // The service fields stay empty here, which loses nothing because WriteSettingsFile does not
    // write them.
    StoredSettings settings;
    settings.languageCode = m_session.LanguageCode;
    settings.queryCount = m_session.QueryCount;
    settings.foundCount = m_session.FoundCount;
    settings.notFoundCount = m_session.NotFoundCount;
    const QString path = filePath();
    // The first run of an installed program finds no folder of its own yet; a folder that
    // cannot be made shows up as the write's own failure. The program's folder is never made.
    if (QFileInfo(path).absolutePath() == QDir(m_userFolder).absolutePath())
        QDir().mkpath(m_userFolder);
    WriteSettingsFile(path, settings);
}

} // namespace hm
