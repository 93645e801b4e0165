/*
 * Runs one HTTP exchange to its end inside a local event loop, so the caller gets a complete
 * result from an ordinary call. networkRequest() translates the request into Qt's terms, and
 * ReplyWatch applies the limits Qt is not given while the loop runs. RunHttpExchange then sorts
 * the outcome: ended by a limit, answered with a status, or failed for a reason put into words. A
 * limit is looked at first, because ending a reply early also leaves an error code on it.
 */
#include "HttpExchange.h"

#include <QCoreApplication>
#include <QEventLoop>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QSslConfiguration>
#include <QSslError>
#include <QTimer>
#include <memory>

namespace hm {

namespace {

// The context the translations of these texts are found under.
struct Texts
{
    Q_DECLARE_TR_FUNCTIONS(hm::HttpClient)
};

// An HTTP status arrived, so the body is the answer, whatever the status says. The error
// code cannot tell: Qt reports some statuses (400, 418...) among its protocol errors. A
// reply broken off after its status (a network-level error) is no answer.
bool isAnswer(const QNetworkReply& reply)
{
    if (!reply.attribute(QNetworkRequest::HttpStatusCodeAttribute).isValid())
        return false;
    const QNetworkReply::NetworkError error = reply.error();
    // Qt numbers its network-layer errors below the proxy ones. A connection closed by the host
    // (2) after a 200 is therefore no answer, while "content not found" (203) with a 404 still is.
    const bool networkLevel =
        error > QNetworkReply::NoError && error < QNetworkReply::ProxyConnectionRefusedError;
    return !networkLevel;
}

QString hostOf(const QUrl& address)
{
    // port() is -1 when the address names none, so the port shows only when it was written out.
    return address.port() > 0 ? QStringLiteral("%1:%2").arg(address.host()).arg(address.port())
                              : address.host();
}

QString seconds(std::chrono::milliseconds duration)
{
    // 30000 ms reads "30" and 1500 ms reads "1.5".
    return QString::number(static_cast<double>(duration.count()) / 1000.0);
}

// Why no answer arrived, in words a user can act on. Qt's own texts come in the language
// of the translations installed, as ours do.
void describeFailure(const QNetworkReply& reply, const QUrl& address, const QList<QSslError>& sslErrors,
                     std::chrono::milliseconds timeout, HttpResult& result)
{
    const QString host = hostOf(address);
    switch (reply.error()) {
    case QNetworkReply::OperationCanceledError:
        // Nothing else cancels an exchange: the transfer timeout fired.
        result.failure = HttpFailure::TimedOut;
        result.error = Texts::tr("No answer from %1 within %2 seconds.").arg(host, seconds(timeout));
        return;
    case QNetworkReply::ConnectionRefusedError:
        result.failure = HttpFailure::ConnectionRefused;
        result.error =
            Texts::tr("%1 refused the connection: the search service is not running there.").arg(host);
        return;
    case QNetworkReply::HostNotFoundError:
        result.failure = HttpFailure::HostNotFound;
        result.error = Texts::tr("The host name %1 was not found.").arg(address.host());
        return;
    case QNetworkReply::SslHandshakeFailedError: {
        QStringList problems;
        // The list holds what the sslErrors signal delivered; a handshake can fail without it, and
        // then the reply's own text stands in.
        for (const QSslError& error : sslErrors)
            problems << error.errorString();
        if (problems.isEmpty())
            problems << reply.errorString();
        result.failure = HttpFailure::UntrustedCertificate;
        result.error = Texts::tr("The certificate of %1 is not trusted (%2).")
                           .arg(host, problems.join(QStringLiteral("; ")));
        return;
    }
    default:
        break;
    }
    result.failure = HttpFailure::Other;
    const QString text = reply.errorString();
    result.error = text.isEmpty() ? Texts::tr("Network error") : text;
}

QNetworkRequest networkRequest(const HttpRequest& request)
{
    QNetworkRequest network(request.url);
    QSslConfiguration tls = QSslConfiguration::defaultConfiguration();
    tls.setPeerVerifyMode(QSslSocket::VerifyPeer);
    // An empty list must not be set, as it would replace the default authorities with none.
    if (!request.trustedAuthorities.isEmpty())
        tls.setCaCertificates(request.trustedAuthorities);
    network.setSslConfiguration(tls);
    // This timeout starts again whenever data moves, unlike the deadline in ReplyWatch, which
    // covers the whole exchange.
    network.setTransferTimeout(static_cast<int>(request.transferTimeout.count()));
    if (request.checkRedirect) {
        // Every redirect is checked before it is followed.
        network.setAttribute(QNetworkRequest::RedirectPolicyAttribute,
                             QNetworkRequest::UserVerifiedRedirectPolicy);
        network.setMaximumRedirectsAllowed(request.maximumRedirects);
    }
    if (request.post)
        network.setRawHeader("Content-Type", request.contentType);
    return network;
}

// Watches one reply against the request's limits and waits for it to end.
class ReplyWatch
{
public:
    // The loop is the context object of the connections, so they end with the watch and no lambda
    // runs on a destroyed one. The reply must outlive the watch.
    ReplyWatch(const HttpRequest& request, QNetworkReply& reply) : m_request(request), m_reply(reply)
    {
        // The errors are only recorded for the message. Nothing tells the reply to ignore them, so
        // the handshake still fails.
        QObject::connect(&m_reply, &QNetworkReply::sslErrors, &m_loop,
                         [this](const QList<QSslError>& errors) { sslErrors = errors; });
        if (m_request.checkRedirect)
            QObject::connect(&m_reply, &QNetworkReply::redirected, &m_loop, [this](const QUrl& target) {
                // An empty string lets the redirect go on; any other text is the reason for
                // refusing it. Qt holds the redirect until redirectAllowed is emitted.
                const QString refusal = m_request.checkRedirect(target);
                if (refusal.isEmpty())
                    emit m_reply.redirectAllowed();
                else
                    abandon(refusal);
            });
        // A negative maximum means no limit. The announced length can end the exchange before the
        // body is fetched; the count of received bytes covers a missing or wrong length.
        if (m_request.maximumBodyBytes >= 0) {
            QObject::connect(&m_reply, &QNetworkReply::metaDataChanged, &m_loop, [this] {
                const QVariant length = m_reply.header(QNetworkRequest::ContentLengthHeader);
                if (length.isValid() && length.toLongLong() > m_request.maximumBodyBytes)
                    abandon(tooLarge());
            });
            QObject::connect(&m_reply, &QNetworkReply::downloadProgress, &m_loop,
                             [this](qint64 received, qint64) {
                                 if (received > m_request.maximumBodyBytes)
                                     abandon(tooLarge());
                             });
        }
        // abort() also makes the reply finish, so abandoning an exchange leaves the loop by this
        // same connection.
        QObject::connect(&m_reply, &QNetworkReply::finished, &m_loop, &QEventLoop::quit);
        m_deadline.setSingleShot(true);
        QObject::connect(&m_deadline, &QTimer::timeout, &m_loop, [this] {
            abandon(Texts::tr("No answer from %1 within %2 seconds.")
                        .arg(hostOf(m_request.url), seconds(m_request.deadline)));
        });
    }

    bool wait(const std::function<void(bool)>& waiting)
    {
        // A reply that has already finished will not emit finished again, so entering the loop
        // would leave nothing to quit it.
        if (m_reply.isFinished())
            return false;
        if (m_request.deadline.count() > 0)
            m_deadline.start(m_request.deadline);
        if (waiting)
            waiting(true);
        // User input is held back until the loop ends, but timers, sockets and other events are
        // still handled, so other code of the program can run during this call.
        m_loop.exec(QEventLoop::ExcludeUserInputEvents);
        if (waiting)
            waiting(false);
        m_deadline.stop();
        return true;
    }

    QString tooLarge() const
    {
        // Rounds up to whole megabytes: a limit of 1,500,000 bytes reads 2 MB, and exactly 5 MB
        // stays 5.
        return Texts::tr("The answer is larger than %1 MB.")
            .arg((m_request.maximumBodyBytes + 1024 * 1024 - 1) / (1024 * 1024));
    }

    QList<QSslError> sslErrors;
    QString abandoned; // set when a limit of the request ended the exchange

private:
    void abandon(const QString& reason)
    {
        // The first reason wins. It is stored before abort(), which can emit further signals
        // before it returns.
        if (abandoned.isEmpty())
            abandoned = reason;
        m_reply.abort();
    }

    const HttpRequest& m_request;
    QNetworkReply& m_reply;
    QEventLoop m_loop;
    QTimer m_deadline;
};

} // namespace

HttpResult RunHttpExchange(const HttpRequest& request, const std::function<void(bool)>& waiting)
{
    HttpResult result;
    if (!request.url.isValid() || request.url.isRelative()) {
        result.failure = HttpFailure::InvalidAddress;
        result.error = Texts::tr("Invalid address: %1").arg(request.url.toString());
        return result;
    }

    // Declared before the reply so that it is destroyed after it; the reply is the manager's child
    // and would otherwise be deleted twice.
    QNetworkAccessManager manager;
    const QNetworkRequest network = networkRequest(request);
    // Owned here: the reply never outlives this call, whichever way it ends.
    std::unique_ptr<QNetworkReply> reply(request.post ? manager.post(network, request.body)
                                                      : manager.get(network));
    ReplyWatch watch(request, *reply);
    watch.wait(waiting);

    // Comes before the reply's own error: an aborted reply carries OperationCanceledError, which
    // describeFailure would report as a transfer timeout.
    if (!watch.abandoned.isEmpty()) {
        result.failure = HttpFailure::Abandoned;
        result.error = watch.abandoned;
    } else if (reply->error() == QNetworkReply::TooManyRedirectsError) {
        result.failure = HttpFailure::Abandoned;
        result.error = Texts::tr("The address redirects too many times.");
    } else if (isAnswer(*reply)) {
        result.status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
        result.contentType = reply->rawHeader("Content-Type");
        if (reply->hasRawHeader("Location"))
            result.location = reply->url().resolved(QUrl::fromEncoded(reply->rawHeader("Location")));
        // One byte beyond the limit is enough to prove an excess: with a limit of 100, reading 101
        // bytes shows it without taking in the rest.
        result.body =
            request.maximumBodyBytes >= 0 ? reply->read(request.maximumBodyBytes + 1) : reply->readAll();
        // The size is checked on the way, but a server may send more than it announced.
        if (request.maximumBodyBytes >= 0 && result.body.size() > request.maximumBodyBytes) {
            // Drops the status, type, location and partial body already filled in, so a failure
            // carries no piece of an answer.
            result = {};
            result.failure = HttpFailure::Abandoned;
            result.error = watch.tooLarge();
        }
    } else {
        describeFailure(*reply, request.url, watch.sslErrors, request.transferTimeout, result);
    }
    return result;
}

QString UntrustedCertificateHintOfSettings()
{
    return Texts::tr("A service with a certificate authority of its own needs that authority's PEM file as "
                     "CA_FILE in the [SERVICE] section of the settings file.");
}

} // namespace hm
