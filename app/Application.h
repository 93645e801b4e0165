#pragma once

#include <QApplication>
#include <stdexcept>
#include <utility>

// A failure whose message stays as the program words it, with what it concerns (a file
// name, a reason) shown as the message box's detail.
class DetailedError : public std::runtime_error
{
public:
    DetailedError(const QString& message, const QString& detail)
        : std::runtime_error(message.toLocal8Bit().toStdString()), m_detail(detail)
    {}
    const QString& detail() const { return m_detail; }

private:
    QString m_detail;
};

// Shows an exception that escaped a handler the way the program shows every such
// failure: a message box with its text, after which the program goes on.
void ShowException(const QString& message, const QString& detail = QString());

// Runs a handler, showing any exception that leaves it.
template <typename Handler> void RunGuarded(Handler&& handler)
{
    try {
        std::forward<Handler>(handler)();
    } catch (const DetailedError& error) {
        ShowException(QString::fromLocal8Bit(error.what()), error.detail());
    } catch (const std::exception& error) {
        ShowException(QString::fromLocal8Bit(error.what()));
    } catch (...) {
        ShowException(QString());
    }
}

class HollowmereApplication : public QApplication
{
public:
    HollowmereApplication(int& argc, char** argv);

    bool notify(QObject* receiver, QEvent* event) override;
};
