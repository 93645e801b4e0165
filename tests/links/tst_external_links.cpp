/*
 * Checks, without a GUI, the functions that build or judge the addresses the program hands out:
 * percent-encoding of a title, recognition of web links, search pages of online cinemas, help
 * pages and the database site. For each group but the last, a _data slot fills a table and the
 * slot of the same name runs once per row, fetching the columns by name and comparing the
 * function's answer with the expected one. The rows share no state, so their order does not
 * matter.
 */
#include "ExternalLinks.h"

#include <QTest>

class ExternalLinksTest : public QObject
{
    Q_OBJECT

private slots:
    void percentEncode_data();
    void percentEncode();
    void webLink_data();
    void webLink();
    void cinemaSearch_data();
    void cinemaSearch();
    void helpPages_data();
    void helpPages();
    void databaseSite();
};

void ExternalLinksTest::percentEncode_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<QString>("encoded");

    QTest::newRow("two words") << "The Matrix"
                               << "The%20Matrix";
    QTest::newRow("unreserved marks kept") << "a-b.c_d~e"
                                           << "a-b.c_d~e";
    // Everything outside letters, digits and the four marks of the row above is escaped, with hex
    // digits in capitals: & becomes %26 and / becomes %2F. Left as they are, such characters would
    // change the structure of an address that carries the text.
    QTest::newRow("reserved and other ASCII") << "A&B=C?/#+%:'\"!"
                                              << "A%26B%3DC%3F%2F%23%2B%25%3A%27%22%21";
    // Each Cyrillic letter is two bytes in UTF-8 and each byte is escaped on its own, so Б gives
    // %D0%91. The ending %202 is the escaped blank %20 followed by the plain digit 2.
    QTest::newRow("Cyrillic as UTF-8 bytes") << QString::fromUtf8("Брат 2") << "%D0%91%D1%80%D0%B0%D1%82%202";
    // The encoder does not trim; a caller that wants no outer blanks has to remove them first.
    QTest::newRow("blanks around kept") << " x "
                                        << "%20x%20";
    QTest::newRow("empty") << ""
                           << "";
}

void ExternalLinksTest::percentEncode()
{
    QFETCH(QString, text);
    QFETCH(QString, encoded);
    QCOMPARE(hm::PercentEncodeComponent(text), encoded);
}

void ExternalLinksTest::webLink_data()
{
    QTest::addColumn<QString>("link");
    QTest::addColumn<bool>("web");

    QTest::newRow("https") << "https://www.imdb.com/title/tt0133093/" << true;
    QTest::newRow("http") << "http://www.kinopoisk.ru/film/301/" << true;
    QTest::newRow("scheme in capitals") << "HTTPS://www.imdb.com/" << true;
    QTest::newRow("scheme in mixed case") << "hTtP://x" << true;
    QTest::newRow("other scheme") << "ftp://example.org/film" << false;
    QTest::newRow("script") << "javascript:alert(1)" << false;
    QTest::newRow("local path") << "/home/user/film.html" << false;
    QTest::newRow("Windows path") << "C:\\films\\page.html" << false;
    QTest::newRow("file URL") << "file:///etc/passwd" << false;
    // The two slashes count as part of the prefix, so a scheme and colon alone are not enough.
    QTest::newRow("scheme without slashes") << "https:www.imdb.com" << false;
    QTest::newRow("scheme not at the start") << " https://www.imdb.com/" << false;
    QTest::newRow("empty") << "" << false;
}

void ExternalLinksTest::webLink()
{
    QFETCH(QString, link);
    QFETCH(bool, web);
    QCOMPARE(hm::IsWebLink(link), web);
}

void ExternalLinksTest::cinemaSearch_data()
{
    // The enum goes through the table as an int, which Qt's meta-type system knows already;
    // cinemaSearch() casts it back.
    QTest::addColumn<int>("cinema");
    QTest::addColumn<QString>("title");
    QTest::addColumn<QString>("url");

    const QString cyrillic = QString::fromUtf8("Брат");
    const QString encodedCyrillic = "%D0%91%D1%80%D0%B0%D1%82";
    QTest::newRow("Premier") << int(hm::Cinema::Premier) << "The Matrix"
                             << "https://premier.one/search?query=The%20Matrix";
    QTest::newRow("Ivi") << int(hm::Cinema::Ivi) << cyrillic
                         << "https://www.ivi.ru/?ivi_search=" + encodedCyrillic;
    QTest::newRow("Start") << int(hm::Cinema::Start) << "Up"
                           << "https://start.ru/search?q=Up";
    // The title is a path segment here, so its slash must arrive as %2F; a bare one would split
    // AC/DC into two segments.
    QTest::newRow("Okko, title as the last path segment") << int(hm::Cinema::Okko) << "AC/DC Live"
                                                          << "https://okko.tv/search/AC%2FDC%20Live";
    // A bare & would end the value of q after Tom and turn the rest into another parameter.
    QTest::newRow("Megogo") << int(hm::Cinema::Megogo) << "Tom & Jerry"
                            << "https://megogo.net/ru/search-extended?q=Tom%20%26%20Jerry";
    QTest::newRow("empty title gives the prefix") << int(hm::Cinema::Premier) << ""
                                                  << "https://premier.one/search?query=";
}

void ExternalLinksTest::cinemaSearch()
{
    QFETCH(int, cinema);
    QFETCH(QString, title);
    QFETCH(QString, url);
    QCOMPARE(hm::CinemaSearchUrl(static_cast<hm::Cinema>(cinema), title), url);
}

void ExternalLinksTest::helpPages_data()
{
    QTest::addColumn<int>("page");
    QTest::addColumn<QString>("url");

    // Host, video id, mailbox and chat name come from hm::LinkHosts, while paths and query strings
    // are spelled out, so a change to those has to be made here too.
    const QString site = QString("https://") + hm::LinkHosts::kMakerSite;
    QTest::newRow("application site") << int(hm::HelpPage::ApplicationSite) << site + "/product.php?id=83";
    QTest::newRow("video") << int(hm::HelpPage::VideoOfTheProgram)
                           << QString("https://www.youtube.com/watch?v=") + hm::LinkHosts::kVideoId;
    QTest::newRow("bug report") << int(hm::HelpPage::BugReport)
                                << site + "/bug_report.php?prog_id=83&version=1.0";
    QTest::newRow("feedback") << int(hm::HelpPage::Feedback) << site + "/product.php?id=83&tab=comments";
    QTest::newRow("mail") << int(hm::HelpPage::MailToAuthor)
                          << QString("mailto:") + hm::LinkHosts::kSupportMailbox;
    QTest::newRow("contact form") << int(hm::HelpPage::MessageThroughSite) << site + "/contacts.php";
    QTest::newRow("Skype") << int(hm::HelpPage::SkypeChat)
                           << QString("Skype:") + hm::LinkHosts::kSkypeName + "?chat";
}

void ExternalLinksTest::helpPages()
{
    QFETCH(int, page);
    QFETCH(QString, url);
    QCOMPARE(hm::HelpPageUrl(static_cast<hm::HelpPage>(page)), url);
}

void ExternalLinksTest::databaseSite()
{
    // A port given with the host stays in place, and no slash is added at the end.
    QCOMPARE(hm::DatabaseSiteUrl("films.example:8443"), QString("https://films.example:8443"));
    QCOMPARE(hm::DatabaseSiteUrl("films.example"), QString("https://films.example"));
}

QTEST_GUILESS_MAIN(ExternalLinksTest)
#include "tst_external_links.moc"
