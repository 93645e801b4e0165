/*
 * Turns a cinema, a help page or a service host into a complete address as plain text, and passes
 * such text to the desktop. Fixed parts come from LinkHosts, and the web addresses built here all
 * use https. The one free text, a film title, goes through PercentEncodeComponent before it is
 * appended. Nothing here keeps state, so the functions can be called in any order;
 * UnopenedLinkMessage supplies the text for a false result from OpenExternalUrl.
 */
#include "ExternalLinks.h"

#include <QCoreApplication>
#include <QDesktopServices>
#include <QUrl>

namespace hm {

namespace {

// rest must bring its own leading slash, since nothing is put between it and host.
QString https(const char* host, const char* rest)
{
    return QStringLiteral("https://") + QLatin1String(host) + QLatin1String(rest);
}

} // namespace

QString PercentEncodeComponent(const QString& text)
{
    // QUrl's default set of kept characters is exactly the unreserved ones: A-Z a-z 0-9 - . _ ~
    return QString::fromLatin1(QUrl::toPercentEncoding(text));
}

bool IsWebLink(const QString& link)
{
    return link.startsWith(QLatin1String("http://"), Qt::CaseInsensitive) ||
           link.startsWith(QLatin1String("https://"), Qt::CaseInsensitive);
}

QString CinemaSearchUrl(Cinema cinema, const QString& title)
{
    QString prefix;
    switch (cinema) {
    case Cinema::Premier:
        prefix = https(LinkHosts::kPremier, "/search?query=");
        break;
    case Cinema::Ivi:
        prefix = https(LinkHosts::kIvi, "/?ivi_search=");
        break;
    case Cinema::Start:
        prefix = https(LinkHosts::kStart, "/search?q=");
        break;
    case Cinema::Okko:
        prefix = https(LinkHosts::kOkko, "/search/");
        break;
    case Cinema::Megogo:
        prefix = https(LinkHosts::kMegogo, "/ru/search-extended?q=");
        break;
    }
    // Encoding keeps the title one value: "Tom & Jerry" becomes Tom%20%26%20Jerry, so its & starts
    // no new parameter, and a slash cannot split Okko's path.
    return prefix + PercentEncodeComponent(title);
}

QString HelpPageUrl(HelpPage page)
{
    switch (page) {
    case HelpPage::ApplicationSite:
        return https(LinkHosts::kMakerSite, "/product.php?id=83");
    case HelpPage::VideoOfTheProgram:
        return https(LinkHosts::kYouTube, "/watch?v=") + QLatin1String(LinkHosts::kVideoId);
    case HelpPage::BugReport:
        return https(LinkHosts::kMakerSite, "/bug_report.php?prog_id=83&version=1.0");
    case HelpPage::Feedback:
        return https(LinkHosts::kMakerSite, "/product.php?id=83&tab=comments");
    case HelpPage::MailToAuthor:
        return QStringLiteral("mailto:") + QLatin1String(LinkHosts::kSupportMailbox);
    case HelpPage::MessageThroughSite:
        return https(LinkHosts::kMakerSite, "/contacts.php");
    case HelpPage::SkypeChat:
        return QStringLiteral("Skype:") + QLatin1String(LinkHosts::kSkypeName) + QStringLiteral("?chat");
    }
    // Reached only by a value outside the enumerators; the result is then a null string.
    return {};
}

QString DatabaseSiteUrl(const QString& serviceHost)
{
    return QStringLiteral("https://") + serviceHost;
}

bool OpenExternalUrl(const QString& url)
{
    // Tolerant parsing keeps every %XX as it stands and takes a service's link as sent.
    return QDesktopServices::openUrl(QUrl(url, QUrl::TolerantMode));
}

QString UnopenedLinkMessage(const QString& url)
{
    // A second arg() chained here would take a %20 inside url for a place marker.
    return QCoreApplication::translate("hm::ExternalLinks", "No program on this computer opens %1").arg(url);
}

} // namespace hm
