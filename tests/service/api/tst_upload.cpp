// POST /api/v1/search over HTTPS on a library indexed from two clips: pictures refused with
// their JSON reason, frames of a clip found with their shot, and the service's decoding of
// lossless pictures giving the client's very descriptor.
#include "Indexer.h"
#include "Metrics.h"
#include "QtPicture.h"
#include "ServerFixtures.h"
#include "ServiceFixtures.h"
#include "UploadErrors.h"
#include "UploadPictures.h"
#include "UploadRoutes.h"

#include <QFile>
#include <QImage>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QPainter>
#include <QSslCertificate>
#include <QSslConfiguration>
#include <QSslSocket>
#include <QTemporaryDir>
#include <QTest>
#include <cmath>
#include <csignal>
#include <thread>

using namespace hm::service;
using namespace fixtures;

// The tests share one indexed library, one running server and the frames grabbed from the clip,
// all made in initTestCase. Most of them send a body through post(), which checks status and
// content type, and then look at the JSON it returns. Tests that need other limits or options
// start a server of their own.
class UploadTest : public QObject
{
    Q_OBJECT

private slots:
    // Each step feeds the next: the clips are indexed before the library is opened, the frames are
    // grabbed before the WebP and GIF are made from them, and the server starts last with its
    // routes in place. A failed check returns at once and leaves the later members unset.
    void initTestCase()
    {
        // A refused upload may be closed on before the client has written it all.
        std::signal(SIGPIPE, SIG_IGN);
        QVERIFY(folder_.isValid());
        QVERIFY(fixtures::makeCertificate(folder_.path()));
        // Two shots, a cut at 2 s; a second film to be the rival.
        QVERIFY(fixtures::run(FFMPEG_PROGRAM, {"-v",
                                               "error",
                                               "-y",
                                               "-f",
                                               "lavfi",
                                               "-i",
                                               "testsrc2=size=320x180:rate=25:d=2",
                                               "-f",
                                               "lavfi",
                                               "-i",
                                               "testsrc=size=320x180:rate=25:d=2",
                                               "-filter_complex",
                                               "[0:v][1:v]concat=n=2:v=1[v]",
                                               "-map",
                                               "[v]",
                                               "-c:v",
                                               "mpeg4",
                                               "-q:v",
                                               "3",
                                               path("Two.Shots.2019.mkv")}));
        // The source name has no '=', so makeClip builds the filter
        // "mandelbrot=size=320x180:rate=25". Its frame size equals that of the other film, so size
        // alone cannot tell the two apart.
        QVERIFY(fixtures::makeClip(path("Fractal.mkv"), 2, "320x180", QString(), "mandelbrot"));
        store_ = std::make_unique<Store>(path("library.db").toStdString(), Store::Mode::ReadWrite);
        Indexer indexer(*store_);
        for (const char* video : {"Two.Shots.2019.mkv", "Fractal.mkv"}) {
            std::string message;
            QVERIFY2(indexer.indexFile(path(video).toStdString(), {}, &message) == IndexOutcome::Indexed,
                     message.c_str());
        }
        library_ = std::make_unique<Library>(*store_);
        // The lookup uses the same path string the loop above indexed; that loop has already
        // verified the film was stored, which the dereference relies on.
        filmId_ = store_->filmByPath(path("Two.Shots.2019.mkv").toStdString())->id;
        // One moment in the middle of each shot, a second away from the cut. arg(1.0) prints as
        // "1", so the files are "frame 1.png" and "frame 3.png"; the first name is spelled out
        // again below.
        for (const double seconds : {1.0, 3.0}) {
            const QString frame = path(QString("frame %1.png").arg(seconds));
            QVERIFY(fixtures::grabFrame(path("Two.Shots.2019.mkv"), seconds, frame));
            // The index is the shot: 0 for the frame at 1 s, 1 for the frame at 3 s. The data
            // functions rely on this order.
            frames_.push_back(QImage(frame));
            QVERIFY(!frames_.back().isNull());
        }
        ServerOptions options = fixtures::LoopbackOptions(folder_, log_);
        // The callback writes into metrics_ for as long as the server answers requests, so
        // metrics_ has to outlive server_. metricsCountTheRoute reads the result.
        options.observe = [this](const std::string& route, int status, double seconds) {
            metrics_.recordRequest(route, status, seconds);
        };
        QVERIFY(fixtures::run(FFMPEG_PROGRAM, {"-v", "error", "-y", "-i", path("frame 1.png"), "-c:v",
                                               "libwebp", "-lossless", "1", path("frame.webp")}));
        // A GIF holds at most 256 colours per frame, so this copy may differ from the PNG. It
        // serves the checks on damaged files and on equal decoding, not the search for the film.
        QVERIFY(fixtures::run(FFMPEG_PROGRAM,
                              {"-v", "error", "-y", "-i", path("frame 1.png"), path("frame.gif")}));
        for (auto [name, bytes] : {std::pair{"frame.webp", &webp_}, std::pair{"frame.gif", &gif_}}) {
            QFile file(path(name));
            QVERIFY(file.open(QIODevice::ReadOnly));
            *bytes = file.readAll();
        }
        server_ = std::make_unique<HttpServer>(options);
        // The linker writes the scene's numbers into the links, so a test can tell which scene
        // they were issued for: film 1 at 1000 ms in a shot from 0 to 2000 ms gives
        // "/still/1/1000" and "/preview/1/0-2000".
        AddUploadRoutes(*server_, *library_, [this](const Scene& scene) {
            return SceneLinks{"/still/" + std::to_string(scene.filmId) + "/" + std::to_string(scene.atMs),
                              "/preview/" + std::to_string(scene.filmId) + "/" +
                                  std::to_string(scene.fromMs) + "-" + std::to_string(scene.toMs)};
        });
        // The options ask for port 0, so the real port is known only once the server has started.
        // post() and announceTooLarge() read httpsPort() after this point.
        server_->start();
    }

    void cleanupTestCase()
    {
        // initTestCase may have returned before it made the server.
        if (server_)
            server_->stop();
    }

    // Each row is one request with the status and a fragment of the error text expected for it.
    // The fragment tells apart refusals that share status 400. refusalsInBothLanguages runs over
    // the same rows, so a row added here is also checked in Russian.
    void refusals_data()
    {
        QTest::addColumn<QString>("query");
        QTest::addColumn<QByteArray>("contentType");
        QTest::addColumn<QByteArray>("body");
        QTest::addColumn<int>("status");
        QTest::addColumn<QString>("reason");
        const QImage frame = frames_.at(0);
        const QByteArray png = encoded(frame, "PNG");
        const QByteArray jpeg = encoded(frame, "JPG", 90);
        QTest::newRow("empty body") << "" << QByteArray("image/png") << QByteArray() << 400 << "empty";
        QTest::newRow("text as a picture")
            << "" << QByteArray("image/jpeg") << QByteArray("hello, world") << 400 << "not a picture";
        QTest::newRow("text") << "" << QByteArray("text/plain") << QByteArray("hello") << 415 << "image/jpeg";
        QTest::newRow("other type") << "" << QByteArray("application/pdf") << png << 415 << "image/jpeg";
        QTest::newRow("no type") << "" << QByteArray() << png << 415 << "image/jpeg";
        QTest::newRow("truncated JPEG")
            << "" << QByteArray("image/jpeg") << jpeg.left(jpeg.size() / 2) << 400 << "damaged";
        // The last 20 bytes are the 12-byte IEND chunk and 8 bytes of the chunk before it, so the
        // picture loses its end marker and part of its data's chunk, while the header stays whole.
        QTest::newRow("truncated PNG")
            << "" << QByteArray("image/png") << png.left(png.size() - 20) << 400 << "damaged";
        const QByteArray bmp = encoded(frame, "BMP");
        QTest::newRow("GIF without its trailer")
            << "" << QByteArray("image/gif") << gif_.left(gif_.size() - 1) << 400 << "trailer";
        // A row of 320 pixels takes more than 100 bytes even at one byte a pixel, so the cut falls
        // within the last row stored and the header still promises the full height.
        QTest::newRow("BMP cut short")
            << "" << QByteArray("image/bmp") << bmp.left(bmp.size() - 100) << 400 << "last row";
        QTest::newRow("WebP shorter than its header")
            << "" << QByteArray("image/webp") << webp_.left(webp_.size() - 10) << 400 << "shorter";
        // The header now says 360 rows where the data holds 180. The size itself is acceptable, so
        // the refusal has to come from decoding.
        QTest::newRow("JPEG header twice as tall")
            << "" << QByteArray("image/jpeg") << jpegSayingTaller(jpeg) << 400 << "decoded";
        // The header's checksum is valid and 340 by 200 is a modest size, so neither gives the lie
        // away; the data for 320 by 180 runs out while decoding.
        QTest::newRow("PNG header larger than its data")
            << "" << QByteArray("image/png") << pngSaying(png, 340, 200) << 400 << "decoded";
        // Both sides stay under 16384, so the limit on a side does not answer here. The 256
        // million pixels would take about 1 GB at four bytes each.
        QTest::newRow("bomb") << "" << QByteArray("image/png") << pngSaying(png, 16000, 16000) << 400
                              << "refused";
        // Only 400,000 pixels in all, but one side is over the limit, so this row reaches the
        // check on a side and not one on the area.
        QTest::newRow("side over 16384")
            << "" << QByteArray("image/png") << pngSaying(png, 20000, 20) << 400 << "too large";
        QTest::newRow("too small") << "" << QByteArray("image/png")
                                   << encoded(frame.scaled(40, 13, Qt::IgnoreAspectRatio), "PNG") << 400
                                   << "too small";
        // Zeros after the PNG's end bring the body to 10485761 bytes, one over the limit named in
        // the reason. That is still below the transport's own cap of 10551296, so the route's
        // handler gives this refusal, unlike the announced 50 MB further down.
        QTest::newRow("10 MB + 1") << "" << QByteArray("image/png")
                                   << png + QByteArray(10 * 1024 * 1024 + 1 - png.size(), '\0') << 413
                                   << "10485760";
        // The picture in the query rows is a good one, so the query alone can cause the refusal. 0
        // and 11 lie just outside the accepted range, and "3x" shows that a number followed by
        // other text is not read as 3.
        QTest::newRow("top 0") << "top=0" << QByteArray("image/png") << png << 400 << "top";
        QTest::newRow("top 11") << "top=11" << QByteArray("image/png") << png << 400 << "top";
        QTest::newRow("top not a number") << "top=3x" << QByteArray("image/png") << png << 400 << "top";
        QTest::newRow("other language") << "lang=de" << QByteArray("image/png") << png << 400 << "lang";
        // The form is well made, but its field is called "picture" where the route looks for
        // "image".
        QTest::newRow("form without an image") << "" << QByteArray("multipart/form-data; boundary=XyZ")
                                               << multipart("picture", png) << 400 << "image";
        // Half the PNG's length ends inside the picture's bytes, so the closing boundary never
        // arrives.
        QTest::newRow("form cut short") << "" << QByteArray("multipart/form-data; boundary=XyZ")
                                        << multipart("image", png).left(png.size() / 2) << 400 << "form";
    }
    void refusals()
    {
        QFETCH(QString, query);
        QFETCH(QByteArray, contentType);
        QFETCH(QByteArray, body);
        QFETCH(int, status);
        QFETCH(QString, reason);
        const QJsonObject answer = post(query, contentType, body, status);
        QVERIFY2(answer.value("error").toString().contains(reason, Qt::CaseInsensitive),
                 qPrintable(answer.value("error").toString()));
        // A refusal carries the error and no other key, such as an empty result list.
        QCOMPARE(answer.size(), 1);
    }

    // Each refusal again with lang=ru and lang=en: the Russian text is the same refusal's (no
    // English sentence left in it), the English one is the default's.
    void refusalsInBothLanguages_data() { refusals_data(); }
    // Each row is posted three times: without a language, in English and in Russian. The texts are
    // then compared with those of the refusal that refusalOf() catches from the handler, which
    // ties both answers to one error and not merely to similar wording.
    void refusalsInBothLanguages()
    {
        QFETCH(QString, query);
        QFETCH(QByteArray, contentType);
        QFETCH(QByteArray, body);
        QFETCH(int, status);
        if (query.contains("lang="))
            return; // an unknown language is refused in English
        // "top=0" becomes "top=0&lang=en", while an empty query becomes plain "lang=en" without a
        // leading '&'.
        const QString joined = query.isEmpty() ? QString() : query + "&";
        const QString english = post(query, contentType, body, status).value("error").toString();
        QCOMPARE(post(joined + "lang=en", contentType, body, status).value("error").toString(), english);
        const QString russian = post(joined + "lang=ru", contentType, body, status).value("error").toString();
        const UploadRefusal refusal = refusalOf(query, contentType, body);
        QCOMPARE(english, QString::fromStdString(refusal.text(Language::English)));
        QCOMPARE(russian, QString::fromStdString(refusal.text(Language::Russian)));
        // A refusal that lacks a translation and falls back to English would pass the comparison
        // above, but not this one.
        QVERIFY2(russian != english, qPrintable(russian));
        // Cyrillic from its first word, and no English sentence left in it.
        QVERIFY2(russian.at(0).script() == QChar::Script_Cyrillic || russian.startsWith("top"),
                 qPrintable(russian));
        // The spaces make these match whole words, so names such as image/jpeg may stay in the
        // Russian text.
        for (const char* word : {"The ", " the ", " is ", " its ", " it "})
            QVERIFY2(!russian.contains(word), qPrintable(russian));
    }

    // The client trims a pasted picture (WithoutUniformBorders) as the API trims an upload, so
    // both describe the same pixels: a player's window with its frame and title bar, and a
    // screencast whose plain background stays.
    void sameDescriptorAsTheClientsPaste_data()
    {
        QTest::addColumn<QByteArray>("bytes");
        QTest::addColumn<bool>("trimmed");
        const QImage bare = frames_.at(1);
        // A desktop, a window's frame and its title bar with a title and a close button.
        QImage window(bare.width() + 2 * 40 + 4, bare.height() + 2 * 30 + 4 + 26, QImage::Format_RGB32);
        window.fill(qRgb(58, 110, 165));
        {
            QPainter painter(&window);
            // With a bare frame of 320 by 180 the desktop is 404 by 270. The window covers 324 by
            // 210 from (40, 30), its title bar 320 by 26 from (42, 32), and the picture starts at
            // (42, 58), leaving a frame 2 pixels wide around the bar and picture.
            painter.fillRect(QRect(40, 30, bare.width() + 4, bare.height() + 4 + 26), QColor(70, 70, 70));
            painter.fillRect(QRect(42, 32, bare.width(), 26), QColor(45, 45, 48));
            // Twelve light blocks from x 87 to 157 stand in for a title. With the round button
            // near the right end they keep the bar's rows from being one plain colour, so trimming
            // has to cope with more than uniform strips.
            for (int letter = 0; letter < 12; ++letter)
                painter.fillRect(QRect(42 + 45 + letter * 6, 32 + 9, 4, 9), QColor(230, 230, 230));
            painter.setBrush(QColor(220, 80, 60));
            painter.setPen(Qt::NoPen);
            painter.drawEllipse(QPoint(42 + bare.width() - 10, 32 + 13), 5, 5);
            painter.drawImage(QPoint(42, 32 + 26), bare);
        }
        // A screencast: a plain background round a round subject, no edge where strips end.
        QImage screencast(bare.size(), QImage::Format_RGB32);
        screencast.fill(qRgb(200, 200, 200));
        {
            QPainter painter(&screencast);
            // The frame serves as a texture, so the ellipse shows its pixels in their own places.
            // Its radii are 144 and 81, which leaves 16 plain columns at each side and 9 plain
            // rows at top and bottom.
            painter.setBrush(QBrush(bare));
            painter.setPen(Qt::NoPen);
            painter.drawEllipse(QPoint(bare.width() / 2, bare.height() / 2), bare.width() * 9 / 20,
                                bare.height() * 9 / 20);
        }
        QTest::newRow("window capture, PNG") << encoded(window, "PNG") << true;
        QTest::newRow("window capture, BMP") << encoded(window, "BMP") << true;
        QTest::newRow("plain-background screencast, PNG") << encoded(screencast, "PNG") << false;
    }
    void sameDescriptorAsTheClientsPaste()
    {
        QFETCH(QByteArray, bytes);
        QFETCH(bool, trimmed);
        QString error;
        const QImage pasted = hm::ReadPictureData(bytes, &error);
        QVERIFY2(!pasted.isNull(), qPrintable(error));
        const QImage client = hm::WithoutUniformBorders(pasted);
        // A change of size is the sign that borders were cut. For the screencast the size must
        // stay, although its outermost rows and columns are plain.
        QCOMPARE(client.size() != pasted.size(), trimmed);
        // The cut must end exactly at the picture: a leftover row of title bar or frame would show
        // here before the descriptors are compared.
        if (trimmed)
            QCOMPARE(client.size(), frames_.at(1).size());
        // The upload goes through the service's own decoding and trimming, and the client's values
        // come from the picture it trimmed itself. The view borrows bytes, which lives to the end
        // of the test.
        const std::vector<int> service =
            DescribeUpload(DecodeUpload(std::string_view(bytes.constData(), bytes.size())));
        QCOMPARE(service, hm::ComputeColorDescriptor(client).values);
    }

    // A frame of each shot, as a lossless and as a lossy picture, with a desktop's strips
    // around it and through a form: the film, its moment and the shot around it, with the
    // links the linker issued for that very scene.
    void frameFindsItsFilmAndShot_data()
    {
        // shot is an index into frames_ and also selects the times expected below.
        QTest::addColumn<int>("shot");
        QTest::addColumn<QByteArray>("contentType");
        QTest::addColumn<QByteArray>("body");
        const QImage first = frames_.at(0);
        const QImage second = frames_.at(1);
        QTest::newRow("PNG, first shot") << 0 << QByteArray("image/png") << encoded(first, "PNG");
        QTest::newRow("JPEG, first shot") << 0 << QByteArray("image/jpeg") << encoded(first, "JPG", 85);
        QTest::newRow("JPEG, second shot") << 1 << QByteArray("image/jpeg") << encoded(second, "JPG", 85);
        // The strips make the picture 368 by 228. Unless they are trimmed, the frame's content
        // sits elsewhere in the descriptor's grid than in the stored film.
        QTest::newRow("PNG with a border")
            << 1 << QByteArray("image/png") << encoded(bordered(second, 24, qRgb(200, 210, 220)), "PNG");
        QTest::newRow("WebP, lossless") << 0 << QByteArray("image/webp") << webp_;
        QTest::newRow("form") << 0 << QByteArray("multipart/form-data; boundary=XyZ")
                              << multipart("image", encoded(first, "PNG"));
    }
    void frameFindsItsFilmAndShot()
    {
        QFETCH(int, shot);
        QFETCH(QByteArray, contentType);
        QFETCH(QByteArray, body);
        const QJsonObject answer = post("top=3&lang=ru", contentType, body, 200);
        QCOMPARE(answer.value("frames").toInteger(), static_cast<qint64>(library_->frameCount()));
        QVERIFY(answer.value("took_ms").toDouble() >= 0);
        const QJsonArray results = answer.value("results").toArray();
        // top=3 leaves room for the second film, so a single result means that film was judged
        // unlike the picture and was not cut off by the limit.
        QCOMPARE(results.size(), 1);
        const QJsonObject result = results.at(0).toObject();
        // No Russian title in the library: the English one.
        QCOMPARE(result.value("title").toString(), QString("Two Shots"));
        // Title and year come from the file name Two.Shots.2019.mkv, with its dots read as spaces.
        QCOMPARE(result.value("year").toString(), QString("2019"));
        QVERIFY(result.value("similarity").toInt() >= 50 && result.value("similarity").toInt() <= 100);
        const double at = result.value("at").toDouble();
        const double from = result.value("from").toDouble();
        const double to = result.value("to").toDouble();
        const double moment = shot == 0 ? 1.0 : 3.0;
        // The film is stored at sampled moments, so the nearest stored frame may lie a little off
        // the grabbed one.
        QVERIFY2(std::abs(at - moment) <= 0.25, qPrintable(QString::number(at)));
        QVERIFY2(std::abs(from - (shot == 0 ? 0.0 : 2.0)) <= 0.2, qPrintable(QString::number(from)));
        // The first shot ends at the cut. The second runs to the last stored frame, which comes
        // somewhat before the clip's end at 4 s, hence a range instead of a tolerance around 4.
        QVERIFY2(shot == 0 ? std::abs(to - 2.0) <= 0.2 : to >= 3.7 && to <= 4.0,
                 qPrintable(QString::number(to)));
        QVERIFY(std::abs(result.value("duration").toDouble() - 4.0) <= 0.1);
        // The answer gives seconds and the links give milliseconds. Rounding is needed because a
        // product such as seconds * 1000 can land just below the whole number, and truncation
        // would then lose a millisecond.
        const auto ms = [](double seconds) { return QString::number(std::llround(seconds * 1000)); };
        const QString film = QString::number(filmId_);
        QCOMPARE(result.value("still").toString(), "/still/" + film + "/" + ms(at));
        QCOMPARE(result.value("preview").toString(), "/preview/" + film + "/" + ms(from) + "-" + ms(to));
    }

    // A body announced above the cap is refused from its head, in the API's JSON, without
    // waiting for a byte of it.
    void announcedTooLargeIsRefusedBeforeItsBody()
    {
        const QByteArray answer = announceTooLarge("");
        QVERIFY2(answer.startsWith("HTTP/1.1 413"), answer.constData());
        // The answer is raw HTTP, so the JSON starts four characters after the start of the blank
        // line. Without that separator the parse gives an empty object and the check below fails.
        const QJsonObject body = QJsonDocument::fromJson(answer.mid(answer.indexOf("\r\n\r\n") + 4)).object();
        QVERIFY2(body.value("error").toString().contains("larger than"), answer.constData());
    }

    // The transport refuses it before the handler runs, yet in the language the request asks for.
    void announcedTooLargeIsRefusedInItsLanguage()
    {
        const QByteArray answer = announceTooLarge("?lang=ru");
        QVERIFY2(answer.startsWith("HTTP/1.1 413"), answer.constData());
        const QJsonObject body = QJsonDocument::fromJson(answer.mid(answer.indexOf("\r\n\r\n") + 4)).object();
        // The cap is 10485760 + 65536: the largest picture plus 64 KiB, which leaves room for a
        // form's boundaries and part headers.
        QCOMPARE(body.value("error").toString(), QString("Тело запроса больше 10551296 байт."));
    }

    void pictureInNoFilmFindsNothing()
    {
        const QJsonObject answer = post("", "image/png", encoded(stranger(), "PNG"), 200);
        // No match is a normal answer with status 200 and an empty list. The key must still be
        // there, since toArray() on a missing value would be empty too.
        QVERIFY(answer.value("results").isArray());
        QVERIFY(answer.value("results").toArray().isEmpty());
    }

    // Every answer of the route counts under its name, refusals included.
    void metricsCountTheRoute()
    {
        const QByteArray png = encoded(stranger(), "PNG");
        // metrics_ also counts the requests of other tests, so the checks look for the label pairs
        // and not for exact numbers. These three requests make the test hold when it is run alone.
        post("", "image/png", png, 200);
        post("top=0", "image/png", png, 400);
        post("", "text/plain", "hello", 415);
        const std::string text = metrics_.render({});
        for (const char* status : {"200", "400", "415"})
            QVERIFY2(text.find("route=\"upload_search\",status=\"" + std::string(status) + "\"") !=
                         std::string::npos,
                     text.c_str());
    }

    // Lossless pictures decode to the pixels the client reads, so both describe them alike.
    void sameDescriptorAsTheClient_data()
    {
        QTest::addColumn<QByteArray>("bytes");
        const QImage frame = frames_.at(1);
        QTest::newRow("PNG") << encoded(frame, "PNG");
        QTest::newRow("BMP") << encoded(frame, "BMP");
        // The cut-out lies within the 320 by 180 frame, ending at column 304 and row 168. Its odd
        // sides exercise row lengths and grid cells that do not divide evenly.
        QTest::newRow("PNG, odd size") << encoded(frame.copy(3, 5, 301, 163), "PNG");
        QTest::newRow("PNG with alpha") << encoded(frame.convertToFormat(QImage::Format_ARGB32), "PNG");
        QTest::newRow("PNG, grey") << encoded(frame.convertToFormat(QImage::Format_Grayscale8), "PNG");
        QTest::newRow("PNG, palette") << encoded(frame.convertToFormat(QImage::Format_Indexed8), "PNG");
        QTest::newRow("BMP, palette") << encoded(frame.convertToFormat(QImage::Format_Indexed8), "BMP");
        QTest::newRow("GIF") << gif_;
    }
    void sameDescriptorAsTheClient()
    {
        QFETCH(QByteArray, bytes);
        QString error;
        const QImage client = hm::ReadPictureData(bytes, &error);
        QVERIFY2(!client.isNull(), qPrintable(error));
        const DecodedPicture service = DecodeUpload(std::string_view(bytes.constData(), bytes.size()));
        // Sizes first, so that a picture decoded to other dimensions is reported as such and not
        // as a long list of differing values.
        QCOMPARE(service.width, client.width());
        QCOMPARE(service.height, client.height());
        // Both sides use the same descriptor function, so a difference can come only from the
        // decoded pixels.
        QCOMPARE(hm::ComputeColorDescriptor(service.view()).values,
                 hm::ComputeColorDescriptor(client).values);
    }

    void publicAddresses_data()
    {
        QTest::addColumn<QString>("address");
        QTest::addColumn<bool>("isPublic");
        QTest::newRow("public IPv4") << "93.184.216.34" << true;
        QTest::newRow("public IPv6") << "2606:2800:220:1:248:1893:25c8:1946" << true;
        for (const char* address : {"127.0.0.1",
                                    "127.9.9.9",
                                    "10.1.2.3",
                                    "172.16.0.1",
                                    "172.31.255.255",
                                    "192.168.1.1",
                                    "169.254.169.254",
                                    "100.64.0.1",
                                    "0.0.0.0",
                                    "224.0.0.1",
                                    "255.255.255.255",
                                    "::1",
                                    "::",
                                    "fe80::1",
                                    "fc00::1",
                                    "fd12::1",
                                    "::ffff:127.0.0.1",
                                    "::ffff:10.0.0.1",
                                    "2001:db8::1",
                                    "2002:7f00:1::1",
                                    "not an address"})
            QTest::newRow(address) << address << false;
    }
    void publicAddresses()
    {
        QFETCH(QString, address);
        QFETCH(bool, isPublic);
        QCOMPARE(IsPublicAddress(address.toStdString()), isPublic);
    }

    // ?url= only where the operator allows it; never to this machine or a private network
    // (here loopback is allowed in its one port's stead, to have a site to fetch from).
    void pictureByAddress()
    {
        httplib::Server site;
        const std::string png = encoded(frames_.at(0), "PNG").toStdString();
        site.Get("/shot.png", [&](const httplib::Request&, httplib::Response& response) {
            response.set_content(png, "image/png");
        });
        // 11 MiB is over the 10 MiB picture limit, so the download has to end in a 413 like an
        // upload of that size.
        site.Get("/huge", [&](const httplib::Request&, httplib::Response& response) {
            response.set_content(std::string(11 * 1024 * 1024, 'x'), "image/png");
        });
        // The first address is allowed and the redirect's target is not, so this catches a check
        // made only on the address the client gave.
        site.Get("/inside", [](const httplib::Request&, httplib::Response& response) {
            response.set_redirect("http://10.0.0.1/shot.png");
        });
        site.Get("/moved", [](const httplib::Request&, httplib::Response& response) {
            response.set_redirect("/shot.png");
        });
        // Binding before the thread starts makes the port known here, where the addresses below
        // are built from it.
        const int sitePort = site.bind_to_any_port("127.0.0.1");
        std::thread serving([&] { site.listen_after_bind(); });
        // A shared_ptr calls its deleter even for a null pointer, so this runs on every way out,
        // including a failed check that returns early. stop() must precede join(), or the join
        // would wait for a loop that never ends; leaving the thread unjoined would terminate the
        // program.
        const std::shared_ptr<void> stopSite(nullptr, [&](void*) {
            site.stop();
            serving.join();
        });
        const std::string at = "http://127.0.0.1:" + std::to_string(sitePort);

        HttpServer server(fixtures::LoopbackOptions(folder_, log_));
        UploadOptions options;
        options.fetchUrls = true;
        options.remote.allowed = [](const std::string& address) { return address == "127.0.0.1"; };
        AddUploadRoutes(server, *library_, {}, options);
        server.start();
        HttpServer closed(fixtures::LoopbackOptions(folder_, log_));
        AddUploadRoutes(closed, *library_, {});
        closed.start();
        // The address is percent-encoded so that its own special characters do not split the outer
        // query. The body is empty because the picture is to come from the address.
        const auto ask = [&](HttpServer& to, const std::string& url) {
            auto client = fixtures::SecureClient(folder_, to.httpsPort());
            return client->Post("/api/v1/search?url=" + httplib::detail::encode_query_param(url), "",
                                "image/png");
        };
        // A missing reply becomes -1, so the comparison fails with a number instead of
        // dereferencing an empty result. The bodies below are read only after the status has
        // matched.
        const auto status = [](const httplib::Result& result) { return result ? result->status : -1; };
        const auto found = ask(server, at + "/shot.png");
        QCOMPARE(status(found), 200);
        QCOMPARE(QJsonDocument::fromJson(QByteArray::fromStdString(found->body))
                     .object()
                     .value("results")
                     .toArray()
                     .size(),
                 1);
        QCOMPARE(status(ask(server, at + "/moved")), 200);
        QCOMPARE(status(ask(server, at + "/huge")), 413);
        const auto inside = ask(server, at + "/inside");
        QCOMPARE(status(inside), 400);
        QVERIFY2(inside->body.find("private network") != std::string::npos, inside->body.c_str());
        QCOMPARE(status(ask(server, "http://10.0.0.1:" + std::to_string(sitePort) + "/shot.png")), 400);
        QCOMPARE(status(ask(server, "http://[::1]:" + std::to_string(sitePort) + "/shot.png")), 400);
        QCOMPARE(status(ask(server, "ftp://127.0.0.1/shot.png")), 400);
        // The same address that worked above, on a server with default options: 403 says that
        // fetching is switched off, while 400 says that the address is not acceptable.
        QCOMPARE(status(ask(closed, at + "/shot.png")), 403);
    }

    // Over the rate limit and before the indexer has stored a film, still JSON.
    void busyAndEmptyAnswers()
    {
        Store empty(path("empty.db").toStdString(), Store::Mode::ReadWrite);
        const Library emptyLibrary(empty);
        hm::service::ServerOptions options = fixtures::LoopbackOptions(folder_, log_);
        // With a burst of 1 the first request uses up the allowance, and at 0.01 a second the next
        // one comes after 100 s. The 503 therefore has to be asked for first, and the request
        // right after it gets the 429.
        options.requestsPerSecond = 0.01;
        options.requestBurst = 1;
        HttpServer server(options);
        AddUploadRoutes(server, emptyLibrary, {});
        server.start();
        const QByteArray png = encoded(frames_.at(0), "PNG");
        auto client = fixtures::SecureClient(folder_, server.httpsPort());
        const auto loading = client->Post("/api/v1/search", png.toStdString(), "image/png");
        QVERIFY(loading);
        QCOMPARE(loading->status, 503);
        QVERIFY(QJsonDocument::fromJson(QByteArray::fromStdString(loading->body)).object().contains("error"));
        const auto limited = client->Post("/api/v1/search", png.toStdString(), "image/png");
        QVERIFY(limited);
        QCOMPARE(limited->status, 429);
        QVERIFY(limited->has_header("Retry-After"));
        QVERIFY(QJsonDocument::fromJson(QByteArray::fromStdString(limited->body))
                    .object()
                    .value("error")
                    .toString()
                    .contains("Too many"));
        server.stop();
    }

private:
    QString path(const QString& name) const { return folder_.filePath(name); }

    // The answer to a head that announces 50 MB, read up to the end of its JSON.
    QByteArray announceTooLarge(const QByteArray& query)
    {
        // A raw socket, because the head must promise a body that is never sent; an ordinary
        // client call would write the body too.
        QSslSocket socket;
        QSslConfiguration configuration = QSslConfiguration::defaultConfiguration();
        // The certificate is self-signed, so the handshake succeeds only if it is named as an
        // authority itself.
        configuration.setCaCertificates(QSslCertificate::fromPath(path("cert.pem")));
        socket.setSslConfiguration(configuration);
        socket.connectToHostEncrypted("localhost", static_cast<quint16>(server_->httpsPort()));
        if (!socket.waitForEncrypted(5000))
            return "not connected: " + socket.errorString().toUtf8();
        socket.write("POST /api/v1/search" + query +
                     " HTTP/1.1\r\nHost: localhost\r\nContent-Type: image/jpeg\r\n"
                     "Content-Length: 50000000\r\n\r\n");
        QByteArray answer;
        // Stops at the first closing brace, which is enough for a flat error object. A closed
        // connection or 5 s without data also ends the loop, and the caller then checks whatever
        // has arrived.
        while (!answer.contains("}") && socket.waitForReadyRead(5000))
            answer += socket.readAll();
        return answer;
    }

    // The refusal the route answers a request with, as its handler throws it.
    UploadRefusal refusalOf(const QString& query, const QByteArray& contentType, const QByteArray& body)
    {
        HttpRequest request;
        request.method = "POST";
        request.path = "/api/v1/search";
        request.query = query.toStdString();
        request.body = body.toStdString();
        request.headers.emplace_back("Content-Type", contentType.toStdString());
        try {
            // Calls the handler's function directly, without server or transport, so the refusal
            // is caught as an object that can give its text in either language.
            AnswerUpload(*library_, {}, request);
        } catch (const UploadRefusal& refusal) {
            return refusal;
        }
        // Marks the test as failed but does not leave the function, so a refusal with status 0 is
        // returned to give the caller something to compare.
        QTest::qFail("not refused by key", __FILE__, __LINE__);
        return UploadRefusal(0, UploadError::Count);
    }

    // Failures are recorded with qFail because QFAIL returns without a value and cannot be used
    // here. The test carries on after one: without a reply the caller gets an empty object, and
    // with a wrong status it still gets the parsed body.
    QJsonObject post(const QString& query, const QByteArray& contentType, const QByteArray& body, int status)
    {
        auto client = fixtures::SecureClient(folder_, server_->httpsPort());
        const std::string target =
            "/api/v1/search" + (query.isEmpty() ? std::string() : "?" + query.toStdString());
        httplib::Headers headers;
        const auto reply = client->Post(target, headers, body.constData(),
                                        static_cast<std::size_t>(body.size()), contentType.toStdString());
        if (!reply) {
            QTest::qFail("no answer", __FILE__, __LINE__);
            return {};
        }
        if (reply->status != status)
            QTest::qFail(
                qPrintable(
                    QString("status %1: %2").arg(reply->status).arg(QString::fromStdString(reply->body))),
                __FILE__, __LINE__);
        // rfind from position 0 is a test of the beginning, so a charset after the type is
        // accepted.
        if (reply->get_header_value("Content-Type").rfind("application/json", 0) != 0)
            QTest::qFail("not JSON", __FILE__, __LINE__);
        return QJsonDocument::fromJson(QByteArray::fromStdString(reply->body)).object();
    }

    // Members are destroyed in reverse order: the server goes before the library it answers from,
    // the library before its store, and the metrics, log and folder last. Keep that order when
    // adding members.
    QTemporaryDir folder_;
    fixtures::ServerLog log_;
    ServiceMetrics metrics_;
    std::unique_ptr<Store> store_;
    std::unique_ptr<Library> library_;
    std::unique_ptr<HttpServer> server_;
    std::vector<QImage> frames_;
    QByteArray webp_; // the first frame, lossless
    QByteArray gif_;  // the first frame
    std::int64_t filmId_ = 0;
};

QTEST_MAIN(UploadTest)
#include "tst_upload.moc"
