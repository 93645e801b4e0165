/*
 * Builds the program's windows for one GUI test at a time and keeps their side effects away from
 * the tester. open() starts the message recording and makes the temporary folder before
 * createWindows() builds the windows, and close() undoes this. createWindows() also serves alone
 * within a test: folder, recorded messages and service settings carry over while windows and
 * session are replaced.
 */
#include "ClientSession.h"

#include "HttpClient.h"
#include "MainWindow.h"
#include "Session.h"
#include "ShowMessage.h"
#include "Windows.h"

#include <QDir>
#include <QTimer>

namespace hm::test {

ClientSession::ClientSession(StartUp startUp) : m_startUp(startUp) {}

ClientSession::~ClientSession()
{
    // The message handler must not outlive the list it writes to.
    close();
}

bool ClientSession::useService(const QString& host, const QString& authorityFile, QString* error)
{
    // Read once: each read also loads the system's authorities, a tenth of a second.
    HttpClient reader;
    if (!reader.setExtraCertificateAuthorities(authorityFile, error))
        return false;
    m_serviceHost = host;
    m_serviceAuthorities = reader.trustedCertificateAuthorities();
    return true;
}

bool ClientSession::open()
{
    m_messages.clear();
    m_whileMessageShown = nullptr;
    m_details.clear();
    SetShowMessageHandler([this](const QString& text, const QString& detail) {
        m_messages.append(text);
        m_details.append(detail);
        if (m_whileMessageShown)
            m_whileMessageShown();
    });
    m_folder = std::make_unique<QTemporaryDir>();
    if (!m_folder->isValid())
        return false;
    createWindows(m_startUp);
    return true;
}

void ClientSession::close()
{
    // The windows go while the handler and the folder still exist, so a message shown during their
    // destruction is still recorded.
    closeWindows();
    SetShowMessageHandler({});
    m_whileMessageShown = nullptr;
    m_folder.reset();
}

void ClientSession::closeWindows()
{
    m_windows.reset();
}

void ClientSession::createWindows(StartUp startUp)
{
    // The old windows are destroyed before the new ones are built, so two sets never exist
    // together.
    m_windows.reset();
    auto session =
        m_serviceHost.isEmpty() ? std::make_unique<Session>() : std::make_unique<Session>(m_serviceHost);
    m_windows = std::make_unique<Windows>(std::move(session));
    // Saved first because the next line overwrites it.
    m_constructedAppFolder = state().AppFolder;
    state().AppFolder = folderPath();
    // Never the tester's own configuration folder.
    form().settings().setUserFolder(filePath("user-settings"));
    form().search().http().setTrustedCertificateAuthorities(m_serviceAuthorities);
    if (startUp == StartUp::Stopped)
        form().Timer1->stop();
}

Windows& ClientSession::windows() const
{
    Q_ASSERT(m_windows);
    return *m_windows;
}

TForm1& ClientSession::form() const
{
    return windows().main();
}

TForm2& ClientSession::screenList() const
{
    return windows().screenList();
}

TForm3& ClientSession::about() const
{
    return windows().about();
}

TForm5& ClientSession::samples() const
{
    return windows().samples();
}

Session& ClientSession::state() const
{
    return form().session();
}

QString ClientSession::folderPath() const
{
    // Without a folder the path is empty, and filePath() then gives a path relative to the current
    // directory.
    return m_folder ? m_folder->path() : QString();
}

QString ClientSession::filePath(const QString& name) const
{
    return QDir(folderPath()).filePath(name);
}

} // namespace hm::test
