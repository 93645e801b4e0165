#include "RemotePicture.h"

#include "QtPicture.h"

#include <QCoreApplication>
#include <QEventLoop>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QSslConfiguration>
#include <QTimer>
#include <memory>

namespace hm {
namespace {

// The context the translations of these texts are found under.
struct Texts
{
    Q_DECLARE_TR_FUNCTIONS(hm::RemotePicture)
};

QString megabytes(qint64 bytes)
{
    return QString::number((bytes + 1024 * 1024 - 1) / (1024 * 1024));
}

QString redirectRefused(const QUrl& target)
{
    return Texts::tr("The address redirects to %1, which is not an http or https address.")
        .arg(target.toDisplayString(QUrl::RemoveUserInfo | QUrl::RemoveQuery).left(200));
}

QString tooManyRedirects()
{
    return Texts::tr("The address redirects too many times.");
}

} // namespace

bool IsDownloadableUrl(const QUrl& url)
{
    const QString scheme = url.scheme().toLower();
    return url.isValid() && !url.host().isEmpty() &&
           (scheme == QLatin1String("http") || scheme == QLatin1String("https"));
}

RemotePictureResult DownloadPicture(const QUrl& url, const RemotePictureLimits& limits)
{
    RemotePictureResult result;
    if (!IsDownloadableUrl(url)) {
        result.error = Texts::tr("Pictures are downloaded only from http and https addresses.");
        return result;
    }

    QNetworkRequest request(url);
    // Every redirect is checked below before it is followed.
    request.setAttribute(QNetworkRequest::RedirectPolicyAttribute,
                         QNetworkRequest::UserVerifiedRedirectPolicy);
    request.setMaximumRedirectsAllowed(limits.maximumRedirects);
    QSslConfiguration tls = QSslConfiguration::defaultConfiguration();
    tls.setPeerVerifyMode(QSslSocket::VerifyPeer);
    if (!limits.extraAuthorities.isEmpty())
        tls.setCaCertificates(QSslConfiguration::systemCaCertificates() + limits.extraAuthorities);
    request.setSslConfiguration(tls);

    QNetworkAccessManager manager;
    std::unique_ptr<QNetworkReply> reply(manager.get(request));
    QString failure; // set when we abandon the download ourselves
    QEventLoop loop;
    const auto abandon = [&](const QString& reason) {
        if (failure.isEmpty())
            failure = reason;
        reply->abort();
    };

    int redirects = 0;
    QObject::connect(reply.get(), &QNetworkReply::redirected, &loop, [&](const QUrl& target) {
        ++redirects;
        if (!IsDownloadableUrl(target))
            abandon(redirectRefused(target));
        else if (redirects > limits.maximumRedirects)
            abandon(tooManyRedirects());
        else
            emit reply->redirectAllowed();
    });
    const auto tooLarge = [&] {
        abandon(Texts::tr("The picture is larger than %1 MB.").arg(megabytes(limits.maximumBytes)));
    };
    QObject::connect(reply.get(), &QNetworkReply::metaDataChanged, &loop, [&] {
        const QVariant length = reply->header(QNetworkRequest::ContentLengthHeader);
        if (length.isValid() && length.toLongLong() > limits.maximumBytes)
            tooLarge();
    });
    QObject::connect(reply.get(), &QNetworkReply::downloadProgress, &loop, [&](qint64 received, qint64) {
        if (received > limits.maximumBytes)
            tooLarge();
    });
    QTimer deadline;
    deadline.setSingleShot(true);
    QObject::connect(&deadline, &QTimer::timeout, &loop, [&] {
        abandon(Texts::tr("The picture did not arrive within %1 seconds.")
                    .arg(std::chrono::duration_cast<std::chrono::seconds>(limits.timeout).count()));
    });
    QObject::connect(reply.get(), &QNetworkReply::finished, &loop, &QEventLoop::quit);
    deadline.start(limits.timeout);
    if (!reply->isFinished())
        loop.exec(QEventLoop::ExcludeUserInputEvents);
    deadline.stop();

    if (!failure.isEmpty()) {
        result.error = failure;
        return result;
    }
    if (reply->error() == QNetworkReply::TooManyRedirectsError) {
        result.error = tooManyRedirects();
        return result;
    }
    // Qt does not follow a redirect to a scheme it cannot fetch; say where it pointed.
    const QVariant status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute);
    const QUrl location = reply->url().resolved(QUrl::fromEncoded(reply->rawHeader("Location")));
    if (status.toInt() >= 300 && status.toInt() <= 399 && reply->hasRawHeader("Location") &&
        !IsDownloadableUrl(location)) {
        result.error = redirectRefused(location);
        return result;
    }
    if (status.isValid() && (status.toInt() < 200 || status.toInt() > 299)) {
        result.error =
            Texts::tr("The server answered with HTTP status %1 instead of a picture.").arg(status.toInt());
        return result;
    }
    if (reply->error() != QNetworkReply::NoError) {
        result.error = reply->errorString();
        return result;
    }
    // The size is checked on the way, but a server may send more than it announced.
    const QByteArray body = reply->read(limits.maximumBytes + 1);
    if (body.size() > limits.maximumBytes) {
        result.error = Texts::tr("The picture is larger than %1 MB.").arg(megabytes(limits.maximumBytes));
        return result;
    }
    QString decodeError;
    result.image = ReadPictureData(body, &decodeError);
    if (result.image.isNull())
        result.error =
            Texts::tr("The downloaded file is not a picture that can be opened: %1").arg(decodeError);
    return result;
}

} // namespace hm
