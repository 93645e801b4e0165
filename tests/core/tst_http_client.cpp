// The synchronous HTTPS exchanges against the scripted peer.
#include "HttpClient.h"
#include "TestHttpsPeer.h"

#include <QSignalSpy>
#include <QSslConfiguration>
#include <QTcpServer>
#include <QTemporaryDir>
#include <QTimer>
#include <QtTest>
#include <memory>

using hm::test::ScriptedResponse;
using hm::test::TestHttpsPeer;

// One peer serves the whole run, while each test function and each data row gets a new client from
// init(). A timeout or authority set on the client in one test therefore cannot reach the next.
class TestHttpClient : public QObject
{
    Q_OBJECT

private slots:
    void init()
    {
        // From the second test on the peer may already be listening, so a port that is not 0 is
        // accepted whatever start() returns.
        QVERIFY2(m_peer.start() || m_peer.port() != 0, qPrintable(m_peer.errorString()));
        m_client = std::make_unique<hm::HttpClient>();
        // Without the peer's authority the client would refuse its certificate and no exchange
        // could succeed.
        QVERIFY(m_client->setExtraCertificateAuthorities(m_peer.authorityFile()));
        // Tests compare the number of recorded requests with exact counts, so each one has to
        // start from an empty record.
        m_peer.clearRequests();
    }
    void cleanup() { m_client.reset(); }

    void formEncoding_data();
    void formEncoding();
    void postSendsExactBodyAndHeaders();
    void getSendsPathAndQuery();
    void answerArrivedRule_data();
    void answerArrivedRule();
    void silentPeerTimesOut();
    void certificateMustVerify_data();
    void certificateMustVerify();
    void unreadableAuthorityFileIsRefused();
    void extraAuthoritiesKeepTheSystemOnes();
    void waitIsSignalledAndKeepsEventsFlowing();

private:
    TestHttpsPeer m_peer;
    std::unique_ptr<hm::HttpClient> m_client;
};

void TestHttpClient::formEncoding_data()
{
    QTest::addColumn<QString>("value");
    QTest::addColumn<QByteArray>("encoded");
    QTest::newRow("letters and digits") << "AZaz09" << QByteArray("AZaz09");
    QTest::newRow("kept marks") << "*-._" << QByteArray("*-._");
    QTest::newRow("space") << "a b" << QByteArray("a+b");
    QTest::newRow("comma") << "1,2," << QByteArray("1%2C2%2C");
    // A literal plus has to become %2B, because a bare + in the encoded form stands for a space.
    QTest::newRow("reserved") << "&=+%?/#" << QByteArray("%26%3D%2B%25%3F%2F%23");
    QTest::newRow("other marks") << "~!'()" << QByteArray("%7E%21%27%28%29");
    QTest::newRow("controls") << QString("\t\r\n") << QByteArray("%09%0D%0A");
    // Each UTF-8 byte is escaped by itself: é gives C3 A9, the space a plus, Я gives D0 AF.
    QTest::newRow("non-ASCII as UTF-8") << QString::fromUtf8("é Я") << QByteArray("%C3%A9+%D0%AF");
    QTest::newRow("empty") << QString() << QByteArray();
}

void TestHttpClient::formEncoding()
{
    QFETCH(QString, value);
    QFETCH(QByteArray, encoded);
    // Names go through the same encoding as values: for "a b" the whole field is a+b=a+b. An empty
    // value leaves just the equals sign.
    QCOMPARE(hm::EncodeFormFields({{value, value}}), encoded + '=' + encoded);
    // Fields keep the order they were given in and are joined by &; "a b" gives a=a+b&b+c=d.
    QCOMPARE(hm::EncodeFormFields({{"a", value}, {"b c", "d"}}), "a=" + encoded + "&b+c=d");
}

void TestHttpClient::postSendsExactBodyAndHeaders()
{
    m_peer.enqueue(ScriptedResponse::json(R"({"ok":1})"));
    const hm::HttpResult result =
        m_client->postForm(m_peer.url("/v4/en/find.php"), {{"query", "1,2,"}, {"application", "A b"}});
    QVERIFY2(result.ok(), qPrintable(result.error));
    QCOMPARE(result.status, 200);
    QCOMPARE(result.body, QByteArray(R"({"ok":1})"));
    QCOMPARE(result.contentType, QByteArray("application/json; charset=utf-8"));

    const auto requests = m_peer.requests();
    QCOMPARE(requests.size(), 1);
    QCOMPARE(requests[0].method, QByteArray("POST"));
    QCOMPARE(requests[0].target, QByteArray("/v4/en/find.php"));
    QCOMPARE(requests[0].body, QByteArray("query=1%2C2%2C&application=A+b"));
    QCOMPARE(requests[0].headerCount("Content-Type"), 1);
    QCOMPARE(requests[0].header("Content-Type"),
             QByteArray("application/x-www-form-urlencoded; charset=utf-8"));
    // The length counts encoded bytes: 14 for query=1%2C2%2C, 1 for the ampersand and 15 for
    // application=A+b make 30.
    QCOMPARE(requests[0].header("Content-Length"), QByteArray("30"));
    // The client must add neither cookies nor credentials of its own to a request.
    QCOMPARE(requests[0].headerCount("Cookie"), 0);
    QCOMPARE(requests[0].headerCount("Authorization"), 0);
}

void TestHttpClient::getSendsPathAndQuery()
{
    ScriptedResponse picture;
    picture.headers = {{"Content-Type", "image/jpeg"}};
    // The explicit length keeps the zero byte and what follows it; built from the bare literal,
    // the array would stop after two bytes. The body must come back unchanged, as binary data.
    picture.body = QByteArray("\xFF\xD8\x00\x01 binary", 12);
    m_peer.enqueue(picture);
    const hm::HttpResult result = m_client->get(m_peer.url("/v4/ru/show_picture.php?id=42"));
    QVERIFY2(result.ok(), qPrintable(result.error));
    QCOMPARE(result.body, picture.body);
    const auto requests = m_peer.requests();
    QCOMPARE(requests.size(), 1);
    QCOMPARE(requests[0].method, QByteArray("GET"));
    QCOMPARE(requests[0].target, QByteArray("/v4/ru/show_picture.php?id=42"));
    QVERIFY(requests[0].body.isEmpty());
}

// An answer arrived exactly when an HTTP status did, whatever the status; without one
// there is only an error.
void TestHttpClient::answerArrivedRule_data()
{
    QTest::addColumn<QString>("failure"); // empty: the peer answers with status and body
    // Rows that fail expect 0, the status of a result for which no HTTP answer arrived.
    QTest::addColumn<int>("status");
    QTest::addColumn<QByteArray>("body");

    const QByteArray miss = R"({"result":false,"error_code":2,"error_message":"Bad query"})";
    QTest::newRow("200") << QString() << 200 << QByteArray(R"({"result":true})");
    QTest::newRow("200 empty") << QString() << 200 << QByteArray();
    QTest::newRow("301 with body") << QString() << 301 << QByteArray("<html>moved</html>");
    QTest::newRow("400 with a miss") << QString() << 400 << miss;
    QTest::newRow("404") << QString() << 404 << QByteArray("missing");
    QTest::newRow("418") << QString() << 418 << miss;
    QTest::newRow("500") << QString() << 500 << QByteArray(R"({"result":true})");
    QTest::newRow("503") << QString() << 503 << QByteArray("<html>busy</html>");
    QTest::newRow("connection dropped") << "drop" << 0 << QByteArray();
    QTest::newRow("connection dropped after a delay") << "late drop" << 0 << QByteArray();
    QTest::newRow("no answer in time") << "silent" << 0 << QByteArray();
    QTest::newRow("nothing listens") << "closed port" << 0 << QByteArray();
    QTest::newRow("not an address") << "bad address" << 0 << QByteArray();
}

// Turns the row's failure word into a peer or address set up to fail in that way, then sends the
// same form in every row. With no failure word the peer gives one scripted answer, and even 404 or
// 503 must count as ok().
void TestHttpClient::answerArrivedRule()
{
    QFETCH(QString, failure);
    QFETCH(int, status);
    QFETCH(QByteArray, body);

    QString url = m_peer.url("/x");
    // Qt's HTTP layer sends a request once more when the first connection closes early,
    // so every connection is dropped.
    if (failure.isEmpty()) {
        m_peer.enqueue(ScriptedResponse::json(body, status));
    } else if (failure == "drop") {
        m_peer.setFallback(ScriptedResponse::drop());
    } else if (failure == "late drop") {
        ScriptedResponse late = ScriptedResponse::drop();
        late.delayMs = 200;
        m_peer.setFallback(late);
    } else if (failure == "silent") {
        // The peer takes the request and never answers, so the client's own timeout has to end the
        // wait; 300 ms keeps the row short.
        m_peer.setFallback(ScriptedResponse::hang());
        m_client->setTransferTimeout(std::chrono::milliseconds(300));
    } else if (failure == "closed port") {
        // Listening on port 0 lets the system pick a free port. Once the server is closed, the
        // number is known and nothing listens there, so the connection is refused.
        QTcpServer closed;
        QVERIFY(closed.listen(QHostAddress::LocalHost, 0));
        url = QStringLiteral("https://127.0.0.1:%1/x").arg(closed.serverPort());
        closed.close();
    } else {
        // A blank in the host and stray percent signs make an address that cannot be parsed, so
        // this failure needs no network at all.
        url = QStringLiteral("https://exa mple/%%");
    }

    const hm::HttpResult result = m_client->postForm(url, {{"a", "b"}});
    if (failure.isEmpty()) {
        QVERIFY2(result.ok(), qPrintable(result.error));
        QCOMPARE(result.status, status);
        // Qt keeps the body of a redirect status to itself.
        if (status / 100 != 3)
            QCOMPARE(result.body, body);
    } else {
        QVERIFY(!result.ok());
        QVERIFY(result.body.isEmpty());
        QCOMPARE(result.status, 0);
    }
}

void TestHttpClient::silentPeerTimesOut()
{
    m_peer.enqueue(ScriptedResponse::hang());
    // Checked before the override below, to show that a new client starts with the default
    // timeout.
    QCOMPARE(m_client->transferTimeout(), hm::kDefaultTransferTimeout);
    m_client->setTransferTimeout(std::chrono::milliseconds(300));
    const hm::HttpResult result = m_client->postForm(m_peer.url("/x"), {{"a", "b"}});
    QVERIFY(!result.ok());
    // The message must name the host and port that stayed silent, not merely report a timeout.
    QVERIFY2(result.error.startsWith(QStringLiteral("No answer from %1 within").arg(m_peer.hostAndPort())),
             qPrintable(result.error));
    // The request did reach the peer, and the timeout did not cause it to be sent again.
    QCOMPARE(m_peer.requests().size(), 1);
}

void TestHttpClient::certificateMustVerify_data()
{
    QTest::addColumn<int>("certificate");
    QTest::addColumn<bool>("trustAuthority");
    QTest::addColumn<bool>("answered");
    // Only this row may be answered. The next one shows the same certificate to a client that does
    // not know its authority; the last two trust the peer's authority file and must fail all the
    // same.
    QTest::newRow("trusted") << int(TestHttpsPeer::Certificate::Trusted) << true << true;
    QTest::newRow("authority not trusted") << int(TestHttpsPeer::Certificate::Trusted) << false << false;
    QTest::newRow("other authority") << int(TestHttpsPeer::Certificate::OtherAuthority) << true << false;
    QTest::newRow("wrong host name") << int(TestHttpsPeer::Certificate::WrongHostName) << true << false;
}

void TestHttpClient::certificateMustVerify()
{
    QFETCH(int, certificate);
    QFETCH(bool, trustAuthority);
    QFETCH(bool, answered);
    // A separate peer is needed because the certificate is chosen at construction; the shared one
    // keeps its own.
    TestHttpsPeer peer(static_cast<TestHttpsPeer::Certificate>(certificate));
    QVERIFY2(peer.start(), qPrintable(peer.errorString()));
    // An empty path also takes away the authority that init() installed, leaving no extra one
    // trusted.
    QVERIFY(m_client->setExtraCertificateAuthorities(trustAuthority ? peer.authorityFile() : QString()));
    // The peer would answer any request, so a missing answer can only come from the client
    // refusing the connection.
    peer.setFallback(ScriptedResponse::json("{}"));
    const hm::HttpResult result = m_client->postForm(peer.url("/x"), {{"query", "1,"}});
    QCOMPARE(result.ok(), answered);
    // One connection in every row: the client did try, and a refusal is not followed by a second
    // attempt.
    QCOMPARE(peer.connectionCount(), 1);
    // A refused certificate ends the exchange before a single byte of the request is sent.
    QCOMPARE(peer.requests().size(), answered ? 1 : 0);
}

void TestHttpClient::unreadableAuthorityFileIsRefused()
{
    QTemporaryDir folder;
    QVERIFY(folder.isValid());
    QFile notPem(folder.filePath("ca.pem"));
    QVERIFY(notPem.open(QIODevice::WriteOnly));
    notPem.write("not a certificate\n");
    notPem.close();

    // Two ways to fail: a file that exists but holds no certificate, and a file that does not
    // exist.
    for (const QString& path : {notPem.fileName(), folder.filePath("missing.pem")}) {
        // Trust is restored at the start of each round, so that the failed call below is what
        // takes it away.
        QVERIFY(m_client->setExtraCertificateAuthorities(m_peer.authorityFile()));
        QString error;
        QVERIFY(!m_client->setExtraCertificateAuthorities(path, &error));
        QVERIFY(error.contains(path));
        // The earlier authority is no longer trusted either.
        m_peer.setFallback(ScriptedResponse::json("{}"));
        QVERIFY(!m_client->get(m_peer.url("/x")).ok());
    }
    // Covers both rounds: the refused exchanges never got as far as sending a request.
    QCOMPARE(m_peer.requests().size(), 0);
}

void TestHttpClient::extraAuthoritiesKeepTheSystemOnes()
{
    QVERIFY(m_client->setExtraCertificateAuthorities(m_peer.authorityFile()));
    const QList<QSslCertificate> trusted = m_client->trustedCertificateAuthorities();
    const QList<QSslCertificate> system = QSslConfiguration::systemCaCertificates();
    const QList<QSslCertificate> extra = QSslCertificate::fromPath(m_peer.authorityFile());
    // The size check further down adds exactly 1, which holds only if the authority file has a
    // single certificate.
    QCOMPARE(extra.size(), 1);
    QVERIFY(trusted.contains(extra[0]));
    for (const QSslCertificate& authority : system)
        QVERIFY(trusted.contains(authority));
    // Together with the containment checks, the exact size rules out duplicates and unexpected
    // extra authorities.
    QCOMPARE(trusted.size(), system.size() + 1);

    // An empty path resets the client to an empty list of its own rather than to a copy of the
    // system's.
    QVERIFY(m_client->setExtraCertificateAuthorities(QString()));
    QVERIFY(m_client->trustedCertificateAuthorities().isEmpty());
}

void TestHttpClient::waitIsSignalledAndKeepsEventsFlowing()
{
    QSignalSpy started(m_client.get(), &hm::HttpClient::waitStarted);
    QSignalSpy finished(m_client.get(), &hm::HttpClient::waitFinished);
    ScriptedResponse slow = ScriptedResponse::json("{}");
    // Long enough for the 50 ms timer to fire well inside the wait.
    slow.delayMs = 600;
    m_peer.enqueue(slow);
    // Stays at -1 if the timer never fires, which tells a blocked event loop apart from a signal
    // count of 0.
    int startedDuringWait = -1;
    int finishedDuringWait = -1;
    // The lambda writes to locals by reference, so it has to run before this function returns; the
    // slow answer below leaves it the time.
    QTimer::singleShot(50, this, [&] {
        startedDuringWait = started.count();
        finishedDuringWait = finished.count();
    });
    QVERIFY(m_client->get(m_peer.url("/slow")).ok());
    // The timer ran while the exchange waited, between the two signals.
    QCOMPARE(startedDuringWait, 1);
    QCOMPARE(finishedDuringWait, 0);
    QCOMPARE(started.count(), 1);
    QCOMPARE(finished.count(), 1);
}

QTEST_GUILESS_MAIN(TestHttpClient)
#include "tst_http_client.moc"
