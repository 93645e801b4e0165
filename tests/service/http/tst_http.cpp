/*
 * Exercises a film search service end to end: servers listen on loopback, and httplib clients or
 * the openssl program talk to them. A synthetic film with known texts and pictures is saved to a
 * temporary database, which a shared server then reads through a read-only store. The tests turn
 * that film's own frame descriptors into form posts and compare the JSON, pictures and pages that
 * come back with what was saved. Tests of start-up checks and of route errors build servers with
 * logs of their own, so the shared server and its log stay as the other tests expect them.
 */
#include "HttpServer.h"
#include "Render.h"
#include "ServerFixtures.h"
#include "ServiceFixtures.h"

#include <QImage>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTemporaryDir>
#include <QTest>
#include <cstring>
#include <httplib.h>
#include <memory>
#include <mutex>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/x509.h>
#include <thread>

using namespace hm::service;

namespace {

// Writes the descriptor as the service reads it: a leading 3, then the values in decimal, with a
// comma after each one and so also at the end. Values 10 and 20 give "3,10,20,".
std::string descriptorOf(const FrameDescriptor& frame)
{
    std::string text = "3,";
    for (auto value : frame.values)
        text += std::to_string(value) + ",";
    return text;
}

// Builds the form body a client posts. Only commas are escaped, which is enough for digits and
// commas; a query holding &, + or % would come through changed. "3,10," becomes "query=3%2C10%2C"
// followed by the application field.
std::string formBody(const std::string& query)
{
    std::string body = "query=";
    for (char c : query)
        body += c == ',' ? std::string("%2C") : std::string(1, c);
    return body + "&application=Hollowmere+for+Windows%2C+Version+1.0";
}

// A request that got no response and a body that is not a JSON object both give an empty object,
// so a caller's comparison with an expected value fails instead of crashing on a null result.
QJsonObject jsonOf(const httplib::Result& result)
{
    if (!result)
        return {};
    return QJsonDocument::fromJson(QByteArray::fromStdString(result->body)).object();
}

// Decodes the whole body instead of looking at its header, so a truncated or mislabelled answer
// that Qt cannot read does not count as a picture.
bool isPicture(const std::string& body)
{
    QImage image;
    return image.loadFromData(reinterpret_cast<const uchar*>(body.data()), static_cast<int>(body.size())) &&
           image.width() > 0;
}

} // namespace

namespace {

// A self-signed certificate valid from one day to the other relative to now, and its key,
// written as cert.pem and key.pem into folder; the key under passPhrase when one is given.
bool writeDatedCertificate(const QString& folder, long fromDays, long toDays,
                           const char* passPhrase = nullptr)
{
    std::unique_ptr<EVP_PKEY, decltype(&EVP_PKEY_free)> key(EVP_EC_gen("prime256v1"), EVP_PKEY_free);
    std::unique_ptr<X509, decltype(&X509_free)> certificate(X509_new(), X509_free);
    if (!key || !certificate)
        return false;
    // X.509 counts versions from zero, so 2 means version 3.
    X509_set_version(certificate.get(), 2);
    ASN1_INTEGER_set(X509_get_serialNumber(certificate.get()), 1);
    // The offsets are in seconds from now and may be negative: fromDays of -30 gives -2592000, a
    // start thirty days ago.
    X509_gmtime_adj(X509_getm_notBefore(certificate.get()), fromDays * 86400);
    X509_gmtime_adj(X509_getm_notAfter(certificate.get()), toDays * 86400);
    X509_NAME* name = X509_get_subject_name(certificate.get());
    X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC, reinterpret_cast<const unsigned char*>("localhost"),
                               -1, -1, 0);
    // Issuer and subject are the same name, and the signature below is made with the certificate's
    // own key; together these make it self-signed.
    X509_set_issuer_name(certificate.get(), name);
    X509_set_pubkey(certificate.get(), key.get());
    // Signing comes last because the signature covers the dates, names and public key set above; a
    // later change to them would invalidate it.
    if (X509_sign(certificate.get(), key.get(), EVP_sha256()) == 0)
        return false;
    const QByteArray certificatePath = QString(folder + "/cert.pem").toLocal8Bit();
    const QByteArray keyPath = QString(folder + "/key.pem").toLocal8Bit();
    // Both files close when the function returns, so their contents are complete by the time the
    // caller sees the result.
    std::unique_ptr<BIO, decltype(&BIO_free)> certificateFile(BIO_new_file(certificatePath.constData(), "w"),
                                                              BIO_free);
    std::unique_ptr<BIO, decltype(&BIO_free)> keyFile(BIO_new_file(keyPath.constData(), "w"), BIO_free);
    if (!certificateFile || !keyFile || PEM_write_bio_X509(certificateFile.get(), certificate.get()) != 1)
        return false;
    // A null cipher makes OpenSSL write the key in the clear. With a cipher, the phrase is handed
    // over directly with its length, so nothing is prompted for.
    const EVP_CIPHER* cipher = passPhrase ? EVP_aes_256_cbc() : nullptr;
    const auto* phrase = reinterpret_cast<const unsigned char*>(passPhrase);
    return PEM_write_bio_PrivateKey(keyFile.get(), key.get(), cipher, phrase,
                                    passPhrase ? static_cast<int>(std::strlen(passPhrase)) : 0, nullptr,
                                    nullptr) == 1;
}

} // namespace

// Qt Test runs the private slots in the order they are declared, with initTestCase before and
// cleanupTestCase after them. A slot with a matching _data slot runs once for each row. The
// server, the store and the saved film are shared by the tests, so a test must leave them as it
// found them.
class HttpTest : public QObject
{
    Q_OBJECT

private:
    QTemporaryDir folder;
    // The library is built on the store and the server on the library. Members are destroyed in
    // reverse order of declaration, so keep these three in this order.
    std::unique_ptr<Store> store;
    std::unique_ptr<Library> library;
    std::unique_ptr<HttpServer> server;
    fixtures::ServerLog log;
    // The film as it was saved, kept in memory as the source of queries and of expected answers.
    FilmContent first;
    // The id the database gave to the first film; answers and picture addresses are checked
    // against it.
    std::int64_t firstId = 0;

    // Makes a new client on each call, so tests and threads share no connection. The port is read
    // from the server, which must therefore have been started.
    std::unique_ptr<httplib::SSLClient> client()
    {
        return fixtures::SecureClient(folder, server->httpsPort());
    }

    // Posts a body that is already form-encoded to the search address of one language. The
    // language is carried by the path alone.
    httplib::Result find(const std::string& language, const std::string& body)
    {
        return client()->Post(("/v4/" + language + "/find.php").c_str(), body,
                              "application/x-www-form-urlencoded; charset=utf-8");
    }

private slots:
    // A failed QVERIFY returns from the slot at once, and Qt Test then skips the tests, so none of
    // them runs against a half-built server.
    void initTestCase()
    {
        QVERIFY(folder.isValid());
        QVERIFY(fixtures::makeCertificate(folder.path()));
        {
            // The writer lives only in this block: it is closed, with both films saved, before the
            // same file is opened read-only below.
            Store writer(folder.filePath("library.db").toStdString(), Store::Mode::ReadWrite);
            QImage picture(64, 36, QImage::Format_RGB32);
            picture.fill(Qt::darkCyan);
            first = fixtures::syntheticFilm("/v/first.mkv", 40, 1);
            // The texts are chosen to be awkward: markup, an ampersand and quotes must be escaped
            // in HTML, and quotes and line breaks in JSON.
            first.film.english = {
                "The <b>First</b> & \"Only\"", "Director One", "France", "Drama", "A\nB", "Line 1\nLine 2"};
            first.film.russian = {"Первый", "Режиссёр", "Франция", "Драма", "А\nБ", "Сюжет"};
            first.film.imdbId = "tt0123456";
            // 3723 seconds are one hour, two minutes and three seconds, which the search answer
            // must show as 1:02:03.
            first.film.durationMs = 3723'000;
            first.stills = {{1000, EncodeJpeg(picture)}, {2000, EncodeJpeg(picture)}};
            // The two screen lists get different colours, red for English and blue for Russian, so
            // that serving the wrong language's list changes the bytes and is noticed.
            picture.fill(Qt::red);
            first.screenLists[Language::English] = EncodeJpeg(picture);
            picture.fill(Qt::blue);
            first.screenLists[Language::Russian] = EncodeJpeg(picture);
            firstId = writer.saveFilm(first);
            // A second film gives the search something to confuse the first with, and the home
            // page a second entry to list.
            writer.saveFilm(fixtures::syntheticFilm("/v/second.mkv", 40, 2));
        }
        store = std::make_unique<Store>(folder.filePath("library.db").toStdString(), Store::Mode::ReadOnly);
        library = std::make_unique<Library>(*store);
        ServerOptions options = fixtures::LoopbackOptions(folder, log);
        options.threads = 4;
        server = fixtures::SearchServer(*library, options);
        server->start();
        // The secure and the plain side must each have a port of their own; later tests rely on
        // the two answering differently.
        QVERIFY(server->httpsPort() > 0 && server->httpPort() > 0 &&
                server->httpsPort() != server->httpPort());
    }

    // Stops the server while the log and the other members still exist; the log is declared after
    // the server and would otherwise be destroyed before it. The server is null if initTestCase
    // returned early.
    void cleanupTestCase()
    {
        if (server)
            server->stop();
    }

    // Queries with a frame taken from the saved film, so the film, its id and the frame's position
    // are all known in advance. The same frame is then sent to the Russian path, where only the
    // language of the texts may differ.
    void hitCarriesEveryKeyInThePathsLanguage()
    {
        const FrameDescriptor& frame = first.frames[17];
        auto answer = jsonOf(find("en", formBody(descriptorOf(frame))));
        QCOMPARE(answer.value("result"), QJsonValue(true));
        QCOMPARE(answer.value("title").toString(), QString("The <b>First</b> & \"Only\""));
        QCOMPARE(answer.value("duration").toString(), QString("1:02:03"));
        // The expected position goes through the same formatter as other code would use, so this
        // checks which frame was found and not how times are written.
        QCOMPARE(answer.value("position").toString(),
                 QString::fromStdString(FormatTimeCode(frame.positionMs)));
        QCOMPARE(answer.value("producer").toString(), QString("Director One"));
        QCOMPARE(answer.value("country").toString(), QString("France"));
        QCOMPARE(answer.value("creation_year").toString(), QString("2004"));
        QCOMPARE(answer.value("genre").toString(), QString("Drama"));
        QCOMPARE(answer.value("actors").toString(), QString("A\nB"));
        QCOMPARE(answer.value("description").toString(), QString("Line 1\nLine 2"));
        QCOMPARE(answer.value("imdb").toString(), QString("https://www.imdb.com/title/tt0123456/"));
        QCOMPARE(answer.value("kinopoisk").toString(), QString());
        QCOMPARE(answer.value("video_id").toInteger(), firstId);

        answer = jsonOf(find("ru", formBody(descriptorOf(frame))));
        QCOMPARE(answer.value("title").toString(), QString("Первый"));
        QCOMPARE(answer.value("producer").toString(), QString("Режиссёр"));
        QCOMPARE(answer.value("description").toString(), QString("Сюжет"));
    }

    void missSaysNotFoundInThePathsLanguage()
    {
        // A well-formed query that belongs to no saved film: 89 values running 0, 151, 46, 197 and
        // so on. As 151 is odd, the products modulo 256 do not repeat within the 89. Being well
        // formed, it must give error code 1 and not the 2 of a malformed query.
        const std::string stranger = "3," + [] {
            std::string text;
            for (int i = 0; i < 89; ++i)
                text += std::to_string((i * 151) % 256) + ",";
            return text;
        }();
        auto result = find("en", formBody(stranger));
        QVERIFY(result);
        // The whole body is compared as text, so the order of the keys and the absence of spaces
        // are part of what is checked.
        QCOMPARE(result->body,
                 std::string(R"({"result":false,"error_code":1,"error_message":"Film not found"})"));
        QCOMPARE(result->get_header_value("Content-Type"), std::string("application/json; charset=utf-8"));
        QCOMPARE(jsonOf(find("ru", formBody(stranger))).value("error_message").toString(),
                 QString("Фильм не найден"));
    }

    // Each row breaks one thing about the request body. All of them must give error code 2, in
    // either language.
    void malformedQueries_data()
    {
        QTest::addColumn<QByteArray>("body");
        QTest::newRow("empty body") << QByteArray();
        QTest::newRow("no query field") << QByteArray("application=x");
        QTest::newRow("empty query") << QByteArray("query=&application=x");
        QTest::newRow("too few values") << QByteArray("query=3%2C1%2C2%2C");
        QTest::newRow("width class 7")
            << QByteArray::fromStdString(formBody("7," + std::string(89 * 4, '1').replace(0, 0, "")));
        // The count is right, 300 and then 88 ones making 89 values, so what is left to refuse is
        // 300 itself, which does not fit in a byte.
        QTest::newRow("value 300") << QByteArray::fromStdString(formBody("3,300," + [] {
            std::string t;
            for (int i = 0; i < 88; ++i)
                t += "1,";
            return t;
        }()));
        // The bytes stay percent-encoded here; a literal zero byte would end the C string and cut
        // the row short.
        QTest::newRow("binary") << QByteArray("query=%00%FF%FE");
    }
    void malformedQueries()
    {
        QFETCH(QByteArray, body);
        for (const char* language : {"en", "ru"}) {
            const auto result = find(language, body.toStdString());
            QVERIFY(result);
            const QJsonObject answer = jsonOf(result);
            // Comparing with a JSON false, not through toBool(), also fails when the key is
            // missing.
            QCOMPARE(answer.value("result"), QJsonValue(false));
            QCOMPARE(answer.value("error_code").toInt(), 2);
            QVERIFY(!answer.value("error_message").toString().isEmpty());
        }
    }

    void oversizeBodyIsRefusedAndServiceGoesOn()
    {
        // The body is 65542 bytes, six for the field name and sign and 65536 digits.
        const auto result = find("en", "query=" + std::string(64 * 1024, '1'));
        // The server may answer 413 or drop the connection while the client is still sending, in
        // which case there is no result; both count as refusal.
        QVERIFY(!result || result->status == 413);
        // This goes over a new connection, so it shows that the server still works whatever became
        // of the last one.
        const auto after = find("en", formBody(descriptorOf(first.frames[3])));
        QVERIFY(after);
        QCOMPARE(jsonOf(after).value("result"), QJsonValue(true));
    }

    // Sample numbers run from 1 to 100 without leading zeros: picturesAndPages fetches 1 and 100,
    // while 0, 101 and 01 are refused here. The last row asks the secure side for a page that only
    // the plain side has.
    void unknownPaths_data()
    {
        QTest::addColumn<QString>("method");
        QTest::addColumn<QString>("path");
        QTest::newRow("other language") << "POST"
                                        << "/v4/de/find.php";
        QTest::newRow("older version") << "POST"
                                       << "/v3/en/find.php";
        QTest::newRow("suffix") << "POST"
                                << "/v4/en/find.php/more";
        QTest::newRow("nothing here") << "GET"
                                      << "/admin";
        QTest::newRow("sample 0") << "GET"
                                  << "/v4/samples/0.jpg";
        QTest::newRow("sample 101") << "GET"
                                    << "/v4/samples/101.jpg";
        QTest::newRow("sample 01") << "GET"
                                   << "/v4/samples/01.jpg";
        QTest::newRow("sample png") << "GET"
                                    << "/v4/samples/1.png";
        QTest::newRow("sample folder") << "GET"
                                       << "/v4/samples/";
        QTest::newRow("sample traversal") << "GET"
                                          << "/v4/samples/../../etc/passwd";
        QTest::newRow("unknown film") << "GET"
                                      << "/v4/en/show_picture.php?id=999";
        QTest::newRow("film id letters") << "GET"
                                         << "/v4/ru/show_picture.php?id=abc";
        QTest::newRow("film id negative") << "GET"
                                          << "/v4/en/show_picture.php?id=-1";
        QTest::newRow("film without id") << "GET"
                                         << "/v4/en/show_picture.php";
        QTest::newRow("frames page is plain http only") << "GET"
                                                        << "/frames/";
    }
    void unknownPaths()
    {
        QFETCH(QString, method);
        QFETCH(QString, path);
        // Kept in a variable because both branches below use the same client.
        auto connection = client();
        const auto result = method == "GET" ? connection->Get(path.toStdString().c_str())
                                            : connection->Post(path.toStdString().c_str(), "query=1",
                                                               "application/x-www-form-urlencoded");
        QVERIFY(result);
        QCOMPARE(result->status, 404);
    }

    // These paths exist, but not for the method used. The answer must be 405, not the 404 of an
    // unknown path, and must name the permitted methods in Allow, as HTTP requires.
    void wrongMethods_data()
    {
        QTest::addColumn<QString>("method");
        QTest::addColumn<QString>("path");
        QTest::newRow("GET find") << "GET"
                                  << "/v4/en/find.php";
        QTest::newRow("PUT find") << "PUT"
                                  << "/v4/ru/find.php";
        QTest::newRow("POST screen list") << "POST"
                                          << "/v4/en/show_picture.php";
        QTest::newRow("DELETE sample") << "DELETE"
                                       << "/v4/samples/1.jpg";
        QTest::newRow("POST home") << "POST"
                                   << "/";
    }
    void wrongMethods()
    {
        QFETCH(QString, method);
        QFETCH(QString, path);
        auto connection = client();
        const std::string target = path.toStdString();
        // Any method other than GET, PUT and POST is sent as DELETE, so a row with a further
        // method needs a branch of its own.
        httplib::Result result = method == "GET"    ? connection->Get(target.c_str())
                                 : method == "PUT"  ? connection->Put(target.c_str(), "x", "text/plain")
                                 : method == "POST" ? connection->Post(target.c_str(), "x", "text/plain")
                                                    : connection->Delete(target.c_str());
        QVERIFY(result);
        QCOMPARE(result->status, 405);
        QVERIFY(!result->get_header_value("Allow").empty());
    }

    void picturesAndPages()
    {
        auto connection = client();
        for (const char* sample : {"/v4/samples/1.jpg", "/v4/samples/2.jpg", "/v4/samples/100.jpg"}) {
            const auto result = connection->Get(sample);
            QVERIFY(result);
            QCOMPARE(result->status, 200);
            QCOMPARE(result->get_header_value("Content-Type"), std::string("image/jpeg"));
            QVERIFY(isPicture(result->body));
        }
        const std::string id = std::to_string(firstId);
        const auto english = connection->Get(("/v4/en/show_picture.php?id=" + id).c_str());
        const auto russian = connection->Get(("/v4/ru/show_picture.php?id=" + id).c_str());
        QVERIFY(english && russian);
        QVERIFY(isPicture(english->body));
        QVERIFY(isPicture(russian->body));
        // The screen lists must come back byte for byte as saved, which also shows that each path
        // serves its own language.
        QCOMPARE(english->body, std::string(first.screenLists[Language::English].begin(),
                                            first.screenLists[Language::English].end()));
        QCOMPARE(russian->body, std::string(first.screenLists[Language::Russian].begin(),
                                            first.screenLists[Language::Russian].end()));

        const auto home = connection->Get("/");
        QVERIFY(home);
        QCOMPARE(home->status, 200);
        // The film's title must appear escaped, and the next check makes sure that its raw markup
        // appears nowhere on the page.
        QVERIFY(home->body.find("The &lt;b&gt;First&lt;/b&gt; &amp; &quot;Only&quot;") != std::string::npos);
        QVERIFY(home->body.find("<b>First") == std::string::npos);
        QVERIFY(home->body.find("Film 2") != std::string::npos);

        httplib::Client plain("127.0.0.1", server->httpPort());
        const auto page = plain.Get("/frames/");
        QVERIFY(page);
        QCOMPARE(page->status, 200);
        const auto start = page->body.find("/frames/");
        // The first mention of the folder is passed over and the second is taken as a picture's
        // address, which runs up to the closing quote. If there is no first mention, start is
        // npos, start + 1 wraps to zero, the search fails again and the check below reports it.
        const auto at = page->body.find("/frames/", start + 1);
        QVERIFY(at != std::string::npos);
        const std::string picture = page->body.substr(at, page->body.find('"', at) - at);
        const auto framePicture = plain.Get(picture.c_str());
        QVERIFY(framePicture);
        QCOMPARE(framePicture->status, 200);
        QVERIFY(isPicture(framePicture->body));
        QCOMPARE(plain.Get("/frames/999999.jpg")->status, 404);
        // The same sample is served over the secure side above, so routes belong to one side and
        // are not shared by both.
        QCOMPARE(plain.Get("/v4/samples/1.jpg")->status, 404);
    }

    // Six threads send eight queries each, more clients than the four threads set in the server's
    // options. Each answer must carry the position of the frame its own thread asked about, so
    // answers swapped between connections are caught.
    void concurrentQueriesAreAnsweredCorrectly()
    {
        std::vector<std::thread> threads;
        std::atomic<int> correct{0};
        for (int t = 0; t < 6; ++t) {
            // The thread number is captured by value, since the loop changes it while the threads
            // run.
            threads.emplace_back([&, t] {
                auto connection = client();
                for (int i = 0; i < 8; ++i) {
                    // Thread 0 asks for frames 0 to 7 and thread 4 for 32 to 39; thread 5 would
                    // start at 40 and wraps round to 0 to 7 again.
                    const FrameDescriptor& frame = first.frames[static_cast<std::size_t>((t * 8 + i) % 40)];
                    const auto result = connection->Post("/v4/en/find.php", formBody(descriptorOf(frame)),
                                                         "application/x-www-form-urlencoded");
                    const QJsonObject answer = jsonOf(result);
                    // Threads only count successes and leave the verdict to the test's own thread.
                    // A request without a response gives an empty position and is not counted.
                    if (answer.value("position").toString() ==
                            QString::fromStdString(FormatTimeCode(frame.positionMs)) &&
                        answer.value("video_id").toInteger() == firstId)
                        ++correct;
                }
            });
        }
        // Joining must come before the comparison: QCOMPARE returns on failure, and destroying a
        // thread that is still joinable ends the program.
        for (auto& thread : threads)
            thread.join();
        QCOMPARE(correct.load(), 48);
    }

    void oneJsonLogLinePerRequest()
    {
        // Drops the lines left by earlier tests, so that the count below covers these two requests
        // alone.
        log.take();
        client()->Get("/v4/samples/7.jpg");
        // A malformed query, so its line must show status 400. The requests are sent one after the
        // other, which fixes the order of the two lines.
        find("ru", "query=1");
        const std::vector<std::string> logLines = log.take();
        QCOMPARE(logLines.size(), std::size_t(2));
        const QJsonObject sample = QJsonDocument::fromJson(QByteArray::fromStdString(logLines[0])).object();
        QCOMPARE(sample.value("method").toString(), QString("GET"));
        QCOMPARE(sample.value("path").toString(), QString("/v4/samples/7.jpg"));
        QCOMPARE(sample.value("status").toInt(), 200);
        QVERIFY(sample.value("ms").isDouble());
        const QJsonObject query = QJsonDocument::fromJson(QByteArray::fromStdString(logLines[1])).object();
        QCOMPARE(query.value("path").toString(), QString("/v4/ru/find.php"));
        QCOMPARE(query.value("status").toInt(), 400);
    }

    // TLS 1.3, and TLS 1.2 only with forward secrecy and an AEAD cipher.
    void tlsProfile_data()
    {
        QTest::addColumn<QStringList>("options");
        QTest::addColumn<bool>("accepted");
        QTest::newRow("TLS 1.3") << QStringList{"-tls1_3"} << true;
        QTest::newRow("TLS 1.2") << QStringList{"-tls1_2"} << true;
        QTest::newRow("TLS 1.1") << QStringList{"-tls1_1"} << false;
        QTest::newRow("TLS 1.0") << QStringList{"-tls1"} << false;
        QTest::newRow("1.2 ECDHE AES-GCM")
            << QStringList{"-tls1_2", "-cipher", "ECDHE-ECDSA-AES128-GCM-SHA256"} << true;
        QTest::newRow("1.2 ECDHE ChaCha20")
            << QStringList{"-tls1_2", "-cipher", "ECDHE-ECDSA-CHACHA20-POLY1305"} << true;
        QTest::newRow("1.2 ECDHE CBC SHA1")
            << QStringList{"-tls1_2", "-cipher", "ECDHE-ECDSA-AES128-SHA:@SECLEVEL=0"} << false;
        QTest::newRow("1.2 ECDHE CBC SHA256")
            << QStringList{"-tls1_2", "-cipher", "ECDHE-ECDSA-AES128-SHA256"} << false;
        QTest::newRow("1.2 static RSA") << QStringList{"-tls1_2", "-cipher", "AES128-GCM-SHA256"} << false;
    }
    void tlsProfile()
    {
        QFETCH(QStringList, options);
        QFETCH(bool, accepted);
        QProcess handshake;
        handshake.setProcessChannelMode(QProcess::MergedChannels);
        // Security level 0 lets this client offer what it likes; refusing is the server's part.
        QStringList arguments = {"s_client",
                                 "-connect",
                                 QStringLiteral("127.0.0.1:%1").arg(server->httpsPort()),
                                 "-servername",
                                 "localhost",
                                 "-CAfile",
                                 folder.filePath("cert.pem"),
                                 "-verify_return_error"};
        arguments += options;
        // Rows that name their own cipher keep it. The others need the lowered level because
        // current OpenSSL clients would not offer TLS 1.0 or 1.1 by themselves, and the refusal
        // would then not be the server's.
        if (!options.contains("-cipher"))
            arguments += {"-cipher", "DEFAULT:@SECLEVEL=0"};
        handshake.start(OPENSSL_PROGRAM, arguments);
        QVERIFY(handshake.waitForStarted());
        // s_client reads its input after the handshake and would wait for it; the end of input
        // makes it quit.
        handshake.closeWriteChannel();
        QVERIFY(handshake.waitForFinished(20000));
        const QByteArray output = handshake.readAll();
        // Both signs are required, a zero exit code and a verified certificate. The self-signed
        // certificate verifies because it is also passed as the trusted authority.
        QCOMPARE(handshake.exitCode() == 0 && output.contains("Verify return code: 0 (ok)"), accepted);
    }

    // The service starts on a certificate out of its dates (it may be renewed in place) but
    // says so; a key under a pass phrase is refused, never asked for on a terminal.
    void certificateIsCheckedAtStart_data()
    {
        QTest::addColumn<long>("fromDays");
        QTest::addColumn<long>("toDays");
        QTest::addColumn<bool>("encrypted");
        QTest::addColumn<bool>("starts");
        QTest::addColumn<QString>("said");
        // Dates are days relative to now, so the rows do not age: this one was valid from thirty
        // days ago until yesterday.
        QTest::newRow("expired") << -30L << -1L << false << true << "the certificate expired on";
        QTest::newRow("not yet valid") << 2L << 30L << false << true << "the certificate is not valid before";
        QTest::newRow("valid") << -1L << 30L << false << true << "";
        QTest::newRow("encrypted key") << -1L << 30L << true << false << "is encrypted with a pass phrase";
    }

    void certificateIsCheckedAtStart()
    {
        QFETCH(long, fromDays);
        QFETCH(long, toDays);
        QFETCH(bool, encrypted);
        QFETCH(bool, starts);
        QFETCH(QString, said);
        QTemporaryDir dated;
        QVERIFY(writeDatedCertificate(dated.path(), fromDays, toDays, encrypted ? "secret" : nullptr));
        // Declared before the server, and so destroyed after it.
        fixtures::ServerLog certificateLog;
        const auto checked =
            fixtures::SearchServer(*library, fixtures::LoopbackOptions(dated, certificateLog));
        std::string error;
        try {
            checked->start();
        } catch (const Error& refused) {
            error = refused.what();
        }
        // An empty error stands for a successful start, so this compares whether the server
        // started with whether it should have.
        QCOMPARE(error.empty(), starts);
        std::string logged;
        for (const std::string& line : certificateLog.take())
            logged += line + "\n";
        // A server that started gives its warning in the log, while one that refused explains
        // itself in the exception. An empty expected text means that the log must not mention the
        // certificate at all.
        const std::string& told = starts ? logged : error;
        if (said.isEmpty())
            QVERIFY2(logged.find("certificate") == std::string::npos, logged.c_str());
        else
            QVERIFY2(told.find(said.toStdString()) != std::string::npos, told.c_str());
    }

    // A handler's errors reach the client in one place: a RequestError with its own status,
    // in the route's body shape when it has one, anything else as a 500 that is logged.
    void routeErrorsAreAnsweredByTheRoute_data()
    {
        QTest::addColumn<QString>("path");
        QTest::addColumn<int>("status");
        QTest::addColumn<QString>("body");
        QTest::addColumn<bool>("logged");
        QTest::newRow("400 in the route's shape") << "/json/400" << 400 << R"({"error":"bad 400"})" << false;
        QTest::newRow("413 in the route's shape") << "/json/413" << 413 << R"({"error":"bad 413"})" << false;
        QTest::newRow("415 in the route's shape") << "/json/415" << 415 << R"({"error":"bad 415"})" << false;
        QTest::newRow("other failure, route's shape")
            << "/json/crash" << 500 << R"({"error":"failed"})" << true;
        QTest::newRow("400 as text") << "/text/400" << 400 << "bad 400\n" << false;
        QTest::newRow("other failure as text") << "/text/crash" << 500 << "The service failed.\n" << true;
        // 99 is no HTTP status, so the answer goes out as 500. It still came from a RequestError,
        // so it keeps its message and is not logged as a failure.
        QTest::newRow("not a status: 500") << "/json/99" << 500 << R"({"error":"bad 99"})" << false;
    }
    void routeErrorsAreAnsweredByTheRoute()
    {
        QFETCH(QString, path);
        QFETCH(int, status);
        QFETCH(QString, body);
        QFETCH(bool, logged);
        fixtures::ServerLog routeLog;
        HttpServer routed(fixtures::LoopbackOptions(folder, routeLog));
        // The second group of the route's pattern chooses the error: "/json/413" throws a
        // RequestError with status 413, and "crash" throws an exception of another kind, whose
        // text must not reach the client.
        const auto handler = [](const HttpRequest& request) -> HttpResponse {
            if (request.matches[2] == "crash")
                throw std::logic_error("details the client never sees");
            throw RequestError(std::stoi(request.matches[2]), "bad " + request.matches[2]);
        };
        RouteErrors json;
        // The hook shapes only the body and its type. It returns 200, yet the rows expect the
        // error's own status, so the server sets the status afterwards.
        json.refused = [](const HttpRequest&, const RequestError& error) {
            HttpResponse response = TextResponse(200, std::string(R"({"error":")") + error.what() + "\"}");
            response.contentType = kJsonType;
            return response;
        };
        json.failed = [](const HttpRequest&) { return TextResponse(200, R"({"error":"failed"})"); };
        routed.addRoute(ServerSide::Plain, "GET", "/(json)/(.*)", handler, "json", json);
        // Registered without error hooks, so this route shows the plain text form of the same
        // errors.
        routed.addRoute(ServerSide::Plain, "GET", "/(text)/(.*)", handler, "text");
        routed.start();
        const auto result = fixtures::PlainClient(routed.httpPort())->Get(path.toStdString().c_str());
        // The server is stopped before anything is checked, because a failed check returns from
        // the function.
        routed.stop();
        QVERIFY(result);
        QCOMPARE(result->status, status);
        QCOMPARE(QString::fromStdString(result->body), body);
        bool failureLogged = false;
        for (const std::string& line : routeLog.take())
            failureLogged = failureLogged || line.find("handler failed") != std::string::npos;
        QCOMPARE(failureLogged, logged);
    }

    void refusesAKeyThatIsNotTheCertificates()
    {
        QTemporaryDir other;
        QVERIFY(fixtures::makeCertificate(other.path()));
        fixtures::ServerLog quiet;
        ServerOptions options = fixtures::LoopbackOptions(folder, quiet);
        // The certificate stays the shared one while the key comes from another pair; each file is
        // sound alone, and only comparing them shows the mismatch.
        options.keyFile = other.filePath("key.pem").toStdString();
        const auto wrong = fixtures::SearchServer(*library, options);
        try {
            wrong->start();
            // Reached only when start() did not throw; it marks the test as failed and returns.
            QFAIL("started with a key that is not the certificate's");
        } catch (const Error& error) {
            QVERIFY2(std::string(error.what()).find("certificate") != std::string::npos, error.what());
        }
    }
};

// The main function made here creates no GUI application, so the tests need no display; QImage
// works without one. The moc file is included below because a class with Q_OBJECT is defined in
// this source file and not in a header.
QTEST_GUILESS_MAIN(HttpTest)
#include "tst_http.moc"
