#pragma once

#include <QApplication>

#include <exception>
#include <utility>

// Shows an exception that escaped a handler the way the program shows every such
// failure: a message box with its text, after which the program goes on.
void ShowException(const QString& message);

// Runs a handler, showing any exception that leaves it.
template <typename Handler>
void RunGuarded(Handler&& handler)
{
    try {
        std::forward<Handler>(handler)();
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
