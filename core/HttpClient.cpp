#include "HttpClient.h"

#include <QEventLoop>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QSslCertificate>
#include <QSslConfiguration>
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

// An HTTP status arrived, so the body is the answer, whatever the status says. Errors
// below 201 are network-level and those from 301 to 399 protocol failures: no answer.
bool isAnswer(const QNetworkReply& reply)
{
    const QNetworkReply::NetworkError error = reply.error();
    if (error == QNetworkReply::NoError)
        return true;
    const bool httpStatusError =
        error >= QNetworkReply::ContentAccessDenied &&
        !(error >= QNetworkReply::ProtocolUnknownError && error <= QNetworkReply::ProtocolFailure);
    return httpStatusError && reply.attribute(QNetworkRequest::HttpStatusCodeAttribute).isValid();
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
    } else if (reply->error() == QNetworkReply::OperationCanceledError) {
        // Nothing else cancels an exchange: the transfer timeout fired.
        result.error = QStringLiteral("The transfer timed out");
    } else {
        result.error = reply->errorString();
        if (result.error.isEmpty())
            result.error = QStringLiteral("Network error");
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
