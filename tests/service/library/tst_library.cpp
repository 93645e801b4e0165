#include "Library.h"
#include "LibraryIndex.h"
#include "ServiceFixtures.h"
#include "VideoLikeFrames.h"
#include "Wire.h"

#include <QTemporaryDir>
#include <QTest>
#include <atomic>
#include <chrono>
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
    const std::string json = AnswerFind(library, "query=" + queryText(frame), Language::English).json;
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

} // namespace

class LibraryTest : public QObject
{
    Q_OBJECT

private:
    QTemporaryDir folder;

private slots:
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
};

QTEST_GUILESS_MAIN(LibraryTest)
#include "tst_library.moc"
