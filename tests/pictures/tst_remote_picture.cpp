// Downloading a dropped or pasted picture address.
#include "RemotePicture.h"
#include "TestHttpsPeer.h"

#include <QBuffer>
#include <QImage>
#include <QtTest>

using hm::test::HeaderList;
using hm::test::ScriptedResponse;
using hm::test::TestHttpsPeer;

// Runs the downloader against an HTTPS server of the test's own. DownloadPicture() returns the
// finished result, so the server's answers must be scripted before the call; afterwards the tests
// look at the result and, in some cases, at the requests that the server recorded.
class TestRemotePicture : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    // Qt Test calls this before each test function and each data row, so that answers left over
    // from one row do not reach the next and the recorded requests start from none.
    void init() { m_peer.reset(); }

    void downloadableSchemes_data();
    void downloadableSchemes();
    void pictureArrives();
    void redirectsWithinHttpsAreFollowed();
    void refusals_data();
    void refusals();
    void silentServerTimesOut();
    void untrustedCertificateIsRefused();

private:
    hm::RemotePictureLimits limits() const;

    TestHttpsPeer m_peer;
    // A small PNG, encoded once in initTestCase() and used as the body wherever an answer should
    // hold a real picture.
    QByteArray m_png;
};

namespace {

ScriptedResponse answer(int status, const QByteArray& body, HeaderList headers = {})
{
    ScriptedResponse response;
    response.status = status;
    response.body = body;
    response.headers = headers;
    return response;
}

// The location may be a full address or only a path such as /1, which is resolved against the
// address that was requested.
ScriptedResponse redirect(const QByteArray& location, int status = 302)
{
    return answer(status, QByteArray(), {{"Location", location}});
}

} // namespace

void TestRemotePicture::initTestCase()
{
    // The server has to run before any test asks it for an address or for its authority file.
    QVERIFY2(m_peer.start(), qPrintable(m_peer.errorString()));
    QImage picture(48, 27, QImage::Format_RGB32);
    picture.fill(qRgb(200, 40, 10));
    // The buffer writes straight into m_png. PNG loses nothing, so pictureArrives() can compare
    // the colour exactly.
    QBuffer buffer(&m_png);
    QVERIFY(buffer.open(QIODevice::WriteOnly));
    QVERIFY(picture.save(&buffer, "PNG"));
}

// Gives each caller a copy of its own, which it can tighten without affecting the other tests.
hm::RemotePictureLimits TestRemotePicture::limits() const
{
    hm::RemotePictureLimits limits;
    // The server's certificate comes from an authority that the system does not know; without this
    // line the downloads would fail before any answer was read.
    limits.extraAuthorities = QSslCertificate::fromPath(m_peer.authorityFile());
    limits.timeout = std::chrono::milliseconds(5000);
    return limits;
}

void TestRemotePicture::downloadableSchemes_data()
{
    QTest::addColumn<QString>("url");
    QTest::addColumn<bool>("downloadable");
    QTest::newRow("https") << "https://pictures.example/a.png" << true;
    // QUrl turns the scheme into small letters when it parses the address, so capitals make no
    // difference.
    QTest::newRow("http, capitals") << "HTTP://pictures.example/a.png" << true;
    // Three slashes leave the host empty, and without a host there is nothing to connect to, even
    // with the right scheme.
    QTest::newRow("no host") << "https:///a.png" << false;
    QTest::newRow("file") << "file:///etc/passwd" << false;
    QTest::newRow("ftp") << "ftp://pictures.example/a.png" << false;
    QTest::newRow("data") << "data:image/png;base64,AAAA" << false;
    QTest::newRow("relative") << "a.png" << false;
}

void TestRemotePicture::downloadableSchemes()
{
    QFETCH(QString, url);
    QFETCH(bool, downloadable);
    QCOMPARE(hm::IsDownloadableUrl(QUrl(url)), downloadable);
}

void TestRemotePicture::pictureArrives()
{
    m_peer.enqueue(answer(200, m_png, {{"Content-Type", "image/png"}}));
    const hm::RemotePictureResult result =
        hm::DownloadPicture(QUrl(m_peer.url("/shots/a.png?size=big")), limits());
    QVERIFY2(result.ok(), qPrintable(result.error));
    QCOMPARE(result.image.size(), QSize(48, 27));
    QCOMPARE(result.image.pixel(10, 10), qRgb(200, 40, 10));
    QCOMPARE(m_peer.requests().size(), 1);
    QCOMPARE(m_peer.requests().first().method, QByteArray("GET"));
    // The query has to reach the server along with the path; many addresses do not lead to the
    // picture without it.
    QCOMPARE(m_peer.requests().first().target, QByteArray("/shots/a.png?size=big"));
}

void TestRemotePicture::redirectsWithinHttpsAreFollowed()
{
    // The peer closes every connection after one answer, and Qt sends a request again
    // when the connection it meant to reuse is gone: the picture is the fallback, so the
    // count of requests does not matter.
    m_peer.enqueue(redirect(m_peer.url("/final.png").toUtf8(), 301));
    m_peer.setFallback(answer(200, m_png));
    const hm::RemotePictureResult result = hm::DownloadPicture(QUrl(m_peer.url("/a.png")), limits());
    QVERIFY2(result.ok(), qPrintable(result.error));
    QCOMPARE(result.image.size(), QSize(48, 27));
    QCOMPARE(m_peer.requests().first().target, QByteArray("/a.png"));
    // First and last are compared rather than fixed positions, since a request that was sent again
    // may stand between them.
    QCOMPARE(m_peer.requests().last().target, QByteArray("/final.png"));
}

void TestRemotePicture::refusals_data()
{
    QTest::addColumn<QList<ScriptedResponse>>("responses");
    QTest::addColumn<qint64>("maximumBytes");
    QTest::addColumn<QString>("error");

    const QByteArray big(4096, 'x');
    // 1 << 20 is 1048576 bytes, far more than these bodies, so the size limit cannot be what
    // refuses them.
    QTest::newRow("redirect to a file") << QList<ScriptedResponse>{redirect("file:///etc/passwd")}
                                        << qint64(1 << 20) << "not an http or https address";
    QTest::newRow("redirect to ftp") << QList<ScriptedResponse>{redirect("ftp://127.0.0.1/a.png", 301)}
                                     << qint64(1 << 20) << "not an http or https address";
    // refusals() allows two redirects: those to /1 and /2 are followed, and the one to /3 is one
    // too many. The fourth answer is a spare.
    QTest::newRow("endless redirects")
        << QList<ScriptedResponse>{redirect("/1"), redirect("/2"), redirect("/3"), redirect("/4")}
        << qint64(1 << 20) << "too many";
    // The body has 4096 bytes against a limit of 1000. It is no picture either, but the message
    // must speak of the size, so that check has to come before decoding.
    QTest::newRow("announced size above the limit")
        << QList<ScriptedResponse>{answer(200, big)} << qint64(1000) << "larger than";
    QTest::newRow("not found") << QList<ScriptedResponse>{answer(404, "<html>gone</html>")} << qint64(1 << 20)
                               << "404";
    // The body is a valid picture, yet the status decides: an error answer is never shown as the
    // result.
    QTest::newRow("server error") << QList<ScriptedResponse>{answer(503, m_png)} << qint64(1 << 20) << "503";
    QTest::newRow("not a picture") << QList<ScriptedResponse>{answer(200, "<html>a page</html>")}
                                   << qint64(1 << 20) << "not a picture";
    // A successful status with no content gets the same message as content that cannot be decoded.
    QTest::newRow("empty body") << QList<ScriptedResponse>{answer(200, QByteArray())} << qint64(1 << 20)
                                << "not a picture";
}

void TestRemotePicture::refusals()
{
    QFETCH(QList<ScriptedResponse>, responses);
    QFETCH(qint64, maximumBytes);
    QFETCH(QString, error);

    for (const ScriptedResponse& response : responses)
        m_peer.enqueue(response);
    // Requests beyond the queued answers get a good picture. If the downloader carried on where it
    // should stop, it would succeed and the row would fail.
    m_peer.setFallback(answer(200, m_png));
    hm::RemotePictureLimits bounded = limits();
    bounded.maximumBytes = maximumBytes;
    bounded.maximumRedirects = 2;
    const hm::RemotePictureResult result = hm::DownloadPicture(QUrl(m_peer.url("/a.png")), bounded);
    // The reason is checked and not just the failure, so a row cannot pass because of some
    // unrelated error.
    QVERIFY2(result.error.contains(error), qPrintable(result.error));
    QVERIFY(result.image.isNull());
}

void TestRemotePicture::silentServerTimesOut()
{
    // Silence is set as the fallback and not queued once, so a request that is sent again meets it
    // too.
    m_peer.setFallback(ScriptedResponse::hang());
    hm::RemotePictureLimits bounded = limits();
    bounded.timeout = std::chrono::milliseconds(1000);
    QElapsedTimer clock;
    clock.start();
    const hm::RemotePictureResult result = hm::DownloadPicture(QUrl(m_peer.url("/slow.png")), bounded);
    // The limit of 1000 milliseconds appears in the message in whole seconds.
    QVERIFY2(result.error.contains("within 1 seconds"), qPrintable(result.error));
    QVERIFY(result.image.isNull());
    // A wide margin for slow machines; it only shows that the call ended on account of its own
    // limit and did not wait for much longer.
    QVERIFY(clock.elapsed() < 30000);
}

void TestRemotePicture::untrustedCertificateIsRefused()
{
    m_peer.enqueue(answer(200, m_png));
    hm::RemotePictureLimits untrusted = limits();
    // The only difference from the working setup: the same server and picture, but its authority
    // is no longer accepted.
    untrusted.extraAuthorities.clear();
    const hm::RemotePictureResult result = hm::DownloadPicture(QUrl(m_peer.url("/a.png")), untrusted);
    // No wording is compared here, because the text of a TLS failure can depend on the library and
    // platform underneath.
    QVERIFY(!result.ok());
    QVERIFY(result.image.isNull());
}

QTEST_GUILESS_MAIN(TestRemotePicture)
#include "tst_remote_picture.moc"
