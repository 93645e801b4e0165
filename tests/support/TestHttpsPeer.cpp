/*
 * Runs a small HTTPS server on a thread of its own and answers from a script. start() makes the
 * certificates, moves the Server to the new thread and has it listen there. For each connection
 * the Server collects one request, records it, takes the next response and sends, drops or holds
 * it. The queue, the fallback, the recorded requests and the connection count are shared between
 * the test's thread and the peer's, so each access after construction holds m_mutex. The
 * certificates and the port are set by start() on the caller's thread.
 */
#include "TestHttpsPeer.h"

#include "TestCertificates.h"

#include <QFile>
#include <QMutexLocker>
#include <QPointer>
#include <QSslCertificate>
#include <QSslKey>
#include <QSslSocket>
#include <QTcpServer>
#include <QThread>
#include <QTimer>

namespace hm::test {

namespace {

QByteArray reasonPhrase(int status)
{
    switch (status) {
    case 200:
        return "OK";
    case 404:
        return "Not Found";
    case 500:
        return "Internal Server Error";
    case 502:
        return "Bad Gateway";
    case 503:
        return "Service Unavailable";
    default:
        // Other codes get a filler word: 418 is sent as "HTTP/1.1 418 Status".
        return "Status";
    }
}

} // namespace

ScriptedResponse ScriptedResponse::json(const QByteArray& body, int status)
{
    ScriptedResponse response;
    response.status = status;
    response.headers = {{"Content-Type", "application/json; charset=utf-8"}};
    response.body = body;
    return response;
}

ScriptedResponse ScriptedResponse::drop()
{
    ScriptedResponse response;
    response.action = Action::Drop;
    return response;
}

ScriptedResponse ScriptedResponse::hang()
{
    ScriptedResponse response;
    response.action = Action::Hang;
    return response;
}

QByteArray RecordedRequest::header(const QByteArray& name) const
{
    for (const auto& [key, value] : headers)
        if (key.compare(name, Qt::CaseInsensitive) == 0)
            return value;
    return {};
}

int RecordedRequest::headerCount(const QByteArray& name) const
{
    int count = 0;
    for (const auto& entry : headers)
        count += entry.first.compare(name, Qt::CaseInsensitive) == 0 ? 1 : 0;
    return count;
}

// The listening side; lives on the peer's thread together with its connections.
class TestHttpsPeer::Server : public QTcpServer
{
public:
    Server(TestHttpsPeer& peer, const QSslCertificate& certificate, const QSslKey& key)
        : m_peer(peer), m_certificate(certificate), m_key(key)
    {}

protected:
    void incomingConnection(qintptr descriptor) override
    {
        // Counted before the TLS handshake begins, so the count does not depend on its outcome.
        m_peer.countConnection();
        auto socket = new QSslSocket(this);
        if (!socket->setSocketDescriptor(descriptor)) {
            delete socket;
            return;
        }
        socket->setLocalCertificate(m_certificate);
        socket->setPrivateKey(m_key);
        socket->setPeerVerifyMode(QSslSocket::VerifyNone);
        // A request can arrive in several pieces. The lambda below shares ownership of the buffer,
        // which therefore lives as long as the socket's connection to it.
        auto buffer = std::make_shared<QByteArray>();
        connect(socket, &QSslSocket::readyRead, socket,
                [this, socket, buffer] { readFrom(socket, *buffer); });
        connect(socket, &QSslSocket::disconnected, socket, &QObject::deleteLater);
        // A client that refuses our certificate closes the connection; nothing to record.
        connect(socket, &QSslSocket::errorOccurred, socket, [socket] { socket->deleteLater(); });
        socket->startServerEncryption();
    }

private:
    void readFrom(QSslSocket* socket, QByteArray& buffer)
    {
        // One request per connection: whatever follows the first is ignored.
        if (socket->property("answered").toBool())
            return;
        buffer.append(socket->readAll());
        const qsizetype headerEnd = buffer.indexOf("\r\n\r\n");
        // The header block is not complete yet. The bytes stay in the buffer, and the next
        // readyRead parses again from the start.
        if (headerEnd < 0)
            return;
        RecordedRequest request;
        // Splitting at the line feed leaves a carriage return, which trimmed() removes. "GET
        // /a?b=1 HTTP/1.1" gives the method "GET" and the target "/a?b=1".
        const QList<QByteArray> lines = buffer.left(headerEnd).split('\n');
        const QList<QByteArray> requestLine = lines.value(0).trimmed().split(' ');
        request.method = requestLine.value(0);
        request.target = requestLine.value(1);
        qsizetype contentLength = 0;
        for (qsizetype i = 1; i < lines.size(); ++i) {
            const QByteArray line = lines[i].trimmed();
            const qsizetype colon = line.indexOf(':');
            if (colon <= 0)
                continue;
            const QByteArray name = line.left(colon).trimmed();
            const QByteArray value = line.mid(colon + 1).trimmed();
            request.headers.append({name, value});
            if (name.compare("Content-Length", Qt::CaseInsensitive) == 0)
                contentLength = value.toLongLong();
        }
        // With the blank line found at 100, the body starts at 104, and a Content-Length of 20
        // waits for 124 bytes. Without that header the length is 0 and the request counts as
        // having no body.
        const qsizetype bodyStart = headerEnd + 4;
        if (buffer.size() - bodyStart < contentLength)
            return;
        request.body = buffer.mid(bodyStart, contentLength);
        buffer = QByteArray();
        // Set before responding, because a delayed or hanging response leaves the connection open
        // and more bytes may still arrive.
        socket->setProperty("answered", true);
        // Recorded before the response is sent, so a client that has its answer finds its request
        // in requests() already.
        m_peer.record(request);
        respond(socket, m_peer.takeResponse());
    }

    static void respond(QSslSocket* socket, const ScriptedResponse& response)
    {
        if (response.action == ScriptedResponse::Action::Hang)
            return;
        // The socket is the timer's context: if the client disconnects and the socket is deleted
        // during the delay, the lambda does not run.
        QTimer::singleShot(response.delayMs, socket, [socket, response] {
            if (response.action == ScriptedResponse::Action::Drop) {
                socket->abort();
                socket->deleteLater();
                return;
            }
            QByteArray head = "HTTP/1.1 " + QByteArray::number(response.status) + ' ' +
                              reasonPhrase(response.status) + "\r\n";
            for (const auto& [name, value] : response.headers)
                head += name + ": " + value + "\r\n";
            head += "Content-Length: " + QByteArray::number(response.body.size()) + "\r\n";
            head += "Connection: close\r\n\r\n";
            socket->write(head + response.body);
            // Unlike abort(), this closes only after the pending bytes are written. The
            // disconnected signal then deletes the socket.
            socket->disconnectFromHost();
        });
    }

    TestHttpsPeer& m_peer;
    QSslCertificate m_certificate;
    QSslKey m_key;
};

TestHttpsPeer::TestHttpsPeer(Certificate certificate)
    : m_certificate(certificate), m_certificates(std::make_unique<TestCertificates>())
{
    m_fallback.status = 404;
}

TestHttpsPeer::~TestHttpsPeer()
{
    if (!m_thread)
        return;
    if (m_server) {
        Server* server = m_server;
        // The server and its sockets belong to the peer's thread, so they are closed there. The
        // blocking call returns once the sockets are gone, while the peer they refer to still
        // exists. It would deadlock if the peer were destroyed on its own thread.
        QMetaObject::invokeMethod(
            server,
            [server] {
                server->close();
                const auto sockets = server->findChildren<QSslSocket*>();
                for (QSslSocket* socket : sockets)
                    socket->abort();
                qDeleteAll(sockets);
                server->deleteLater();
            },
            Qt::BlockingQueuedConnection);
    }
    // The thread must have finished before its QThread object is deleted.
    m_thread->quit();
    m_thread->wait();
    delete m_thread;
}

bool TestHttpsPeer::makeCertificates()
{
    TestCertificates& certificates = *m_certificates;
    const auto names = m_certificate == Certificate::WrongHostName ? TestCertificates::Names::OtherHost
                                                                   : TestCertificates::Names::Loopback;
    // Both authorities are made in each case, but authorityFile() names "authority". With
    // OtherAuthority the server certificate is signed by "other", so a client trusting only that
    // file refuses it.
    const QString signer =
        m_certificate == Certificate::OtherAuthority ? QStringLiteral("other") : QStringLiteral("authority");
    if (!certificates.makeAuthority("authority") || !certificates.makeAuthority("other") ||
        !certificates.makeServerCertificate("server", signer, names)) {
        m_error = certificates.errorString();
        return false;
    }
    QFile certificate(certificates.file("server.pem"));
    QFile key(certificates.file("server.key"));
    if (!certificate.open(QIODevice::ReadOnly) || !key.open(QIODevice::ReadOnly)) {
        m_error = QStringLiteral("Cannot read the peer's certificate");
        return false;
    }
    m_certificatePem = certificate.readAll();
    m_keyPem = key.readAll();
    m_authorityFile = certificates.file("authority.pem");
    return true;
}

bool TestHttpsPeer::start()
{
    if (m_thread) {
        m_error = QStringLiteral("The peer is already started");
        return false;
    }
    if (!QSslSocket::supportsSsl()) {
        m_error = QStringLiteral("No TLS backend");
        return false;
    }
    if (!makeCertificates())
        return false;
    const QSslCertificate certificate(m_certificatePem, QSsl::Pem);
    const QSslKey key(m_keyPem, QSsl::Ec, QSsl::Pem);
    if (certificate.isNull() || key.isNull()) {
        m_error = QStringLiteral("The peer's certificate or key does not load");
        return false;
    }

    m_thread = new QThread;
    m_thread->setObjectName(QStringLiteral("TestHttpsPeer"));
    // Made without a parent, since an object with a parent cannot be moved to another thread.
    m_server = new Server(*this, certificate, key);
    m_server->moveToThread(m_thread);
    m_thread->start();
    bool listening = false;
    QString error;
    Server* server = m_server;
    // A server has to start listening on the thread it lives on. The blocking call also keeps
    // listening and error valid while the lambda writes to them by reference.
    QMetaObject::invokeMethod(
        server,
        [server, &listening, &error] {
            // Port 0 lets the system choose a free port, so peers can run side by side.
            listening = server->listen(QHostAddress::LocalHost, 0);
            if (!listening)
                error = server->errorString();
        },
        Qt::BlockingQueuedConnection);
    if (!listening) {
        m_error = QStringLiteral("Cannot listen on 127.0.0.1: %1").arg(error);
        return false;
    }
    m_port = m_server->serverPort();
    return true;
}

QString TestHttpsPeer::hostAndPort() const
{
    return QStringLiteral("127.0.0.1:%1").arg(m_port);
}

QString TestHttpsPeer::url(const QString& path) const
{
    return "https://" + hostAndPort() + path;
}

void TestHttpsPeer::enqueue(const ScriptedResponse& response)
{
    QMutexLocker lock(&m_mutex);
    m_queue.append(response);
}

void TestHttpsPeer::setFallback(const ScriptedResponse& response)
{
    QMutexLocker lock(&m_mutex);
    m_fallback = response;
}

void TestHttpsPeer::reset()
{
    // The connection count is not reset; a test that needs it per exchange has to compare it
    // before and after.
    QMutexLocker lock(&m_mutex);
    m_queue.clear();
    m_requests.clear();
    m_fallback = ScriptedResponse();
    m_fallback.status = 404;
}

QList<RecordedRequest> TestHttpsPeer::requests() const
{
    QMutexLocker lock(&m_mutex);
    // The caller gets a copy made under the lock, which later requests do not change.
    return m_requests;
}

void TestHttpsPeer::clearRequests()
{
    QMutexLocker lock(&m_mutex);
    m_requests.clear();
}

int TestHttpsPeer::connectionCount() const
{
    QMutexLocker lock(&m_mutex);
    return m_connections;
}

ScriptedResponse TestHttpsPeer::takeResponse()
{
    QMutexLocker lock(&m_mutex);
    // A queued response is used up, the fallback is not: with one queued, the first request gets
    // it and the later ones the fallback.
    return m_queue.isEmpty() ? m_fallback : m_queue.takeFirst();
}

void TestHttpsPeer::record(const RecordedRequest& request)
{
    QMutexLocker lock(&m_mutex);
    m_requests.append(request);
}

void TestHttpsPeer::countConnection()
{
    QMutexLocker lock(&m_mutex);
    ++m_connections;
}

} // namespace hm::test
