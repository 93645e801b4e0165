#pragma once

#include <QString>

namespace hm {

// The service's plain HTTP port, where its page of further sample frames lives.
inline constexpr int kFramesPagePort = 8080;

// The six addresses of the search service, all on one host.
struct ServiceAddresses
{
    QString findEn;
    QString findRu;
    QString pictureEn;
    QString pictureRu;
    QString samples;
    QString framesPage;
};

// host is a host name, optionally with ":port" ("localhost:8443", "[::1]:8443"). The
// frames page is plain http on kFramesPagePort of the same host name.
ServiceAddresses MakeServiceAddresses(const QString& host);

} // namespace hm
