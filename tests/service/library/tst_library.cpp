#include "Indexer.h"
#include "Library.h"
#include "LibraryIndex.h"
#include "QtPicture.h"
#include "ServiceFixtures.h"
#include "VideoLikeFrames.h"
#include "Wire.h"

#include <QFile>
#include <QImage>
#include <QPainter>
#include <QTemporaryDir>
#include <QTest>
#include <atomic>
#include <chrono>
#include <filesystem>
#include <sqlite3.h>
#include <thread>

using namespace hm::service;
using namespace std::chrono_literals;

namespace {

std::string queryText(const FrameDescriptor& frame)
{
    std::string text = "3,";
    for (const std::uint8_t value : frame.values)
        text += std::to_string(value) + ",";
    return text;
}

bool answers(const Library& library, const FrameDescriptor& frame, const std::string& title)
{
    const std::string json = AnswerFind(library, "query=" + queryText(frame), Language::English);
    return json.find("\"result\":true") != std::string::npos &&
           json.find("\"title\":\"" + title + "\"") != std::string::npos;
}

// Waits until condition holds, for at most a few seconds.
bool within(std::chrono::milliseconds limit, const std::function<bool()>& condition)
{
    const auto end = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < end) {
        if (condition())
            return true;
        std::this_thread::sleep_for(20ms);
    }
    return condition();
}

// Changes a file in place, as an operator's cp, truncate or dd would: same file, new contents.
void changeInPlace(const std::string& path, const std::function<void(QFile&)>& change)
{
    QFile file(QString::fromStdString(path));
    QVERIFY(file.open(QIODevice::ReadWrite));
    change(file);
}

void flip(QFile& file, qint64 at, int bytes)
{
    file.seek(at);
    QByteArray data = file.read(bytes);
    for (char& byte : data)
        byte = static_cast<char>(~byte);
    file.seek(at);
    file.write(data);
}

int count(const std::vector<std::string>& lines, const std::string& part)
{
    return static_cast<int>(std::count_if(lines.begin(), lines.end(), [&](const std::string& line) {
        return line.find(part) != std::string::npos;
    }));
}

} // namespace

class LibraryTest : public QObject
{
    Q_OBJECT

private:
    QTemporaryDir folder;

private slots:
    // How far each reading looks. The reading without subtitles chooses its lists by the
    // values it compares, looks wider from nearer, and is not bounded by the readings' reach:
    // in a crowded library the frames found in the lists the subtitles point to hid its own.
    void readingsLookAsFarAsTheyCanAnswer_data()
    {
        QTest::addColumn<int>("reading");
        QTest::addColumn<int>("kind");
        QTest::addColumn<bool>("probeCompared");
        QTest::addColumn<double>("widenAbove");
        QTest::addColumn<double>("widenBelow");
        // Reach 4: the query as it is looks wider up to 4 (firstReach 1), the others up to 12.
        QTest::newRow("as it is") << 0 << int(Reading::AsIs) << false << 6.0 << 4.0;
        QTest::newRow("window") << 5 << int(Reading::Reframed) << false << 6.0 << 12.0;
        QTest::newRow("mirrored") << 4 << int(Reading::Mirrored) << false << 6.0 << 12.0;
        QTest::newRow("without subtitles") << 3 << int(Reading::Subtitled) << true << 2.0 << 24.0;
    }
    void readingsLookAsFarAsTheyCanAnswer()
    {
        QFETCH(int, reading);
        QFETCH(int, kind);
        QFETCH(bool, probeCompared);
        QFETCH(double, widenAbove);
        QFETCH(double, widenBelow);
        LibraryOptions options;
        options.readingReach = 3;
        options.search.widenAbove = 6;
        options.search.widenBelow = 24;
        const SearchOptions search =
            ReadingSearchOptions(options, SearchHint{reading, static_cast<Reading>(kind), 4.0});
        QCOMPARE(search.probeCompared, probeCompared);
        QCOMPARE(search.widenAbove, widenAbove);
        QCOMPARE(search.widenBelow, widenBelow);
    }

    // The indexer adds, replaces and removes films and rewrites the frame index while the
    // library serves: every change is answered within seconds and no search fails meanwhile.
    void changesAreServedWithoutRestart()
    {
        const std::string file = folder.filePath("live.db").toStdString();
        Store writer(file, Store::Mode::ReadWrite);
        std::vector<FilmContent> films;
        for (int film = 1; film <= 6; ++film) {
            films.push_back(fixtures::videoLikeFilm("/v/" + std::to_string(film) + ".mkv", 800, film));
            writer.saveFilm(films.back());
        }
        IndexBuildOptions build;
        build.lists = 8;
        QVERIFY(UpdateFrameIndex(writer, build).rebuilt);

        // The service's own connection, as in its own process.
        const Store reader(file, Store::Mode::ReadOnly);
        LibraryOptions options;
        options.refreshInterval = 100ms;
        std::atomic<int> changes{0};
        options.log = [&](const std::string& line) {
            if (line.rfind("library changed", 0) == 0)
                ++changes;
        };
        Library library(reader, options);
        QCOMPARE(library.filmCount(), std::size_t(6));
        QCOMPARE(library.frameCount(), std::size_t(6 * 800));

        // Searches for a film that stays in the library, from two threads, all along.
        std::atomic<bool> stop{false};
        std::atomic<int> searches{0};
        std::atomic<int> failures{0};
        auto search = [&](int seed) {
            std::mt19937 random(static_cast<std::uint32_t>(seed));
            std::uniform_int_distribution<std::size_t> pick(0, films[0].frames.size() - 1);
            while (!stop) {
                try {
                    if (!answers(library, films[0].frames[pick(random)], "Film 1"))
                        ++failures;
                } catch (...) {
                    ++failures;
                }
                ++searches;
            }
        };
        std::thread first(search, 1);
        std::thread second(search, 2);

        const FilmContent added = fixtures::videoLikeFilm("/v/new.mkv", 700, 50);
        QVERIFY(!answers(library, added.frames[100], "Film 50"));
        writer.saveFilm(added);
        QVERIFY(within(5s, [&] { return answers(library, added.frames[100], "Film 50"); }));
        QCOMPARE(library.filmCount(), std::size_t(7));

        // The rewritten index takes the place of the films added in memory.
        const int before = changes;
        const IndexUpdate update = UpdateFrameIndex(writer, build);
        QCOMPARE(update.filmsAdded, std::size_t(1));
        QVERIFY(within(5s, [&] { return changes > before; }));
        QVERIFY(answers(library, added.frames[650], "Film 50"));

        FilmContent replacement = fixtures::videoLikeFilm("/v/2.mkv", 300, 60);
        writer.saveFilm(replacement);
        QVERIFY(within(5s, [&] { return answers(library, replacement.frames[200], "Film 60"); }));
        QVERIFY(!answers(library, films[1].frames[200], "Film 2"));

        writer.removeFilm(writer.filmByPath("/v/3.mkv")->id);
        QVERIFY(within(5s, [&] { return !answers(library, films[2].frames[10], "Film 3"); }));
        QCOMPARE(library.filmCount(), std::size_t(6));
        QCOMPARE(library.frameCount(), std::size_t(4 * 800 + 700 + 300));

        std::this_thread::sleep_for(300ms);
        stop = true;
        first.join();
        second.join();
        QCOMPARE(failures.load(), 0);
        QVERIFY(searches > 100);
    }

    // Without an index beside it (a library indexed by an earlier version), every frame is
    // searched; a damaged index is logged and searched around, never trusted.
    void worksWithoutAUsableIndex()
    {
        const std::string file = folder.filePath("plain.db").toStdString();
        Store writer(file, Store::Mode::ReadWrite);
        const FilmContent film = fixtures::videoLikeFilm("/v/a.mkv", 500, 7);
        writer.saveFilm(film);
        LibraryOptions options;
        options.refreshInterval = 0ms;
        std::vector<std::string> lines;
        options.log = [&](const std::string& line) { lines.push_back(line); };
        {
            Library library(writer, options);
            QVERIFY(answers(library, film.frames[321], "Film 7"));
        }
        {
            QFile damaged(QString::fromStdString(FrameIndexPath(file)));
            QVERIFY(damaged.open(QIODevice::WriteOnly));
            damaged.write(QByteArray(4096, 'x'));
        }
        Library library(writer, options);
        QVERIFY(answers(library, film.frames[321], "Film 7"));
        QCOMPARE(lines.size(), std::size_t(1));
        QVERIFY2(lines[0].find("hollowmere-index --db") != std::string::npos, lines[0].c_str());

        // Once rebuilt, the index is taken up at the next look.
        QVERIFY(UpdateFrameIndex(writer).rebuilt);
        QVERIFY(library.refresh());
        QVERIFY(!library.refresh());
        QVERIFY(answers(library, film.frames[321], "Film 7"));
    }

    // The frame index changed in place under the service, each way an operator or a failing
    // disk might: the copy read before stays the one searched, searches running meanwhile
    // neither crash nor go wrong, the damage is logged once and shown, and the indexer too
    // sees it and builds the index anew.
    void indexChangedInPlace_data()
    {
        QTest::addColumn<int>("form");
        QTest::newRow("truncated") << 0;
        QTest::newRow("overwritten by an older copy") << 1;
        QTest::newRow("64 bytes of the lists flipped") << 2;
        QTest::newRow("the checksum field flipped") << 3;
        QTest::newRow("emptied") << 4;
    }
    void indexChangedInPlace()
    {
        QFETCH(int, form);
        QTemporaryDir here;
        const std::string file = here.filePath("inplace.db").toStdString();
        Store writer(file, Store::Mode::ReadWrite);
        const FilmContent first = fixtures::videoLikeFilm("/v/1.mkv", 600, 11);
        writer.saveFilm(first);
        IndexBuildOptions build;
        build.lists = 4;
        QVERIFY(UpdateFrameIndex(writer, build).rebuilt);
        const std::string index = FrameIndexPath(file);
        QFile older(QString::fromStdString(index));
        QVERIFY(older.open(QIODevice::ReadOnly));
        const QByteArray olderBytes = older.readAll();
        older.close();
        const FilmContent second = fixtures::videoLikeFilm("/v/2.mkv", 600, 12);
        writer.saveFilm(second);
        QCOMPARE(UpdateFrameIndex(writer, build).filmsAdded, std::size_t(1));

        LibraryOptions options;
        options.refreshInterval = 0ms;
        std::mutex linesMutex;
        std::vector<std::string> lines;
        options.log = [&](const std::string& line) {
            std::lock_guard lock(linesMutex);
            lines.push_back(line);
        };
        Library library(file, options);
        QVERIFY(library.problem().empty());

        std::atomic<bool> stop{false};
        std::atomic<int> wrong{0};
        std::thread searching([&] {
            for (std::size_t frame = 0; !stop; frame = (frame + 37) % 600) {
                if (!answers(library, first.frames[frame], "Film 11") ||
                    !answers(library, second.frames[frame], "Film 12"))
                    ++wrong;
            }
        });
        changeInPlace(index, [&](QFile& opened) {
            switch (form) {
            case 0:
                opened.resize(opened.size() / 3);
                break;
            case 1:
                opened.resize(0);
                opened.write(olderBytes);
                break;
            case 2:
                flip(opened, opened.size() / 2, 64);
                break;
            case 3:
                flip(opened, 184, 8); // the checksum, after the header's other fields
                break;
            case 4:
                opened.resize(0);
                break;
            }
        });
        std::this_thread::sleep_for(1ms); // a new modification time on coarse clocks
        QVERIFY(library.refresh());
        QVERIFY(!library.refresh());
        std::this_thread::sleep_for(100ms);
        stop = true;
        searching.join();
        QCOMPARE(wrong.load(), 0);
        QVERIFY(answers(library, first.frames[123], "Film 11"));
        QVERIFY(answers(library, second.frames[321], "Film 12"));
        if (form != 1) { // an older whole index is no damage: it is searched with the newer film beside it
            QCOMPARE(count(lines, "frame index"), 1);
            QVERIFY2(library.problem().find(index) != std::string::npos, library.problem().c_str());
            QVERIFY_THROWS_EXCEPTION(IndexError, FrameIndex::open(index));
        }

        // The indexer builds it anew, and the service takes it up.
        const IndexUpdate update = UpdateFrameIndex(writer, build);
        QVERIFY(update.rebuilt || form == 1);
        QVERIFY(library.refresh());
        QVERIFY2(library.problem().empty(), library.problem().c_str());
        QVERIFY(answers(library, second.frames[321], "Film 12"));
    }

    // A region drawn by hand around a frame, off centre, is checked on the frames' stored
    // pictures: the check names the film and the moment, surer than the readings are from a
    // library without pictures (films indexed before they were kept); a blank region is never
    // answered.
    void drawnRegionIsCheckedOnStoredPictures()
    {
        QTemporaryDir here;
        const QString clip = here.filePath("pattern.mkv");
        const QString frame = here.filePath("frame.png");
        QVERIFY(fixtures::makeClip(clip, 6, "640x360"));
        QVERIFY(fixtures::grabFrame(clip, 3.0, frame));
        std::optional<FilmContent> content = AnalyseVideo(clip.toStdString(), IndexerOptions{}, {});
        QVERIFY(content && !content->pictures.empty());
        content->film.path = clip.toStdString();
        content->film.english.title = "Pattern";
        const QImage grabbed(frame);
        QImage window(480 + 35 + 2, 270 + 4 + 25, QImage::Format_RGB32);
        window.fill(QColor(40, 90, 160));
        QPainter(&window).drawImage(35, 4, grabbed.scaledToWidth(480, Qt::SmoothTransformation));
        const QueryDescriptor query = ParseQueryDescriptor(hm::ComputeColorDescriptor(window).text());
        QImage blank(window.size(), QImage::Format_RGB32);
        blank.fill(QColor(40, 90, 160));
        QPainter(&blank).fillRect(35, 4, 480, 270, QColor(30, 30, 30));
        const QueryDescriptor blankQuery = ParseQueryDescriptor(hm::ComputeColorDescriptor(blank).text());

        int similarityWithout = 0;
        for (const bool withPictures : {false, true}) {
            const std::string file = here.filePath(withPictures ? "with.db" : "without.db").toStdString();
            Store store(file, Store::Mode::ReadWrite);
            FilmContent stored = *content;
            if (!withPictures)
                stored.pictures.clear();
            const std::int64_t pattern = store.saveFilm(stored);
            store.saveFilm(fixtures::videoLikeFilm("/v/other.mkv", 400, 7));
            const Library library(store);
            const Verdict verdict = library.recognise(query).verdict;
            QCOMPARE(verdict.evidence.reading == Reading::Pictured, withPictures);
            if (withPictures) {
                QCOMPARE(verdict.filmId, pattern);
                QVERIFY2(std::abs(verdict.positionMs - 3000) <= 500,
                         qPrintable(QString::number(verdict.positionMs)));
                QVERIFY2(verdict.similarity > similarityWithout,
                         qPrintable(QString("%1 %2").arg(verdict.similarity).arg(similarityWithout)));
            } else {
                similarityWithout = verdict.similarity;
            }
            QVERIFY(!library.find(blankQuery));
        }
        // A damaged picture leaves its frame unchecked rather than failing the find.
        Store store(here.filePath("with.db").toStdString(), Store::Mode::ReadWrite);
        QCOMPARE(
            sqlite3_exec(store.handle(),
                         "PRAGMA ignore_check_constraints = ON; UPDATE frame_pictures SET picture = x'00'",
                         nullptr, nullptr, nullptr),
            SQLITE_OK);
        const Library damaged(store);
        QVERIFY(damaged.recognise(query).verdict.evidence.reading != Reading::Pictured);
    }

    // The library deleted and made anew while the service runs: the new file is opened
    // and answered within two seconds, the deleted one's films no longer.
    void replacedLibraryIsOpenedAnew()
    {
        QTemporaryDir here;
        const std::string file = here.filePath("replaced.db").toStdString();
        const FilmContent old = fixtures::videoLikeFilm("/v/old.mkv", 400, 21);
        {
            Store writer(file, Store::Mode::ReadWrite);
            writer.saveFilm(old);
            QVERIFY(UpdateFrameIndex(writer).rebuilt);
        }
        LibraryOptions options;
        options.refreshInterval = 100ms;
        std::mutex linesMutex;
        std::vector<std::string> lines;
        options.log = [&](const std::string& line) {
            std::lock_guard lock(linesMutex);
            lines.push_back(line);
        };
        Library library(file, options);
        QVERIFY(answers(library, old.frames[200], "Film 21"));

        for (const std::string suffix : {"", "-wal", "-shm", ".index"})
            std::filesystem::remove(file + suffix);
        const FilmContent fresh = fixtures::videoLikeFilm("/v/new.mkv", 400, 22);
        {
            Store writer(file, Store::Mode::ReadWrite);
            writer.saveFilm(fresh);
            QVERIFY(UpdateFrameIndex(writer).rebuilt);
        }
        QVERIFY(within(2s, [&] { return answers(library, fresh.frames[200], "Film 22"); }));
        QVERIFY(!answers(library, old.frames[200], "Film 21"));
        QCOMPARE(library.filmCount(), std::size_t(1));
        QVERIFY2(library.problem().empty(), library.problem().c_str());
        std::lock_guard lock(linesMutex);
        QCOMPARE(count(lines, "another library"), 0);
    }
};

QTEST_GUILESS_MAIN(LibraryTest)
#include "tst_library.moc"
