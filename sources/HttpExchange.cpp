/*
 * Runs one HTTP request at a time to its end and returns the outcome as a value, so callers need
 * no signals. PostForm and Get differ only in the function they give to exchange, which checks the
 * address, sets up TLS and the timeout, waits in a local event loop and sorts the reply into an
 * answer or an error text. The extra authorities and the timeout are shared by the whole program
 * and read when a request is built, so a change affects later exchanges only.
 */
#include "HttpExchange.h"

#include <QCursor>
#include <QEventLoop>
#include <QGuiApplication>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QSslCertificate>
#include <QSslConfiguration>
#include <QUrl>
#include <memory>

namespace hm {

namespace {

// Empty: the platform's own store, loaded as needed. Otherwise the system authorities and
// the extra ones together, since a configuration given any list of its own stops
// consulting the system store.
QList<QSslCertificate> trustedAuthorities;
std::chrono::milliseconds transferTimeout = kDefaultTransferTimeout;

// The bytes a form-encoded text carries unescaped. Compared by ASCII range, so the result does not
// depend on the locale.
bool keptAsIs(unsigned char byte)
{
    return (byte >= 'A' && byte <= 'Z') || (byte >= 'a' && byte <= 'z') || (byte >= '0' && byte <= '9') ||
           byte == '*' || byte == '-' || byte == '.' || byte == '_';
}

// Encodes the UTF-8 bytes, not the characters: "é" is the bytes C3 A9 and becomes "%C3%A9".
void appendEncoded(QByteArray& out, const QString& text)
{
    static const char hex[] = "0123456789ABCDEF";
    for (const char c : text.toUtf8()) {
        // Plain char may be signed; without the cast a byte above 0x7F could give a negative index
        // into hex.
        const auto byte = static_cast<unsigned char>(c);
        if (keptAsIs(byte)) {
            out.append(c);
        } else if (byte == ' ') {
            out.append('+');
        } else {
            out.append('%');
            out.append(hex[byte >> 4]);
            out.append(hex[byte & 0x0F]);
        }
    }
}

// Busy cursor for the life of one exchange; restored however the exchange ends.
class BusyCursor
{
public:
    // Only a GUI application has a cursor to change. With a console application, or none at all,
    // the cast gives null and both ends do nothing.
    BusyCursor() : m_active(qobject_cast<QGuiApplication*>(QCoreApplication::instance()) != nullptr)
    {
        if (m_active)
            QGuiApplication::setOverrideCursor(QCursor(Qt::WaitCursor));
    }
    ~BusyCursor()
    {
        if (m_active)
            QGuiApplication::restoreOverrideCursor();
    }
    // Override cursors form a stack, so a copy would restore once more than was set.
    BusyCursor(const BusyCursor&) = delete;
    BusyCursor& operator=(const BusyCursor&) = delete;

private:
    bool m_active;
};

// An HTTP status arrived, so the body is the answer, whatever the status says. Errors
// below 201 are network-level and those from 301 to 399 protocol failures: no answer.
bool isAnswer(const QNetworkReply& reply)
{
    // A 404 arrives as ContentNotFoundError together with a status, so it is an answer; a refused
    // connection has an error below ContentAccessDenied, so it is not.
    const QNetworkReply::NetworkError error = reply.error();
    if (error == QNetworkReply::NoError)
        return true;
    const bool httpStatusError =
        error >= QNetworkReply::ContentAccessDenied &&
        !(error >= QNetworkReply::ProtocolUnknownError && error <= QNetworkReply::ProtocolFailure);
    return httpStatusError && reply.attribute(QNetworkRequest::HttpStatusCodeAttribute).isValid();
}

// Blocks the caller until the reply has finished. The send function only starts the request;
// everything before and after it is common to both methods.
template <typename Send> HttpResult exchange(const QString& url, Send send)
{
    HttpResult result;
    // Strict mode rejects a malformed address instead of repairing it, and a relative one names no
    // host to ask.
    const QUrl address(url, QUrl::StrictMode);
    if (!address.isValid() || address.isRelative()) {
        result.error = QStringLiteral("Invalid address: %1").arg(url);
        return result;
    }

    QNetworkRequest request(address);
    QSslConfiguration tls = QSslConfiguration::defaultConfiguration();
    tls.setPeerVerifyMode(QSslSocket::VerifyPeer);
    // Left alone when the list is empty, so the platform's store stays in use.
    if (!trustedAuthorities.isEmpty())
        tls.setCaCertificates(trustedAuthorities);
    request.setSslConfiguration(tls);
    request.setTransferTimeout(static_cast<int>(transferTimeout.count()));

    BusyCursor busy;
    // Must be declared before the reply, which is its child: locals go in reverse order, so the
    // reply is deleted first. The other way round the manager would delete it and the pointer
    // would delete it again.
    QNetworkAccessManager manager;
    // Owned here: the reply never outlives this call, whichever way it ends.
    std::unique_ptr<QNetworkReply> reply(send(manager, request));
    QEventLoop loop;
    QObject::connect(reply.get(), &QNetworkReply::finished, &loop, &QEventLoop::quit);
    // A reply that has already finished sends no second signal, so the loop would not end. User
    // input is held back while waiting, so a click cannot start another exchange inside this one.
    if (!reply->isFinished())
        loop.exec(QEventLoop::ExcludeUserInputEvents);

    if (isAnswer(*reply)) {
        result.status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
        result.contentType = reply->rawHeader("Content-Type");
        result.body = reply->readAll();
    } else if (reply->error() == QNetworkReply::OperationCanceledError) {
        // Nothing else cancels an exchange: the transfer timeout fired.
        result.error = QStringLiteral("The transfer timed out");
    } else {
        // The caller recognises a failure by its text, so it is never left empty.
        result.error = reply->errorString();
        if (result.error.isEmpty())
            result.error = QStringLiteral("Network error");
    }
    return result;
}

} // namespace

QByteArray EncodeFormFields(const QList<FormField>& fields)
{
    QByteArray body;
    // The separator goes before every field but the first, so an empty list gives an empty body.
    for (qsizetype i = 0; i < fields.size(); ++i) {
        if (i > 0)
            body.append('&');
        appendEncoded(body, fields[i].name);
        body.append('=');
        appendEncoded(body, fields[i].value);
    }
    return body;
}

HttpResult PostForm(const QString& url, const QList<FormField>& fields)
{
    const QByteArray body = EncodeFormFields(fields);
    // Capturing the body by reference works because exchange does not return before the transfer
    // has ended.
    return exchange(url, [&body](QNetworkAccessManager& manager, QNetworkRequest& request) {
        request.setRawHeader("Content-Type", kFormContentType);
        return manager.post(request, body);
    });
}

HttpResult Get(const QString& url)
{
    return exchange(
        url, [](QNetworkAccessManager& manager, QNetworkRequest& request) { return manager.get(request); });
}

bool SetExtraCertificateAuthorities(const QString& pemPath, QString* errorMessage)
{
    // Cleared first, so an empty path, or a file without a readable certificate, falls back to the
    // platform's store and not to an earlier list.
    trustedAuthorities.clear();
    if (pemPath.isEmpty())
        return true;
    const QList<QSslCertificate> certificates = QSslCertificate::fromPath(pemPath, QSsl::Pem);
    if (certificates.isEmpty()) {
        if (errorMessage)
            *errorMessage = QStringLiteral("No certificate could be read from %1").arg(pemPath);
        return false;
    }
    trustedAuthorities = QSslConfiguration::systemCaCertificates() + certificates;
    return true;
}

QList<QSslCertificate> TrustedCertificateAuthorities()
{
    return trustedAuthorities;
}

std::chrono::milliseconds SetTransferTimeout(std::chrono::milliseconds timeout)
{
    // Handing back the old value lets a caller set a timeout for a while and then restore it.
    const std::chrono::milliseconds previous = transferTimeout;
    transferTimeout = timeout;
    return previous;
}

} // namespace hm
