#pragma once

// What the folder, samples and screen list tests share: the program's windows pointed at a
// scripted HTTPS peer, message boxes recorded instead of shown, and small pictures.
#include "ClientSession.h"
#include "MainWindow.h"
#include "TestHttpsPeer.h"

#include <QBuffer>
#include <QFile>
#include <QImage>
#include <QTest>

namespace hm::test {

// A picture of the given size in one colour, encoded in format ("PNG", "JPG", "BMP").
inline QByteArray encodedPicture(QSize size, QColor colour = Qt::darkCyan, const char* format = "PNG")
{
    QImage picture(size, QImage::Format_RGB32);
    picture.fill(colour);
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    picture.save(&buffer, format);
    return bytes;
}

inline bool writeFile(const QString& path, const QByteArray& bytes)
{
    QFile file(path);
    return file.open(QIODevice::WriteOnly) && file.write(bytes) == bytes.size();
}

inline ScriptedResponse pictureResponse(const QByteArray& bytes, int status = 200)
{
    ScriptedResponse response;
    response.status = status;
    response.headers = {{"Content-Type", "image/png"}};
    response.body = bytes;
    return response;
}

// The answer of a search that found nothing; its message shows which searches ran.
inline ScriptedResponse missAnswer()
{
    return ScriptedResponse::json(R"({"result":false,"error_code":2,"error_message":"No match"})");
}

// One way for each exchange to fail: no answer, an error page, an empty body.
enum class Failure { Dropped, ErrorPage, EmptyBody };

inline ScriptedResponse failingResponse(Failure failure)
{
    switch (failure) {
    case Failure::Dropped:
        return ScriptedResponse::drop();
    case Failure::ErrorPage: {
        ScriptedResponse page;
        page.status = 404;
        page.headers = {{"Content-Type", "text/html"}};
        page.body = "<html><body>Not found</body></html>";
        return page;
    }
    case Failure::EmptyBody:
        return pictureResponse({});
    }
    return {};
}

class SourcesFixture
{
public:
    // Once per test executable.
    bool start(QString* error)
    {
        if (!m_peer.start()) {
            *error = m_peer.errorString();
            return false;
        }
        return m_session.useService(m_peer.hostAndPort(), m_peer.authorityFile(), error);
    }

    // Before each test: fresh windows, the session state of a new run. No settings file is
    // read here: the language is the test's.
    void open()
    {
        m_peer.clearRequests();
        m_peer.setFallback(missAnswer());
        QVERIFY(m_session.open());
        m_session.form().show();
    }

    void close()
    {
        m_session.close();
        // Responses a failed test left unused must not answer the next one: take them until
        // the fallback, marked by a status nothing else uses, comes back.
        ScriptedResponse marker;
        marker.status = 599;
        m_peer.setFallback(marker);
        while (m_peer.takeResponse().status != marker.status) {
        }
    }

    TestHttpsPeer& peer() { return m_peer; }
    const ClientSession& client() const { return m_session; }
    const QStringList& messages() const { return m_session.messages(); }

    // The targets of the requests the peer received, in order, as "METHOD target".
    QStringList requestLines() const
    {
        QStringList lines;
        for (const RecordedRequest& request : m_peer.requests())
            lines << QString::fromLatin1(request.method + ' ' + request.target);
        return lines;
    }

private:
    TestHttpsPeer m_peer;
    ClientSession m_session;
};

} // namespace hm::test
