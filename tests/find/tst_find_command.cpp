// hollowmere-find as a script runs it, against the scripted search service.
#include "TestHttpsPeer.h"

#include <QFile>
#include <QImage>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QTemporaryDir>
#include <QtTest>

using hm::test::ScriptedResponse;
using hm::test::TestHttpsPeer;

// Each test scripts the peer's answers, starts the real program as a child process and compares
// its exit status, its output lines and the requests the peer recorded. Qt Test calls initTestCase
// once, and init before each test function and each data row, so the pictures and the program copy
// are shared while the peer and the settings start afresh. The functions ending in _data supply
// the rows for the test of the same name.
class TestFindCommand : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();

    void answeredPicture();
    void statusOfSeveralPictures_data();
    void statusOfSeveralPictures();
    void jsonLines();
    void topListsFilmsThroughTheUploadApi();
    void topFallsBackToTheFindOnAnOlderService();
    void settingsFileAndOptions_data();
    void settingsFileAndOptions();
    void failureReasons_data();
    void failureReasons();
    void refusedCommandLines_data();
    void refusedCommandLines();
    void version();

private:
    // What one run of the program left behind. The status stays -1 after a crash or a timeout, a
    // value no test expects.
    struct Run
    {
        int status = -1;
        QStringList lines;
        QString errors;
    };
    Run run(const QStringList& arguments);
    void writeSettings(const QByteArray& text);
    // Only builds a path in the test's folder. The file need not exist, which the tests for
    // missing pictures rely on.
    QString picture(const char* name) const { return m_folder.filePath(QString::fromLatin1(name)); }

    TestHttpsPeer m_peer;
    QTemporaryDir m_folder;
    QString m_program;
};

namespace {

// The year and the similarity are JSON numbers here. The raw string keeps the backslashes, so
// actors and description carry escaped line breaks and a tab; printed raw, these would split a
// picture's output into more lines than the tests expect.
const QByteArray kFilm =
    R"({"result":true,"title":"The Long Road","duration":"01:52:10","position":"00:41:07",
    "producer":"A. Maker","country":"France","creation_year":1999,"genre":"Drama","actors":"A\nB",
    "description":"Two\tlines\nhere","imdb":"","kinopoisk":"","video_id":"7","similarity":87})";
// The other shape of an answer: the year is a string, several fields are empty and there is no
// similarity, so the printed line ends with a tab and an empty last field.
const QByteArray kFilmWithoutSimilarity =
    R"({"result":true,"title":"Night Train","duration":"","position":"00:00:12",
    "producer":"","country":"","creation_year":"2004","genre":"","actors":"","description":"","imdb":"",
    "kinopoisk":"","video_id":3})";
// Moments are seconds with fractions, which the output cuts off rather than rounds: 3725.25 is
// 3600 + 2 * 60 + 5 and prints as 1:02:05, and 14.5 prints as 0:00:14.
const QByteArray kTwoFilms =
    R"({"results":[{"title":"The Long Road","year":"1999","similarity":97,"from":3721.5,"at":3725.25,
    "to":3730,"duration":6730,"still":"","preview":"","imdb":"","kinopoisk":""},
    {"title":"Its Remake","year":"2011","similarity":91,"from":12,"at":14.5,"to":20,"duration":5000,
    "still":"","preview":"","imdb":"","kinopoisk":""}],"frames":1000,"took_ms":12.5})";
const QByteArray kNoFilm = R"({"result":false,"error_code":1,"error_message":"No film was found."})";

} // namespace

void TestFindCommand::initTestCase()
{
    QVERIFY2(m_peer.start(), qPrintable(m_peer.errorString()));
    QVERIFY(m_folder.isValid());
    // A copy of the program, so the settings file beside it is this test's own.
    m_program = m_folder.filePath("hollowmere-find");
    QVERIFY(QFile::copy(QStringLiteral(HOLLOWMERE_FIND_PATH), m_program));
    // Colours vary across the whole area, so the picture is not a plain surface.
    QImage shot(320, 180, QImage::Format_RGB32);
    for (int y = 0; y < shot.height(); ++y)
        for (int x = 0; x < shot.width(); ++x)
            shot.setPixel(x, y, qRgb(x % 256, y, (x * y) % 256));
    QVERIFY(shot.save(picture("one.png")));
    // The second picture differs from the first in both content and file type, which lets the
    // upload test check the content type of each.
    QVERIFY(shot.mirrored().save(picture("two.jpg")));
    // A file that exists and has a picture's name but does not decode, as distinct from a missing
    // file.
    QFile text(picture("notes.png"));
    QVERIFY(text.open(QIODevice::WriteOnly));
    text.write("not a picture");
}

// Answers, recorded requests and settings of the test before must not reach the next one. Most
// tests write no settings file, so a failed removal is normal and not checked.
void TestFindCommand::init()
{
    m_peer.reset();
    QFile::remove(m_folder.filePath("Hollowmere.ini"));
}

TestFindCommand::Run TestFindCommand::run(const QStringList& arguments)
{
    QProcess process;
    // The arguments go to the program as a list without a shell, so paths need no quoting.
    process.start(m_program, arguments);
    Run result;
    if (!process.waitForFinished(60000)) {
        // After the kill a second wait collects the process, so it is not still running when
        // QProcess is destroyed.
        process.kill();
        process.waitForFinished();
        return result;
    }
    // The exit code means something only after a normal exit; a crash is reported as -1.
    result.status = process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1;
    // The output ends with a line break, which would otherwise add an empty last entry and upset
    // the line counts.
    result.lines = QString::fromUtf8(process.readAllStandardOutput()).split('\n', Qt::SkipEmptyParts);
    result.errors = QString::fromUtf8(process.readAllStandardError());
    return result;
}

// Replaces the settings beside the program copy. The file closes on return, so a run started
// afterwards reads all of it. A failed QVERIFY leaves only this helper, not the test that called
// it.
void TestFindCommand::writeSettings(const QByteArray& text)
{
    QFile file(m_folder.filePath("Hollowmere.ini"));
    QVERIFY(file.open(QIODevice::WriteOnly));
    file.write(text);
}

void TestFindCommand::answeredPicture()
{
    m_peer.enqueue(ScriptedResponse::json(kFilm));
    const Run result =
        run({"--service", m_peer.hostAndPort(), "--ca-file", m_peer.authorityFile(), picture("one.png")});
    QCOMPARE(result.status, 0);
    // The fields are separated by tabs: file, title, year, position and similarity.
    QCOMPARE(result.lines, QStringList{picture("one.png") + "\tThe Long Road\t1999\t00:41:07\t87%"});
    QVERIFY2(result.errors.isEmpty(), qPrintable(result.errors));
    QCOMPARE(m_peer.requests().size(), 1);
    // With neither a settings file nor --lang the request goes to the English path.
    QCOMPARE(m_peer.requests().first().target, QByteArray("/v4/en/find.php"));
    QVERIFY(m_peer.requests().first().body.startsWith("query="));
}

// The rows fix the exit status: 0 if every picture was found, 1 if one was not found, 2 if one had
// an error. Where both occur, as with the picture that does not decode, 2 wins.
void TestFindCommand::statusOfSeveralPictures_data()
{
    QTest::addColumn<QList<ScriptedResponse>>("answers");
    QTest::addColumn<QStringList>("pictures");
    QTest::addColumn<QStringList>("lines"); // after the file name and a tab
    QTest::addColumn<int>("status");

    QTest::newRow("all answered") << QList<ScriptedResponse>{ScriptedResponse::json(kFilm),
                                                             ScriptedResponse::json(kFilmWithoutSimilarity)}
                                  << QStringList{"one.png", "two.jpg"}
                                  << QStringList{"The Long Road\t1999\t00:41:07\t87%",
                                                 "Night Train\t2004\t00:00:12\t"}
                                  << 0;
    QTest::newRow("one not found") << QList<ScriptedResponse>{ScriptedResponse::json(kNoFilm),
                                                              ScriptedResponse::json(kFilm)}
                                   << QStringList{"one.png", "two.jpg"}
                                   << QStringList{"not found\tNo film was found.",
                                                  "The Long Road\t1999\t00:41:07\t87%"}
                                   << 1;
    // One answer is queued for two pictures, because the undecodable one must not send a request.
    // If it did, it would use up the answer meant for one.png.
    QTest::newRow("a picture that does not decode")
        << QList<ScriptedResponse>{ScriptedResponse::json(kNoFilm)} << QStringList{"notes.png", "one.png"}
        << QStringList{"error: ", "not found\tNo film was found."} << 2;
    QTest::newRow("a missing file") << QList<ScriptedResponse>{ScriptedResponse::json(kFilm)}
                                    << QStringList{"gone.png", "one.png"}
                                    << QStringList{"error: ", "The Long Road\t1999\t00:41:07\t87%"} << 2;
    // A reply that is not JSON counts as an error, not as a film that was not found.
    QTest::newRow("an answer that is no answer")
        << QList<ScriptedResponse>{ScriptedResponse::json("<html>proxy</html>")} << QStringList{"one.png"}
        << QStringList{"error: "} << 2;
    QTest::newRow("no connection") << QList<ScriptedResponse>{} << QStringList{"one.png"}
                                   << QStringList{"error: "} << 2;
}

void TestFindCommand::statusOfSeveralPictures()
{
    QFETCH(QList<ScriptedResponse>, answers);
    QFETCH(QStringList, pictures);
    QFETCH(QStringList, lines);
    QFETCH(int, status);

    for (const ScriptedResponse& answer : answers)
        m_peer.enqueue(answer);
    // Takes effect once the queued answers are used up. In the row without answers it meets the
    // first request, which makes that the failed connection.
    m_peer.setFallback(ScriptedResponse::drop());
    QStringList arguments{"--service", m_peer.hostAndPort(), "--ca-file", m_peer.authorityFile()};
    for (const QString& name : pictures)
        arguments << picture(name.toLatin1().constData());
    const Run result = run(arguments);

    QCOMPARE(result.status, status);
    // The loop below indexes the output by row entry, so a missing line has to stop the test here.
    // Each row lists as many expected lines as pictures.
    QCOMPARE(result.lines.size(), pictures.size());
    for (int i = 0; i < lines.size(); ++i) {
        const QString expected = picture(pictures[i].toLatin1().constData()) + '\t' + lines[i];
        // An expected line ending in a colon and a space is only a prefix. The program has to add
        // some reason after it, whose wording is left open.
        if (lines[i].endsWith(": "))
            QVERIFY2(result.lines[i].startsWith(expected) && result.lines[i].size() > expected.size(),
                     qPrintable(result.lines[i]));
        else
            QCOMPARE(result.lines[i], expected);
    }
}

void TestFindCommand::jsonLines()
{
    m_peer.enqueue(ScriptedResponse::json(kFilm));
    m_peer.enqueue(ScriptedResponse::json(kNoFilm));
    // The third picture does not decode, so two queued answers are enough for three output lines.
    const Run result = run({"--json", "--service", m_peer.hostAndPort(), "--ca-file", m_peer.authorityFile(),
                            picture("one.png"), picture("two.jpg"), picture("notes.png")});
    // A found film and a missing one do not soften the status: the single error decides it.
    QCOMPARE(result.status, 2);
    QCOMPARE(result.lines.size(), 3);

    QList<QJsonObject> objects;
    for (const QString& line : result.lines) {
        QJsonParseError error;
        const QJsonDocument document = QJsonDocument::fromJson(line.toUtf8(), &error);
        // Each line has to be a complete JSON object by itself, so that a script can read the
        // output line by line.
        QVERIFY2(document.isObject(), qPrintable(line));
        objects << document.object();
    }
    QCOMPARE(objects[0].value("file").toString(), picture("one.png"));
    QCOMPARE(objects[0].value("status").toString(), QString("found"));
    QCOMPARE(objects[0].value("title").toString(), QString("The Long Road"));
    // The service sent the year as a number, and the output must hold a string: toString gives an
    // empty text for a JSON number.
    QCOMPARE(objects[0].value("year").toString(), QString("1999"));
    QCOMPARE(objects[0].value("position").toString(), QString("00:41:07"));
    QCOMPARE(objects[0].value("similarity").toInt(), 87);
    QCOMPARE(objects[1].value("status").toString(), QString("not found"));
    QCOMPARE(objects[1].value("error_code").toInt(), 1);
    QCOMPARE(objects[1].value("message").toString(), QString("No film was found."));
    QCOMPARE(objects[2].value("status").toString(), QString("error"));
    // The test asks for some reason but does not fix its wording.
    QVERIFY(!objects[2].value("error").toString().isEmpty());
}

// The picture's own bytes go to the upload API; each film a line with its rank, moment and
// shot; an empty list is "not found", a refusal the service's reason.
void TestFindCommand::topListsFilmsThroughTheUploadApi()
{
    // The answers are used in the order of the pictures: two films for one.png, an empty list for
    // the first two.jpg and a refusal with status 400 for the second.
    m_peer.enqueue(ScriptedResponse::json(kTwoFilms));
    m_peer.enqueue(ScriptedResponse::json(R"({"results":[],"frames":1000,"took_ms":3})"));
    m_peer.enqueue(ScriptedResponse::json(R"({"error":"The picture is damaged: it ends early."})", 400));
    const Run result =
        run({"--top", "2", "--lang", "ru", "--service", m_peer.hostAndPort(), "--ca-file",
             m_peer.authorityFile(), picture("one.png"), picture("two.jpg"), picture("two.jpg")});
    // The refusal alone raises the status to 2; the empty list would give a lower one.
    QCOMPARE(result.status, 2);
    const QString one = picture("one.png");
    const QString two = picture("two.jpg");
    // After the file come rank, title, year, moment, shot from start to end, and similarity. With
    // --lang ru the program's own words are Russian, while the service's reason is passed on as it
    // came.
    QCOMPARE(result.lines,
             QStringList({one + "\t1\tThe Long Road\t1999\t1:02:05\t1:02:01-1:02:10\t97%",
                          one + "\t2\tIts Remake\t2011\t0:00:14\t0:00:12-0:00:20\t91%",
                          two + QString::fromUtf8("\tне найден"),
                          two + QString::fromUtf8("\tошибка: The picture is damaged: it ends early.")}));
    const QList<hm::test::RecordedRequest> requests = m_peer.requests();
    QCOMPARE(requests.size(), 3);
    // Both the number of films and the language travel in the query of the address.
    QCOMPARE(requests[0].target, QByteArray("/api/v1/search?top=2&lang=ru"));
    QCOMPARE(requests[0].header("Content-Type"), QByteArray("image/png"));
    QFile sent(one);
    QVERIFY(sent.open(QIODevice::ReadOnly));
    // The body must equal the file byte for byte, so decoding and saving the picture again before
    // the upload would fail here.
    QCOMPARE(requests[0].body, sent.readAll());
    QCOMPARE(requests[1].header("Content-Type"), QByteArray("image/jpeg"));
}

// A service without the API answers 404: said once, and every picture gets the find's answer.
void TestFindCommand::topFallsBackToTheFindOnAnOlderService()
{
    // Only the first request is answered with 404. The two films after it are for the find
    // requests that follow.
    m_peer.enqueue(ScriptedResponse::json("Not found.", 404));
    m_peer.enqueue(ScriptedResponse::json(kFilm));
    m_peer.enqueue(ScriptedResponse::json(kFilm));
    const Run result = run({"--top", "3", "--service", m_peer.hostAndPort(), "--ca-file",
                            m_peer.authorityFile(), picture("one.png"), picture("two.jpg")});
    // Falling back is not a failure, so the status is that of two found pictures. The lines have
    // the find's fields, without a rank.
    QCOMPARE(result.status, 0);
    QCOMPARE(result.lines, QStringList({picture("one.png") + "\tThe Long Road\t1999\t00:41:07\t87%",
                                        picture("two.jpg") + "\tThe Long Road\t1999\t00:41:07\t87%"}));
    // The notice goes to stderr, where it does not disturb a script reading the lines, and appears
    // once for two pictures.
    QCOMPARE(result.errors.count("upload API"), 1);
    const QList<hm::test::RecordedRequest> requests = m_peer.requests();
    // One try of the upload API and two finds. A program that tried the API again for the second
    // picture would send a fourth request.
    QCOMPARE(requests.size(), 3);
    QVERIFY(requests[0].target.startsWith("/api/v1/search"));
    QVERIFY(requests[1].target.endsWith("find.php"));
    QVERIFY(requests[2].target.endsWith("find.php"));
}

// The path the peer sees tells which language won. PEER and CA are placeholders, since the peer's
// address and certificate file are known only at run time.
void TestFindCommand::settingsFileAndOptions_data()
{
    QTest::addColumn<bool>("settingsRussian");
    QTest::addColumn<bool>("settingsService"); // the settings file names the peer
    QTest::addColumn<QStringList>("options");
    QTest::addColumn<QByteArray>("path");

    QTest::newRow("settings file alone") << true << true << QStringList{} << QByteArray("/v4/ru/find.php");
    QTest::newRow("--lang wins") << true << true << QStringList{"--lang", "en"}
                                 << QByteArray("/v4/en/find.php");
    QTest::newRow("--lang ru") << false << true << QStringList{"--lang", "ru"}
                               << QByteArray("/v4/ru/find.php");
    // Here the settings lead to a dead port, so the picture is answered only if the option
    // replaces the service from the file.
    QTest::newRow("--service wins") << false << false << QStringList{"--service", "PEER", "--ca-file", "CA"}
                                    << QByteArray("/v4/en/find.php");
}

void TestFindCommand::settingsFileAndOptions()
{
    QFETCH(bool, settingsRussian);
    QFETCH(bool, settingsService);
    QFETCH(QStringList, options);
    QFETCH(QByteArray, path);

    // A settings file whose service is elsewhere points at a port nothing listens on.
    const QByteArray host = settingsService ? m_peer.hostAndPort().toUtf8() : QByteArray("127.0.0.1:1");
    // The certificate file is part of the settings too, so rows without --ca-file can still reach
    // the peer.
    writeSettings("[INTERFACE]\r\nLANG=" + QByteArray(settingsRussian ? "ru" : "en") +
                  "\r\n[SERVICE]\r\nHOST=" + host + "\r\nCA_FILE=" + m_peer.authorityFile().toUtf8() +
                  "\r\n");
    // The replacement works inside strings but respects case, so CA is filled in while --ca-file
    // stays as it is.
    options.replaceInStrings("PEER", m_peer.hostAndPort());
    options.replaceInStrings("CA", m_peer.authorityFile());
    m_peer.enqueue(ScriptedResponse::json(kFilm));
    const Run result = run(options << picture("one.png"));
    QCOMPARE(result.status, 0);
    // Exactly one request has to arrive; its path is compared next.
    QCOMPARE(m_peer.requests().size(), 1);
    QCOMPARE(m_peer.requests().first().target, path);
    // The tool never writes the settings file: a desktop client may be running.
    QFile settings(m_folder.filePath("Hollowmere.ini"));
    QVERIFY(settings.open(QIODevice::ReadOnly));
    QVERIFY(!settings.readAll().contains("QUERIES"));
}

// The text in said must be in the picture's output line, and notSaid must be absent from both
// output and errors. In the Russian rows notSaid is a piece of English wording, so an untranslated
// message fails.
void TestFindCommand::failureReasons_data()
{
    QTest::addColumn<QStringList>("arguments");
    QTest::addColumn<QString>("said");
    QTest::addColumn<QString>("notSaid");
    // PEER, CA and the picture names stand for this test's peer and files.
    QTest::newRow("untrusted certificate names the option")
        << QStringList{"--service", "PEER", "one.png"} << "--ca-file"
        << "CA_FILE";
    QTest::newRow("refused connection in Russian")
        << QStringList{"--lang", "ru", "--service", "127.0.0.1:1", "one.png"} << "отклонил соединение"
        << "refused";
    QTest::newRow("untrusted certificate in Russian")
        << QStringList{"--lang", "ru", "--service", "PEER", "one.png"} << "--ca-file"
        << "not trusted";
    // The message has to name the file, without Qt's own warning about the device.
    QTest::newRow("missing picture") << QStringList{"--service", "PEER", "--ca-file", "CA", "missing.png"}
                                     << "missing.png"
                                     << "QIODevice";
}

void TestFindCommand::failureReasons()
{
    QFETCH(QStringList, arguments);
    QFETCH(QString, said);
    QFETCH(QString, notSaid);
    // Placeholders are matched as whole arguments and picture names by their ending; options,
    // languages and the fixed address pass through unchanged. missing.png becomes a path in the
    // test's folder where no file was made.
    for (QString& argument : arguments) {
        if (argument == QLatin1String("PEER"))
            argument = m_peer.hostAndPort();
        else if (argument == QLatin1String("CA"))
            argument = m_peer.authorityFile();
        else if (argument.endsWith(QLatin1String(".png")))
            argument = picture(argument.toLatin1().constData());
    }
    // The peer would answer each request with a film. If the program accepted the unknown
    // certificate, the picture would be found and the expected status 2 would not come.
    m_peer.setFallback(ScriptedResponse::json(kFilm));
    const Run result = run(arguments);
    QCOMPARE(result.status, 2);
    QCOMPARE(result.lines.size(), 1);
    // Both streams are joined for the check of unwanted words and for the failure message, while
    // the wanted text must be in the output line itself.
    const QString everything = result.lines.first() + result.errors;
    QVERIFY2(result.lines.first().contains(said), qPrintable(everything));
    QVERIFY2(!everything.contains(notSaid), qPrintable(everything));
    // Qt's own warnings have no place among the program's lines.
    QVERIFY2(!result.errors.contains(QLatin1String("QIODevice")), qPrintable(result.errors));
}

// Each row is wrong in the command line itself. x.png is never created, and the program has to
// stop before it gets as far as reporting it.
void TestFindCommand::refusedCommandLines_data()
{
    QTest::addColumn<QStringList>("arguments");
    QTest::newRow("no picture") << QStringList{"--json"};
    QTest::newRow("unknown language") << QStringList{"--lang", "de", "x.png"};
    QTest::newRow("unknown option") << QStringList{"--verbose", "x.png"};
    QTest::newRow("missing certificate file") << QStringList{"--ca-file", "/nonexistent/ca.pem", "x.png"};
}

void TestFindCommand::refusedCommandLines()
{
    QFETCH(QStringList, arguments);
    const Run result = run(arguments);
    QCOMPARE(result.status, 2);
    // A picture with an error also gives status 2 but prints a line. Empty output with a message
    // on stderr marks a command line that was refused as a whole.
    QVERIFY(result.lines.isEmpty());
    QVERIFY(!result.errors.isEmpty());
    QCOMPARE(m_peer.requests().size(), 0);
}

// The option works without a picture, unlike --json alone, which is refused.
void TestFindCommand::version()
{
    const Run result = run({"--version"});
    QCOMPARE(result.status, 0);
    QCOMPARE(result.lines, QStringList{"hollowmere-find 1.0"});
}

// Runs the tests with a core application only, so no display is needed. The moc file is included
// below because the class with Q_OBJECT is declared in this source file and not in a header.
QTEST_GUILESS_MAIN(TestFindCommand)
#include "tst_find_command.moc"
