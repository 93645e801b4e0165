#pragma once

#include <QString>

namespace hm {

// Every outside address the client opens, in one place (the README lists them). The
// maker's site, mailbox, Skype name and video are neutral placeholders of ours.
namespace LinkHosts {
inline constexpr char kPremier[] = "premier.one";
inline constexpr char kIvi[] = "www.ivi.ru";
inline constexpr char kStart[] = "start.ru";
inline constexpr char kOkko[] = "okko.tv";
inline constexpr char kMegogo[] = "megogo.net";
inline constexpr char kYouTube[] = "www.youtube.com";
inline constexpr char kMakerSite[] = "hollowmere.example.org";
inline constexpr char kSupportMailbox[] = "support@hollowmere.example.org";
inline constexpr char kSkypeName[] = "hollowmere.support";
inline constexpr char kVideoId[] = "hollowmere-demo";
} // namespace LinkHosts

enum class Cinema { Premier, Ivi, Start, Okko, Megogo };

enum class HelpPage {
    ApplicationSite,
    VideoOfTheProgram,
    BugReport,
    Feedback,
    MailToAuthor,
    MessageThroughSite,
    SkypeChat,
};

// A text as one URL component: its UTF-8 bytes, with ASCII letters, digits and - . _ ~
// kept and every other byte written as %XX (a blank as %20).
QString PercentEncodeComponent(const QString& text);

// True for a link that starts with http:// or https://, the scheme in any letter case.
bool IsWebLink(const QString& link);

// The cinema's title search for title, which is encoded and otherwise left as it is.
QString CinemaSearchUrl(Cinema cinema, const QString& title);

QString HelpPageUrl(HelpPage page);

// The search service's home page; serviceHost is "name" or "name:port".
QString DatabaseSiteUrl(const QString& serviceHost);

// Hands url to the desktop's default program for it, without waiting for it. False when
// no program took it (no browser, no mail program).
bool OpenExternalUrl(const QString& url);

// What the status bar says when OpenExternalUrl found no program for url.
QString UnopenedLinkMessage(const QString& url);

} // namespace hm
