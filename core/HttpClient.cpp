#include "HttpClient.h"

#include <QEventLoop>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QSslCertificate>
#include <QSslConfiguration>
#include <QSslError>
#include <QUrl>
#include <memory>

namespace hm {

namespace {

bool keptAsIs(unsigned char byte)
{
    return (byte >= 'A' && byte <= 'Z') || (byte >= 'a' && byte <= 'z') || (byte >= '0' && byte <= '9') ||
           byte == '*' || byte == '-' || byte == '.' || byte == '_';
}

void appendEncoded(QByteArray& out, const QString& text)
{
    static const char hex[] = "0123456789ABCDEF";
    for (const char c : text.toUtf8()) {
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

// An HTTP status arrived, so the body is the answer, whatever the status says. The error
// code cannot tell: Qt reports some statuses (400, 418...) among its protocol errors. A
// reply broken off after its status (a network-level error) is no answer.
bool isAnswer(const QNetworkReply& reply)
{
    if (!reply.attribute(QNetworkRequest::HttpStatusCodeAttribute).isValid())
        return false;
    const QNetworkReply::NetworkError error = reply.error();
    const bool networkLevel =
        error > QNetworkReply::NoError && error < QNetworkReply::ProxyConnectionRefusedError;
    return !networkLevel;
}

// Why no answer arrived, in words a user can act on.
QString failureReason(const QNetworkReply& reply, const QUrl& address, const QList<QSslError>& sslErrors,
                      std::chrono::milliseconds timeout)
{
    const QString host =
        address.port() > 0 ? QStringLiteral("%1:%2").arg(address.host()).arg(address.port()) : address.host();
    switch (reply.error()) {
    case QNetworkReply::OperationCanceledError:
        // Nothing else cancels an exchange: the transfer timeout fired.
        return QStringLiteral("No answer from %1 within %2 seconds.")
            .arg(host)
            .arg(QString::number(static_cast<double>(timeout.count()) / 1000.0));
    case QNetworkReply::ConnectionRefusedError:
        return QStringLiteral("%1 refused the connection: the search service is not running there.")
            .arg(host);
    case QNetworkReply::HostNotFoundError:
        return QStringLiteral("The host name %1 was not found.").arg(address.host());
    case QNetworkReply::SslHandshakeFailedError: {
        QStringList problems;
        for (const QSslError& error : sslErrors)
            problems << error.errorString();
        if (problems.isEmpty())
            problems << reply.errorString();
        return QStringLiteral(
                   "The certificate of %1 is not trusted (%2). A service with a certificate authority of "
                   "its own needs that authority's PEM file as CA_FILE in the [SERVICE] section of "
                   "the settings file.")
            .arg(host, problems.join(QStringLiteral("; ")));
    }
    default:
        break;
    }
    const QString text = reply.errorString();
    return text.isEmpty() ? QStringLiteral("Network error") : text;
}

} // namespace

QByteArray EncodeFormFields(const QList<FormField>& fields)
{
    QByteArray body;
    for (qsizetype i = 0; i < fields.size(); ++i) {
        if (i > 0)
            body.append('&');
        appendEncoded(body, fields[i].name);
        body.append('=');
        appendEncoded(body, fields[i].value);
    }
    return body;
}

HttpClient::HttpClient(QObject* parent) : QObject(parent) {}

template <typename Send> HttpResult HttpClient::exchange(const QString& url, Send send)
{
    HttpResult result;
    const QUrl address(url, QUrl::StrictMode);
    if (!address.isValid() || address.isRelative()) {
        result.error = QStringLiteral("Invalid address: %1").arg(url);
        return result;
    }

    QNetworkRequest request(address);
    QSslConfiguration tls = QSslConfiguration::defaultConfiguration();
    tls.setPeerVerifyMode(QSslSocket::VerifyPeer);
    if (!m_trustedAuthorities.isEmpty())
        tls.setCaCertificates(m_trustedAuthorities);
    request.setSslConfiguration(tls);
    request.setTransferTimeout(static_cast<int>(m_transferTimeout.count()));

    QNetworkAccessManager manager;
    // Owned here: the reply never outlives this call, whichever way it ends.
    std::unique_ptr<QNetworkReply> reply(send(manager, request));
    QList<QSslError> sslErrors;
    QObject::connect(reply.get(), &QNetworkReply::sslErrors, reply.get(),
                     [&sslErrors](const QList<QSslError>& errors) { sslErrors = errors; });
    QEventLoop loop;
    QObject::connect(reply.get(), &QNetworkReply::finished, &loop, &QEventLoop::quit);
    if (!reply->isFinished()) {
        emit waitStarted();
        loop.exec(QEventLoop::ExcludeUserInputEvents);
        emit waitFinished();
    }

    if (isAnswer(*reply)) {
        result.status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
        result.contentType = reply->rawHeader("Content-Type");
        result.body = reply->readAll();
    } else {
        result.error = failureReason(*reply, address, sslErrors, m_transferTimeout);
    }
    return result;
}

HttpResult HttpClient::postForm(const QString& url, const QList<FormField>& fields)
{
    const QByteArray body = EncodeFormFields(fields);
    return exchange(url, [&body](QNetworkAccessManager& manager, QNetworkRequest& request) {
        request.setRawHeader("Content-Type", kFormContentType);
        return manager.post(request, body);
    });
}

HttpResult HttpClient::get(const QString& url)
{
    return exchange(
        url, [](QNetworkAccessManager& manager, QNetworkRequest& request) { return manager.get(request); });
}

bool HttpClient::setExtraCertificateAuthorities(const QString& pemPath, QString* errorMessage)
{
    m_trustedAuthorities.clear();
    if (pemPath.isEmpty())
        return true;
    const QList<QSslCertificate> certificates = QSslCertificate::fromPath(pemPath, QSsl::Pem);
    if (certificates.isEmpty()) {
        if (errorMessage)
            *errorMessage = QStringLiteral("No certificate could be read from %1").arg(pemPath);
        return false;
    }
    m_trustedAuthorities = QSslConfiguration::systemCaCertificates() + certificates;
    return true;
}

} // namespace hm
