#pragma once

// The program's windows in a session of their own, for the GUI tests: a fresh session as a new
// run has it, messages recorded instead of shown, and the settings file in a temporary folder
// instead of next to the test program.
#include <QList>
#include <QSslCertificate>
#include <QString>
#include <QStringList>
#include <QTemporaryDir>
#include <functional>
#include <memory>

class TForm1;
class TForm2;
class TForm3;
class TForm5;
class Windows;

namespace hm {
class Session;
}

namespace hm::test {

class ClientSession
{
public:
    // The start-up timer reads the settings file and applies the stored language half a second
    // after the windows appear; most tests run those steps themselves.
    enum class StartUp { Stopped, Running };

    explicit ClientSession(StartUp startUp = StartUp::Stopped);
    ~ClientSession();
    ClientSession(const ClientSession&) = delete;
    ClientSession& operator=(const ClientSession&) = delete;

    // Every session from now on talks to this service (a scripted peer, set once per test
    // program): its host and its certificate authority.
    [[nodiscard]] bool useService(const QString& host, const QString& authorityFile,
                                  QString* error = nullptr);

    // Before each test: messages recorded, a new temporary folder, new windows with a new
    // session. False when the temporary folder cannot be made.
    [[nodiscard]] bool open();
    // After each test: windows gone, message boxes back. The recorded messages stay readable.
    void close();

    // The windows alone, within a test: a new run of the program in the same folder.
    void closeWindows();
    void createWindows(StartUp startUp);

    Windows& windows() const;
    TForm1& form() const;
    TForm2& screenList() const;
    TForm3& about() const;
    TForm5& samples() const;
    // The session the main window owns.
    hm::Session& state() const;

    QStringList& messages() { return m_messages; }
    const QStringList& messages() const { return m_messages; }
    // The detail shown below each recorded message, empty where there was none.
    const QStringList& details() const { return m_details; }
    // Runs after each message is recorded, while the message box would be on screen.
    void setWhileMessageShown(std::function<void()> action) { m_whileMessageShown = std::move(action); }

    // The temporary folder AppFolder points at; empty outside open() and close().
    QString folderPath() const;
    QString filePath(const QString& name) const;
    // AppFolder as the main window's constructor set it, before it was pointed at the folder.
    const QString& constructedAppFolder() const { return m_constructedAppFolder; }

private:
    StartUp m_startUp;
    std::unique_ptr<QTemporaryDir> m_folder;
    std::unique_ptr<Windows> m_windows;
    QStringList m_messages;
    QStringList m_details;
    std::function<void()> m_whileMessageShown;
    QString m_constructedAppFolder;
    QString m_serviceHost;
    QList<QSslCertificate> m_serviceAuthorities;
};

} // namespace hm::test
