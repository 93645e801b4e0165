/*
 * Keeps the state of a run and builds request addresses from it at each call, so a new
 * LanguageCode, VideoId or SampleName counts from the next call on. The address fields are set
 * together by applyServiceHost, which both constructors go through.
 */
#include "Session.h"

#include "ServiceAddresses.h"

#include <QUrl>

#ifndef HOLLOWMERE_SERVICE_HOST
#define HOLLOWMERE_SERVICE_HOST "localhost:8443"
#endif

namespace hm {

QString BuiltInServiceHost()
{
    return QStringLiteral(HOLLOWMERE_SERVICE_HOST);
}

Session::Session() : Session(BuiltInServiceHost()) {}

Session::Session(const QString& serviceHost)
{
    applyServiceHost(serviceHost);
}

void Session::applyServiceHost(const QString& host)
{
    const ServiceAddresses addresses = MakeServiceAddresses(host);
    FindUrlEn = addresses.findEn;
    FindUrlRu = addresses.findRu;
    PictureUrlEn = addresses.pictureEn;
    PictureUrlRu = addresses.pictureRu;
    SamplesUrl = addresses.samples;
    FramesPageUrl = addresses.framesPage;
}

const QString& Session::findUrl() const
{
    return LanguageCode == QLatin1String("ru") ? FindUrlRu : FindUrlEn;
}

QString Session::screenlistUrl() const
{
    const QString& base = LanguageCode == QLatin1String("ru") ? PictureUrlRu : PictureUrlEn;
    return base + QStringLiteral("?id=") + QString::number(VideoId);
}

QString Session::sampleUrl() const
{
    return SamplesUrl + SampleName;
}

QString Session::serviceHost() const
{
    return QUrl(FindUrlEn).authority();
}

void Session::clearStatistics()
{
    QueryCount = 0;
    FoundCount = 0;
    NotFoundCount = 0;
}

void Session::increment(qint32& counter)
{
    // Signed overflow is undefined in C++, so the sum is made unsigned: 2147483647 becomes
    // -2147483648.
    counter = static_cast<qint32>(static_cast<quint32>(counter) + 1U);
}

} // namespace hm
