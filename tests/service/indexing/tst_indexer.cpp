/*
 * Runs the indexer end to end on clips that ffmpeg makes on the spot, and checks what ends up in
 * the library. A first step puts the common clips and two sidecars into one temporary folder, and
 * the later tests index them there or copy them to a folder of their own. Most checks call the
 * indexer in process, let it write a store, and read films, frames, stills and pictures back from
 * that store. Others start the command as a child process and judge it by exit status and printed
 * text. Position checks rest on clips of 25 frames a second, so one frame lasts 40 ms.
 */
#include "Error.h"
#include "FullScan.h"
#include "Indexer.h"
#include "LibraryIndex.h"
#include "Metadata.h"
#include "QtPicture.h"
#include "Render.h"
#include "ServiceFixtures.h"
#include "VideoDecoder.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QImage>
#include <QPainter>
#include <QTemporaryDir>
#include <QTest>
#include <filesystem>
#include <fstream>
#include <map>
#include <set>
#include <spawn.h>
#include <sqlite3.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

// POSIX leaves it to the program to declare this variable. It is handed to posix_spawnp below, so
// that a child gets the same environment as the tests.
extern char** environ;

using namespace hm::service;

namespace {

// Bytes this process has read from files so far (/proc/self/io), 0 where it cannot tell.
double bytesReadSoFar()
{
    // rchar counts the bytes handed over by read calls, whether they came from the disk or from
    // the page cache, so a clip written a moment ago is counted as well. The counter covers the
    // whole process: take the difference of two calls around the work to be measured.
    std::ifstream io("/proc/self/io");
    std::string key;
    double value = 0;
    // The file holds pairs such as "rchar: 123", and the extraction splits at white space, so the
    // colon stays part of the key.
    while (io >> key >> value)
        if (key == "rchar:")
            return value;
    return 0;
}

// A failed QVERIFY marks the running test as failed but returns from this helper alone; the
// calling test goes on with its next line. The content is flushed when the QFile goes out of
// scope, so the file is complete once the call returns.
void writeFile(const QString& path, const QByteArray& content)
{
    QFile file(path);
    QVERIFY(file.open(QIODevice::WriteOnly));
    file.write(content);
}

// Each oddity here has its check in metadataFramesStillsAndScreenLists: two directors and two
// genres are joined by a comma, two actors by a newline, the entity is decoded and the line break
// in the plot is kept. The width of 1 under streamdetails must not reach the film, whose width has
// to come out as 160.
const char* const kEnglishNfo = R"(<?xml version="1.0" encoding="UTF-8"?>
<movie>
  <title>Harbour at Dawn</title>
  <year>1999</year>
  <director>Jane Doe</director>
  <director>John Roe</director>
  <country>Norway</country>
  <genre>Documentary</genre>
  <genre>Short</genre>
  <plot>Boats &amp; gulls.
Second line.</plot>
  <actor><name>First Actor</name><role>Sailor</role></actor>
  <actor><name>Second Actor</name></actor>
  <uniqueid type="imdb" default="true">tt7654321</uniqueid>
  <uniqueid type="kinopoisk">12345</uniqueid>
  <fileinfo><streamdetails><video><width>1</width></video></streamdetails></fileinfo>
</movie>
)";

// Gives a title and a plot and nothing else, the two Russian fields that the test compares.
const char* const kRussianNfo = R"(<?xml version="1.0" encoding="UTF-8"?>
<movie>
  <title>Гавань на рассвете</title>
  <plot>Лодки и чайки.</plot>
</movie>
)";

namespace fs = std::filesystem;

// Takes a path instead of a QString so that names which are not UTF-8 reach the file system byte
// for byte. An existing file is cut to nothing first, so a second call replaces the content
// instead of adding to it.
void writeBytes(const fs::path& path, const std::string& content)
{
    std::ofstream file(path, std::ios::binary | std::ios::trunc);
    file << content;
}

// Reads to the end in binary, so zero bytes and line ends survive and two results can be compared
// byte by byte. A file that cannot be opened gives an empty string.
std::string readBytes(const fs::path& path)
{
    std::ifstream file(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>()};
}

// What is left of a child process once it has ended. The output holds both streams in the order in
// which they were written to one pipe.
struct Finished
{
    // Stays -1 when the pipe could not be made, the program could not be started, or the child was
    // ended by a signal, so that none of these can pass for an exit status a test expects.
    int status = -1;
    std::string output; // stdout and stderr
};

// Runs a program with arguments passed as bytes (QProcess would take them through QString).
Finished runProgram(std::vector<std::string> command)
{
    // ends[0] is the side the parent reads from, ends[1] the side the child writes to.
    int ends[2];
    if (pipe(ends) != 0)
        return {};
    // The pointers lead into the strings of command, which is held by value and not changed after
    // this loop, so they stay valid until the spawn. data() is used because argv wants char* and
    // not const char*.
    std::vector<char*> argv;
    for (std::string& argument : command)
        argv.push_back(argument.data());
    // posix_spawnp finds the end of the arguments by this null pointer.
    argv.push_back(nullptr);
    // These actions run in the child before the program starts, in the order they are added: both
    // output streams are put onto the write end, then the read end, which the child has no use
    // for, is closed.
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, ends[1], STDOUT_FILENO);
    posix_spawn_file_actions_adddup2(&actions, ends[1], STDERR_FILENO);
    posix_spawn_file_actions_addclose(&actions, ends[0]);
    pid_t child = 0;
    // The p variant looks up a bare name such as setpriv in PATH, which unreadableFolderIsReported
    // relies on. The result is 0 on success and an error number otherwise; errno is not the way to
    // ask.
    const int spawned = posix_spawnp(&child, argv[0], &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    // Has to come before the reading loop. While the parent holds a write end itself, read would
    // never report the end of the data, and the loop would wait for good after the child has
    // exited.
    close(ends[1]);
    Finished finished;
    char buffer[4096];
    // The pipe is emptied before waitpid is called. The other way round, a child that writes more
    // than the pipe holds would block on its write while the parent blocks waiting for it. If the
    // spawn failed no write end is left open, so the first read returns 0 and the loop ends at
    // once.
    for (ssize_t got; (got = read(ends[0], buffer, sizeof buffer)) > 0;)
        finished.output.append(buffer, static_cast<std::size_t>(got));
    close(ends[0]);
    int status = 0;
    // Without a successful spawn there is no child to wait for. WIFEXITED lets a normal exit
    // through and leaves the status at -1 for a child that died from a signal.
    if (spawned == 0 && waitpid(child, &status, 0) == child && WIFEXITED(status))
        finished.status = WEXITSTATUS(status);
    return finished;
}

// Builds the command line as prefix, program, arguments. A prefix is a program that starts the
// next one, for example setpriv with its options, which lets a test run the indexer as another
// user. With no prefix the indexer is argv[0] itself.
Finished runIndexer(const std::vector<std::string>& arguments, std::vector<std::string> prefix = {})
{
    prefix.push_back(HOLLOWMERE_INDEX_PROGRAM);
    prefix.insert(prefix.end(), arguments.begin(), arguments.end());
    return runProgram(std::move(prefix));
}

bool contains(const std::string& text, const std::string& part)
{
    return text.find(part) != std::string::npos;
}

// Describes a picture file, turns the descriptor into its text form and parses that text back.
// Every query made here thus passes through the text format too, so a loss in writing or parsing
// it would show up as a missed match. A picture that cannot be described gives nullopt, which the
// callers check.
std::optional<QueryDescriptor> queryOfPicture(const QString& path)
{
    QString error;
    // The error text is not looked at; whether the picture was usable is decided by ok() on the
    // descriptor below.
    const QImage image = hm::ReadPictureFile(path, &error);
    const auto descriptor = hm::ComputeColorDescriptor(image);
    if (!descriptor.ok())
        return std::nullopt;
    return ParseQueryDescriptor(descriptor.text());
}

// The positions of the frames AnalyseVideo keeps of a video; none when it fails.
std::vector<std::int64_t> analysedPositions(const QString& video, const IndexerOptions& options)
{
    // An analysis that returns nothing and one that throws Error both come out as an empty list. A
    // caller that has to tell a failure from a short result needs a lower bound on the size.
    std::vector<std::int64_t> result;
    try {
        if (const auto content = AnalyseVideo(video.toStdString(), options, {}))
            for (const FrameDescriptor& frame : content->frames)
                result.push_back(frame.positionMs);
    } catch (const Error&) {
    }
    return result;
}

} // namespace

// QtTest runs the private slots in the order they are declared and feeds a slot from its namesake
// ending in _data, once a row. The object lives through the whole run, so files made in the shared
// folder stay there for later tests and rows; a test that reuses a file name has to reckon with
// what is already there.
class IndexerTest : public QObject
{
    Q_OBJECT

private:
    // Deleted with everything in it when the test object goes away. Tests that change or remove
    // folders make a QTemporaryDir of their own, so that these clips stay as initTestCase left
    // them.
    QTemporaryDir folder;
    // The clip with sidecars in both languages, 160 x 90 and four seconds long, about 100 frames.
    QString harbour;
    // The clip without sidecars, 160 x 120 and three seconds long. Its name is built of dots and a
    // year because tests copy it to places where the title is to come from the file name.
    QString field;
    QString wide;

    QString path(const QString& name) const { return folder.filePath(name); }

private slots:
    // QtTest calls this once, before the first test, and runs none of the tests if it fails. So
    // the tests may take the clips made here for granted.
    void initTestCase()
    {
        QVERIFY(folder.isValid());
        harbour = path("harbour.mkv");
        field = path("The.Quiet.Field.2011.avi");
        wide = path("wide.mp4");
        QVERIFY(fixtures::makeClip(harbour, 4));
        QVERIFY(fixtures::makeClip(field, 3, "160x120", QString(), "testsrc"));
        // Anamorphic: 144 x 96 stored pixels shown 4:3 wider, at 192 x 96.
        QVERIFY(fixtures::makeClip(wide, 3, "144x96", "setsar=4/3", "mandelbrot"));
        // A width that is no multiple of 16: the converter's vector code writes whole blocks.
        QVERIFY(fixtures::makeClip(path("odd.mkv"), 2, "378x382", QString(), "testsrc"));
        // At 3:1 this clip is wider than a 21:9 screen, so screenshotsAsShownFindTheirFrame gets
        // black bars above and below it even there.
        QVERIFY(fixtures::makeClip(path("scope.mkv"), 2, "240x80", QString(), "testsrc"));
        // Held still, lossless: the left half white, the right half black, the lowest quarter grey.
        QVERIFY(fixtures::run(FFMPEG_PROGRAM,
                              {"-v", "error", "-y", "-f", "lavfi", "-i",
                               "color=c=black:size=256x144:rate=25,"
                               "drawbox=x=0:y=0:w=128:h=108:color=white:t=fill,"
                               "drawbox=x=0:y=108:w=256:h=36:color=gray:t=fill",
                               "-t", "2", "-pix_fmt", "yuv420p", "-c:v", "ffv1", path("halves.mkv")}));
        // The first frame held for two seconds, then the moving pattern.
        QVERIFY(fixtures::makeClip(path("paused.mkv"), 4, "160x90", "loop=loop=49:size=1:start=0"));
        // A key frame a second.
        QVERIFY(fixtures::run(FFMPEG_PROGRAM, {"-v", "error", "-y", "-f", "lavfi", "-i",
                                               "mandelbrot=size=160x90:rate=25", "-t", "6", "-c:v", "libx264",
                                               "-preset", "veryfast", "-g", "25", path("keys.mp4")}));
        // The sidecars share the clip's base name, with .ru before the extension for the Russian
        // one. They have to be there before harbour.mkv is first indexed. Tests that copy the clip
        // elsewhere leave them behind, and those copies have no sidecar.
        writeFile(path("harbour.nfo"), kEnglishNfo);
        writeFile(path("harbour.ru.nfo"), kRussianNfo);
    }

    void metadataFramesStillsAndScreenLists()
    {
        Store store(path("a.db").toStdString(), Store::Mode::ReadWrite);
        IndexerOptions asItIs; // the frames as they are, without the ways they are shown
        // With the variants on, further frames are stored beside the sampled ones. Off, the number
        // of positions and the gaps between them, checked below, are those of the sampled frames
        // alone.
        asItIs.shownVariants = false;
        Indexer indexer(store, asItIs);
        std::string message;
        QCOMPARE(indexer.indexFile(harbour.toStdString(), {}, &message), IndexOutcome::Indexed);
        const auto film = store.filmByPath(harbour.toStdString());
        QVERIFY(film);
        QCOMPARE(film->english.title, std::string("Harbour at Dawn"));
        QCOMPARE(film->russian.title, std::string("Гавань на рассвете"));
        QCOMPARE(film->russian.plot, std::string("Лодки и чайки."));
        QCOMPARE(film->english.director, std::string("Jane Doe, John Roe"));
        QCOMPARE(film->english.genre, std::string("Documentary, Short"));
        QCOMPARE(film->english.actors, std::string("First Actor\nSecond Actor"));
        QCOMPARE(film->english.plot, std::string("Boats & gulls.\nSecond line."));
        QCOMPARE(film->year, std::string("1999"));
        QCOMPARE(film->imdbId, std::string("tt7654321"));
        QCOMPARE(film->kinopoiskId, std::string("12345"));
        QCOMPARE(film->width, 160);
        QCOMPARE(film->height, 90);
        // The margin of 100 ms is two and a half frames, room for a container that counts its
        // length a little differently.
        QVERIFY2(std::abs(film->durationMs - 4000) <= 100, std::to_string(film->durationMs).c_str());

        std::vector<std::int64_t> positions;
        // Collects the positions in the order the store hands them out. The gap check below takes
        // neighbouring entries, so it also demands that they come in ascending order. Four seconds
        // at a quarter of a second give the lower bound of 16; the clip's roughly 100 frames lie
        // well above the upper bound of 70.
        store.forEachFrame(
            [&](std::int64_t, const FrameDescriptor& frame) { positions.push_back(frame.positionMs); });
        // Many frames a second: at least every quarter second, never every frame of 25.
        QVERIFY2(positions.size() >= 16 && positions.size() <= 70, std::to_string(positions.size()).c_str());
        // 40 ms is the distance between two neighbouring frames, so a smaller gap would mean a
        // position stored twice. The upper limit of 300 leaves room for a quarter of a second plus
        // one frame, 290 ms.
        for (std::size_t i = 1; i < positions.size(); ++i)
            QVERIFY(positions[i] - positions[i - 1] >= 40 && positions[i] - positions[i - 1] <= 300);

        const auto stills = store.stills();
        QVERIFY(!stills.empty() && stills.size() <= 16);
        QImage still;
        const auto jpeg = store.stillPicture(stills.front().id);
        // Loading the JPEG again proves that the stored bytes are a whole picture. Its size must
        // be the display size of the film, 160 x 90.
        QVERIFY(still.loadFromData(jpeg->data(), static_cast<int>(jpeg->size()), "JPG"));
        QCOMPARE(still.size(), QSize(160, 90));
        // There is one sheet for each language, and it must be wider than 640 pixels, which is
        // four stills of 160 side by side.
        for (Language language : {Language::English, Language::Russian}) {
            const auto sheet = store.screenList(film->id, language);
            QVERIFY(sheet);
            QImage picture;
            QVERIFY(picture.loadFromData(sheet->data(), static_cast<int>(sheet->size()), "JPG"));
            QVERIFY(picture.width() > 4 * 160);
        }
        // The frames are the same for both languages, so equal bytes would mean that the language
        // had no effect on the sheet.
        QVERIFY(*store.screenList(film->id, Language::English) !=
                *store.screenList(film->id, Language::Russian));
    }

    void titleFromFileName_data()
    {
        // The rows fix which number counts as the year. Of several it is the last that looks like
        // one: 2049 stays in the title and 2017 is the year, and likewise 2001 and 1968. 1080p is
        // not taken for a year, and what follows the year is dropped. A name that is nothing but a
        // number keeps it as its title and leaves the year empty.
        QTest::addColumn<QString>("file");
        QTest::addColumn<QString>("title");
        QTest::addColumn<QString>("year");
        QTest::newRow("dots and tags") << "/v/The.Night.Watch.2004.1080p.mkv"
                                       << "The Night Watch"
                                       << "2004";
        QTest::newRow("year in title") << "/v/Blade Runner 2049 (2017).mkv"
                                       << "Blade Runner 2049"
                                       << "2017";
        QTest::newRow("title starts with a year") << "/v/2001.A.Space.Odyssey.1968.mkv"
                                                  << "2001 A Space Odyssey"
                                                  << "1968";
        QTest::newRow("title is a year") << "/v/1917.mkv"
                                         << "1917"
                                         << "";
        QTest::newRow("underscores") << "/v/holiday_video.mp4"
                                     << "holiday video"
                                     << "";
    }
    void titleFromFileName()
    {
        QFETCH(QString, file);
        QFETCH(QString, title);
        QFETCH(QString, year);
        Film film;
        TitleFromFileName(file.toStdString(), film);
        QCOMPARE(QString::fromStdString(film.english.title), title);
        QCOMPARE(QString::fromStdString(film.year), year);
    }

    void screenListCaptions_data()
    {
        // In the second row whole seconds would not do: 2400 and 2900 would both read 0:00:02, and
        // 5100 and 5600 both 0:00:05. The single still at the same 2400 has no neighbour to be
        // confused with and is expected in whole seconds. In the long film 1800500 becomes
        // 0:30:00, the half second being cut off.
        QTest::addColumn<QList<qint64>>("positions");
        QTest::addColumn<QStringList>("captions");
        QTest::newRow("a long film: whole seconds")
            << QList<qint64>{600000, 1200000, 1800500} << QStringList{"0:10:00", "0:20:00", "0:30:00"};
        QTest::newRow("a short film: tenths, each tile its own moment")
            << QList<qint64>{1700, 2400, 2900, 5100, 5600}
            << QStringList{"0:00:01.7", "0:00:02.4", "0:00:02.9", "0:00:05.1", "0:00:05.6"};
        QTest::newRow("one still") << QList<qint64>{2400} << QStringList{"0:00:02"};
    }
    void screenListCaptions()
    {
        QFETCH(QList<qint64>, positions);
        QFETCH(QStringList, captions);
        std::vector<Still> stills;
        // The stills carry a position and an empty picture, since the captions are made from the
        // positions.
        for (const qint64 position : positions)
            stills.push_back({position, {}});
        QStringList shown;
        for (const std::string& caption : StillCaptions(stills))
            shown << QString::fromStdString(caption);
        QCOMPARE(shown, captions);
        // A set drops duplicates, so equal sizes mean that no two tiles bear the same caption.
        // This holds a new row to the rule even if its expected captions were written down with a
        // repeat.
        QCOMPARE(QSet<QString>(shown.begin(), shown.end()).size(), shown.size());
    }

    void brokenSidecarFallsBackToFileName()
    {
        QTemporaryDir own;
        const QString video = own.filePath("Lost.Tapes.1987.avi");
        QVERIFY(QFile::copy(field, video));
        // The first sidecar holds a bare address instead of XML, the second XML that breaks off
        // inside the title. Neither may leave anything in the film: title and year have to come
        // from the file name, the IMDb id stays empty although the address contains one, and the
        // half-read Russian title is not taken over.
        writeFile(own.filePath("Lost.Tapes.1987.nfo"), "https://www.imdb.com/title/tt0000001/\n");
        writeFile(own.filePath("Lost.Tapes.1987.ru.nfo"), "<movie><title>Не закрыт");
        Film film;
        std::string warnings;
        ReadFilmMetadata(video.toStdString(), film, &warnings);
        QCOMPARE(film.english.title, std::string("Lost Tapes"));
        QCOMPARE(film.year, std::string("1987"));
        QVERIFY(film.imdbId.empty());
        QVERIFY(film.russian.title.empty());
        // Each broken sidecar must be named in the warnings, so that a user can tell which of the
        // two files to mend.
        QVERIFY(warnings.find("Lost.Tapes.1987.nfo") != std::string::npos);
        QVERIFY(warnings.find("Lost.Tapes.1987.ru.nfo") != std::string::npos);
    }

    // The stored descriptors are those the client computes from a screenshot at the
    // display size, also for non-square pixels.
    void screenshotAtDisplaySizeFindsItsPosition_data()
    {
        QTest::addColumn<QString>("video");
        QTest::addColumn<double>("seconds");
        QTest::addColumn<QSize>("displaySize");
        // The sizes are those a player shows. For the anamorphic clip that is 192 x 96, although
        // 144 x 96 pixels are stored; a descriptor made from the stored shape would not match the
        // screenshot.
        QTest::newRow("square pixels") << "harbour.mkv" << 2.52 << QSize(160, 90);
        QTest::newRow("4:3 square pixels") << "The.Quiet.Field.2011.avi" << 1.30 << QSize(160, 120);
        QTest::newRow("anamorphic") << "wide.mp4" << 1.70 << QSize(192, 96);
        QTest::newRow("odd width") << "odd.mkv" << 1.30 << QSize(378, 382);
    }
    void screenshotAtDisplaySizeFindsItsPosition()
    {
        QFETCH(QString, video);
        QFETCH(double, seconds);
        QFETCH(QSize, displaySize);
        // The rows share one database, so films of earlier rows are still in it. By the third row
        // the matcher has to pick wide.mp4 out of three films, not just find the right moment in a
        // single one.
        Store store(path("b.db").toStdString(), Store::Mode::ReadWrite);
        Indexer indexer(store);
        std::string message;
        const IndexOutcome outcome = indexer.indexFile(path(video).toStdString(), {}, &message);
        // Unchanged is accepted because the database may already hold the video from before; both
        // outcomes leave its frames in the store.
        QVERIFY(outcome == IndexOutcome::Indexed || outcome == IndexOutcome::Unchanged);
        const auto film = store.filmByPath(path(video).toStdString());
        QCOMPARE(QSize(film->width, film->height), displaySize);

        const QString screenshot = path(video + ".png");
        QVERIFY(fixtures::grabFrame(path(video), seconds, screenshot));
        QCOMPARE(QImage(screenshot).size(), displaySize);
        const auto query = queryOfPicture(screenshot);
        QVERIFY(query);
        FullScan matcher;
        // The matcher is filled with the frames of the whole store under their film ids, so the
        // match answers two questions, which film and which moment.
        store.forEachFrame([&](std::int64_t id, const FrameDescriptor& frame) { matcher.add(id, frame); });
        const auto match = matcher.find(*query);
        QVERIFY(match);
        QCOMPARE(match->filmId, film->id);
        QVERIFY2(std::abs(match->positionMs - seconds * 1000) <= 250,
                 std::to_string(match->positionMs).c_str());
    }

    // Screenshots as users often take them: full screen on a 4:3 or an ultrawide screen, cut
    // a little on every side, a capture of the player's window. The frame as each shows it
    // is stored too, so each finds its moment as near as the picture as it is; without
    // those frames it lies far off.
    void screenshotsAsShownFindTheirFrame_data()
    {
        QTest::addColumn<QString>("video");
        QTest::addColumn<int>("form");
        // form picks how the screenshot is made below: 0 is a 4:3 screen, 1 a crop on every side,
        // 2 a player window and 3 a 21:9 screen.
        QTest::newRow("16:9 film on a 4:3 screen") << "harbour.mkv" << 0;
        QTest::newRow("16:9 film cropped by 3%") << "harbour.mkv" << 1;
        QTest::newRow("16:9 film in a window") << "harbour.mkv" << 2;
        QTest::newRow("4:3 film cropped by 3%") << "The.Quiet.Field.2011.avi" << 1;
        QTest::newRow("4:3 film in a window") << "The.Quiet.Field.2011.avi" << 2;
        QTest::newRow("3:1 film on a 21:9 screen") << "scope.mkv" << 3;
    }
    void screenshotsAsShownFindTheirFrame()
    {
        QFETCH(QString, video);
        QFETCH(int, form);
        constexpr double kSeconds = 1.30;
        const QString grabbed = path(video + ".shown.png");
        // The frame is fetched once, as it is, and then dressed up in memory. The number of the
        // form goes into the name of the final file, so that two rows on the same video do not
        // write to the same one.
        QVERIFY(fixtures::grabFrame(path(video), kSeconds, grabbed));
        const QImage frame = QImage(grabbed).convertToFormat(QImage::Format_RGB32);
        QImage shown;
        if (form == 0 || form == 3) {
            // 1440 x 1080 is 4:3 and 2520 x 1080 is 21:9. What the scaled film does not cover
            // stays black, as on a real screen.
            shown = QImage(form == 0 ? 1440 : 2520, 1080, QImage::Format_RGB32);
            shown.fill(Qt::black);
            const QImage fitted = frame.scaled(shown.size(), Qt::KeepAspectRatio, Qt::SmoothTransformation);
            // The film is centred from top to bottom and drawn from the left edge, which is right
            // for films wider than the screen. The 16:9 frame becomes 1440 x 810 with bars of 135
            // lines, the 3:1 frame 2520 x 840 with bars of 120. A film narrower than the screen
            // would need a horizontal offset as well.
            QPainter(&shown).drawImage(0, (shown.height() - fitted.height()) / 2, fitted);
        } else if (form == 1) {
            // For 160 x 90 this gives 5 and 3 pixels, since 4.8 and 2.7 are rounded, and leaves
            // 150 x 84. The margin is taken off twice, once on each side.
            const int dx = qRound(frame.width() * 0.03);
            const int dy = qRound(frame.height() * 0.03);
            shown = frame.copy(dx, dy, frame.width() - 2 * dx, frame.height() - 2 * dy);
        } else {
            const QImage picture = frame.scaledToWidth(640, Qt::SmoothTransformation);
            shown = QImage(picture.width() + 2, picture.height() + 38, QImage::Format_RGB32);
            shown.fill(QColor(70, 70, 70));
            QPainter painter(&shown);
            painter.fillRect(1, 1, picture.width(), 36, QColor(40, 40, 40));
            painter.drawImage(1, 37, picture);
        }
        const QString screenshot = path(video + QString(".shown%1.png").arg(form));
        QVERIFY(shown.save(screenshot));
        const auto query = queryOfPicture(screenshot);
        QVERIFY(query);

        // Index 0 holds the distance with the shown variants stored, index 1 the distance without
        // them.
        double nearest[2] = {};
        for (const bool variants : {true, false}) {
            // Each setting has a database of its own, since both are to describe the same video.
            // harbour.mkv comes up in three rows, so from the second one on it is already stored
            // and the outcome is Unchanged.
            Store store(path(variants ? "shown.db" : "as-is.db").toStdString(), Store::Mode::ReadWrite);
            IndexerOptions options;
            options.shownVariants = variants;
            Indexer indexer(store, options);
            std::string message;
            const IndexOutcome outcome = indexer.indexFile(path(video).toStdString(), {}, &message);
            QVERIFY2(outcome == IndexOutcome::Indexed || outcome == IndexOutcome::Unchanged, message.c_str());
            const auto film = store.filmByPath(path(video).toStdString());
            FullScan matcher;
            store.forEachFrame(
                [&](std::int64_t id, const FrameDescriptor& stored) { matcher.add(id, stored); });
            const auto match = matcher.nearest(*query);
            QVERIFY(match);
            nearest[variants ? 0 : 1] = match->distance;
            // The right film and moment are asked for where the variants are stored. Without them
            // the distance is all that is used, to show that the variants make the difference.
            if (variants) {
                QCOMPARE(match->filmId, film->id);
                QVERIFY2(std::abs(match->positionMs - kSeconds * 1000) <= 250,
                         std::to_string(match->positionMs).c_str());
            }
        }
        // Within what scaling a small picture up to a window's width costs; without the
        // stored ways of showing it, several times as far.
        QVERIFY2(nearest[0] < 4.0, std::to_string(nearest[0]).c_str());
        // With a nearest distance of 3 the other must exceed 8. The added 2 keeps the demand
        // meaningful when the first distance is close to 0 and doubling it would ask for next to
        // nothing.
        QVERIFY2(nearest[1] > 2 * nearest[0] + 2, std::to_string(nearest[1]).c_str());
    }

    // The black of a fade-in is neither described nor kept as a still (a sample); a clip
    // that is black throughout is refused.
    void blankFramesAreNotStored()
    {
        const QString fading = path("fading.mkv");
        const QString black = path("black.mkv");
        // The fade starts at one second and lasts half a second, so the frames before 1000 ms are
        // black. That is where the limit of 1000 for positions and stills below comes from.
        QVERIFY(fixtures::makeClip(fading, 3, "160x90", "fade=t=in:st=1:d=0.5"));
        QVERIFY(fixtures::makeClip(black, 2, "160x90", QString(), "color=c=black"));
        Store store(path("blank.db").toStdString(), Store::Mode::ReadWrite);
        Indexer indexer(store);
        std::string message;
        QCOMPARE(indexer.indexFile(fading.toStdString(), {}, &message), IndexOutcome::Indexed);
        std::vector<std::int64_t> positions;
        store.forEachFrame(
            [&](std::int64_t, const FrameDescriptor& frame) { positions.push_back(frame.positionMs); });
        QVERIFY(!positions.empty());
        QVERIFY2(positions.front() > 0, std::to_string(positions.front()).c_str());
        QVERIFY(positions.front() >= 1000);
        // The clip has to be covered to near its end of 3000 ms; leaving out the black start must
        // not cost anything after it.
        QVERIFY(positions.back() > 2500);
        const auto stills = store.stills();
        QVERIFY(stills.size() >= 4);
        for (const StillEntry& entry : stills) {
            QVERIFY2(entry.positionMs >= 1000, std::to_string(entry.positionMs).c_str());
            const auto jpeg = store.stillPicture(entry.id);
            QImage still;
            QVERIFY(still.loadFromData(jpeg->data(), static_cast<int>(jpeg->size()), "JPG"));
            // The still is described again from its stored JPEG and must have features a query can
            // go by. This tests the picture itself, where the check of its position would miss a
            // black picture stored under a late time.
            const auto descriptor = hm::ComputeColorDescriptor(still);
            const QueryDescriptor query = ParseQueryDescriptor(descriptor.text());
            QVERIFY(!IsFeatureless(query.values, query.columnMask));
        }
        // A clip with nothing but black fails as a whole instead of being stored as a film without
        // frames, and filmByPath must not find it afterwards.
        QCOMPARE(indexer.indexFile(black.toStdString(), {}, &message), IndexOutcome::Failed);
        QVERIFY(!store.filmByPath(black.toStdString()));
    }

    void brokenFilesAreReportedAndNothingStored()
    {
        QByteArray clip;
        {
            QFile file(harbour);
            QVERIFY(file.open(QIODevice::ReadOnly));
            clip = file.readAll();
        }
        // Three kinds of damage: one byte repeated 50000 times, the first third of a real clip
        // followed by zero bytes, and a file of length zero. missing.mkv in the loop below is not
        // created at all.
        writeFile(path("noise.mp4"), QByteArray(50000, '\x5A'));
        writeFile(path("cut.mkv"), clip.left(clip.size() / 3) + QByteArray(5000, '\0'));
        writeFile(path("empty.avi"), QByteArray());
        Store store(path("c.db").toStdString(), Store::Mode::ReadWrite);
        Indexer indexer(store);
        for (const char* name : {"noise.mp4", "empty.avi", "missing.mkv"}) {
            std::string message;
            QCOMPARE(indexer.indexFile(path(name).toStdString(), {}, &message), IndexOutcome::Failed);
            // A failure has to come with a text; the file's name is printed if it does not.
            QVERIFY2(!message.empty(), name);
        }
        // A file cut short decodes as far as it goes, or fails; either way the store holds
        // it whole (consistent frames, stills and screen lists) or not at all.
        std::string message;
        const IndexOutcome cut = indexer.indexFile(path("cut.mkv").toStdString(), {}, &message);
        const auto film = store.filmByPath(path("cut.mkv").toStdString());
        // Cut files may go either way, so the check ties the two sides together: the film is in
        // the store exactly when the outcome says Indexed. The files that failed before it must
        // have left nothing, so the store holds one film or none.
        QCOMPARE(bool(film), cut == IndexOutcome::Indexed);
        if (film)
            QVERIFY(store.screenList(film->id, Language::English));
        QCOMPARE(store.films().size(), std::size_t(film ? 1 : 0));
    }

    // Stopping part-way stores nothing of the unfinished film; the next run skips what is
    // stored unchanged and does the rest.
    void stoppedRunResumes()
    {
        Store store(path("d.db").toStdString(), Store::Mode::ReadWrite);
        Indexer indexer(store);
        std::string message;
        QCOMPARE(indexer.indexFile(field.toStdString(), {}, &message), IndexOutcome::Indexed);
        int frames = 0;
        // Answers true for the first 19 calls and false at the 20th, which stops the indexing well
        // inside the clip's roughly 100 frames.
        const auto stopSoon = [&](std::int64_t, std::int64_t) { return ++frames < 20; };
        QCOMPARE(indexer.indexFile(harbour.toStdString(), stopSoon, &message), IndexOutcome::Stopped);
        QVERIFY(!store.filmByPath(harbour.toStdString()));
        QCOMPARE(store.films().size(), std::size_t(1));

        int decoded = 0;
        // Never asks to stop; it counts the calls. Since the counter starts at 0, the comparison
        // is true from the first call on.
        const auto count = [&](std::int64_t, std::int64_t) { return ++decoded > 0; };
        QCOMPARE(indexer.indexFile(field.toStdString(), count, &message), IndexOutcome::Unchanged);
        // A film found unchanged must not lead to a single progress call, which is how the test
        // sees that nothing was decoded again.
        QCOMPARE(decoded, 0);
        QCOMPARE(indexer.indexFile(harbour.toStdString(), count, &message), IndexOutcome::Indexed);
        // The film stopped before is decoded from its beginning: four seconds are about 100
        // frames, and a run that went on from the 20th would fall short of 90.
        QVERIFY(decoded >= 90);
        QCOMPARE(store.films().size(), std::size_t(2));
    }

    // The first pass decodes the key frames only, and the film is found from them; the full
    // pass replaces it, and a stop in the full pass keeps the first pass's film for the next run.
    void firstPassMakesTheFilmFindable()
    {
        const QString video = path("keyframes.mp4");
        QVERIFY(fixtures::run(
            FFMPEG_PROGRAM, {"-v", "error", "-y", "-f", "lavfi", "-i", "mandelbrot=size=160x90:rate=25", "-t",
                             "10", "-c:v", "libx264", "-preset", "veryfast", "-g", "25", "-bf", "3", video}));
        Store store(path("first.db").toStdString(), Store::Mode::ReadWrite);
        Indexer indexer(store);
        std::string message;
        // A second film with a full pass behind it, so that firstPassOnly has a film to deny below
        // and the matcher has a wrong one to choose from.
        QCOMPARE(indexer.indexFile(field.toStdString(), {}, &message), IndexOutcome::Indexed);
        int decoded = 0;
        const auto count = [&](std::int64_t, std::int64_t) { return ++decoded > 0; };
        std::int64_t frames = 0;
        QCOMPARE(indexer.indexFile(video.toStdString(), count, &message, &frames, IndexPass::First),
                 IndexOutcome::Indexed);
        // A key frame a second, one of them every two seconds.
        QVERIFY2(decoded >= 5 && decoded <= 6, std::to_string(decoded).c_str());
        // Asked of both films: the one with just a first pass says yes, the one indexed in full
        // says no.
        QVERIFY(indexer.firstPassOnly(video.toStdString()));
        QVERIFY(!indexer.firstPassOnly(field.toStdString()));
        const auto film = store.filmByPath(video.toStdString());
        QVERIFY(film);
        QCOMPARE(film->durationMs, std::int64_t(10000));
        QVERIFY(store.screenList(film->id, Language::English));

        // Fills a new matcher from the store on every call, because the full pass replaces the
        // film's frames between the two uses and a matcher kept from before would answer with the
        // old ones.
        const auto findFrame = [&](double seconds) -> std::optional<Match> {
            const QString screenshot = path("keyframes.png");
            if (!fixtures::grabFrame(video, seconds, screenshot))
                return std::nullopt;
            const auto query = queryOfPicture(screenshot);
            FullScan matcher;
            store.forEachFrame(
                [&](std::int64_t id, const FrameDescriptor& frame) { matcher.add(id, frame); });
            return query ? matcher.find(*query) : std::nullopt;
        };
        // 6040 ms is one frame after the key frame at 6000, so a picture taken from a key frame is
        // close enough to be found. The margin of 100 ms rules out the neighbours two seconds
        // away.
        auto match = findFrame(6.04);
        QVERIFY(match);
        QCOMPARE(match->filmId, film->id);
        QVERIFY2(std::abs(match->positionMs - 6040) <= 100, std::to_string(match->positionMs).c_str());

        // Unchanged for another first pass; a full pass still to do.
        QCOMPARE(indexer.indexFile(video.toStdString(), {}, &message, nullptr, IndexPass::First),
                 IndexOutcome::Unchanged);
        // Stops at the very first call of the full pass. The film of the first pass must then
        // still be there with its mark and its number of frames: the replacement may take place
        // only once the new film is complete.
        const auto stopSoon = [&](std::int64_t, std::int64_t) { return false; };
        QCOMPARE(indexer.indexFile(video.toStdString(), stopSoon, &message), IndexOutcome::Stopped);
        QVERIFY(indexer.firstPassOnly(video.toStdString()));
        QCOMPARE(store.frameCountOf(film->id), frames);

        std::int64_t fullFrames = 0;
        QCOMPARE(indexer.indexFile(video.toStdString(), {}, &message, &fullFrames), IndexOutcome::Indexed);
        QVERIFY(!indexer.firstPassOnly(video.toStdString()));
        QVERIFY2(fullFrames > 4 * frames,
                 (std::to_string(fullFrames) + " " + std::to_string(frames)).c_str());
        // The full pass replaces the frames under the same film id, so whoever holds the id from
        // the first pass still reaches the film.
        QCOMPARE(store.filmByPath(video.toStdString())->id, film->id);
        // 7300 ms lies between two key frames a first pass keeps every two seconds, 700 ms from
        // the nearer one at 8000. A match within 250 ms can therefore come only from frames of the
        // full pass.
        match = findFrame(7.30);
        QVERIFY(match);
        QCOMPARE(match->filmId, film->id);
        QVERIFY2(std::abs(match->positionMs - 7300) <= 250, std::to_string(match->positionMs).c_str());
        QCOMPARE(indexer.indexFile(video.toStdString(), {}, &message), IndexOutcome::Unchanged);
    }

    // A film that opens on black with no other key frame: the first pass has nothing to store,
    // so the full pass is done at once and stands as the film's only one.
    void firstPassOverBlackKeyFramesFallsToTheFullPass()
    {
        // The fade runs over the first 50 frames, two seconds, and starts from black. A key frame
        // distance of 250 is more than the clip's 100 frames, and scene cuts are switched off, so
        // the black first frame is the one key frame there is.
        const QString video = path("fadein.mp4");
        QVERIFY(fixtures::run(FFMPEG_PROGRAM,
                              {"-v", "error", "-y", "-f", "lavfi", "-i", "testsrc2=size=160x90:rate=25", "-t",
                               "4", "-vf", "fade=in:0:50", "-c:v", "libx264", "-g", "250", "-x264-params",
                               "scenecut=0", video}));
        Store store(path("fade.db").toStdString(), Store::Mode::ReadWrite);
        Indexer indexer(store);
        std::string message;
        std::int64_t frames = 0;
        QCOMPARE(indexer.indexFile(video.toStdString(), {}, &message, &frames, IndexPass::First),
                 IndexOutcome::Indexed);
        QVERIFY2(frames > 20, std::to_string(frames).c_str());
        // Although the first pass was asked for, the film must not be marked as half done, or the
        // next run would decode it all over again. The call after this one confirms it with
        // Unchanged.
        QVERIFY(!indexer.firstPassOnly(video.toStdString()));
        QCOMPARE(indexer.indexFile(video.toStdString(), {}, &message), IndexOutcome::Unchanged);
        // A run says it indexed the film, not that it found it unchanged.
        const Finished run = runIndexer({"--db", path("fade-run.db").toStdString(), video.toStdString()});
        // The number of frames comes from the indexing in process above, so the command with its
        // defaults has to store exactly as many.
        QVERIFY2(run.status == 0 &&
                     contains(run.output, "1 indexed (" + std::to_string(frames) + " frames), 0 unchanged"),
                 run.output.c_str());
    }

    // Films decoded at once, one thread each, store what one film at a time does, each whole.
    void severalFilmsAtOnceStoreTheSame()
    {
        QTemporaryDir own;
        const fs::path root = own.path().toStdString();
        fs::create_directories(root / "films");
        fs::copy_file(harbour.toStdString(), root / "films/a.mkv");
        fs::copy_file(field.toStdString(), root / "films/b.avi");
        fs::copy_file(wide.toStdString(), root / "films/c.mp4");
        fs::copy_file(path("odd.mkv").toStdString(), root / "films/d.mkv");
        // A file that fails is put among the good ones. It must neither be stored nor disturb the
        // films decoded beside it, and it makes the command exit with status 1.
        writeBytes(root / "films/noise.mp4", std::string(50000, '\x5A'));
        // Indexes the folder with the given number of jobs into a database named after it, and
        // returns the frame count by file name. Names are used instead of ids, so that the order
        // in which the films were stored plays no part in the comparison. Unexpected output is
        // printed as a warning, and the comparison of the maps decides.
        const auto framesOf = [&](const std::string& jobs) {
            const std::string database = (root / ("jobs" + jobs + ".db")).string();
            const Finished run = runIndexer({"--db", database, "--jobs", jobs, (root / "films").string()});
            std::map<std::string, std::int64_t> frames;
            if (run.status != 1 || !contains(run.output, "4 indexed") || !contains(run.output, "1 skipped"))
                qWarning("%s", run.output.c_str());
            Store store(database, Store::Mode::ReadOnly);
            for (const Film& film : store.films())
                frames[fs::path(film.path).filename().string()] = store.frameCountOf(film.id);
            return frames;
        };
        const auto one = framesOf("1");
        QCOMPARE(one.size(), std::size_t(4));
        QCOMPARE(framesOf("3"), one);
    }

    // A file cut short (a copy that stopped) states its whole length in its header: the film
    // is as long as what could be decoded.
    void cutShortFileKeepsTheDurationDecoded()
    {
        // faststart moves the MP4 index to the front. It is needed here: at its usual place at the
        // end the index would be lost with the second half, and the cut file could not be read at
        // all.
        const QString whole = path("whole.mp4");
        QVERIFY(fixtures::run(FFMPEG_PROGRAM, {"-v", "error", "-y", "-f", "lavfi", "-i",
                                               "testsrc2=size=160x90:rate=25", "-t", "20", "-c:v", "libx264",
                                               "-preset", "veryfast", "-movflags", "+faststart", whole}));
        const fs::path cut = path("cut.mp4").toStdString();
        const std::string bytes = readBytes(whole.toStdString());
        writeBytes(cut, bytes.substr(0, bytes.size() / 2));
        // The header of the half file still says 20 seconds. This makes sure the clip really poses
        // the question before the film's duration is checked.
        QCOMPARE(ProbeDurationMs(cut.string()), std::int64_t(20000));
        Store store(path("cut.db").toStdString(), Store::Mode::ReadWrite);
        Indexer indexer(store);
        std::string message;
        QCOMPARE(indexer.indexFile(whole.toStdString(), {}, &message), IndexOutcome::Indexed);
        QCOMPARE(store.filmByPath(whole.toStdString())->durationMs, std::int64_t(20000));
        QCOMPARE(indexer.indexFile(cut.string(), {}, &message), IndexOutcome::Indexed);
        const auto film = store.filmByPath(cut.string());
        // Half of the bytes is about 10 seconds, but the bytes are not spread evenly over time,
        // hence the wide range from 6 to 14 seconds. The 20 seconds of the header lie clearly
        // outside it.
        QVERIFY2(film->durationMs >= 6000 && film->durationMs <= 14000,
                 std::to_string(film->durationMs).c_str());
        // Looks for the latest frame stored. A film's duration must never be shorter than the
        // position of one of its own frames.
        std::int64_t last = 0;
        store.forEachFrameOf(film->id, [&](std::int64_t, const FrameDescriptor& frame) {
            last = std::max(last, frame.positionMs);
        });
        QVERIFY2(last <= film->durationMs, std::to_string(last).c_str());
    }

    void changedFileReplacesItsFilm()
    {
        const QString video = path("changing.mkv");
        QVERIFY(fixtures::makeClip(video, 2));
        Store store(path("e.db").toStdString(), Store::Mode::ReadWrite);
        Indexer indexer(store);
        std::string message;
        std::int64_t before = 0;
        QCOMPARE(indexer.indexFile(video.toStdString(), {}, &message, &before), IndexOutcome::Indexed);
        const auto first = store.filmByPath(video.toStdString());

        QVERIFY(fixtures::makeClip(video, 4));
        // The modification time is moved a minute ahead, so that the file counts as changed even
        // when both versions were written so close together that their times would agree.
        QFile file(video);
        QVERIFY(file.open(QIODevice::ReadWrite));
        QVERIFY(
            file.setFileTime(QDateTime::currentDateTime().addSecs(60), QFileDevice::FileModificationTime));
        file.close();
        std::int64_t after = 0;
        QCOMPARE(indexer.indexFile(video.toStdString(), {}, &message, &after), IndexOutcome::Indexed);
        const auto second = store.filmByPath(video.toStdString());
        // The film keeps its id when its file changes; a new id would leave the old film behind as
        // a second one.
        QCOMPARE(second->id, first->id);
        // The clip grew from two seconds to four. 1500 ms asks for most of that difference and
        // leaves room for containers that round.
        QVERIFY(second->durationMs > first->durationMs + 1500);
        QVERIFY(after > before);
        // The count runs over the whole store, so it equals the new film's frames only if the old
        // ones were removed.
        QCOMPARE(store.frameCount(), after);
        QCOMPARE(store.films().size(), std::size_t(1));
    }

    void editedSidecarBringsNewTexts()
    {
        QTemporaryDir own;
        const QString video = own.filePath("clip.mkv");
        QVERIFY(QFile::copy(field, video));
        writeFile(own.filePath("clip.nfo"), "<movie><title>First Name</title></movie>");
        Store store(path("sidecar.db").toStdString(), Store::Mode::ReadWrite);
        Indexer indexer(store);
        std::string message;
        QCOMPARE(indexer.indexFile(video.toStdString(), {}, &message), IndexOutcome::Indexed);
        QCOMPARE(indexer.indexFile(video.toStdString(), {}, &message), IndexOutcome::Unchanged);

        // The video stays untouched. A sidecar that did not exist at the last run must be enough
        // to have the film read again, and its time is set two minutes ahead so that it is clearly
        // newer.
        writeFile(own.filePath("clip.ru.nfo"), "<movie><title>Второе имя</title></movie>");
        QFile sidecar(own.filePath("clip.ru.nfo"));
        QVERIFY(sidecar.open(QIODevice::ReadWrite));
        QVERIFY(sidecar.setFileTime(QDateTime::currentDateTime().addSecs(120),
                                    QFileDevice::FileModificationTime));
        sidecar.close();
        QCOMPARE(indexer.indexFile(video.toStdString(), {}, &message), IndexOutcome::Indexed);
        QCOMPARE(store.filmByPath(video.toStdString())->russian.title, std::string("Второе имя"));
        QCOMPARE(store.films().size(), std::size_t(1));
    }

    void findsVideosInFolders()
    {
        QTemporaryDir tree;
        QVERIFY(QDir(tree.path()).mkpath("sub/deeper"));
        // The tree mixes what has to be found with what must not be: an extension in capitals two
        // folders down, and a film called .bin that its content gives away. The sidecar, the text
        // in notes.dat and the poster have to be left out.
        QVERIFY(QFile::copy(harbour, tree.filePath("a.mkv")));
        QVERIFY(QFile::copy(field, tree.filePath("sub/deeper/B.AVI")));
        QVERIFY(QFile::copy(harbour, tree.filePath("sub/recording.bin")));
        writeFile(tree.filePath("a.nfo"), kEnglishNfo);
        writeFile(tree.filePath("sub/notes.dat"), "plain words, not a film\n");
        QImage(32, 32, QImage::Format_RGB32).save(tree.filePath("poster.png"));
        std::vector<std::string> problems;
        const auto files =
            FindVideoFiles({tree.path().toStdString(), path("nowhere").toStdString()}, &problems);
        std::vector<std::string> names;
        for (const auto& file : files)
            names.push_back(QDir(tree.path()).relativeFilePath(QString::fromStdString(file)).toStdString());
        // The order is compared as well, so the result has to come in a fixed order and not in the
        // one the file system happens to list.
        QCOMPARE(names, (std::vector<std::string>{"a.mkv", "sub/deeper/B.AVI", "sub/recording.bin"}));
        // The one problem is the path that does not exist. It is reported, and the folder named
        // beside it is searched all the same.
        QCOMPARE(problems.size(), std::size_t(1));
    }

    // A symbolic link's own sidecars win over its target's, language by language; the
    // film is keyed by the target, however often it is found.
    void sidecarBesideTheLinkWins_data()
    {
        QTest::addColumn<bool>("linkHasSidecar");
        QTest::addColumn<QString>("title");
        QTest::newRow("beside the link") << true << "Shelf Name";
        QTest::newRow("beside the target") << false << "Stored Name";
    }
    void sidecarBesideTheLinkWins()
    {
        QFETCH(bool, linkHasSidecar);
        QFETCH(QString, title);
        QTemporaryDir own;
        const fs::path root = own.path().toStdString();
        fs::create_directories(root / "store");
        fs::create_directories(root / "shelf");
        fs::copy_file(field.toStdString(), root / "store/real.mkv");
        writeBytes(root / "store/real.nfo", "<movie><title>Stored Name</title></movie>");
        writeBytes(root / "store/real.ru.nfo", "<movie><title>Имя хранилища</title></movie>");
        const fs::path link = root / "shelf/Linked.Film.2001.mkv";
        // The target is relative, so it is resolved from the folder of the link, shelf, and not
        // from the working directory.
        fs::create_symlink("../store/real.mkv", link);
        if (linkHasSidecar)
            writeBytes(root / "shelf/Linked.Film.2001.nfo", "<movie><title>Shelf Name</title></movie>");

        std::vector<std::string> problems;
        // Looks for the film in three ways: through the folder with the link, through the link
        // itself, and through a root that holds both link and target. Each time there must be one
        // result, with the target as its path and the link as the name it was found under, even
        // where the target was met directly too.
        for (const std::vector<fs::path>& paths :
             std::vector<std::vector<fs::path>>{{root / "shelf"}, {link}, {root}}) {
            const auto found = FindVideos(paths, &problems);
            QCOMPARE(found.size(), std::size_t(1));
            QCOMPARE(found[0].path, fs::canonical(root / "store/real.mkv"));
            QCOMPARE(found[0].foundAs, link);
        }
        QVERIFY(problems.empty());

        Store store((root / "link.db").string(), Store::Mode::ReadWrite);
        Indexer indexer(store);
        std::string message;
        QCOMPARE(indexer.indexFile(FindVideos({link}, &problems).at(0), {}, &message), IndexOutcome::Indexed);
        const auto film = store.filmByPath(fs::canonical(link).string());
        QVERIFY(film);
        QCOMPARE(QString::fromStdString(film->english.title), title);
        // The link has no Russian sidecar in either row, so the Russian title comes from beside
        // the target even when the English one comes from beside the link. The choice is made for
        // each language by itself.
        QCOMPARE(film->russian.title, std::string("Имя хранилища"));
    }

    // Names are bytes: a name that is not UTF-8 is found in a folder, named on the command
    // line, read with its sidecar, and stored under its own bytes.
    void namesThatAreNotUtf8()
    {
        QTemporaryDir own;
        const fs::path root = own.path().toStdString();
        // In C++ a hex escape swallows all hex digits after it. These names work because a space,
        // a backslash, a dot or the letter o follows; a letter from a to f directly after an
        // escape would become part of it.
        const fs::path latin = root / "Caf\xe9 \xff\xfe.mkv";
        const fs::path bare = root / "\x80only.avi";
        fs::copy_file(field.toStdString(), latin);
        fs::copy_file(field.toStdString(), bare);
        writeBytes(root / "Caf\xe9 \xff\xfe.nfo", "<movie><title>Bytes Title</title></movie>");

        std::vector<std::string> problems;
        const auto found = FindVideos({root}, &problems);
        QVERIFY(problems.empty());
        QCOMPARE(found.size(), std::size_t(2));
        Store store((root / "bytes.db").string(), Store::Mode::ReadWrite);
        Indexer indexer(store);
        for (const VideoFile& video : found) {
            std::string message;
            QCOMPARE(indexer.indexFile(video, {}, &message), IndexOutcome::Indexed);
        }
        QCOMPARE(store.filmByPath(latin.string())->english.title, std::string("Bytes Title"));
        // A title taken from such a name is still text: the bytes that are not UTF-8 are replaced.
        const std::string title = store.filmByPath(bare.string())->english.title;
        // fromUtf8 puts a replacement character where the bytes are not valid, so the text comes
        // back unchanged only if it was valid UTF-8 to begin with.
        QCOMPARE(QString::fromUtf8(title).toStdString(), title);
        // The three bytes EF BF BD are U+FFFD, the replacement character, in UTF-8. It stands
        // where the name had the single byte 80.
        QCOMPARE(QString::fromStdString(title), QString::fromUtf8("\xEF\xBF\xBDonly"));

        const std::string database = (root / "named.db").string();
        // The name now travels through argv, which is why runProgram passes bytes. The command
        // must find the file, its sidecar and the title as the call in process did.
        const Finished run = runIndexer({"--db", database, latin.string()});
        QVERIFY2(run.status == 0, run.output.c_str());
        QVERIFY2(contains(run.output, "1 indexed"), run.output.c_str());
        QCOMPARE(Store(database, Store::Mode::ReadOnly).filmByPath(latin.string())->english.title,
                 std::string("Bytes Title"));
    }

    void exitStatusSaysWhatHappened_data()
    {
        // An @ in an argument stands for the folder the test sets up. Rows that index use a
        // database of their own, so that the good clip counts as newly indexed in each. Status 0
        // means that nothing was left out, 1 that something was skipped while the rest was
        // indexed, and 2 that the command could not start work, for want of a usable option or
        // database.
        QTest::addColumn<QStringList>("arguments");
        QTest::addColumn<int>("status");
        QTest::addColumn<QStringList>("said");
        // GOOD: a folder with one clip; BROKEN: one with a file that does not decode.
        QTest::newRow("all indexed") << QStringList{"--db", "@/a.db", "@/good"} << 0
                                     << QStringList{"1 indexed"};
        QTest::newRow("named path missing")
            << QStringList{"--db", "@/b.db", "@/good", "@/missing.mkv"} << 1
            << QStringList{"missing.mkv: no such file or folder", "1 indexed"};
        QTest::newRow("file not decodable") << QStringList{"--db", "@/c.db", "@/broken", "@/good"} << 1
                                            << QStringList{"skipped: ", "noise.mp4", "1 indexed"};
        // The file's name contains a line break followed by text that reads like a message of the
        // command. It has to be printed as a backslash and an n, so that one file stays on one
        // line of the output.
        QTest::newRow("a name holding a newline")
            << QStringList{"--db", "@/e.db", "@/forged"} << 1
            << QStringList{"skipped: ", "forged/noise\\nindexed: forged.mp4: "};
        // A FIFO or a device is never opened (a FIFO would block): one line says so, named or
        // found in a folder alike.
        const QString fifoLine = "special/pipe.mkv: a FIFO, not a video file: not indexed";
        QTest::newRow("FIFO in a folder") << QStringList{"--db", "@/f.db", "@/special", "@/good"} << 1
                                          << QStringList{fifoLine, "1 indexed"};
        QTest::newRow("FIFO named") << QStringList{"--db", "@/g.db", "@/special/pipe.mkv", "@/good"} << 1
                                    << QStringList{fifoLine, "1 indexed"};
        QTest::newRow("device named")
            << QStringList{"--db", "@/h.db", "/dev/null", "@/good"} << 1
            << QStringList{"/dev/null: a character device, not a video file: not indexed", "1 indexed"};
        QTest::newRow("no database") << QStringList{"@/good"} << 2 << QStringList{"--db"};
        QTest::newRow("unknown option")
            << QStringList{"--db", "@/d.db", "--fast", "@/good"} << 2 << QStringList{"--fast"};
        QTest::newRow("not a database")
            << QStringList{"--db", "@/broken/noise.mp4", "@/good"} << 2 << QStringList{"noise.mp4"};
        QTest::newRow("help") << QStringList{"--help"} << 0 << QStringList{"Exit status", "Removed files"};
    }
    void exitStatusSaysWhatHappened()
    {
        QFETCH(QStringList, arguments);
        QFETCH(int, status);
        QFETCH(QStringList, said);
        // The folder is shared by all rows and stays in place between them, so what follows has to
        // cope with a second call. create_directories accepts a folder that is already there.
        const fs::path root = folder.filePath("status").toStdString();
        fs::create_directories(root / "good");
        fs::create_directories(root / "broken");
        if (!fs::exists(root / "good/clip.mkv"))
            fs::copy_file(harbour.toStdString(), root / "good/clip.mkv");
        writeBytes(root / "broken/noise.mp4", std::string(50000, '\x5A'));
        fs::create_directories(root / "forged");
        writeBytes(root / "forged/noise\nindexed: forged.mp4", std::string(50000, '\x5A'));
        fs::create_directories(root / "special");
        // mkfifo fails on a name that exists, just as copy_file throws for the clip above, hence
        // both are made once. writeBytes needs no such check, as it overwrites.
        if (!fs::exists(root / "special/pipe.mkv"))
            QCOMPARE(mkfifo((root / "special/pipe.mkv").c_str(), 0600), 0);
        std::vector<std::string> command;
        // Each argument is taken as a copy, because replace changes the string it is called on.
        for (QString argument : arguments)
            command.push_back(argument.replace("@", QString::fromStdString(root.string())).toStdString());
        const Finished run = runIndexer(command);
        QVERIFY2(run.status == status, run.output.c_str());
        for (const QString& text : said)
            QVERIFY2(contains(run.output, text.toStdString()), run.output.c_str());
    }

    // A database of another program is refused as it is: no tables added, not switched to WAL.
    void foreignDatabaseIsLeftAlone()
    {
        QTemporaryDir own;
        const fs::path database = fs::path(own.path().toStdString()) / "accounts.sqlite";
        sqlite3* handle = nullptr;
        QCOMPARE(sqlite3_open(database.c_str(), &handle), SQLITE_OK);
        QCOMPARE(sqlite3_exec(handle, "CREATE TABLE accounts (name TEXT); INSERT INTO accounts VALUES ('x');",
                              nullptr, nullptr, nullptr),
                 SQLITE_OK);
        sqlite3_close(handle);
        // Taken after the handle is closed, when everything is written to the file. It is the
        // measure for the byte comparison after both attempts, one by the command and one in
        // process.
        const std::string before = readBytes(database);

        const Finished run = runIndexer({"--db", database.string(), harbour.toStdString()});
        QVERIFY2(run.status == 2, run.output.c_str());
        QVERIFY2(contains(run.output, "another program"), run.output.c_str());
        QVERIFY_THROWS_EXCEPTION(StoreError, Store(database.string(), Store::Mode::ReadWrite));
        QCOMPARE(readBytes(database), before);
        // SQLite keeps a file with this ending beside a database in WAL mode, so its presence
        // would betray a switch of the journal mode.
        QVERIFY(!fs::exists(database.string() + "-wal"));
        // An empty file is no one's database yet: it becomes a library.
        const fs::path empty = fs::path(own.path().toStdString()) / "empty.db";
        writeBytes(empty, "");
        QCOMPARE(Store(empty.string(), Store::Mode::ReadWrite).films().size(), std::size_t(0));
    }

    // A folder that cannot be read is reported and the rest indexed. Run as another user
    // when the tests run as root, whom permissions do not stop.
    void unreadableFolderIsReported()
    {
        QTemporaryDir own;
        const fs::path root = own.path().toStdString();
        fs::create_directories(root / "tree/open");
        fs::create_directories(root / "tree/locked");
        fs::create_directories(root / "output");
        fs::copy_file(harbour.toStdString(), root / "tree/open/a.mkv");
        fs::copy_file(harbour.toStdString(), root / "tree/locked/b.mkv");
        // A temporary folder is open to its owner alone. Other users get the right to pass through
        // it, which the child needs to reach the tree and the output folder when it runs under
        // another id.
        fs::permissions(root, fs::perms::owner_all | fs::perms::group_exec | fs::perms::others_exec);
        // The child creates the database here, and SQLite its journal files beside it, so the
        // folder must be writable for that other user.
        fs::permissions(root / "output", fs::perms::all);
        fs::permissions(root / "tree/locked", fs::perms::none);
        std::vector<std::string> prefix;
        // Root reads a folder whatever its permissions say, so the command is started under an
        // unprivileged user and group with no further groups. For an ordinary user the missing
        // permissions are enough, as they bind the owner too.
        if (geteuid() == 0)
            prefix = {"setpriv", "--reuid=65534", "--regid=65534", "--clear-groups"};
        const Finished run =
            runIndexer({"--db", (root / "output/library.db").string(), (root / "tree").string()}, prefix);
        // Given back before the first check. A check that fails returns from the test at once, and
        // the temporary folder could then not be emptied and removed.
        fs::permissions(root / "tree/locked", fs::perms::owner_all);
        QVERIFY2(run.status == 1, run.output.c_str());
        QVERIFY2(contains(run.output, (root / "tree/locked").string() + ": Permission denied"),
                 run.output.c_str());
        QVERIFY2(contains(run.output, "1 indexed"), run.output.c_str());
    }

    // A write that fails as on a full disk (the page limit) stores nothing of the film, says
    // why, and leaves the library whole and usable.
    void fullDiskStoresNothingOfTheFilm()
    {
        QTemporaryDir own;
        const std::string database = own.filePath("full.db").toStdString();
        Store store(database, Store::Mode::ReadWrite);
        Indexer indexer(store);
        std::string message;
        std::int64_t frames = 0;
        QCOMPARE(indexer.indexFile(field.toStdString(), {}, &message, &frames), IndexOutcome::Indexed);
        const std::size_t stills = store.stills().size();
        // Asks SQLite for the present size of the database in pages, through the connection the
        // store itself uses.
        const auto pages = [&] {
            sqlite3_stmt* statement = nullptr;
            sqlite3_prepare_v2(store.handle(), "PRAGMA page_count", -1, &statement, nullptr);
            sqlite3_step(statement);
            const auto count = sqlite3_column_int64(statement, 0);
            sqlite3_finalize(statement);
            return count;
        };
        // Leaves room for two more pages, far less than a film with its stills and screen lists
        // takes, so the write fails part of the way through. SQLite keeps this limit for each
        // connection, not in the file, so it has to be set on the store's own handle.
        const std::string limit = "PRAGMA max_page_count = " + std::to_string(pages() + 2);
        QCOMPARE(sqlite3_exec(store.handle(), limit.c_str(), nullptr, nullptr, nullptr), SQLITE_OK);

        // StoreFailed, not Failed: the video is fine and it is the library that could not take it.
        QCOMPARE(indexer.indexFile(harbour.toStdString(), {}, &message), IndexOutcome::StoreFailed);
        QVERIFY2(contains(message, "full"), message.c_str());
        // The pages already written must be rolled back with the rest. Films, frames and stills
        // are therefore counted against the state before the attempt, and the integrity check goes
        // over the file itself.
        QVERIFY(!store.filmByPath(harbour.toStdString()));
        QCOMPARE(store.films().size(), std::size_t(1));
        QCOMPARE(store.frameCount(), frames);
        QCOMPARE(store.stills().size(), stills);
        char** rows = nullptr;
        int rowCount = 0;
        int columns = 0;
        QCOMPARE(
            sqlite3_get_table(store.handle(), "PRAGMA integrity_check", &rows, &rowCount, &columns, nullptr),
            SQLITE_OK);
        // sqlite3_get_table puts the column names first. With one column rows[0] is the heading
        // and rows[1] the first result.
        QCOMPARE(std::string(rows[1]), std::string("ok"));
        sqlite3_free_table(rows);

        // Lifts the limit again on the same connection. The same film must now go in, which shows
        // that the failed attempt left no open transaction or half-stored film in the way.
        QCOMPARE(
            sqlite3_exec(store.handle(), "PRAGMA max_page_count = 1073741823", nullptr, nullptr, nullptr),
            SQLITE_OK);
        QCOMPARE(indexer.indexFile(harbour.toStdString(), {}, &message), IndexOutcome::Indexed);
        QCOMPARE(store.films().size(), std::size_t(2));
    }

    // A film whose file is gone is removed; one whose whole folder is gone (a disk not
    // mounted looks the same) only when a root above it is named; one that cannot be looked
    // at is kept.
    void filmsOfRemovedFilesArePruned()
    {
        QTemporaryDir own;
        // The canonical path is used because the temporary folder may itself be reached through a
        // link, and the paths are compared as text below.
        const fs::path root = fs::canonical(own.path().toStdString());
        fs::create_directories(root / "shelf");
        fs::create_directories(root / "disk/films");
        Store store((root / "prune.db").string(), Store::Mode::ReadWrite);
        // Puts a small file in place and stores a made-up film of three frames for it. Pruning
        // asks whether the file exists, so it need not be a real video.
        const auto add = [&](const fs::path& path, int seed) {
            writeBytes(path, "video");
            store.saveFilm(fixtures::syntheticFilm(path.string(), 3, seed));
        };
        add(root / "shelf/kept.mkv", 1);
        add(root / "shelf/deleted.mkv", 2);
        add(root / "disk/films/unplugged.mkv", 3);
        // Two kinds of loss: here the file is gone and its folder remains, while in the next line
        // the folder goes with it.
        fs::remove(root / "shelf/deleted.mkv");
        fs::remove_all(root / "disk/films");
        const auto paths = [&] {
            std::vector<std::string> held;
            for (const Film& film : store.films())
                held.push_back(fs::path(film.path).filename().string());
            std::sort(held.begin(), held.end());
            return held;
        };

        // With no root named, the film whose folder still stands is removed and returned, and the
        // one whose folder is gone too is kept.
        QCOMPARE(PruneMissingFilms(store, {}),
                 std::vector<std::string>{(root / "shelf/deleted.mkv").string()});
        QCOMPARE(paths(), (std::vector<std::string>{"kept.mkv", "unplugged.mkv"}));
        // shelf does not lie above the vanished folder, so naming it changes nothing. Naming disk
        // in the next step does, since that root exists and shows that its films folder is really
        // gone.
        QVERIFY(PruneMissingFilms(store, {root / "shelf"}).empty());
        QCOMPARE(PruneMissingFilms(store, {root / "disk"}).size(), std::size_t(1));
        QCOMPARE(paths(), std::vector<std::string>{"kept.mkv"});
        // Three frames are those of the one film left, so the frames of removed films have gone
        // with them.
        QCOMPARE(store.frameCount(), std::int64_t(3));

        // The command prunes as it indexes.
        const std::string database = (root / "run.db").string();
        fs::create_directories(root / "fresh");
        fs::copy_file(field.toStdString(), root / "fresh/real.avi");
        QCOMPARE(runIndexer({"--db", database, (root / "fresh").string()}).status, 0);
        fs::remove(root / "fresh/real.avi");
        // Run without any path: the removal is part of every run and does not depend on something
        // being indexed.
        const Finished run = runIndexer({"--db", database});
        QVERIFY2(run.status == 0, run.output.c_str());
        QVERIFY2(contains(run.output, "removed (file gone): " + (root / "fresh/real.avi").string()),
                 run.output.c_str());
        QCOMPARE(Store(database, Store::Mode::ReadOnly).films().size(), std::size_t(0));
    }

    // The first pass goes from key frame to key frame through the container's index: it reads a
    // fraction of the file, and each key frame comes out at the same position as when the file is
    // read through (MP4's index holds decoding times, its frames come later: B-frames here).
    void firstPassSeeksFromKeyFrameToKeyFrame_data()
    {
        QTest::addColumn<QString>("name");
        QTest::newRow("mp4") << "seek.mp4";
        QTest::newRow("matroska") << "seek.mkv";
    }

    void firstPassSeeksFromKeyFrameToKeyFrame()
    {
        QFETCH(QString, name);
        const QString video = path(name);
        // A key frame a second, every one of them after a cut (keyint 25, no scene-cut key frames).
        QVERIFY(fixtures::run(FFMPEG_PROGRAM, {"-v",
                                               "error",
                                               "-y",
                                               "-f",
                                               "lavfi",
                                               "-i",
                                               "testsrc2=size=320x180:rate=25",
                                               "-t",
                                               "30",
                                               "-c:v",
                                               "libx264",
                                               "-preset",
                                               "veryfast",
                                               "-g",
                                               "25",
                                               "-bf",
                                               "3",
                                               "-sc_threshold",
                                               "0",
                                               video}));
        // Held as a double because the checks below compare shares of it.
        const auto fileSize = static_cast<double>(std::filesystem::file_size(video.toStdString()));
        // What one pass over the key frames gave: the positions shown, how many key frames were
        // reached by seeking, and the bytes read on the way.
        struct Pass
        {
            std::vector<std::int64_t> positions;
            std::int64_t sought = 0;
            double bytesRead = 0;
        };
        const auto keyFrames = [&](bool seek) {
            Pass pass;
            // Taken before the decoder is opened, so that reading the header and the index counts
            // towards the pass as well.
            const double before = bytesReadSoFar();
            VideoDecoder decoder;
            decoder.setKeyFramesOnly(true);
            decoder.setSeekKeyFrames(seek);
            decoder.open(video.toStdString());
            // One key frame every four seconds, as the first pass asks (every two by default).
            decoder.setFrameFilter([last = std::int64_t(-1)](std::int64_t position, std::int64_t) mutable {
                // Accepts the first position and then one at least 4000 ms after the last
                // accepted: 0 passes, 1000 to 3000 are refused, 4000 passes. Over 30 seconds that
                // makes 8 key frames, of which the test asks for 7. last lives in the lambda, and
                // each pass creates a new one, so the second pass starts afresh.
                if (last >= 0 && position >= last && position < last + 4000)
                    return false;
                last = position;
                return true;
            });
            decoder.decode([&](const DecodedFrame& frame) {
                pass.positions.push_back(frame.positionMs());
                return true;
            });
            pass.sought = decoder.keyFramesReadBySeeking();
            pass.bytesRead = bytesReadSoFar() - before;
            return pass;
        };
        const Pass through = keyFrames(false);
        const Pass sought = keyFrames(true);
        // Makes sure the two passes really took different ways. Without this, equal positions
        // would prove nothing if both had read the file through.
        QCOMPARE(through.sought, std::int64_t(0));
        QCOMPARE(sought.sought, static_cast<std::int64_t>(sought.positions.size()));
        QVERIFY2(sought.positions.size() >= 7, std::to_string(sought.positions.size()).c_str());
        QCOMPARE(sought.positions, through.positions);
        // Every position is a key frame's, as the full decode shows it: whole seconds.
        VideoDecoder full;
        full.open(video.toStdString());
        // The positions of the full decode are the reference: a key frame reached by seeking must
        // carry a time that the full decode shows too. With a key frame every 25 frames that is a
        // whole second.
        std::set<std::int64_t> all;
        full.decode([&](const DecodedFrame& frame) {
            all.insert(frame.positionMs());
            return true;
        });
        for (const std::int64_t position : sought.positions) {
            QVERIFY2(all.count(position) == 1, std::to_string(position).c_str());
            QCOMPARE(position % 1000, std::int64_t(0));
        }
        // A quarter of the key frames, each with a buffer's worth around it: well under half the
        // file, where reading it through reads it all.
        QVERIFY2(through.bytesRead >= 0.9 * fileSize, std::to_string(through.bytesRead / fileSize).c_str());
        QVERIFY2(sought.bytesRead <= 0.5 * fileSize, std::to_string(sought.bytesRead / fileSize).c_str());

        // The indexer's first pass stores the key frames at the full pass's positions.
        Store store(path("seek-" + name + ".db").toStdString(), Store::Mode::ReadWrite);
        Indexer indexer(store);
        std::string message;
        QCOMPARE(indexer.indexFile(video.toStdString(), {}, &message, nullptr, IndexPass::First),
                 IndexOutcome::Indexed);
        const auto film = store.filmByPath(video.toStdString());
        QVERIFY(film);
        // A set, because the frames of the shown variants are stored as well and a position is to
        // count once. One key frame every two seconds makes 15 in 30 seconds, and 14 are asked
        // for.
        std::set<std::int64_t> stored;
        store.forEachFrame([&](std::int64_t id, const FrameDescriptor& frame) {
            if (id == film->id)
                stored.insert(frame.positionMs);
        });
        QVERIFY2(stored.size() >= 14, std::to_string(stored.size()).c_str());
        for (const std::int64_t position : stored)
            QVERIFY2(all.count(position) == 1 && position % 1000 == 0, std::to_string(position).c_str());
    }

    // Frames nobody needs and nothing is decoded from (B-frames here) are not decoded; every
    // frame the filter asks for is, whatever its kind.
    void decoderSkipsOnlyFramesNobodyNeeds()
    {
        const QString video = path("bframes.mp4");
        QVERIFY(fixtures::run(FFMPEG_PROGRAM,
                              {"-v", "error", "-y", "-f", "lavfi", "-i", "testsrc2=size=160x90:rate=25", "-t",
                               "4", "-c:v", "mpeg4", "-bf", "2", "-q:v", "3", video}));
        // Decodes the clip with the given filter and returns the positions handed out. An empty
        // filter asks for everything and gives the list that the others are measured by.
        const auto decoded = [&](const VideoDecoder::FrameFilter& filter) {
            VideoDecoder decoder;
            std::vector<std::int64_t> positions;
            decoder.open(video.toStdString());
            decoder.setFrameFilter(filter);
            decoder.decode([&](const DecodedFrame& frame) {
                positions.push_back(frame.positionMs());
                return true;
            });
            return positions;
        };
        const auto all = decoded({});
        QCOMPARE(all.size(), std::size_t(100));
        // A filter that accepts every frame must give the same result as no filter.
        QCOMPARE(decoded([](std::int64_t, std::int64_t) { return true; }), all);
        // Two of every three frames are B-frames: a third of the frames remain.
        const auto references = decoded([](std::int64_t, std::int64_t) { return false; });
        // Frames that others are decoded from are handed out even though the filter refused them,
        // as they had to be decoded anyway. A third of 100 frames is about 33, hence the range
        // from 30 to 40.
        QVERIFY2(references.size() >= 30 && references.size() <= 40,
                 std::to_string(references.size()).c_str());
        // Picks the fourth frame of each second, at 120, 1120, 2120 and 3120 ms, whatever kind of
        // frame it is.
        const auto wanted = [](std::int64_t position, std::int64_t) { return position % 1000 == 120; };
        std::vector<std::int64_t> expected = references;
        for (std::int64_t second = 0; second < 4; ++second)
            expected.push_back(second * 1000 + 120);
        // The expected list is the references plus the wanted frames. Some wanted frames are
        // references already, so the list is sorted and freed of duplicates before it is compared.
        std::sort(expected.begin(), expected.end());
        expected.erase(std::unique(expected.begin(), expected.end()), expected.end());
        QVERIFY(expected.size() > references.size()); // some of the wanted frames are B-frames
        QCOMPARE(decoded(wanted), expected);
    }

    // Where the picture moves fast, frames decoded anyway between two samples are sampled
    // too, though not every one; where it stands still, they are not.
    void fastMotionIsSampledDensely()
    {
        const QString panning = path("panning.mkv");
        const QString held = path("held.mkv");
        // The pattern moves by a hundredth of its width with every frame, 1.6 pixels of 160. The
        // other clip repeats its first frame without end, so that nothing in it moves.
        QVERIFY(fixtures::makeClip(panning, 2, "160x90", "scroll=horizontal=0.01", "testsrc"));
        QVERIFY(fixtures::makeClip(held, 2, "160x90", "loop=loop=-1:size=1:start=0", "testsrc"));
        const auto positions = [](const QString& video, int motionThreshold) {
            IndexerOptions options;
            options.shownVariants = false;
            options.minimumChange = 0; // every sample kept
            options.motionThreshold = motionThreshold;
            return analysedPositions(video, options);
        };
        // A threshold of 0 gives the plain sampling grid, and the default the one with additional
        // frames. Calling both on the same clip keeps the test independent of the grid's exact
        // step.
        const auto grid = positions(panning, 0);
        const auto dense = positions(panning, IndexerOptions().motionThreshold);
        QVERIFY2(grid.size() >= 14, std::to_string(grid.size()).c_str());
        // Asks for at least half as many samples again, without a fraction: 16 on the grid call
        // for 24. The limit of 40 stays below the clip's 50 frames.
        QVERIFY2(dense.size() * 2 >= grid.size() * 3, std::to_string(dense.size()).c_str());
        QVERIFY2(dense.size() < 40, std::to_string(dense.size()).c_str()); // not every frame of 25 a second
        // Without motion the threshold must make no difference, so both settings give the same
        // number of samples.
        QCOMPARE(positions(held, IndexerOptions().motionThreshold).size(), positions(held, 0).size());
    }

    // A picture that stands still costs a frame a second; one that moves keeps its
    // sampling. A screenshot of the still part is answered near its time.
    void stillPicturesAreStoredSparsely()
    {
        const QString video = path("still-then-moving.mkv");
        // The first frame held for two seconds, then the moving pattern.
        QVERIFY(fixtures::makeClip(video, 4, "160x90", "loop=loop=49:size=1:start=0"));
        // The settings shared by the comparison and by the indexer further down. A sample that
        // differs too little from the last one kept is dropped, unless 1000 ms would pass without
        // one.
        IndexerOptions sparse;
        sparse.shownVariants = false;
        sparse.minimumChange = 2;
        sparse.maximumGapMs = 1000;
        const auto positions = [&](double minimumChange) {
            IndexerOptions options = sparse;
            options.minimumChange = minimumChange;
            return analysedPositions(video, options);
        };
        // Counts the positions from the first bound up to, but not including, the second, so a
        // frame at exactly 2000 belongs to the moving part alone. The loop repeats the first frame
        // 49 times, which with the frame itself makes 50, or two seconds.
        const auto inRange = [](const std::vector<std::int64_t>& values, std::int64_t from, std::int64_t to) {
            return std::count_if(values.begin(), values.end(),
                                 [&](std::int64_t v) { return v >= from && v < to; });
        };
        const auto every = positions(0);
        const auto changed = positions(sparse.minimumChange);
        QVERIFY2(inRange(every, 0, 2000) >= 15, std::to_string(inRange(every, 0, 2000)).c_str());
        // Two frames at most for two still seconds, where the run that keeps every sample has at
        // least 15. The moving half must keep its density all the same.
        QVERIFY2(inRange(changed, 0, 2000) <= 2, std::to_string(inRange(changed, 0, 2000)).c_str());
        QVERIFY2(inRange(changed, 2000, 4000) >= 12, std::to_string(inRange(changed, 2000, 4000)).c_str());
        // A kept frame is moved to the middle of the run it stands for. That must not carry it
        // past its neighbours.
        QVERIFY(std::is_sorted(changed.begin(), changed.end()));

        Store store(path("still.db").toStdString(), Store::Mode::ReadWrite);
        Indexer indexer(store, sparse);
        std::string message;
        QCOMPARE(indexer.indexFile(video.toStdString(), {}, &message), IndexOutcome::Indexed);
        const QString screenshot = path("still.png");
        // The still picture looks the same from 0 to 2 seconds, so the answer is the time of the
        // frame that stands for it. For the second from 1000 to 2000 that is about 1500, which is
        // 300 ms from the time asked for and within the margin of 600.
        QVERIFY(fixtures::grabFrame(video, 1.8, screenshot));
        const auto query = queryOfPicture(screenshot);
        QVERIFY(query);
        FullScan matcher;
        store.forEachFrame([&](std::int64_t id, const FrameDescriptor& frame) { matcher.add(id, frame); });
        const auto match = matcher.find(*query);
        QVERIFY(match);
        // The frame that stands for the second from 1 s to 2 s sits in its middle.
        QVERIFY2(std::abs(match->positionMs - 1800) <= 600, std::to_string(match->positionMs).c_str());
    }

    // Every frame stored as it is has its small picture at its very position, moved with it to
    // the middle of its run in the full pass; the frames of the ways a frame is shown have none.
    void picturesOfTheFramesStoredAsTheyAre_data()
    {
        QTest::addColumn<QString>("video");
        QTest::addColumn<bool>("firstPass");
        QTest::addColumn<bool>("held"); // stands still for a while: a kept frame stands for a long run
        QTest::newRow("held still") << "halves.mkv" << false << true;
        QTest::newRow("moving") << "harbour.mkv" << false << false;
        QTest::newRow("held, then moving") << "paused.mkv" << false << true;
        QTest::newRow("first pass") << "keys.mp4" << true << false;
    }
    void picturesOfTheFramesStoredAsTheyAre()
    {
        QFETCH(QString, video);
        QFETCH(bool, firstPass);
        QFETCH(bool, held);
        const auto analyse = [&](bool shownVariants) {
            IndexerOptions options;
            options.shownVariants = shownVariants;
            // The first pass derives its settings from the same options, so that shownVariants has
            // its effect in both kinds of pass.
            return AnalyseVideo(path(video).toStdString(), firstPass ? FirstPassOptions(options) : options,
                                {});
        };
        // Generic, because frames and pictures are different types that both carry a positionMs.
        const auto positionsOf = [](const auto& items) {
            std::vector<std::int64_t> positions;
            for (const auto& item : items)
                positions.push_back(item.positionMs);
            return positions;
        };
        const auto asItIs = analyse(false);
        QVERIFY(asItIs);
        const std::vector<std::int64_t> positions = positionsOf(asItIs->frames);
        QVERIFY2(positions.size() >= 3, std::to_string(positions.size()).c_str());
        // Compared as whole lists: one picture for each frame, in the same order and at the same
        // time. A picture left behind when its frame was moved would show here.
        QCOMPARE(positionsOf(asItIs->pictures), positions);
        // Frames come every 40 ms: a position between two was moved into a run.
        const bool moved =
            std::any_of(positions.begin(), positions.end(), [](std::int64_t at) { return at % 40 != 0; });
        // A frame moved to 1500 ms would leave a remainder of 20 when divided by 40. In the first
        // pass a frame must stay at its key frame's own time, while a long still run must have led
        // to a move. For the plainly moving clip either is accepted.
        if (firstPass)
            QVERIFY(!moved);
        else if (held)
            QVERIFY(moved);

        const auto shown = analyse(true);
        QVERIFY(shown);
        // The variants more than double the number of frames, and the list of pictures must stay
        // exactly as it was without them.
        QVERIFY(shown->frames.size() > 2 * positions.size());
        QCOMPARE(positionsOf(shown->pictures), positions);
    }

    // A stored picture is its frame's, cell by cell (a lossless clip: the left half white, the
    // right half black, the lowest quarter grey), whether the frame is described as decoded or
    // reduced; the library holds one for each frame stored, at its position.
    void pictureShowsItsFrame_data()
    {
        QTest::addColumn<int>("describedWidth");
        QTest::newRow("as decoded") << IndexerOptions().describedWidth;
        // The clip is 256 pixels wide, so 128 makes the indexer describe a picture of half the
        // size.
        QTest::newRow("reduced to half") << 128;
    }
    void pictureShowsItsFrame()
    {
        QFETCH(int, describedWidth);
        // The width is part of the name so that each row indexes into a new database. In a shared
        // one the second row would meet a film that is already stored and unchanged.
        Store store(path("halves-%1.db").arg(describedWidth).toStdString(), Store::Mode::ReadWrite);
        IndexerOptions options;
        options.shownVariants = false;
        options.describedWidth = describedWidth;
        Indexer indexer(store, options);
        std::string message;
        QCOMPARE(indexer.indexFile(path("halves.mkv").toStdString(), {}, &message), IndexOutcome::Indexed);
        const auto film = store.filmByPath(path("halves.mkv").toStdString());
        QVERIFY(film);
        std::vector<std::int64_t> positions;
        store.forEachFrameOf(film->id, [&](std::int64_t, const FrameDescriptor& frame) {
            positions.push_back(frame.positionMs);
        });
        QVERIFY2(positions.size() >= 4, std::to_string(positions.size()).c_str());
        sqlite3_stmt* statement = nullptr;
        // Counted in the table itself, since a search by position would not reveal surplus
        // pictures. The database holds this one film, so no filter is needed.
        sqlite3_prepare_v2(store.handle(), "SELECT count(*) FROM frame_pictures", -1, &statement, nullptr);
        sqlite3_step(statement);
        const std::int64_t pictures = sqlite3_column_int64(statement, 0);
        sqlite3_finalize(statement);
        QCOMPARE(pictures, static_cast<std::int64_t>(positions.size()));
        for (const std::int64_t position : positions) {
            const auto picture = store.framePictureNear(film->id, position);
            QVERIFY(picture);
            // The search returns the nearest picture, so its position has to be compared as well;
            // otherwise a neighbour's picture could stand in for a missing one.
            QCOMPARE(picture->positionMs, position);
            for (int row = 0; row < kPictureRows; ++row)
                for (int column = 0; column < kPictureColumns; ++column) {
                    const int expected = row >= 27 ? 128 : column < 32 ? 255 : 0;
                    // The cells lie row by row, so the index is the row times the number of
                    // columns, plus the column.
                    const int cell = picture->cells[static_cast<std::size_t>(row * kPictureColumns + column)];
                    // Up to 3 steps of brightness are allowed for the conversion between colour
                    // formats and for rounding.
                    if (std::abs(cell - expected) > 3)
                        QFAIL(qPrintable(QStringLiteral("at %1 ms, cell %2, %3: %4, expected %5")
                                             .arg(position)
                                             .arg(column)
                                             .arg(row)
                                             .arg(cell)
                                             .arg(expected)));
                }
        }
    }

    // Without paths the command brings a library of an earlier version up to date: the
    // schema in place, the films whose file is gone removed, the frame index built from the
    // stored frames. Nothing is decoded: the one video left is not a video at all.
    void earlierLibraryIsBroughtUpToDateWithoutPaths()
    {
        QTemporaryDir own;
        const fs::path root = fs::canonical(own.path().toStdString());
        const std::string database = (root / "earlier.db").string();
        fs::create_directories(root / "shelf");
        writeBytes(root / "shelf/kept.mkv", "not decodable");
        {
            // The block closes the store before anything else opens the file, and the schema is
            // turned back within it, after the films were saved.
            Store store(database, Store::Mode::ReadWrite);
            // Three made-up films of 40 frames for three cases: a file that exists, one missing
            // from a folder that exists, and one whose folder does not exist either.
            store.saveFilm(fixtures::syntheticFilm((root / "shelf/kept.mkv").string(), 40, 1));
            store.saveFilm(fixtures::syntheticFilm((root / "shelf/gone.mkv").string(), 40, 2));
            store.saveFilm(fixtures::syntheticFilm((root / "unplugged/away.mkv").string(), 40, 3));
            // As the first version left it.
            QCOMPARE(sqlite3_exec(store.handle(),
                                  "ALTER TABLE films DROP COLUMN revision; DROP TABLE library; "
                                  "DROP TABLE frame_pictures; PRAGMA user_version = 1;",
                                  nullptr, nullptr, nullptr),
                     SQLITE_OK);
        }
        // A library with the old schema is refused when opened for reading only, as that must not
        // change the file. This also proves that the steps above really made an old library.
        QVERIFY_THROWS_EXCEPTION(StoreError, Store(database, Store::Mode::ReadOnly));

        const Finished run = runIndexer({"--db", database});
        QVERIFY2(run.status == 0, run.output.c_str());
        QVERIFY2(contains(run.output, "removed (file gone): " + (root / "shelf/gone.mkv").string()),
                 run.output.c_str());
        // 80 is twice 40: the frames of the film that was kept and of the one whose folder is
        // missing. The removed film must already be gone when the index is built.
        QVERIFY2(contains(run.output, "frame index: built (80 frames)"), run.output.c_str());
        QVERIFY(fs::exists(FrameIndexPath(database)));
        // Opening for reading only threw before the run and succeeds now, so the command has
        // brought the schema up to date.
        Store store(database, Store::Mode::ReadOnly);
        QCOMPARE(store.films().size(), std::size_t(2));
        QCOMPARE(store.frameCount(), std::int64_t(80));
        // No root above the missing folder was named, so this film has to stay, as in
        // filmsOfRemovedFilesArePruned.
        QVERIFY(store.filmByPath((root / "unplugged/away.mkv").string()));
    }
};

// The test class is declared in a source file and not in a header, so the code that moc generates
// for it is included after it.
QTEST_MAIN(IndexerTest)
#include "tst_indexer.moc"
