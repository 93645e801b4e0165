#pragma once

#include <QByteArray>
#include <QList>
#include <QMutex>
#include <QPair>
#include <QString>
#include <memory>

class QThread;

namespace hm::test {
class TestCertificates;
}

namespace hm::test {

using HeaderList = QList<QPair<QByteArray, QByteArray>>;

// What the peer does with one request.
struct ScriptedResponse
{
    enum class Action {
        Answer, // send status, headers and body after delayMs
        Drop,   // close the connection without answering, after delayMs
        Hang,   // never answer; the connection stays open until the peer stops
    };

    Action action = Action::Answer;
    int status = 200;
    HeaderList headers; // sent as given; Content-Length and Connection are added
    QByteArray body;
    int delayMs = 0;

    static ScriptedResponse json(const QByteArray& body, int status = 200);
    static ScriptedResponse drop();
    static ScriptedResponse hang();
};

// One request as the peer received it.
struct RecordedRequest
{
    QByteArray method;
    QByteArray target; // path with its query string, as on the request line
    HeaderList headers;
    QByteArray body;

    // The first header of that name (case-insensitive), or a null array.
    QByteArray header(const QByteArray& name) const;
    // The number of headers of that name.
    int headerCount(const QByteArray& name) const;
};

// A scripted HTTPS server on 127.0.0.1, for tests of the client's exchanges. It runs in a
// thread of its own, so it answers even while the test's thread blocks. Its certificate is
// made when it starts (TestCertificates), signed by a test authority whose PEM file is
// authorityFile(). Requests are answered with the queued responses in order; when the
// queue is empty, with the fallback (404 with an empty body unless set). HTTP/1.1 only,
// one request per connection.
//
// Qt's HTTP client sends a request again, up to three more times, when the connection
// closes before any answer. To make an exchange fail by a dropped connection, set
// ScriptedResponse::drop() as the fallback; a single queued drop() is followed by the
// next queued response or the fallback.
//
//     hm::test::TestHttpsPeer peer;
//     QVERIFY2(peer.start(), qPrintable(peer.errorString()));
//     hm::SetExtraCertificateAuthorities(peer.authorityFile());
//     peer.enqueue(hm::test::ScriptedResponse::json(R"({"result":true})"));
//     ... exchange with "https://" + peer.hostAndPort() + "/path" ...
//     QCOMPARE(peer.requests().size(), 1);
class TestHttpsPeer
{
public:
    enum class Certificate {
        Trusted,        // signed by authorityFile(), for 127.0.0.1 and localhost
        OtherAuthority, // signed by an authority that authorityFile() does not hold
        WrongHostName,  // signed by authorityFile(), but for another host name
    };

    explicit TestHttpsPeer(Certificate certificate = Certificate::Trusted);
    ~TestHttpsPeer();
    TestHttpsPeer(const TestHttpsPeer&) = delete;
    TestHttpsPeer& operator=(const TestHttpsPeer&) = delete;

    // Makes the certificates and listens on a free port. False on failure: see errorString().
    bool start();
    QString errorString() const { return m_error; }

    quint16 port() const { return m_port; }
    QString hostAndPort() const;            // "127.0.0.1:PORT"
    QString url(const QString& path) const; // "https://127.0.0.1:PORT" + path
    QString authorityFile() const { return m_authorityFile; }

    void enqueue(const ScriptedResponse& response);
    void setFallback(const ScriptedResponse& response);

    // Forgets queued responses and recorded requests; the fallback is 404 again.
    void reset();

    QList<RecordedRequest> requests() const;
    void clearRequests();
    // Connections accepted so far, including those whose TLS handshake failed.
    int connectionCount() const;

    // The next response for a request (called on the peer's thread).
    ScriptedResponse takeResponse();
    void record(const RecordedRequest& request);
    void countConnection();

private:
    bool makeCertificates();

    Certificate m_certificate;
    std::unique_ptr<TestCertificates> m_certificates;
    QString m_authorityFile;
    QByteArray m_certificatePem;
    QByteArray m_keyPem;
    QString m_error;
    quint16 m_port = 0;

    mutable QMutex m_mutex;
    QList<ScriptedResponse> m_queue;
    ScriptedResponse m_fallback;
    QList<RecordedRequest> m_requests;
    int m_connections = 0;

    QThread* m_thread = nullptr;
    class Server;
    Server* m_server = nullptr; // lives on m_thread
};

} // namespace hm::test
