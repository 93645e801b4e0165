#pragma once

#include "HttpExchange.h"

#include <QByteArray>
#include <QList>
#include <QObject>
#include <QSslCertificate>
#include <QString>
#include <chrono>

namespace hm {

// One name=value pair of a form post.
struct FormField
{
    QString name;
    QString value;
};

// The form body: each name and value as UTF-8 bytes, letters, digits and "*-._" kept, a
// space written as "+", every other byte as "%" and two upper-case hex digits; pairs
// joined by "&".
QByteArray EncodeFormFields(const QList<FormField>& fields);

inline constexpr char kFormContentType[] = "application/x-www-form-urlencoded; charset=utf-8";

// The client's access to its search service, through RunHttpExchange: certificates verified
// against the system authorities plus the extra ones set here. Neither exchange throws for
// network failures: they return the error.
class HttpClient : public QObject
{
    Q_OBJECT

public:
    explicit HttpClient(QObject* parent = nullptr);

    HttpResult postForm(const QString& url, const QList<FormField>& fields);
    // Posts a body of any type as it is (a picture to the service's upload API).
    HttpResult post(const QString& url, const QByteArray& contentType, const QByteArray& body);
    HttpResult get(const QString& url);

    // Extra certificate authorities trusted by every later exchange, from a PEM file (a
    // self-hosted service with its own certificate). An empty path trusts the system ones
    // only. Returns false with a message when the file cannot be read or holds no
    // certificate; the extra authorities are then cleared.
    bool setExtraCertificateAuthorities(const QString& pemPath, QString* errorMessage = nullptr);

    // The authorities exchanges trust when extra ones are set: the system's and the extra
    // ones. Empty when none are set: the platform's default store applies.
    const QList<QSslCertificate>& trustedCertificateAuthorities() const { return m_trustedAuthorities; }
    // Trusts what another client's trustedCertificateAuthorities() gave, without reading a
    // file again.
    void setTrustedCertificateAuthorities(const QList<QSslCertificate>& authorities)
    {
        m_trustedAuthorities = authorities;
    }

    // Added to the reason when the service's certificate is not trusted: where the user
    // names the authority. The settings file's CA_FILE unless set.
    void setCertificateHint(CertificateHint hint) { m_certificateHint = std::move(hint); }

    // Longest time an exchange may go without any data moving before it fails.
    std::chrono::milliseconds transferTimeout() const { return m_transferTimeout; }
    void setTransferTimeout(std::chrono::milliseconds timeout) { m_transferTimeout = timeout; }

signals:
    // Around the wait for each reply, so a view can show that the program is busy.
    void waitStarted();
    void waitFinished();

private:
    HttpResult exchange(const QString& url, HttpRequest request);

    // Empty: the platform's own store, loaded as needed. Otherwise the system authorities
    // and the extra ones together, since a configuration given any list of its own stops
    // consulting the system store.
    QList<QSslCertificate> m_trustedAuthorities;
    std::chrono::milliseconds m_transferTimeout = kDefaultTransferTimeout;
    CertificateHint m_certificateHint;
};

} // namespace hm
