#pragma once

// The program's windows in a session of their own, for the GUI tests: the session globals as a
// fresh run has them, messages recorded instead of shown, and the settings file in a temporary
// folder instead of next to the test program.
#include <QString>
#include <QStringList>
#include <QTemporaryDir>

#include <functional>
#include <memory>

class TForm1;
class Windows;

namespace hm::test {

class ClientSession
{
public:
    // The start-up timer reads the settings file and applies the stored language half a second
    // after the windows appear; most tests run those steps themselves.
    enum class StartUp { Stopped, Running };

    // Kept leaves the session globals alone, for a test of the values the program itself
    // starts with.
    enum class SessionGlobals { Reset, Kept };

    explicit ClientSession(StartUp startUp = StartUp::Stopped, SessionGlobals globals = SessionGlobals::Reset);
    ~ClientSession();
    ClientSession(const ClientSession&) = delete;
    ClientSession& operator=(const ClientSession&) = delete;

    // Every session from now on talks to this service (a scripted peer, set once per test
    // program): its host after each reset, its certificate authority trusted throughout.
    [[nodiscard]] bool useService(const QString& host, const QString& authorityFile, QString* error = nullptr);

    // Before each test: globals reset, messages recorded, a new temporary folder, new windows.
    // False when the temporary folder cannot be made.
    [[nodiscard]] bool open();
    // After each test: windows gone, English texts, message boxes back, no extra certificate
    // authorities unless a service is in use. The recorded messages stay readable.
    void close();

    // The windows alone, within a test: a new run of the program in the same folder.
    void closeWindows();
    void createWindows(StartUp startUp);

    TForm1& form() const;
    QStringList& messages() { return m_messages; }
    const QStringList& messages() const { return m_messages; }
    // Runs after each message is recorded, while the message box would be on screen.
    void setWhileMessageShown(std::function<void()> action) { m_whileMessageShown = std::move(action); }

    // The temporary folder AppFolder points at; empty outside open() and close().
    QString folderPath() const;
    QString filePath(const QString& name) const;
    // AppFolder as the windows' constructor set it, before it was pointed at the folder.
    const QString& constructedAppFolder() const { return m_constructedAppFolder; }

private:
    StartUp m_startUp;
    SessionGlobals m_globals;
    std::unique_ptr<QTemporaryDir> m_folder;
    std::unique_ptr<Windows> m_windows;
    QStringList m_messages;
    std::function<void()> m_whileMessageShown;
    QString m_constructedAppFolder;
    QString m_serviceHost;
};

} // namespace hm::test
