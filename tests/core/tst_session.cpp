// The session of one run: its start values, the service addresses and the counters.
#include "ServiceAddresses.h"
#include "Session.h"

#include <QTest>
#include <limits>

// QTest runs each private slot as one test, and a slot whose name ends in _data fills the table
// that its namesake then reads row by row. Every test builds its own Session, so no result depends
// on the order in which the tests run.
class SessionTest : public QObject
{
    Q_OBJECT

private slots:
    void startValues();
    void serviceAddresses_data();
    void serviceAddresses();
    void searchEndpointByLanguage_data();
    void searchEndpointByLanguage();
    void screenlistAndSampleAddresses();
    void countersWrapAndClear();
};

// Uses the constructor without arguments, so the host has to come from BuiltInServiceHost(). The
// expected address is put together from that function, so the test holds for whatever host is
// built in.
void SessionTest::startValues()
{
    const hm::Session session;
    QCOMPARE(session.LanguageCode, QStringLiteral("en"));
    QVERIFY(session.AppFolder.isEmpty());
    QCOMPARE(session.FindUrlEn, "https://" + hm::BuiltInServiceHost() + "/v4/en/find.php");
    QCOMPARE(session.serviceHost(), hm::BuiltInServiceHost());
    QVERIFY(session.FilmTitle.isEmpty() && session.ImdbLink.isEmpty() && session.KinopoiskLink.isEmpty());
    QVERIFY(session.SampleName.isEmpty());
    QVERIFY(!session.FilmFound);
    QVERIFY(!session.SampleMode);
    QCOMPARE(session.VideoId, 0);
    QCOMPARE(session.QueryCount, 0);
    QCOMPARE(session.FoundCount, 0);
    QCOMPARE(session.NotFoundCount, 0);
}

// The six addresses are compared by position, so each row has to keep the order of the lists built
// in serviceAddresses(): search, pictures, samples, frames page, with English before Russian.
void SessionTest::serviceAddresses_data()
{
    QTest::addColumn<QString>("host");
    QTest::addColumn<QStringList>("addresses");
    // The frames page is plain http on port 8080 whatever port the host names, so localhost:8443
    // loses its own port there and becomes localhost:8080.
    QTest::newRow("default") << "localhost:8443"
                             << QStringList{"https://localhost:8443/v4/en/find.php",
                                            "https://localhost:8443/v4/ru/find.php",
                                            "https://localhost:8443/v4/en/show_picture.php",
                                            "https://localhost:8443/v4/ru/show_picture.php",
                                            "https://localhost:8443/v4/samples/",
                                            "http://localhost:8080/frames/"};
    // Without a port in the host the https addresses carry none, while the frames page still gets
    // :8080.
    QTest::newRow("no port") << "films.example.org"
                             << QStringList{"https://films.example.org/v4/en/find.php",
                                            "https://films.example.org/v4/ru/find.php",
                                            "https://films.example.org/v4/en/show_picture.php",
                                            "https://films.example.org/v4/ru/show_picture.php",
                                            "https://films.example.org/v4/samples/",
                                            "http://films.example.org:8080/frames/"};
    // The colons inside the brackets belong to the IPv6 address, so the port cannot be found by
    // cutting at the first colon. Here just the :9443 after the closing bracket gives way to
    // :8080.
    QTest::newRow("ipv6") << "[::1]:9443"
                          << QStringList{"https://[::1]:9443/v4/en/find.php",
                                         "https://[::1]:9443/v4/ru/find.php",
                                         "https://[::1]:9443/v4/en/show_picture.php",
                                         "https://[::1]:9443/v4/ru/show_picture.php",
                                         "https://[::1]:9443/v4/samples/",
                                         "http://[::1]:8080/frames/"};
}

void SessionTest::serviceAddresses()
{
    QFETCH(QString, host);
    QFETCH(QStringList, addresses);
    const hm::ServiceAddresses made = hm::MakeServiceAddresses(host);
    QCOMPARE(QStringList(
                 {made.findEn, made.findRu, made.pictureEn, made.pictureRu, made.samples, made.framesPage}),
             addresses);

    // Pointed elsewhere and back: every address follows the one host.
    hm::Session session(QStringLiteral("elsewhere.example:1"));
    session.applyServiceHost(host);
    QCOMPARE(QStringList({session.FindUrlEn, session.FindUrlRu, session.PictureUrlEn, session.PictureUrlRu,
                          session.SamplesUrl, session.FramesPageUrl}),
             addresses);
    // The host comes back as it was given, with its port and brackets, and not in the shortened
    // form that the frames page uses.
    QCOMPARE(session.serviceHost(), host);
}

// Only the exact text "ru" picks the Russian path. There is no trimming and no case folding, so
// "RU" and "ru " fall back to English, as do an empty code and a language without an endpoint.
void SessionTest::searchEndpointByLanguage_data()
{
    QTest::addColumn<QString>("language");
    QTest::addColumn<QString>("path");
    QTest::newRow("ru") << "ru"
                        << "/v4/ru/find.php";
    QTest::newRow("en") << "en"
                        << "/v4/en/find.php";
    QTest::newRow("empty") << ""
                           << "/v4/en/find.php";
    QTest::newRow("RU") << "RU"
                        << "/v4/en/find.php";
    QTest::newRow("ru with a blank") << "ru "
                                     << "/v4/en/find.php";
    QTest::newRow("de") << "de"
                        << "/v4/en/find.php";
}

void SessionTest::searchEndpointByLanguage()
{
    QFETCH(QString, language);
    QFETCH(QString, path);
    hm::Session session(QStringLiteral("films.example"));
    // The language is set after the Session is built, so findUrl() has to choose by the value
    // LanguageCode has at the time of the call.
    session.LanguageCode = language;
    QCOMPARE(session.findUrl(), "https://films.example" + path);
}

void SessionTest::screenlistAndSampleAddresses()
{
    hm::Session session(QStringLiteral("films.example"));
    // The id is signed and goes into the query with its minus sign. LanguageCode still has its
    // start value "en" here, hence the English path.
    session.VideoId = -7;
    QCOMPARE(session.screenlistUrl(), QStringLiteral("https://films.example/v4/en/show_picture.php?id=-7"));
    session.LanguageCode = QStringLiteral("ru");
    session.VideoId = 42;
    QCOMPARE(session.screenlistUrl(), QStringLiteral("https://films.example/v4/ru/show_picture.php?id=42"));
    // The samples address has no language in it, so the "ru" set above makes no difference to it.
    session.SampleName = QStringLiteral("17.jpg");
    QCOMPARE(session.sampleUrl(), QStringLiteral("https://films.example/v4/samples/17.jpg"));
}

void SessionTest::countersWrapAndClear()
{
    hm::Session session;
    // One step past 2147483647 has to give -2147483648. Signed overflow is undefined in C++, so a
    // plain ++ on the counter could not promise this.
    session.QueryCount = std::numeric_limits<qint32>::max();
    hm::Session::increment(session.QueryCount);
    QCOMPARE(session.QueryCount, std::numeric_limits<qint32>::min());
    // Before the clearing no counter is at zero: QueryCount is at the minimum, FoundCount at 1 and
    // NotFoundCount at -3. One that clearStatistics() left out would therefore show up.
    hm::Session::increment(session.FoundCount);
    session.NotFoundCount = -3;
    session.clearStatistics();
    QCOMPARE(session.QueryCount, 0);
    QCOMPARE(session.FoundCount, 0);
    QCOMPARE(session.NotFoundCount, 0);
}

// Runs the tests under a QCoreApplication, so no display is needed. The .moc include below is
// required because the Q_OBJECT class is declared in a .cpp file.
QTEST_GUILESS_MAIN(SessionTest)
#include "tst_session.moc"
