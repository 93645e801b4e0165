/*
 * Turns form posts, raw posts and gets into requests that all pass through exchange(), which adds
 * the client's authorities and timeout and runs them with RunHttpExchange. The wait callback
 * becomes the two signals, emitted while the call is still in progress. Authorities set earlier
 * apply to later exchanges, as exchange() copies them into each request.
 */
#include "HttpClient.h"

#include <QCoreApplication>
#include <QFileInfo>
#include <QSslCertificate>
#include <QSslConfiguration>

namespace hm {

namespace {

// Takes an unsigned byte so that UTF-8 bytes from 0x80 up fall outside these ranges instead of
// comparing as negative numbers.
bool keptAsIs(unsigned char byte)
{
    return (byte >= 'A' && byte <= 'Z') || (byte >= 'a' && byte <= 'z') || (byte >= '0' && byte <= '9') ||
           byte == '*' || byte == '-' || byte == '.' || byte == '_';
}

void appendEncoded(QByteArray& out, const QString& text)
{
    static const char hex[] = "0123456789ABCDEF";
    // Encoding goes by byte, not by character: "é" is C3 A9 in UTF-8 and becomes %C3%A9. A plus
    // sign in the text becomes %2B, so it stays distinct from an encoded space.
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

HttpResult HttpClient::exchange(const QString& url, HttpRequest request)
{
    // Strict parsing rejects a malformed address, where Qt's tolerant mode would try to correct
    // it.
    request.url = QUrl(url, QUrl::StrictMode);
    // RunHttpExchange makes the same test, but an invalid QUrl converts to an empty string;
    // testing here lets the message quote the address as it was given.
    if (!request.url.isValid() || request.url.isRelative()) {
        HttpResult invalid;
        invalid.failure = HttpFailure::InvalidAddress;
        invalid.error = QCoreApplication::translate("hm::HttpClient", "Invalid address: %1").arg(url);
        return invalid;
    }
    request.trustedAuthorities = m_trustedAuthorities;
    request.transferTimeout = m_transferTimeout;
    HttpResult result = RunHttpExchange(request, [this](bool waiting) {
        if (waiting)
            emit waitStarted();
        else
            emit waitFinished();
    });
    if (result.failure == HttpFailure::UntrustedCertificate)
        result.error += QLatin1Char(' ') +
                        (m_certificateHint ? m_certificateHint() : UntrustedCertificateHintOfSettings());
    return result;
}

HttpResult HttpClient::postForm(const QString& url, const QList<FormField>& fields)
{
    HttpRequest request;
    request.post = true;
    request.contentType = kFormContentType;
    request.body = EncodeFormFields(fields);
    return exchange(url, std::move(request));
}

HttpResult HttpClient::post(const QString& url, const QByteArray& contentType, const QByteArray& body)
{
    HttpRequest request;
    request.post = true;
    request.contentType = contentType;
    request.body = body;
    return exchange(url, std::move(request));
}

HttpResult HttpClient::get(const QString& url)
{
    return exchange(url, HttpRequest());
}

bool HttpClient::setExtraCertificateAuthorities(const QString& pemPath, QString* errorMessage)
{
    // Cleared before anything can fail, so a bad path never leaves the authorities of an earlier
    // file in force.
    m_trustedAuthorities.clear();
    if (pemPath.isEmpty())
        return true;
    // Checked first: Qt warns on stderr about a file it cannot open.
    const QFileInfo file(pemPath);
    if (!file.isFile() || !file.isReadable()) {
        if (errorMessage)
            *errorMessage =
                QCoreApplication::translate("hm::HttpClient", "The certificate file %1 cannot be read.")
                    .arg(pemPath);
        return false;
    }
    const QList<QSslCertificate> certificates = QSslCertificate::fromPath(pemPath, QSsl::Pem);
    if (certificates.isEmpty()) {
        if (errorMessage)
            *errorMessage =
                QCoreApplication::translate("hm::HttpClient", "No certificate could be read from %1")
                    .arg(pemPath);
        return false;
    }
    m_trustedAuthorities = QSslConfiguration::systemCaCertificates() + certificates;
    return true;
}

} // namespace hm
