#pragma once

#include <QString>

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
// frames page is plain http on port 8080 of the same host name.
ServiceAddresses MakeServiceAddresses(const QString& host);

// Points the session globals at another host (the settings file may name one).
void ApplyServiceHost(const QString& host);
