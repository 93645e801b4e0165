#pragma once

#include <QImage>
#include <QList>
#include <QSslCertificate>
#include <QString>
#include <QUrl>
#include <chrono>

namespace hm {

struct RemotePictureLimits
{
    qint64 maximumBytes = 64LL * 1024 * 1024;
    // For the whole download, redirects included.
    std::chrono::milliseconds timeout{30000};
    int maximumRedirects = 5;
    // Authorities trusted besides the system's (a test server's, a self-hosted site's).
    QList<QSslCertificate> extraAuthorities;
};

struct RemotePictureResult
{
    QImage image;
    QString error; // empty when image holds the picture

    bool ok() const { return error.isEmpty(); }
};

// Downloads and decodes a picture from an http or https address, synchronously: it waits
// in a local event loop that takes no user input. Redirects are followed only to http or
// https addresses and at most maximumRedirects times; a body above maximumBytes (as
// announced or as received) and a download slower than the timeout are abandoned.
// Certificates are always verified.
RemotePictureResult DownloadPicture(const QUrl& url, const RemotePictureLimits& limits = {});

// True for the schemes a picture may be downloaded from.
bool IsDownloadableUrl(const QUrl& url);

} // namespace hm
