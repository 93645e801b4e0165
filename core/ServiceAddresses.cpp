/*
 * Derives every service address from one host string; the frames page alone swaps the given port
 * for its own.
 */
#include "ServiceAddresses.h"

namespace hm {

namespace {

QString hostName(const QString& host)
{
    // An IPv6 literal has colons of its own, so the cut comes after the bracket: "[::1]:8443"
    // gives "[::1]".
    if (host.startsWith('[')) {
        const qsizetype end = host.indexOf(']');
        return end < 0 ? host : host.left(end + 1);
    }
    const qsizetype colon = host.lastIndexOf(':');
    return colon < 0 ? host : host.left(colon);
}

} // namespace

ServiceAddresses MakeServiceAddresses(const QString& host)
{
    const QString base = "https://" + host;
    return {base + "/v4/en/find.php",
            base + "/v4/ru/find.php",
            base + "/v4/en/show_picture.php",
            base + "/v4/ru/show_picture.php",
            base + "/v4/samples/",
            QStringLiteral("http://%1:%2/frames/").arg(hostName(host)).arg(kFramesPagePort)};
}

} // namespace hm
