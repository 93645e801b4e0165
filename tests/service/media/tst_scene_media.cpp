// A scene's still and preview: the links that name it, the cuts made from a clip, the disk
// cache that keeps them and the routes that serve them.
#include "MediaRoutes.h"
#include "ServerFixtures.h"
#include "ServiceFixtures.h"
#include "Store.h"

#include <QDir>
#include <QFile>
#include <QImage>
#include <QTemporaryDir>
#include <QTest>
#include <atomic>
#include <condition_variable>
#include <functional>
#include <map>
#include <mutex>
#include <thread>

using namespace hm::service;

namespace {

// Mean absolute difference of two pictures' pixels (scaled to the first one's size).
double pictureDistance(const QImage& a, const QImage& b)
{
    // RGB888 holds three bytes a pixel, so the loop below can compare plain bytes whatever format
    // each picture came in; without it, an alpha byte or another channel order would be counted as
    // a difference.
    const QImage first = a.convertToFormat(QImage::Format_RGB888);
    const QImage second = b.scaled(a.size()).convertToFormat(QImage::Format_RGB888);
    double total = 0;
    // Rows are fetched one by one because QImage pads each to a multiple of four bytes: a row 321
    // pixels wide has 963 colour bytes but takes 964. Only the width times three is read.
    for (int y = 0; y < first.height(); ++y) {
        const uchar* one = first.constScanLine(y);
        const uchar* other = second.constScanLine(y);
        for (int x = 0; x < first.width() * 3; ++x)
            total += std::abs(one[x] - other[x]);
    }
    // The divisor is the number of colour values, so the result runs from 0 (equal) to 255. An
    // empty first picture gives 0/0, which is NaN and fails a "less than" check.
    return total / (first.width() * first.height() * 3.0);
}

QImage jpegImage(const std::string& bytes)
{
    // Bytes that do not decode give a null image rather than an error; its size is 0x0, so a
    // caller's check of the size catches it.
    return QImage::fromData(reinterpret_cast<const uchar*>(bytes.data()), static_cast<int>(bytes.size()),
                            "JPEG");
}

// ffprobe's "key=value" lines about a file's streams and container.
std::map<QString, QString> probe(const QString& path)
{
    QString output;
    // ffprobe is taken from the folder of the configured ffmpeg, not from the search path, so the
    // two must be installed side by side. -count_packets makes it read the file through and count,
    // instead of relying on a number stored in the container.
    const QString ffprobe = QFileInfo(FFMPEG_PROGRAM).dir().filePath("ffprobe");
    fixtures::run(ffprobe,
                  {"-v", "error", "-count_packets", "-show_entries",
                   "stream=codec_type,codec_name,width,height,nb_read_packets:format=duration,format_name",
                   "-of", "default=noprint_wrappers=1", path},
                  &output);
    // Stays empty when ffprobe writes nothing; the tests read it with at(), which then throws and
    // fails them.
    std::map<QString, QString> values;
    for (const QString& line : output.split('\n', Qt::SkipEmptyParts)) {
        const qsizetype equals = line.indexOf('=');
        // A key given by several streams collects its values with commas: a film with sound would
        // give codec_type "video,audio". The count is taken before values[] creates the key, since
        // C++17 evaluates the right side of an assignment first; otherwise the first value would
        // start with a comma.
        if (equals > 0)
            values[line.left(equals)] += (values.count(line.left(equals)) ? "," : "") + line.mid(equals + 1);
    }
    return values;
}

// A hook that holds each cut before it starts until released, as a long cut holds its thread.
struct HeldCuts
{
    // Guards released only; held is atomic because the tests poll it without the lock.
    std::mutex mutex;
    std::condition_variable changed;
    bool released = false;
    // Counts the cuts that have reached the hook and is not lowered when they go on, so 2 means
    // two have arrived, not that two are still waiting.
    std::atomic<int> held{0};

    // The returned function keeps a pointer to this object, so a HeldCuts must be declared before
    // the SceneMedia that uses it and so outlive it.
    std::function<void()> hook()
    {
        return [this] {
            // Counted before the wait, so a test that sees the number knows the cut has reached
            // the hook and is about to be held.
            ++held;
            std::unique_lock lock(mutex);
            // The predicate is checked before sleeping, so a cut that arrives after release()
            // passes straight through. The 20 seconds bound the hold: a cut that is not released
            // goes on by itself instead of hanging the test.
            changed.wait_for(lock, std::chrono::seconds(20), [this] { return released; });
        };
    }
    void release()
    {
        // The flag is not set back, so calling this again, as Finish does after a test has
        // released the cuts itself, changes nothing.
        std::lock_guard lock(mutex);
        released = true;
        changed.notify_all();
    }
};

// Releases the cuts and joins the requests however the test ends, a failed check included.
struct Finish
{
    // Both are references, so a Finish is declared after the cuts and the threads it names and is
    // destroyed before them. Destroying a std::thread that is still joinable would end the
    // program.
    HeldCuts& cuts;
    std::vector<std::thread>& requests;
    ~Finish()
    {
        // Release comes before the joins: the requests wait for their cuts, and joining first
        // would sit out the hold. Threads the test has joined already are passed over, as a second
        // join throws.
        cuts.release();
        for (std::thread& request : requests)
            if (request.joinable())
                request.join();
    }
};

} // namespace

// Runs from the cut functions up to the HTTPS routes. The three clips are made once and shared, so
// a test that deletes its video works on a copy. Each test that builds a SceneMedia names a cache
// folder of its own; cutCount() and the cache's count are compared with exact numbers, and a
// shared folder would upset them.
class SceneMediaTest : public QObject
{
    Q_OBJECT

private:
    QTemporaryDir folder;
    QString wideClip;   // 1280x720 with a sound track, the hue turning with time
    QString narrowClip; // 320x180
    QString codedClip;  // H.264 with B-frames and a long way between key frames, as films are

    // Stands in for the library's lookup: film 7 is the clip and any other number is unknown. The
    // path is copied into the function, so it does not depend on the QString passed in.
    FilmVideoLocator locator(const QString& clip, std::int64_t revision = 1) const
    {
        return [path = clip.toStdString(), revision](std::int64_t filmId) -> std::optional<FilmVideo> {
            if (filmId != 7)
                return std::nullopt;
            // The revision tells two indexings of the same path apart; passing 2 for an unchanged
            // clip plays a film that was indexed again.
            return FilmVideo{path, revision};
        };
    }
    // The default cap is 64 MiB, far more than the few small cuts of a test, so eviction shows
    // only where a test passes a lower one. Two SceneMedia given the same cacheName work on the
    // same folder, which is how a restart is played.
    SceneMediaOptions options(const QString& cacheName, std::uint64_t cap = 64ull << 20) const
    {
        SceneMediaOptions media;
        media.cache.folder = folder.filePath(cacheName).toStdString();
        media.cache.maximumBytes = cap;
        return media;
    }
    // The token at the end of a link such as /api/v1/still/<token>.jpg.
    static std::string tokenOf(const std::string& link)
    {
        // For "/api/v1/still/ab12.jpg" the last slash is at 13 and the last dot at 18, so 18 - 13
        // - 1 = 4 characters are taken from 14: "ab12". Works for .mp4 links alike.
        const std::size_t slash = link.rfind('/');
        return link.substr(slash + 1, link.rfind('.') - slash - 1);
    }

private slots:
    // Qt Test calls this once before the other slots; if a check fails here, none of the tests
    // run.
    void initTestCase()
    {
        QVERIFY(folder.isValid());
        wideClip = folder.filePath("wide.mkv");
        narrowClip = folder.filePath("narrow.mp4");
        // The hue turns 40 degrees a second, so pictures 0.8 s apart differ by 32 degrees of hue
        // all over, and a still of the wrong moment stands out from the right one.
        QVERIFY(fixtures::run(FFMPEG_PROGRAM, {"-v",
                                               "error",
                                               "-y",
                                               "-f",
                                               "lavfi",
                                               "-i",
                                               "testsrc2=size=1280x720:rate=25",
                                               "-f",
                                               "lavfi",
                                               "-i",
                                               "sine=frequency=440",
                                               "-t",
                                               "8",
                                               "-vf",
                                               "hue=h=40*t",
                                               "-c:v",
                                               "mpeg4",
                                               "-q:v",
                                               "4",
                                               "-c:a",
                                               "aac",
                                               "-shortest",
                                               wideClip}));
        QVERIFY(fixtures::makeClip(narrowClip, 3, "320x180", "hue=h=90*t"));
        codedClip = folder.filePath("coded.mkv");
        // At 25 frames a second the 6 seconds are 150 frames, and -g 150 lets a single key frame
        // serve them all. A cut late in the clip must therefore decode from far back, through runs
        // of up to three B-frames.
        QVERIFY(fixtures::run(
            FFMPEG_PROGRAM,
            {"-v",  "error", "-y",  "-f",         "lavfi",    "-i",      "testsrc2=size=320x180:rate=25",
             "-t",  "6",     "-vf", "hue=h=70*t", "-c:v",     "libx264", "-g",
             "150", "-bf",   "3",   "-preset",    "veryfast", codedClip}));
    }

    void tokensNameOnlyTheirOwnScene()
    {
        // A clock moved by hand: the options read this variable by reference, so lifetimes are
        // tested without waiting.
        auto now = std::chrono::steady_clock::time_point{} + std::chrono::hours(1);
        SceneTokenOptions options;
        options.lifetime = std::chrono::seconds(60);
        options.maximumCount = 3;
        options.now = [&now] { return now; };
        SceneTokens tokens(options);
        // The numbers are the film, then the shot's start, the moment and the shot's end in
        // milliseconds; the moment is what find() gives back as atMs below.
        const Scene first{7, 1000, 2000, 3000};
        const Scene second{8, 0, 500, 900};
        const SceneLinks one = tokens.issue(first);
        const SceneLinks two = tokens.issue(second);
        QVERIFY(QString::fromStdString(one.still).startsWith("/api/v1/still/"));
        QVERIFY(QString::fromStdString(one.preview).endsWith(".mp4"));
        // One token serves both links of a scene; the route and the ending tell still from
        // preview.
        QCOMPARE(tokenOf(one.still), tokenOf(one.preview));
        QVERIFY(tokenOf(one.still) != tokenOf(two.still));
        QCOMPARE(tokens.find(tokenOf(one.still))->atMs, 2000);
        QCOMPARE(tokens.find(tokenOf(two.still))->filmId, 8);

        // Unknown, malformed or near misses of a real token name nothing.
        std::string nearMiss = tokenOf(one.still);
        // Changes the last character to one it surely is not, keeping the length, so that only a
        // comparison of the whole token can refuse it.
        nearMiss.back() = nearMiss.back() == '0' ? '1' : '0';
        for (const std::string& other : {std::string(32, '0'), nearMiss, tokenOf(one.still) + "0",
                                         std::string("../../etc/passwd"), std::string()}) {
            QVERIFY2(!tokens.find(other), other.c_str());
        }
        std::string upper = tokenOf(one.still);
        for (char& character : upper)
            character = static_cast<char>(std::toupper(static_cast<unsigned char>(character)));
        // A token made of digits only is its own upper case and would rightly be found, so the
        // check is left out then.
        if (upper != tokenOf(one.still))
            QVERIFY(!tokens.find(upper));

        // The oldest token goes past the count, and every token past its lifetime.
        now += std::chrono::seconds(30);
        // The first two tokens are now 30 s old of their 60, and this one fills the count of three
        // without pushing any out.
        const SceneLinks three = tokens.issue(first);
        QVERIFY(tokens.find(tokenOf(one.still)));
        // A fourth token passes the maximum of three, so the oldest goes although its lifetime is
        // not over.
        const SceneLinks four = tokens.issue(second);
        QVERIFY(!tokens.find(tokenOf(one.still)));
        QVERIFY(tokens.find(tokenOf(two.still)));
        QCOMPARE(tokens.size(), std::size_t(3));
        // The second token is now 61 s old and past its 60; the third and fourth are 31 s old and
        // still hold.
        now += std::chrono::seconds(31);
        QVERIFY(!tokens.find(tokenOf(two.still)));
        QCOMPARE(tokens.find(tokenOf(three.still))->filmId, 7);
        QCOMPARE(tokens.find(tokenOf(four.still))->filmId, 8);
    }

    void previewWindows_data()
    {
        // The values streamed into a row must have exactly the column's type, or Qt Test aborts;
        // qint64 is long long, hence the LL on each number.
        QTest::addColumn<qint64>("from");
        QTest::addColumn<qint64>("at");
        QTest::addColumn<qint64>("to");
        QTest::addColumn<qint64>("windowFrom");
        QTest::addColumn<qint64>("windowTo");
        QTest::newRow("short shot whole") << 1000LL << 2000LL << 4000LL << 1000LL << 4000LL;
        // The window expected starts 2 s before the moment and ends 3 s after it: 60000 - 2000 =
        // 58000 and 60000 + 3000 = 63000.
        QTest::newRow("long shot: 5 s around the moment") << 0LL << 60000LL << 120000LL << 58000LL << 63000LL;
        // Two seconds before the moment would be 8500, outside the shot; the window moves to the
        // start at 10000 and keeps its 5 s.
        QTest::newRow("moment near the shot's start") << 10000LL << 10500LL << 90000LL << 10000LL << 15000LL;
        // Here 27900 to 32900 would run past the shot, so the window slides back to end at 30000
        // and starts at 25000.
        QTest::newRow("moment near the shot's end") << 0LL << 29900LL << 30000LL << 25000LL << 30000LL;
        // The shot lasts 200 ms, so a second is laid around the moment, 5100 - 500 to 5100 + 500,
        // even though it leaves the shot.
        QTest::newRow("a flash widened to a second") << 5000LL << 5100LL << 5200LL << 4600LL << 5600LL;
        // Half a second before the moment would be -400; the window starts at 0 instead and still
        // lasts a second.
        QTest::newRow("a flash at the film's start") << 0LL << 100LL << 100LL << 0LL << 1000LL;
        // The start lies after the end and neither fits the moment, so the bounds count for
        // nothing and the window is the second around 3000.
        QTest::newRow("bounds that do not hold the moment") << 9000LL << 3000LL << 1000LL << 2500LL << 3500LL;
    }
    void previewWindows()
    {
        QFETCH(qint64, from);
        QFETCH(qint64, at);
        QFETCH(qint64, to);
        QFETCH(qint64, windowFrom);
        QFETCH(qint64, windowTo);
        // The expected numbers rest on the default CutOptions; a change of its preview lengths
        // needs the rows changed with it.
        const PreviewWindow window = PreviewWindowOf(Scene{1, from, at, to}, CutOptions{});
        QCOMPARE(window.fromMs, windowFrom);
        QCOMPARE(window.toMs, windowTo);
    }

    // The still is the frame of the moment, at the display size narrowed to 640 wide.
    void stillShowsTheMoment_data()
    {
        QTest::addColumn<QString>("clip");
        QTest::addColumn<double>("seconds");
        QTest::addColumn<QSize>("size");
        QTest::newRow("wide, narrowed") << "wide" << 5.2 << QSize(640, 360);
        QTest::newRow("narrow, kept") << "narrow" << 1.4 << QSize(320, 180);
        QTest::newRow("first frame") << "narrow" << 0.0 << QSize(320, 180);
        // Frames before the moment are partly left undecoded: the moment itself must not be.
        QTest::newRow("B-frames, far from a key frame") << "coded" << 4.84 << QSize(320, 180);
        // The coded clip has 25 frames a second, so 4.84 s is frame 121 and 4.88 s is frame 122.
        // Asking for two neighbours makes it likelier that a frame left out by its type is
        // noticed.
        QTest::newRow("B-frames, next frame") << "coded" << 4.88 << QSize(320, 180);
    }
    void stillShowsTheMoment()
    {
        QFETCH(QString, clip);
        QFETCH(double, seconds);
        QFETCH(QSize, size);
        // Any name other than "wide" and "narrow" means the coded clip, so a new row with a
        // mistyped name would test that one.
        clip = clip == "wide" ? wideClip : clip == "narrow" ? narrowClip : codedClip;
        // Rounded, not cut off: a product such as 4.84 * 1000 may fall just under the whole
        // number, and 4839 would lie before the frame at 4840.
        const QImage still =
            jpegImage(CutStill(clip.toStdString(), std::llround(seconds * 1000), CutOptions{}));
        QCOMPARE(still.size(), size);
        const QString shot = folder.filePath("moment.png");
        const QString elsewhere = folder.filePath("elsewhere.png");
        QVERIFY(fixtures::grabFrame(clip, seconds, shot));
        // A new row must leave 0.8 s of clip after its moment, or there is no second picture to
        // compare with. The latest now is 4.88 + 0.8 = 5.68 s of 6.
        QVERIFY(fixtures::grabFrame(clip, seconds + 0.8, elsewhere));
        const double same = pictureDistance(QImage(shot), still);
        const double other = pictureDistance(QImage(elsewhere), still);
        // The first limit leaves room for JPEG loss and scaling; the second asks that the picture
        // 0.8 s later be more than twice as far off, so a still that merely resembles the whole
        // clip does not pass.
        QVERIFY2(same < 6 && other > 2 * same, qPrintable(QString("%1 vs %2").arg(same).arg(other)));
    }

    void previewIsAShortMutedH264()
    {
        const QString output = folder.filePath("preview.mp4");
        // With the moment at 4000 the window is 2000 to 7000, well inside the shot, so the full 5
        // s are cut.
        CutPreview(wideClip.toStdString(), PreviewWindowOf(Scene{7, 1000, 4000, 7900}, CutOptions{}),
                   output.toStdString(), CutOptions{});
        const auto values = probe(output);
        QCOMPARE(values.at("codec_type"), QString("video")); // one stream: no sound
        QCOMPARE(values.at("codec_name"), QString("h264"));
        QCOMPARE(values.at("width"), QString("640"));
        QCOMPARE(values.at("height"), QString("360"));
        QVERIFY(values.at("format_name").contains("mp4"));
        QCOMPARE(values.at("nb_read_packets"), QString("125")); // 5 s at 25 frames a second
        QVERIFY(std::abs(values.at("duration").toDouble() - 5.0) < 0.1);
        // The index comes before the pictures, so a browser plays it as it arrives.
        QFile file(output);
        QVERIFY(file.open(QIODevice::ReadOnly));
        const QByteArray bytes = file.readAll();
        // The first condition is needed because a missing "moov" gives -1, which would count as
        // coming before "mdat".
        QVERIFY(bytes.indexOf("moov") >= 0 && bytes.indexOf("moov") < bytes.indexOf("mdat"));
    }

    void previewOfACodedFilmHasEveryFrameOfItsWindow()
    {
        const QString output = folder.filePath("coded-preview.mp4");
        // The window is given directly, without PreviewWindowOf, so that it starts far from the
        // clip's first key frame.
        CutPreview(codedClip.toStdString(), PreviewWindow{4000, 5500}, output.toStdString(), CutOptions{});
        const auto values = probe(output);
        // Frame 100 is at 4.00 s and frame 137 at 5.48 s, which makes 38; frame 138, at 5.52 s,
        // lies past the end.
        QCOMPARE(values.at("nb_read_packets"), QString("38")); // 4.00 to 5.48 s
        const QString first = folder.filePath("coded-first.png");
        const QString source = folder.filePath("coded-source.png");
        // The count alone would not show a shifted cut: the preview's first picture must also be
        // the source's at 4.0 s, not one from an earlier key frame.
        QVERIFY(fixtures::grabFrame(output, 0, first));
        QVERIFY(fixtures::grabFrame(codedClip, 4.0, source));
        QVERIFY(pictureDistance(QImage(source), QImage(first)) < 6);
    }

    void cutsOfAGoneOrBrokenVideoFail()
    {
        QVERIFY_THROWS_EXCEPTION(MissingVideo, CutStill(folder.filePath("none.mkv").toStdString(), 0, {}));
        QFile junk(folder.filePath("junk.mkv"));
        QVERIFY(junk.open(QIODevice::WriteOnly));
        junk.write(QByteArray(5000, 'x'));
        // Closed before the cuts so that the bytes are on disk; otherwise ffmpeg might meet an
        // empty file, which is another case.
        junk.close();
        QVERIFY_THROWS_EXCEPTION(Error, CutStill(junk.fileName().toStdString(), 0, {}));
        QVERIFY_THROWS_EXCEPTION(Error, CutPreview(junk.fileName().toStdString(), {0, 1000},
                                                   folder.filePath("junk.mp4").toStdString(), {}));
    }

    void eachTokenGivesItsOwnSceneAndTheCacheAnswersAgain()
    {
        SceneMedia media(options("cache-own"), locator(narrowClip));
        const SceneLinker link = media.linker();
        // The two scenes differ in their moment only, so a cache that told them apart by film or
        // shot alone would hand out the wrong still.
        const std::string early = tokenOf(link(Scene{7, 0, 300, 3000}).still);
        const std::string late = tokenOf(link(Scene{7, 0, 2500, 3000}).still);
        const std::string earlyStill = media.media(SceneMedia::Kind::Still, early);
        const std::string lateStill = media.media(SceneMedia::Kind::Still, late);
        QCOMPARE(media.cutCount(), std::uint64_t(2));
        // Compared byte for byte with a cut made directly, which also relies on the same frame
        // being encoded the same way each time.
        QCOMPARE(earlyStill, CutStill(narrowClip.toStdString(), 300, {}));
        QCOMPARE(lateStill, CutStill(narrowClip.toStdString(), 2500, {}));
        QVERIFY(earlyStill != lateStill);

        // Asked again, from the cache: the same bytes, no cut.
        QCOMPARE(media.media(SceneMedia::Kind::Still, early), earlyStill);
        const std::string preview = media.media(SceneMedia::Kind::Preview, late);
        QCOMPARE(media.media(SceneMedia::Kind::Preview, late), preview);
        // Two stills and one preview; the two repeated requests added nothing.
        QCOMPARE(media.cutCount(), std::uint64_t(3));
        // Another link to the same scene shares the kept cut.
        QCOMPARE(media.media(SceneMedia::Kind::Still, tokenOf(link(Scene{7, 0, 300, 3000}).still)),
                 earlyStill);
        QCOMPARE(media.cutCount(), std::uint64_t(3));

        // A service started again over the folder serves what was kept.
        SceneMedia again(options("cache-own"), locator(narrowClip));
        // The new object has cut nothing yet, so these three can only come from the files in the
        // folder.
        QCOMPARE(again.cache().count(), std::size_t(3));
        QCOMPARE(again.media(SceneMedia::Kind::Still, tokenOf(again.linker()(Scene{7, 0, 300, 3000}).still)),
                 earlyStill);
        QCOMPARE(again.cutCount(), std::uint64_t(0));
        // A film indexed again is another version: cut anew.
        SceneMedia reindexed(options("cache-own"), locator(narrowClip, 2));
        // Film, scene and folder are as before and only the revision differs, so the still kept
        // for revision 1 must not be taken for this one.
        reindexed.media(SceneMedia::Kind::Still, tokenOf(reindexed.linker()(Scene{7, 0, 300, 3000}).still));
        QCOMPARE(reindexed.cutCount(), std::uint64_t(1));
    }

    void theCapEvictsTheLeastRecentlyUsed()
    {
        // The caps are set from the size of a real still. If it has 10000 bytes, 10000 * 5 / 2 =
        // 25000 holds two and not three. The multiplication must come first, as 5 / 2 alone is 2
        // in whole numbers.
        const std::uint64_t stillBytes = CutStill(narrowClip.toStdString(), 500, {}).size();
        // Room for two stills of about this size, not three.
        SceneMedia media(options("cache-cap", stillBytes * 5 / 2), locator(narrowClip));
        const SceneLinker link = media.linker();
        const std::string first = tokenOf(link(Scene{7, 0, 500, 3000}).still);
        const std::string second = tokenOf(link(Scene{7, 0, 1500, 3000}).still);
        const std::string third = tokenOf(link(Scene{7, 0, 2500, 3000}).still);
        media.media(SceneMedia::Kind::Still, first);
        media.media(SceneMedia::Kind::Still, second);
        media.media(SceneMedia::Kind::Still, first); // used again: the second is now the oldest
        media.media(SceneMedia::Kind::Still, third);
        QCOMPARE(media.cutCount(), std::uint64_t(3));
        QCOMPARE(media.cache().count(), std::size_t(2));
        QVERIFY(media.cache().bytes() <= stillBytes * 5 / 2);
        // The folder is counted too: an evicted still must leave the disk, not just the cache's
        // own list.
        QCOMPARE(QDir(folder.filePath("cache-cap")).entryList(QDir::Files).size(), 2);
        // Still kept, so the number of cuts stays at 3. This also makes the third still the one
        // unused for longest.
        media.media(SceneMedia::Kind::Still, first);
        QCOMPARE(media.cutCount(), std::uint64_t(3));
        // This one was evicted to make room for the third, so it takes a fourth cut.
        media.media(SceneMedia::Kind::Still, second);
        QCOMPARE(media.cutCount(), std::uint64_t(4));

        // Left-over partial files are removed, and a smaller cap applies at start.
        QFile partial(folder.filePath("cache-cap/x.jpg.9.part"));
        QVERIFY(partial.open(QIODevice::WriteOnly));
        partial.close();
        // One and a half stills leave room for one. The single file found below shows both that a
        // still was dropped at the start and that the partial file is gone.
        SceneMedia smaller(options("cache-cap", stillBytes * 3 / 2), locator(narrowClip));
        QCOMPARE(smaller.cache().count(), std::size_t(1));
        QCOMPARE(QDir(folder.filePath("cache-cap")).entryList(QDir::Files).size(), 1);
    }

    // One slot: while a preview is being cut, another scene waits its bounded time and is
    // refused, and the same scene waits for that cut instead of cutting it again.
    void cutsWaitForASlotOrForTheSameCut()
    {
        SceneMediaOptions busyOptions = options("cache-busy");
        busyOptions.concurrentCuts = 1;
        // Short enough that the second scene is refused while the preview is still being cut,
        // rather than waiting until the slot is free.
        busyOptions.slotWait = std::chrono::milliseconds(1);
        SceneMedia media(busyOptions, locator(wideClip));
        const std::string scene = tokenOf(media.linker()(Scene{7, 0, 4000, 8000}).preview);
        const std::string other = tokenOf(media.linker()(Scene{7, 0, 1000, 8000}).still);
        std::string first;
        std::thread cutting([&] { first = media.media(SceneMedia::Kind::Preview, scene); });
        // The still may be asked for only once the preview holds the one slot; earlier, it could
        // take the slot itself and not be refused.
        QTRY_COMPARE_WITH_TIMEOUT(media.cutCount(), std::uint64_t(1), 10000);
        QVERIFY_THROWS_EXCEPTION(MediaBusy, media.media(SceneMedia::Kind::Still, other));
        cutting.join();
        QVERIFY(!first.empty());
        // Still one: the refused scene was turned away without being cut.
        QCOMPARE(media.cutCount(), std::uint64_t(1));
    }

    // Cuts run on the media's own threads: with both cutters held (as by two long cuts), the
    // HTTPS workers are free and a find of the desktop client is answered at once. On a design
    // that cuts on the HTTPS workers, both would wait in the cuts and the find with them.
    void findsAreAnsweredWhileCutsRun()
    {
        QVERIFY(fixtures::makeCertificate(folder.path()));
        // Declared before the media, whose cutters call the hook, so it is still there while they
        // finish.
        HeldCuts cuts;
        SceneMediaOptions slow = options("cache-slow");
        slow.concurrentCuts = 2;
        slow.beforeCut = cuts.hook();
        SceneMedia media(slow, locator(narrowClip));
        Store store(folder.filePath("finds.db").toStdString(), Store::Mode::ReadWrite);
        // The library is empty: the find need not name a film, only be answered, which is why 200
        // and 400 both pass below.
        const Library library(store);
        fixtures::ServerLog log;
        ServerOptions serverOptions = fixtures::LoopbackOptions(folder, log);
        // The test depends on this number: two held cuts would fill both workers if cuts ran
        // there. With a third worker, the find would be answered either way and prove nothing.
        QCOMPARE(serverOptions.threads, 2);
        HttpServer server(serverOptions);
        AddSearchRoutes(server, library);
        AddMediaRoutes(server, media);
        server.start();
        const SceneLinks first = media.linker()(Scene{7, 0, 1200, 2900});
        const SceneLinks second = media.linker()(Scene{7, 0, 2000, 2900});
        int statuses[2] = {0, 0};
        std::vector<std::thread> cutting;
        // Declared after the server and the media, so when a check fails the cuts are released and
        // the requests joined before either is destroyed.
        const Finish finish{cuts, cutting};
        cutting.emplace_back([&] {
            const auto answer = fixtures::SecureClient(folder, server.httpsPort())->Get(first.preview);
            // Each thread writes its own element and the test reads them after the joins, so no
            // lock is needed; -1 stands for no answer at all.
            statuses[0] = answer ? answer->status : -1;
        });
        cutting.emplace_back([&] {
            const auto answer = fixtures::SecureClient(folder, server.httpsPort())->Get(second.still);
            statuses[1] = answer ? answer->status : -1;
        });
        // Both cutters must be taken before the find is sent, or it might be answered before there
        // is anything to wait for.
        QTRY_COMPARE_WITH_TIMEOUT(cuts.held.load(), 2, 10000);

        auto finder = fixtures::SecureClient(folder, server.httpsPort());
        // Well under the 20 s the cuts are held, so a find stuck behind them ends without an
        // answer instead of succeeding late.
        finder->set_read_timeout(3);
        const auto began = std::chrono::steady_clock::now();
        const auto found =
            finder->Post("/v4/en/find.php", "descriptor=1", "application/x-www-form-urlencoded");
        const auto took = std::chrono::steady_clock::now() - began;
        // Read before the release: it shows that the answer came while both cuts were held and
        // neither had begun.
        const bool cutsStillHeld = cuts.held.load() == 2 && media.cutCount() == 0; // the hook runs first
        cuts.release();
        for (std::thread& request : cutting)
            request.join();
        QVERIFY2(found, "the find got no answer while the cuts ran");
        QVERIFY(found->status == 200 || found->status == 400);
        QVERIFY(took < std::chrono::seconds(2));
        QVERIFY(cutsStillHeld);
        QCOMPARE(statuses[0], 200);
        QCOMPARE(statuses[1], 200);
        server.stop();
    }

    // A queue of cuts longer than allowed is refused at once with 503 and Retry-After; a cut
    // that waits longer than slotWait for a cutter too.
    void aFullQueueIsRefusedWithRetryAfter()
    {
        QVERIFY(fixtures::makeCertificate(folder.path()));
        HeldCuts cuts;
        SceneMediaOptions busy = options("cache-queue");
        busy.concurrentCuts = 1;
        busy.maximumQueuedCuts = 1;
        // Long, so that the queued second request does not give up while the third is tried; the
        // refusal then comes from the full queue and not from a wait that ran out.
        busy.slotWait = std::chrono::milliseconds(10000);
        busy.beforeCut = cuts.hook();
        SceneMedia media(busy, locator(narrowClip));
        fixtures::ServerLog log;
        HttpServer server(fixtures::LoopbackOptions(folder, log));
        AddMediaRoutes(server, media);
        server.start();
        int statuses[2] = {0, 0};
        std::vector<std::thread> waiting;
        const Finish finish{cuts, waiting};
        const auto ask = [&](int index) {
            // The index is copied because ask() returns, and its parameter ends, while the thread
            // still runs; the rest is held by reference and lives until the test ends.
            waiting.emplace_back([&, index] {
                // The moments are 1000 and 1500, so these are two scenes that need a cut each; the
                // same scene twice would share one and leave the queue empty.
                const SceneLinks links = media.linker()(Scene{7, 0, 1000 + 500 * index, 2900});
                const auto answer = fixtures::SecureClient(folder, server.httpsPort())->Get(links.still);
                statuses[index] = answer ? answer->status : -1;
            });
        };
        // One after the other: a second asked before the cutter took the first would find the
        // queue full.
        ask(0);
        QTRY_COMPARE_WITH_TIMEOUT(cuts.held.load(), 1, 10000);
        ask(1);
        QTRY_COMPARE_WITH_TIMEOUT(media.queuedCount(), std::size_t(1), 10000);
        // One cut running and one queued: a third scene is refused at once.
        const SceneLinks third = media.linker()(Scene{7, 0, 2500, 2900});
        auto client = fixtures::SecureClient(folder, server.httpsPort());
        const auto refused = client->Get(third.still);
        const int refusedStatus = refused ? refused->status : -1;
        const std::string retryAfter = refused ? refused->get_header_value("Retry-After") : std::string();
        // Released only after the refusal is in hand. The first cut then finishes, the second
        // follows on the same cutter, and both requests should end with 200.
        cuts.release();
        for (std::thread& request : waiting)
            request.join();
        QCOMPARE(refusedStatus, 503);
        QCOMPARE(retryAfter, std::string("1"));
        QCOMPARE(statuses[0], 200);
        QCOMPARE(statuses[1], 200);
        server.stop();
    }

    void sameSceneAtOnceIsCutOnce()
    {
        SceneMedia media(options("cache-once"), locator(wideClip));
        const std::string scene = tokenOf(media.linker()(Scene{7, 0, 4000, 8000}).preview);
        std::string results[3];
        std::vector<std::thread> askers;
        for (std::string& result : results)
            askers.emplace_back(
                [&media, &scene, &result] { result = media.media(SceneMedia::Kind::Preview, scene); });
        for (std::thread& asker : askers)
            asker.join();
        // Holds however the threads fall: one that asks during the cut waits for it, and one that
        // asks later finds it kept.
        QCOMPARE(media.cutCount(), std::uint64_t(1));
        // Needed beside the comparisons, since three empty results would be equal too.
        QVERIFY(!results[0].empty());
        QCOMPARE(results[1], results[0]);
        QCOMPARE(results[2], results[0]);
    }

    void goneFilmsAndLinksAreNotFound()
    {
        // A copy, because this test deletes its video and the narrow clip is used by others.
        const QString clip = folder.filePath("going.mp4");
        QVERIFY(QFile::copy(narrowClip, clip));
        SceneMedia media(options("cache-gone"), locator(clip));
        const SceneLinks links = media.linker()(Scene{7, 0, 1000, 3000});
        // A link is made even for a film the locator does not know; that comes out only when its
        // media is asked for.
        const SceneLinks otherFilm = media.linker()(Scene{8, 0, 1000, 3000});
        // Puts the still in the cache, so that the request after the video is removed has a kept
        // cut it could wrongly be answered from. The preview is not cut beforehand and covers the
        // other case.
        QVERIFY(!media.media(SceneMedia::Kind::Still, tokenOf(links.still)).empty());
        QVERIFY_THROWS_EXCEPTION(MediaNotFound,
                                 media.media(SceneMedia::Kind::Still, tokenOf(otherFilm.still)));
        QVERIFY_THROWS_EXCEPTION(MediaNotFound, media.media(SceneMedia::Kind::Still, std::string(32, 'a')));
        QVERIFY(QFile::remove(clip));
        // Kept or not, the scene of a video that has gone is not served.
        QVERIFY_THROWS_EXCEPTION(MediaNotFound, media.media(SceneMedia::Kind::Still, tokenOf(links.still)));
        QVERIFY_THROWS_EXCEPTION(MediaNotFound,
                                 media.media(SceneMedia::Kind::Preview, tokenOf(links.preview)));
    }

    void routesServeTheMediaOverHttps()
    {
        QVERIFY(fixtures::makeCertificate(folder.path()));
        fixtures::ServerLog log;
        const QString clip = folder.filePath("served.mp4");
        QVERIFY(QFile::copy(narrowClip, clip));
        SceneMedia media(options("cache-routes"), locator(clip));
        HttpServer server(fixtures::LoopbackOptions(folder, log));
        AddMediaRoutes(server, media);
        server.start();
        const SceneLinks links = media.linker()(Scene{7, 0, 1200, 2900});
        auto client = fixtures::SecureClient(folder, server.httpsPort());

        const auto still = client->Get(links.still);
        QVERIFY(still);
        QCOMPARE(still->status, 200);
        QCOMPARE(still->get_header_value("Content-Type"), std::string("image/jpeg"));
        QCOMPARE(jpegImage(still->body).size(), QSize(320, 180));
        const auto preview = client->Get(links.preview);
        QVERIFY(preview);
        QCOMPARE(preview->status, 200);
        QCOMPARE(preview->get_header_value("Content-Type"), std::string("video/mp4"));
        // An MP4 file opens with a four-byte box size followed by the box's name, so "ftyp" stands
        // at 4.
        QVERIFY(preview->body.find("ftyp") == 4);

        // In turn: a token of the right length that was not issued, one of the wrong shape, and a
        // real token on the still route with its ".jpg" changed to ".mp4".
        for (const std::string& path :
             {std::string("/api/v1/still/") + std::string(32, '0') + ".jpg",
              std::string("/api/v1/preview/x.mp4"), links.still.substr(0, links.still.size() - 4) + ".mp4"}) {
            const auto missing = client->Get(path);
            QVERIFY(missing);
            QCOMPARE(missing->status, 404);
        }
        QVERIFY(QFile::remove(clip));
        // The same link gave 200 above and its still was kept, so the 404 shows that the route
        // checks for the video and not just the cache.
        QCOMPARE(client->Get(links.still)->status, 404);
        server.stop();
    }
};

QTEST_MAIN(SceneMediaTest)
#include "tst_scene_media.moc"
