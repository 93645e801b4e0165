#pragma once

#include <QByteArray>
#include <QList>
#include <QSslCertificate>
#include <QString>
#include <QUrl>
#include <chrono>
#include <functional>

namespace hm {

inline constexpr std::chrono::milliseconds kDefaultTransferTimeout{60000};

// Why an exchange gave no answer.
enum class HttpFailure {
    None,
    InvalidAddress,
    TimedOut,
    ConnectionRefused,
    HostNotFound,
    UntrustedCertificate,
    Abandoned, // the caller's own limit: size, redirect
    Other,
};

// What one exchange gave. A reply with any HTTP status is a success: the caller decides
// what the body means. error is set only when no reply arrived (no connection, TLS
// failure, broken connection, timeout, bad address, a limit of the request).
struct HttpResult
{
    int status = 0;         // HTTP status code of the reply
    QByteArray contentType; // the reply's Content-Type header, as sent
    QByteArray body;
    QUrl location; // a redirect's target that was not followed
    QString error; // empty on success, in the interface language
    HttpFailure failure = HttpFailure::None;

    bool ok() const { return error.isEmpty(); }
};

struct HttpRequest
{
    QUrl url;
    // Posted when set, else a GET.
    bool post = false;
    QByteArray contentType;
    QByteArray body;

    // Empty: the platform's store. Otherwise exactly these authorities (the system's ones
    // included by the caller, since a list of its own stops consulting the system store).
    QList<QSslCertificate> trustedAuthorities;
    // Longest time without any data moving.
    std::chrono::milliseconds transferTimeout = kDefaultTransferTimeout;
    // Longest time for the whole exchange, redirects included; zero for none.
    std::chrono::milliseconds deadline{0};
    // A larger body, announced or received, abandons the exchange; negative for no limit.
    qint64 maximumBodyBytes = -1;
    // When set, each redirect is followed only when this returns no reason to refuse it, and
    // at most maximumRedirects of them. Unset: Qt's own policy (no https to http).
    std::function<QString(const QUrl& target)> checkRedirect;
    int maximumRedirects = 0;
};

// The one synchronous HTTP exchange of the client, for the GUI thread: TLS always verifies
// the peer, and the wait runs in a local event loop that excludes user input, so windows
// repaint but take no input. The manager and the reply are released before it returns.
// waiting, when set, is called with true before the wait and false after it.
HttpResult RunHttpExchange(const HttpRequest& request, const std::function<void(bool)>& waiting = {});

// The hint added to an untrusted certificate's reason; it names where the user gives the
// authority (the settings file's CA_FILE, a program's option).
using CertificateHint = std::function<QString()>;

// The hint of the desktop client: the settings file's CA_FILE.
QString UntrustedCertificateHintOfSettings();

} // namespace hm
