#pragma once

#include <QList>
#include <QObject>
#include <QStringList>
#include <QUrl>

namespace hm::test {

// Stands in for the desktop: while listening, records every URL of the given schemes that
// the program hands over instead of opening it.
class UrlRecorder : public QObject
{
    Q_OBJECT

public:
    UrlRecorder() = default;
    explicit UrlRecorder(const QStringList& schemes) { listen(schemes); }
    ~UrlRecorder() override { stopListening(); }

    void listen(const QStringList& schemes);
    void stopListening();

    QList<QUrl> urls;

public slots:
    void open(const QUrl& url) { urls.append(url); }

private:
    QStringList m_schemes;
};

} // namespace hm::test
