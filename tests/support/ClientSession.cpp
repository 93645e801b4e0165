#include "ClientSession.h"

#include "HttpExchange.h"
#include "InterfaceLanguage.h"
#include "ServiceAddresses.h"
#include "ShowMessage.h"
#include "Unit1.h"
#include "Windows.h"

#include <QDir>
#include <QTimer>

namespace hm::test {

namespace {

// The session globals of a program that has just started: service host, counters, no film.
void resetGlobals()
{
    LanguageCode = QStringLiteral("en");
    QueryCount = FoundCount = NotFoundCount = 0;
    FilmFound = false;
    FilmTitle.clear();
    ImdbLink.clear();
    KinopoiskLink.clear();
    VideoId = 0;
    SampleMode = false;
    SampleName.clear();
    ApplyServiceHost(QStringLiteral(HOLLOWMERE_SERVICE_HOST));
}

} // namespace

ClientSession::ClientSession(StartUp startUp, SessionGlobals globals)
    : m_startUp(startUp), m_globals(globals)
{
}

ClientSession::~ClientSession()
{
    // The message handler must not outlive the list it writes to.
    close();
    if (!m_serviceHost.isEmpty())
        SetExtraCertificateAuthorities(QString());
}

bool ClientSession::useService(const QString& host, const QString& authorityFile, QString* error)
{
    // Read once: each read also loads the system's authorities, a tenth of a second.
    if (!SetExtraCertificateAuthorities(authorityFile, error))
        return false;
    m_serviceHost = host;
    ApplyServiceHost(host);
    return true;
}

bool ClientSession::open()
{
    if (m_globals == SessionGlobals::Reset)
        resetGlobals();
    if (!m_serviceHost.isEmpty())
        ApplyServiceHost(m_serviceHost);
    m_messages.clear();
    m_whileMessageShown = nullptr;
    SetShowMessageHandler([this](const QString& text) {
        m_messages.append(text);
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
    closeWindows();
    hm::ApplyInterfaceTranslation(false);
    if (m_serviceHost.isEmpty())
        SetExtraCertificateAuthorities(QString());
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
    m_windows.reset();
    m_windows = std::make_unique<Windows>();
    m_constructedAppFolder = AppFolder;
    AppFolder = folderPath();
    if (startUp == StartUp::Stopped)
        form().Timer1->stop();
}

TForm1& ClientSession::form() const
{
    Q_ASSERT(m_windows);
    return m_windows->main();
}

QString ClientSession::folderPath() const
{
    return m_folder ? m_folder->path() : QString();
}

QString ClientSession::filePath(const QString& name) const
{
    return QDir(folderPath()).filePath(name);
}

} // namespace hm::test
