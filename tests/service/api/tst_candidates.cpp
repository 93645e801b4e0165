// The films an upload lists and the shot around each moment, over libraries made of
// descriptors without any video: which films are listed and in what order, and where a
// shot starts and ends among the ways its frames are stored.
#include "ServiceFixtures.h"
#include "UploadSearch.h"

#include <QTemporaryDir>
#include <QTest>
#include <random>

using namespace hm::service;

namespace {

FrameDescriptor frameOf(std::int64_t positionMs, int seed, int drift = 0, std::uint16_t mask = 0x7FF)
{
    FrameDescriptor frame;
    frame.positionMs = positionMs;
    frame.columnMask = mask;
    std::mt19937 random(static_cast<std::uint32_t>(seed));
    for (int cell = 0; cell < kDescriptorBytes; ++cell)
        frame.values[cell] = static_cast<std::uint8_t>(30 + random() % 190 + drift);
    return frame;
}

QueryDescriptor queryOf(const FrameDescriptor& frame)
{
    QueryDescriptor query;
    query.widthClass = 3;
    query.columnMask = frame.columnMask;
    std::copy(frame.values, frame.values + kDescriptorBytes, query.values);
    return query;
}

FilmContent filmOf(const std::string& title, std::vector<FrameDescriptor> frames)
{
    FilmContent content;
    content.film.path = "/films/" + title + ".mkv";
    content.film.english.title = title;
    content.film.year = "2001";
    content.film.durationMs = frames.empty() ? 0 : frames.back().positionMs + 1000;
    content.frames = std::move(frames);
    return content;
}

// Noise of up to `amount` levels on every value, the same for a seed.
FrameDescriptor noisy(FrameDescriptor frame, int amount, int seed)
{
    std::mt19937 random(static_cast<std::uint32_t>(seed));
    for (std::uint8_t& value : frame.values)
        value = static_cast<std::uint8_t>(std::clamp(
            static_cast<int>(value) + static_cast<int>(random() % (2 * amount + 1)) - amount, 0, 255));
    return frame;
}

std::vector<FrameDescriptor> randomFrames(int seedBase, int count)
{
    std::vector<FrameDescriptor> frames;
    for (int index = 0; index < count; ++index)
        frames.push_back(frameOf(index * 1000, seedBase + index));
    return frames;
}

} // namespace

class CandidatesTest : public QObject
{
    Q_OBJECT

private slots:
    void init() { QVERIFY(folder_.isValid()); }

    // The answered film first; another film only where it is sure against the films not
    // listed; nothing at all where the find would not answer.
    void filmsListed_data()
    {
        QTest::addColumn<int>("secondNoise"); // 0: the second film holds the very frame
        QTest::addColumn<int>("top");
        QTest::addColumn<QStringList>("titles");
        QTest::newRow("a near copy in another film is listed second")
            << 1 << 5 << QStringList{"Origin", "Reuse"};
        QTest::newRow("top 1 lists the answer only") << 1 << 1 << QStringList{"Origin"};
        QTest::newRow("a loose likeness is not listed") << 12 << 5 << QStringList{"Origin"};
        QTest::newRow("two films with the frame: no answer, no list") << 0 << 5 << QStringList{};
    }
    void filmsListed()
    {
        QFETCH(int, secondNoise);
        QFETCH(int, top);
        QFETCH(QStringList, titles);
        Store store(folder_.filePath(QString("films %1.db").arg(QTest::currentDataTag())).toStdString(),
                    Store::Mode::ReadWrite);
        const FrameDescriptor shown = frameOf(5000, 777);
        std::vector<FrameDescriptor> origin = randomFrames(100, 10);
        origin[5] = shown;
        std::vector<FrameDescriptor> reuse = randomFrames(200, 10);
        reuse[3] = noisy(shown, secondNoise, 9);
        reuse[3].positionMs = 3000;
        store.saveFilm(filmOf("Origin", origin));
        store.saveFilm(filmOf("Reuse", reuse));
        for (int film = 0; film < 4; ++film)
            store.saveFilm(filmOf("Other " + std::to_string(film), randomFrames(1000 + film * 50, 10)));
        const Library library(store);

        CandidateOptions options;
        options.top = top;
        const std::vector<UploadMatch> matches = FindCandidates(library, queryOf(shown), options);
        QStringList found;
        for (const UploadMatch& match : matches)
            found << QString::fromStdString(match.film.english.title);
        QCOMPARE(found, titles);
        if (!matches.empty())
            QCOMPARE(matches[0].scene.atMs, 5000);
        if (matches.size() > 1) {
            QCOMPARE(matches[1].scene.atMs, 3000);
            QVERIFY(matches[1].similarity <= matches[0].similarity);
            QVERIFY(matches[1].similarity >= options.otherFilmSimilarity);
        }
    }

    // A film of two shots, each frame stored as it is and boxed (black strips, other values),
    // every 125 ms: the shot is followed in the way the query was matched, across the other
    // way's frames and a drift within the shot, to the cut and to the end of the frames.
    void shotBounds_data()
    {
        QTest::addColumn<int>("atMs");
        QTest::addColumn<bool>("boxed");
        QTest::addColumn<int>("fromMs");
        QTest::addColumn<int>("toMs");
        QTest::newRow("first shot") << 1000 << false << 0 << 2000;
        QTest::newRow("first shot, boxed") << 1500 << true << 0 << 2000;
        QTest::newRow("second shot to the last frame") << 2500 << false << 2000 << 3875;
        QTest::newRow("at the cut") << 2000 << false << 2000 << 3875;
    }
    void shotBounds()
    {
        QFETCH(int, atMs);
        QFETCH(bool, boxed);
        QFETCH(int, fromMs);
        QFETCH(int, toMs);
        std::vector<FrameDescriptor> frames;
        for (std::int64_t position = 0; position < 4000; position += 125) {
            const int shot = position < 2000 ? 1 : 2;
            const int drift = static_cast<int>(position % 2000) / 125; // a slow pan
            FrameDescriptor plain = frameOf(position, shot, drift);
            FrameDescriptor strips = plain;
            for (int cell = 0; cell < kDescriptorBytes; cell += 3)
                strips.values[cell] = 0;
            strips.columnMask = 0x1FC;
            frames.push_back(plain);
            frames.push_back(strips);
        }
        Store store(folder_.filePath(QString("shots %1.db").arg(QTest::currentDataTag())).toStdString(),
                    Store::Mode::ReadWrite);
        const std::int64_t id = store.saveFilm(filmOf("Shots", frames));
        const Library library(store);
        const auto at = std::find_if(frames.begin(), frames.end(), [&](const FrameDescriptor& frame) {
            return frame.positionMs == atMs && (frame.columnMask == 0x1FC) == boxed;
        });
        QVERIFY(at != frames.end());
        const Scene scene = ShotAround(library, id, atMs, queryOf(*at));
        QCOMPARE(scene.filmId, id);
        QCOMPARE(scene.atMs, atMs);
        QCOMPARE(scene.fromMs, fromMs);
        QCOMPARE(scene.toMs, toMs);
    }

    // A shot longer than the reach is cut at the reach; a moment without a stored frame has
    // a shot of that moment alone.
    void shotReach()
    {
        std::vector<FrameDescriptor> frames;
        for (std::int64_t position = 0; position < 2 * kShotReachMs + 20000; position += 250)
            frames.push_back(frameOf(position, 5, static_cast<int>(position / 10000)));
        Store store(folder_.filePath("long.db").toStdString(), Store::Mode::ReadWrite);
        const std::int64_t id = store.saveFilm(filmOf("Long", frames));
        const Library library(store);
        const std::int64_t middle = kShotReachMs + 10000;
        const Scene scene = ShotAround(library, id, middle, queryOf(frames[middle / 250]));
        QCOMPARE(scene.fromMs, middle - kShotReachMs);
        QCOMPARE(scene.toMs, middle + kShotReachMs);
        const Scene alone = ShotAround(library, id, 1001, queryOf(frames[4]));
        QCOMPARE(alone.fromMs, 1001);
        QCOMPARE(alone.toMs, 1001);
    }

private:
    QTemporaryDir folder_;
};

QTEST_GUILESS_MAIN(CandidatesTest)
#include "tst_candidates.moc"
