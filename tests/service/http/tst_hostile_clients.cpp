// The server under clients that hold connections open, send slowly, send too much or send
// nonsense: every such client is cut off by a deadline or a limit, and finds go on being
// answered meanwhile.
#include "HttpServer.h"
#include "ServerFixtures.h"
#include "ServiceFixtures.h"

#include <QJsonDocument>
#include <QJsonObject>
#include <QTemporaryDir>
#include <QTest>
#include <arpa/inet.h>
#include <chrono>
#include <httplib.h>
#include <mutex>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <openssl/ssl.h>
#include <poll.h>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>

using namespace hm::service;

namespace {

// A blocking TCP connection to 127.0.0.1, optionally from another loopback address.
class Connection
{
public:
    // Connects at once and does not throw; a failure shows only in connected(). With a source the
    // socket is bound to that address first, so the server sees the client as coming from there.
    explicit Connection(int port, const char* source = nullptr)
    {
        descriptor_ = ::socket(AF_INET, SOCK_STREAM, 0);
        if (source) {
            // Zeroed, so the port stays 0 and the system picks a free one for the outgoing
            // connection.
            sockaddr_in local{};
            local.sin_family = AF_INET;
            ::inet_pton(AF_INET, source, &local.sin_addr);
            ::bind(descriptor_, reinterpret_cast<sockaddr*>(&local), sizeof local);
        }
        sockaddr_in remote{};
        remote.sin_family = AF_INET;
        remote.sin_port = htons(static_cast<std::uint16_t>(port));
        ::inet_pton(AF_INET, "127.0.0.1", &remote.sin_addr);
        // The system completes a TCP connection from the listening queue before the server accepts
        // it, so true here does not mean that the server let the client in. Tests of the caps
        // therefore look for a close or at the server's counters.
        connected_ = ::connect(descriptor_, reinterpret_cast<sockaddr*>(&remote), sizeof remote) == 0;
    }
    ~Connection()
    {
        if (descriptor_ >= 0)
            ::close(descriptor_);
    }
    // A copy would close the same descriptor a second time. Declaring these also leaves the class
    // without a move, which is why the tests keep crowds of connections as unique_ptr.
    Connection(const Connection&) = delete;
    Connection& operator=(const Connection&) = delete;

    bool connected() const { return connected_; }
    int descriptor() const { return descriptor_; }

    // Sends all the bytes, going round again when the system takes only part of them. False means
    // that the connection failed on the way, possibly after some bytes had left.
    bool send(std::string_view bytes)
    {
        while (!bytes.empty()) {
            // MSG_NOSIGNAL turns a write to a connection the server has closed into an error; the
            // default SIGPIPE would end the whole test program.
            const ssize_t sent = ::send(descriptor_, bytes.data(), bytes.size(), MSG_NOSIGNAL);
            if (sent <= 0)
                return false;
            bytes.remove_prefix(static_cast<std::size_t>(sent));
        }
        return true;
    }

    // Reads whatever arrives within the time; closed is set when the peer closed.
    std::string receive(int milliseconds, bool* closed = nullptr)
    {
        // Replies to pipelined requests may come in one read: hand out one reply at a time.
        std::string received = std::move(pending_);
        // A moved-from string may hold anything, so it is emptied explicitly.
        pending_.clear();
        // The deadline is fixed once, before the loop, so a server that trickles bytes cannot
        // stretch the wait.
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(milliseconds);
        for (;;) {
            // Tested before the socket is touched: a second reply that came with the first is
            // handed out from pending_ without waiting for bytes that may never come.
            if (const std::size_t size = completeResponse(received)) {
                pending_ = received.substr(size);
                received.resize(size);
                break;
            }
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                                  deadline - std::chrono::steady_clock::now())
                                  .count();
            pollfd wait{descriptor_, POLLIN, 0};
            // The sign is checked before poll, because poll takes a negative timeout as a wait
            // without end. Less than a whole millisecond left is cut to 0 and also ends the wait.
            if (left <= 0 || ::poll(&wait, 1, static_cast<int>(left)) <= 0)
                break;
            char chunk[65536];
            const ssize_t got = ::recv(descriptor_, chunk, sizeof chunk, 0);
            // 0 is an orderly close and a negative value an error such as a reset; both mean that
            // the connection is over.
            if (got <= 0) {
                if (closed)
                    *closed = true;
                break;
            }
            received.append(chunk, static_cast<std::size_t>(got));
        }
        // After a timeout or a close this is whatever came, perhaps part of a reply or nothing. It
        // is handed to the caller and not put back into pending_.
        return received;
    }

    // True when the server closes the connection within the time.
    bool closedWithin(int milliseconds)
    {
        bool closed = false;
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(milliseconds);
        // Looks in slices of up to 100 ms and throws away any reply that arrives, so a server that
        // answers before it closes counts as closing too. The last slice may run slightly past the
        // deadline.
        while (!closed && std::chrono::steady_clock::now() < deadline)
            receive(100, &closed);
        return closed;
    }

    // The size of the first whole response in text, or 0 while it is incomplete.
    static std::size_t completeResponse(const std::string& text)
    {
        // For "HTTP/1.1 200 OK", "Content-Length: 5" and the body "hello" the blank line is found
        // at 34, so the size is 34 + 4 + 5 = 43. With only "hel" there the text has 41 bytes and
        // the result is 0.
        const auto end = text.find("\r\n\r\n");
        if (end == std::string::npos)
            return 0;
        const auto length = text.find("Content-Length: ");
        // A length found after the head belongs to the body or to the next reply. A head without a
        // length, such as that of a 100 Continue, counts as a whole response ending at its blank
        // line.
        if (length == std::string::npos || length > end)
            return end + 4;
        // 16 is the length of "Content-Length: "; stoul reads the digits after it and stops at the
        // line's end.
        const std::size_t size = end + 4 + std::stoul(text.substr(length + 16));
        return text.size() >= size ? size : 0;
    }

private:
    int descriptor_ = -1;
    bool connected_ = false;
    std::string pending_;
};

int statusOf(const std::string& response)
{
    // The status follows the nine characters of "HTTP/1.1 ", so "HTTP/1.1 200 OK" gives 200. Text
    // that is empty, too short or not HTTP gives 0, which matches no status a test expects.
    return response.size() > 12 && response.compare(0, 5, "HTTP/") == 0 ? std::atoi(response.c_str() + 9) : 0;
}

// Writes the descriptor ready for a form body, with each comma already escaped as %2C: values 7
// and 12 give "3%2C7%2C12%2C", which the server decodes to "3,7,12,".
std::string descriptorOf(const FrameDescriptor& frame)
{
    std::string text = "3%2C";
    for (auto value : frame.values)
        text += std::to_string(value) + "%2C";
    return text;
}

// A TLS connection that finished its handshake and then says nothing.
struct IdleTls
{
    // Declared before tls so that it is destroyed after it: members go in reverse order, and the
    // SSL object must not outlive the descriptor it works on. SSL_set_fd leaves closing the
    // descriptor to the Connection.
    std::unique_ptr<Connection> connection;
    // Null when the handshake failed, which the tests check before they use the connection.
    std::unique_ptr<SSL, decltype(&SSL_free)> tls{nullptr, &SSL_free};
};

} // namespace

// The film, store and library are made once in initTestCase; each test then starts a server of its
// own on them, so limits and deadlines can differ from test to test. After the hostile part
// several tests run findWorks to show that ordinary clients are still served.
class HostileClientsTest : public QObject
{
    Q_OBJECT

private:
    QTemporaryDir folder;
    // The library is built from *store, so the store is declared first and destroyed after it.
    std::unique_ptr<Store> store;
    std::unique_ptr<Library> library;
    FilmContent film;
    // Owned by hand: made in initTestCase, freed in cleanupTestCase and used by idleTls in
    // between.
    SSL_CTX* clientTls = nullptr;
    fixtures::ServerLog log;

    // One worker and one network thread, so that a single client able to hold a thread would stall
    // everybody else and show up as a failed find.
    ServerOptions options()
    {
        ServerOptions chosen = fixtures::LoopbackOptions(folder, log);
        chosen.threads = 1;
        chosen.networkThreads = 1;
        return chosen;
    }

    // Gives null instead of letting the exception out, so a test fails at its own QVERIFY with the
    // reason printed as a warning.
    std::unique_ptr<HttpServer> started(const ServerOptions& chosen)
    {
        auto server = fixtures::SearchServer(*library, chosen);
        try {
            server->start();
        } catch (const Error& error) {
            qWarning("%s", error.what());
            return nullptr;
        }
        return server;
    }

    // Why a server with these options does not start; empty when it did.
    std::string startError(const ServerOptions& chosen)
    {
        const auto server = fixtures::SearchServer(*library, chosen);
        try {
            server->start();
        } catch (const Error& error) {
            return error.what();
        }
        return {};
    }

    // A find over HTTPS on a new connection: true when it names the film at the frame's moment.
    bool findWorks(const HttpServer& server, int frame)
    {
        const auto result = fixtures::SecureClient(folder, server.httpsPort())
                                ->Post("/v4/en/find.php", "query=" + descriptorOf(film.frames[frame]),
                                       "application/x-www-form-urlencoded");
        // No result at all means a failure below HTTP, for example a refused or dropped
        // connection.
        if (!result)
            return false;
        const QJsonObject answer = QJsonDocument::fromJson(QByteArray::fromStdString(result->body)).object();
        // The position is compared too, so an answer that names another moment of the film does
        // not pass.
        return answer.value("result").toBool() && answer.value("position").toString().toStdString() ==
                                                      FormatTimeCode(film.frames[frame].positionMs);
    }

    // Opens a connection and completes the TLS handshake in this thread, then leaves it silent.
    // The caller has to keep the returned value, since dropping it closes the connection.
    IdleTls idleTls(int port)
    {
        IdleTls idle;
        idle.connection = std::make_unique<Connection>(port);
        idle.tls.reset(SSL_new(clientTls));
        SSL_set_fd(idle.tls.get(), idle.connection->descriptor());
        // SSL_connect returns 1 only for a finished handshake; 0 and negative values are failures.
        if (SSL_connect(idle.tls.get()) != 1)
            idle.tls.reset();
        return idle;
    }

    std::vector<std::string> takeLog() { return log.take(); }

private slots:
    void initTestCase()
    {
        // The order matters: the servers need the certificate, the read-only store needs a
        // database that exists, and the library needs the store.
        QVERIFY(folder.isValid());
        QVERIFY(fixtures::makeCertificate(folder.path()));
        film = fixtures::syntheticFilm("/v/only.mkv", 30, 3);
        // The writing store is a temporary that is gone at the end of this statement, before the
        // same file is opened for reading only. Tests index the film's frames up to 9, so it needs
        // ten at least.
        Store(folder.filePath("library.db").toStdString(), Store::Mode::ReadWrite).saveFilm(film);
        store = std::make_unique<Store>(folder.filePath("library.db").toStdString(), Store::Mode::ReadOnly);
        library = std::make_unique<Library>(*store);
        // A new client context does not verify the server's certificate by default, so the
        // handshake accepts the one made for this test.
        clientTls = SSL_CTX_new(TLS_client_method());
        QVERIFY(clientTls);
    }

    // SSL_CTX_free accepts null, so this also works when initTestCase ended before the context was
    // made.
    void cleanupTestCase() { SSL_CTX_free(clientTls); }

    // Connections that wait for bytes hold no worker: with one worker and one network
    // thread, finds are answered while a crowd of connections sits silent or half-sent.
    void findsGoOnWhileConnectionsWait()
    {
        ServerOptions chosen = options();
        // Far longer than the test runs, so a find cannot succeed merely because a deadline had
        // cleared the crowd away.
        chosen.handshakeSeconds = chosen.requestSeconds = chosen.idleSeconds = 120;
        // The crowd is 2 x 48 silent, 16 half-sent and 24 idle TLS connections, 136 from one
        // address, so the cap per address is switched off.
        chosen.connectionsPerAddress = 0;
        const auto server = started(chosen);
        QVERIFY(server);
        std::vector<std::unique_ptr<Connection>> crowd;
        for (int index = 0; index < 48; ++index) {
            crowd.push_back(std::make_unique<Connection>(server->httpsPort())); // never starts TLS
            crowd.push_back(std::make_unique<Connection>(server->httpPort()));  // never speaks
        }
        for (int index = 0; index < 16; ++index) {
            crowd.push_back(std::make_unique<Connection>(server->httpPort()));
            // The head stops inside a header's name, so the server has bytes to keep but no
            // request to pass on.
            QVERIFY(crowd.back()->send("POST /v4/en/find.php HTTP/1.1\r\nHost: localhost\r\nContent-"));
        }
        std::vector<IdleTls> idle;
        for (int index = 0; index < 24; ++index) {
            idle.push_back(idleTls(server->httpsPort()));
            QVERIFY(idle.back().tls);
        }
        for (const auto& connection : crowd)
            QVERIFY(connection->connected());
        // Each find opens a new connection with a handshake of its own, so accepting, TLS and the
        // worker all have to go on beside the crowd.
        for (int frame = 0; frame < 10; ++frame)
            QVERIFY2(findWorks(*server, frame), qPrintable(QString::number(frame)));
        // The plain port is tried as well, since most of the crowd sits there.
        Connection page(server->httpPort());
        QVERIFY(page.send("GET /frames/ HTTP/1.1\r\nHost: localhost\r\n\r\n"));
        QCOMPARE(statusOf(page.receive(10000)), 200);
    }

    // Each way of holding a connection without finishing a request ends at its deadline.
    void deadlinesCutOffConnectionsThatHoldBack_data()
    {
        QTest::addColumn<QString>("behaviour");
        QTest::newRow("never starts TLS") << "silent https";
        QTest::newRow("never speaks") << "silent http";
        QTest::newRow("TLS, then nothing") << "idle tls";
        QTest::newRow("half a request head") << "half head";
        QTest::newRow("one header byte at a time") << "slowloris";
        QTest::newRow("body never comes") << "no body";
        QTest::newRow("kept alive, then idle") << "idle keep-alive";
    }
    void deadlinesCutOffConnectionsThatHoldBack()
    {
        QFETCH(QString, behaviour);
        ServerOptions chosen = options();
        // All three deadlines are 1 s, so whichever governs a behaviour should end it well inside
        // the 8 s allowed below.
        chosen.handshakeSeconds = chosen.requestSeconds = chosen.idleSeconds = 1;
        const auto server = started(chosen);
        QVERIFY(server);
        // Picks the port for plain. In the idle TLS case plain is only a silent bystander on the
        // HTTPS port, and the connection under test is the one inside tls.
        const bool secure = behaviour == "silent https" || behaviour == "idle tls";
        IdleTls tls;
        Connection plain(secure ? server->httpsPort() : server->httpPort());
        Connection* connection = &plain;
        if (behaviour == "idle tls") {
            tls = idleTls(server->httpsPort());
            QVERIFY(tls.tls);
            connection = tls.connection.get();
        } else if (behaviour == "half head") {
            QVERIFY(plain.send("GET /frames/ HTTP/1.1\r\nHost: local"));
        } else if (behaviour == "no body") {
            QVERIFY(
                plain.send("POST /frames/ HTTP/1.1\r\nHost: localhost\r\nContent-Length: 100\r\n\r\nquery="));
        } else if (behaviour == "idle keep-alive") {
            QVERIFY(plain.send("GET /frames/ HTTP/1.1\r\nHost: localhost\r\n\r\n"));
            // The reply is read first, so that the close awaited below is that of an idle
            // connection whose request was fully served.
            QCOMPARE(statusOf(plain.receive(5000)), 200);
        } else if (behaviour == "slowloris") {
            // The head never gets its closing blank line, so the request stays unfinished however
            // many bytes arrive.
            const std::string head =
                "GET /frames/ HTTP/1.1\r\nHost: localhost\r\nX-Padding: " + std::string(200, 'a');
            bool closed = false;
            // Each byte is followed by a wait of up to 200 ms. A deadline begun again by every
            // byte would not run out while bytes keep coming; one of 1 s counted from the start
            // does after about five of them.
            for (std::size_t sent = 0; sent < head.size() && !closed; ++sent) {
                if (!plain.send(head.substr(sent, 1)))
                    break;
                plain.receive(200, &closed);
            }
            QVERIFY2(closed, "a client sending one byte at a time kept its connection for 40 s");
            return;
        }
        QVERIFY(connection->connected());
        QVERIFY(connection->closedWithin(8000));
        QVERIFY(findWorks(*server, 1));
    }

    void oversizeHeadsAreRefusedWith431_data()
    {
        // The rows go over in different ways: many short lines, a single long one, and a large
        // total, where 5000 values of 20 bytes make 100,000 bytes before names and line ends are
        // counted.
        QTest::addColumn<int>("lines");
        QTest::addColumn<int>("lineLength");
        QTest::newRow("too many lines") << 200 << 10;
        QTest::newRow("one huge line") << 1 << 20000;
        QTest::newRow("100 KB of lines") << 5000 << 20;
    }
    void oversizeHeadsAreRefusedWith431()
    {
        QFETCH(int, lines);
        QFETCH(int, lineLength);
        const auto server = started(options());
        QVERIFY(server);
        std::string request = "GET /frames/ HTTP/1.1\r\nHost: localhost\r\n";
        for (int line = 0; line < lines; ++line)
            request += "X-" + std::to_string(line) + ": " +
                       std::string(static_cast<std::size_t>(lineLength), 'v') + "\r\n";
        request += "\r\n";
        Connection connection(server->httpPort());
        // The result is left unchecked on purpose: a failed send is no failure of the test, which
        // looks at the answer alone.
        connection.send(request); // the server may stop reading part way
        const std::string response = connection.receive(5000);
        QCOMPARE(statusOf(response), 431);
        // The rest of such a head may be unread, so the connection cannot be used for another
        // request and the reply has to say so.
        QVERIFY(response.find("Connection: close") != std::string::npos);
        QVERIFY(findWorks(*server, 2));
    }

    // A declared length over the limit is answered at once, not after the body's deadline.
    void declaredLengthOverTheLimitIsRefusedAtOnce()
    {
        ServerOptions chosen = options();
        // The answer is awaited for 10 s only, so with a body deadline of 120 s a 413 has to come
        // from the declared length itself.
        chosen.requestSeconds = 120;
        const auto server = started(chosen);
        QVERIFY(server);
        Connection declared(server->httpPort());
        QVERIFY(
            declared.send("POST /frames/ HTTP/1.1\r\nHost: localhost\r\nContent-Length: 100000000\r\n\r\n"));
        QCOMPARE(statusOf(declared.receive(10000)), 413);

        // A chunked body declares no total, so here the limit has to act on the bytes as they
        // arrive. The chunk's size is hexadecimal, 4000 for 16384 bytes, and the closing zero
        // chunk is never sent, so the refusal cannot wait for the body's end.
        Connection chunked(server->httpPort());
        QVERIFY(
            chunked.send("POST /frames/ HTTP/1.1\r\nHost: localhost\r\nTransfer-Encoding: chunked\r\n\r\n" +
                         std::string("4000\r\n") + std::string(0x4000, 'x') + "\r\n"));
        QCOMPARE(statusOf(chunked.receive(10000)), 413);
    }

    void keptAliveConnectionServesManyRequests()
    {
        const auto server = started(options());
        QVERIFY(server);
        // The count is compared with this starting value at the end: 100 single requests and the 2
        // sent together must add just one accepted connection.
        const std::uint64_t before = server->statistics().connectionsAccepted;
        Connection connection(server->httpPort());
        for (int request = 0; request < 100; ++request) {
            QVERIFY(connection.send("GET /frames/ HTTP/1.1\r\nHost: localhost\r\n\r\n"));
            const std::string response = connection.receive(5000);
            QCOMPARE(statusOf(response), 200);
            QVERIFY(response.find("Connection: close") == std::string::npos);
        }
        // Two requests in one write get two answers, in order.
        QVERIFY(connection.send(
            "GET /frames/ HTTP/1.1\r\nHost: a\r\n\r\nGET /frames/9.jpg HTTP/1.1\r\nHost: a\r\n\r\n"));
        // The first call may read both replies and keeps the second in pending_ for the next call.
        // The statuses differ, so answers in the wrong order would be noticed.
        QCOMPARE(statusOf(connection.receive(5000)), 200);
        QCOMPARE(statusOf(connection.receive(5000)), 404);
        QCOMPARE(server->statistics().connectionsAccepted - before, std::uint64_t(1));
        // Index 4 holds the 4xx answers; the 404 just received is the only one.
        QCOMPARE(server->statistics().responsesByClass[4].load(), std::uint64_t(1));
    }

    // A reply is one write: its last byte is there as soon as its first, so no reply waits
    // for the client's delayed acknowledgement of the head.
    void wholeReplyArrivesAtOnce()
    {
        const auto server = started(options());
        QVERIFY(server);
        Connection connection(server->httpPort());
        for (int request = 0; request < 20; ++request) {
            QVERIFY(connection.send("GET /frames/ HTTP/1.1\r\nHost: localhost\r\n\r\n"));
            // Connection::receive would join the pieces of a split reply and hide the fault, so
            // the socket is read directly: one wait for the first bytes, then one read of what is
            // there.
            pollfd wait{connection.descriptor(), POLLIN, 0};
            QCOMPARE(::poll(&wait, 1, 5000), 1);
            char reply[65536];
            const ssize_t got = ::recv(connection.descriptor(), reply, sizeof reply, MSG_DONTWAIT);
            QVERIFY(got > 0);
            // completeResponse gives 0 for a head whose body is still to come, which fails the
            // check.
            QVERIFY2(Connection::completeResponse(std::string(reply, static_cast<std::size_t>(got))),
                     "the head arrived without the body");
        }
    }

    void unreadableRequestIsLoggedOnceWithItsAddress_data()
    {
        QTest::addColumn<QByteArray>("request");
        QTest::addColumn<int>("status");
        // Each request ends with a blank line, so it is refused for what it says and not for being
        // incomplete.
        QTest::newRow("no request line") << QByteArray("GARBAGE\r\nHost: localhost\r\n\r\n") << 400;
        QTest::newRow("bad version") << QByteArray("GET /frames/ HTTP/9\r\nHost: x\r\n\r\n") << 400;
        QTest::newRow("header without colon") << QByteArray("GET /frames/ HTTP/1.1\r\nHost x\r\n\r\n") << 400;
        QTest::newRow("broken escape") << QByteArray("GET /frames/%zz HTTP/1.1\r\nHost: x\r\n\r\n") << 400;
    }
    void unreadableRequestIsLoggedOnceWithItsAddress()
    {
        QFETCH(QByteArray, request);
        QFETCH(int, status);
        const auto server = started(options());
        QVERIFY(server);
        // Takes out what was logged up to now, so that the single line expected below can only
        // belong to this request.
        takeLog();
        Connection connection(server->httpPort());
        QVERIFY(connection.send(request.toStdString()));
        QCOMPARE(statusOf(connection.receive(5000)), status);
        // The log is read after the stop, so that a second line written after the reply would be
        // counted too.
        server->stop();
        const std::vector<std::string> lines = takeLog();
        QCOMPARE(lines.size(), std::size_t(1));
        const QJsonObject line = QJsonDocument::fromJson(QByteArray::fromStdString(lines[0])).object();
        QCOMPARE(line.value("remote").toString(), QString("127.0.0.1"));
        QCOMPARE(line.value("status").toInt(), status);
        QCOMPARE(line.value("server").toString(), QString("http"));
    }

    void connectionsPerAddressAreCapped()
    {
        ServerOptions chosen = options();
        chosen.connectionsPerAddress = 4;
        chosen.requestSeconds = 120;
        const auto server = started(chosen);
        QVERIFY(server);
        std::vector<std::unique_ptr<Connection>> held;
        for (int index = 0; index < 4; ++index)
            held.push_back(std::make_unique<Connection>(server->httpPort()));
        // connect() returns before the server has accepted, so the test waits until all four are
        // counted; otherwise the next connection might not be the one over the cap.
        QTRY_COMPARE_WITH_TIMEOUT(server->statistics().connectionsOpen.load(), std::int64_t(4), 5000);
        Connection over(server->httpPort());
        QVERIFY(over.closedWithin(5000));
        QCOMPARE(server->statistics().connectionsRefused.load(), std::uint64_t(1));

        // The whole 127.x.x.x range is loopback, so this is a second client address on the same
        // machine, with a count of its own.
        Connection elsewhere(server->httpPort(), "127.0.0.2");
        QVERIFY(elsewhere.send("GET /frames/ HTTP/1.1\r\nHost: localhost\r\n\r\n"));
        QCOMPARE(statusOf(elsewhere.receive(5000)), 200);

        held.pop_back();
        QTRY_COMPARE_WITH_TIMEOUT(server->statistics().connectionsOpen.load(), std::int64_t(4), 5000);
        Connection again(server->httpPort());
        QVERIFY(again.send("GET /frames/ HTTP/1.1\r\nHost: localhost\r\n\r\n"));
        QCOMPARE(statusOf(again.receive(5000)), 200);
    }

    // RFC 9112 framing: a body framed by another coding than chunked, or an HTTP/1.1
    // request without one Host, is refused and the connection closed, so nothing after it
    // is read as a request of its own (the smuggling shape behind a proxy).
    void framingPerRfc9112_data()
    {
        QTest::addColumn<QString>("request");
        QTest::addColumn<int>("status");
        // A well-formed request sent right behind the refused one; if the server went on reading,
        // its answer would turn up as a second reply.
        const QString next = "GET /frames/ HTTP/1.1\r\nHost: localhost\r\n\r\n";
        QTest::newRow("identity coding") << "POST /frames/ HTTP/1.1\r\nHost: localhost\r\n"
                                            "Transfer-Encoding: identity\r\n\r\n" +
                                                next
                                         << 400;
        QTest::newRow("gzip coding") << "POST /frames/ HTTP/1.1\r\nHost: localhost\r\n"
                                        "Transfer-Encoding: gzip\r\n\r\n" +
                                            next
                                     << 400;
        QTest::newRow("no host in 1.1") << "GET /frames/ HTTP/1.1\r\n\r\n" + next << 400;
        QTest::newRow("two hosts") << "GET /frames/ HTTP/1.1\r\nHost: a\r\nHost: b\r\n\r\n" + next << 400;
        // HTTP/1.0 closes after the reply unless keep-alive is asked for, so the checks for
        // silence and a close hold for this row too.
        QTest::newRow("1.0 needs no host") << "GET /frames/ HTTP/1.0\r\n\r\n" << 200;
    }
    void framingPerRfc9112()
    {
        QFETCH(QString, request);
        QFETCH(int, status);
        const auto server = started(options());
        QVERIFY(server);
        Connection connection(server->httpPort());
        QVERIFY(connection.send(request.toStdString()));
        QCOMPARE(statusOf(connection.receive(5000)), status);
        bool closed = false;
        // A second reply read together with the first would be waiting in pending_ and come back
        // here, so an empty text rules that out as well.
        const std::string after = connection.receive(2000, &closed);
        QVERIFY2(after.empty(), after.c_str());
        QVERIFY(closed);
    }

    // Expect: 100-continue gets its interim answer, but the body still has to come within
    // the request's own deadline, not a write deadline begun afresh.
    void expectContinueKeepsTheDeadline()
    {
        ServerOptions chosen = options();
        // The two times are far apart to tell them from each other: a close after about 1 s comes
        // from the request's deadline, while a write deadline begun after the interim answer would
        // keep the connection for 30 s.
        chosen.requestSeconds = 1;
        chosen.writeSeconds = 30;
        const auto server = started(chosen);
        QVERIFY(server);
        Connection connection(server->httpPort());
        // Taken before the request is sent, so the time up to the interim answer counts towards
        // the 5 s as well.
        const auto begun = std::chrono::steady_clock::now();
        QVERIFY(connection.send("POST /frames/ HTTP/1.1\r\nHost: localhost\r\nContent-Length: 10\r\n"
                                "Expect: 100-continue\r\n\r\n"));
        // The interim answer has no length, so receive returns it as soon as its blank line is
        // there.
        QCOMPARE(statusOf(connection.receive(5000)), 100);
        QVERIFY(connection.closedWithin(10000));
        QVERIFY(std::chrono::steady_clock::now() - begun < std::chrono::seconds(5));
    }

    // The two sides are capped apart: a crowd holding the HTTPS port from one address leaves
    // the plain port (monitoring) open to it; an address named uncapped (a local proxy) is
    // held only by the cap of all connections; refusals are counted by cap and logged once
    // in a while, not once each.
    void capsAreKeptPerSide()
    {
        ServerOptions chosen = options();
        chosen.connectionsPerAddress = 4;
        chosen.requestSeconds = chosen.handshakeSeconds = 120;
        const auto server = started(chosen);
        QVERIFY(server);
        // Clears the log, so that the refusal lines counted below are those of this server's cap.
        takeLog();
        std::vector<std::unique_ptr<Connection>> held;
        for (int index = 0; index < 4; ++index)
            held.push_back(std::make_unique<Connection>(server->httpsPort()));
        // All four have to be counted as open before the extra ones come, or one of those could
        // take a free place.
        QTRY_COMPARE_WITH_TIMEOUT(server->statistics().connectionsOpen.load(), std::int64_t(4), 5000);
        for (int index = 0; index < 3; ++index) {
            Connection over(server->httpsPort());
            QVERIFY(over.closedWithin(5000));
        }
        // Each refusal is counted under the cap that caused it: three per address, none for the
        // total.
        QCOMPARE(server->statistics().connectionsRefusedPerAddress.load(), std::uint64_t(3));
        QCOMPARE(server->statistics().connectionsRefusedTotal.load(), std::uint64_t(0));
        // Comes from the same address that has just used up its four places on the HTTPS port.
        Connection monitoring(server->httpPort());
        QVERIFY(monitoring.send("GET /frames/ HTTP/1.1\r\nHost: localhost\r\n\r\n"));
        QCOMPARE(statusOf(monitoring.receive(5000)), 200);
        const std::vector<std::string> lines = takeLog();
        // Three refusals close together have to leave one line in the log.
        QCOMPARE(std::count_if(lines.begin(), lines.end(),
                               [](const std::string& line) {
                                   return line.find("\"connections refused\"") != std::string::npos;
                               }),
                 std::ptrdiff_t(1));
        QVERIFY(server->statistics().connectionCap.load() > 0);

        ServerOptions proxied = options();
        proxied.connectionsPerAddress = 4;
        proxied.requestSeconds = 120;
        proxied.uncappedAddresses = {"127.0.0.1"};
        const auto behindProxy = started(proxied);
        QVERIFY(behindProxy);
        std::vector<std::unique_ptr<Connection>> crowd;
        // Eight connections are twice the cap of 4; the last of them is used for the request,
        // since it is one of those the cap would have turned away.
        for (int index = 0; index < 8; ++index)
            crowd.push_back(std::make_unique<Connection>(behindProxy->httpPort()));
        QVERIFY(crowd.back()->send("GET /frames/ HTTP/1.1\r\nHost: localhost\r\n\r\n"));
        QCOMPARE(statusOf(crowd.back()->receive(5000)), 200);
        QCOMPARE(behindProxy->statistics().connectionsRefused.load(), std::uint64_t(0));
    }

    void requestRateLimit()
    {
        ServerOptions chosen = options();
        // The burst of 3 is spent at once by the loop below. At 0.5 requests a second the next one
        // is earned after 1 / 0.5 = 2 s, the Retry-After expected with the fourth request.
        chosen.requestsPerSecond = 0.5;
        chosen.requestBurst = 3;
        const auto server = started(chosen);
        QVERIFY(server);
        Connection connection(server->httpPort());
        for (int request = 0; request < 3; ++request) {
            QVERIFY(connection.send("GET /frames/ HTTP/1.1\r\nHost: localhost\r\n\r\n"));
            QCOMPARE(statusOf(connection.receive(5000)), 200);
        }
        QVERIFY(connection.send("GET /frames/ HTTP/1.1\r\nHost: localhost\r\n\r\n"));
        const std::string refused = connection.receive(5000);
        QCOMPARE(statusOf(refused), 429);
        QVERIFY2(refused.find("Retry-After: 2\r\n") != std::string::npos, refused.c_str());

        // A new connection on the other port is refused as well, so the limit follows the client
        // and not the connection. Verification is off because the certificate is the test's own.
        httplib::SSLClient client("localhost", server->httpsPort());
        client.enable_server_certificate_verification(false);
        const auto find = client.Post("/v4/ru/find.php", "query=" + descriptorOf(film.frames[0]),
                                      "application/x-www-form-urlencoded");
        QVERIFY(find);
        QCOMPARE(find->status, 429);
        const QJsonObject answer = QJsonDocument::fromJson(QByteArray::fromStdString(find->body)).object();
        // Compared as a JSON value, because toBool() would also give false for a missing "result".
        QCOMPARE(answer.value("result"), QJsonValue(false));
        QCOMPARE(answer.value("error_code").toInt(), 4);
        QVERIFY(
            answer.value("error_message").toString().startsWith(QStringLiteral("Слишком много запросов")));

        // Off by default: a burst far over the limit above goes through.
        const auto open = started(options());
        QVERIFY(open);
        Connection free(open->httpPort());
        for (int request = 0; request < 50; ++request) {
            QVERIFY(free.send("GET /frames/ HTTP/1.1\r\nHost: localhost\r\n\r\n"));
            QCOMPARE(statusOf(free.receive(5000)), 200);
        }
    }

    void portsAreExclusive()
    {
        const auto first = started(options());
        QVERIFY(first);
        for (bool secure : {true, false}) {
            // Only one of the two ports is taken from the running server in each round, so the
            // error can be traced to that port.
            ServerOptions chosen = options();
            (secure ? chosen.httpsPort : chosen.httpPort) = secure ? first->httpsPort() : first->httpPort();
            QVERIFY(startError(chosen).find("the port is in use") != std::string::npos);
        }
        // Equal ports have to be reported by their own message and not as a port in use.
        ServerOptions same = options();
        same.httpsPort = same.httpPort = 18443;
        QVERIFY(startError(same).find("must differ") != std::string::npos);
        // The failed starts must leave the first server answering on its ports.
        QVERIFY(findWorks(*first, 4));
    }
};

// The guiless variant runs on a QCoreApplication, so the test needs no display.
QTEST_GUILESS_MAIN(HostileClientsTest)
#include "tst_hostile_clients.moc"
