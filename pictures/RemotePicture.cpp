#include "RemotePicture.h"

#include "HttpExchange.h"
#include "QtPicture.h"

#include <QCoreApplication>
#include <QSslConfiguration>

namespace hm {
namespace {

// The context the translations of these texts are found under.
struct Texts
{
    Q_DECLARE_TR_FUNCTIONS(hm::RemotePicture)
};

QString redirectRefused(const QUrl& target)
{
    return Texts::tr("The address redirects to %1, which is not an http or https address.")
        .arg(target.toDisplayString(QUrl::RemoveUserInfo | QUrl::RemoveQuery).left(200));
}

// Why a reply holds no picture before it is decoded; empty when it may hold one.
QString answerProblem(const HttpResult& reply)
{
    if (!reply.ok())
        return reply.error;
    // Qt does not follow a redirect to a scheme it cannot fetch; say where it pointed.
    if (reply.status >= 300 && reply.status <= 399 && !reply.location.isEmpty() &&
        !IsDownloadableUrl(reply.location))
        return redirectRefused(reply.location);
    if (reply.status < 200 || reply.status > 299)
        return Texts::tr("The server answered with HTTP status %1 instead of a picture.").arg(reply.status);
    return QString();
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

    HttpRequest request;
    request.url = url;
    if (!limits.extraAuthorities.isEmpty())
        request.trustedAuthorities = QSslConfiguration::systemCaCertificates() + limits.extraAuthorities;
    request.transferTimeout = limits.timeout;
    request.deadline = limits.timeout;
    request.maximumBodyBytes = limits.maximumBytes;
    request.maximumRedirects = limits.maximumRedirects;
    // Qt itself stops after maximumRedirects.
    request.checkRedirect = [](const QUrl& target) {
        return IsDownloadableUrl(target) ? QString() : redirectRefused(target);
    };
    const HttpResult reply = RunHttpExchange(request);
    result.error = answerProblem(reply);
    if (!result.error.isEmpty())
        return result;
    QString decodeError;
    result.image = ReadPictureData(reply.body, &decodeError);
    if (result.image.isNull())
        result.error =
            Texts::tr("The downloaded file is not a picture that can be opened: %1").arg(decodeError);
    return result;
}

} // namespace hm
