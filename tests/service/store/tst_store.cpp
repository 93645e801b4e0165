#include "ServiceFixtures.h"
#include "Store.h"

#include <QDir>
#include <QTemporaryDir>
#include <QTest>
#include <functional>
#include <grp.h>
#include <sqlite3.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

using namespace hm::service;

class StoreTest : public QObject
{
    Q_OBJECT

private:
    QTemporaryDir folder;
    std::string path(const char* name) const { return folder.filePath(name).toStdString(); }

    static std::int64_t count(const Store& store, const char* table)
    {
        sqlite3_stmt* statement = nullptr;
        sqlite3_prepare_v2(store.handle(), (std::string("SELECT count(*) FROM ") + table).c_str(), -1,
                           &statement, nullptr);
        sqlite3_step(statement);
        const std::int64_t result = sqlite3_column_int64(statement, 0);
        sqlite3_finalize(statement);
        return result;
    }

    // Runs check in a child process without the right to write where its owner cannot
    // (root writes anywhere, so there it runs as nobody). Returns what the check printed,
    // or "ok".
    static std::string unprivileged(const std::function<std::string()>& check)
    {
        int pipe[2];
        if (::pipe(pipe) != 0)
            return "no pipe";
        const pid_t child = ::fork();
        if (child == 0) {
            ::close(pipe[0]);
            std::string outcome;
            if (::geteuid() == 0 &&
                (::setgroups(0, nullptr) != 0 || ::setgid(65534) != 0 || ::setuid(65534) != 0))
                outcome = "cannot drop privileges";
            else {
                try {
                    outcome = check();
                } catch (const std::exception& error) {
                    outcome = error.what();
                }
            }
            const ssize_t written = ::write(pipe[1], outcome.data(), outcome.size());
            ::_exit(written == static_cast<ssize_t>(outcome.size()) ? 0 : 1);
        }
        ::close(pipe[1]);
        std::string outcome;
        char buffer[512];
        ssize_t count = 0;
        while ((count = ::read(pipe[0], buffer, sizeof buffer)) > 0)
            outcome.append(buffer, static_cast<std::size_t>(count));
        ::close(pipe[0]);
        int status = 0;
        ::waitpid(child, &status, 0);
        return outcome;
    }

private slots:
    // A library on read-only media or in a folder the service may not write is served as
    // it is (readers of a WAL library would otherwise need to create LIBRARY-shm there).
    void libraryInReadOnlyFolderIsServed()
    {
        const QString shelf = folder.filePath("shelf");
        QVERIFY(QDir().mkpath(shelf));
        const std::string file = (shelf + "/library.db").toStdString();
        {
            Store store(file, Store::Mode::ReadWrite);
            store.saveFilm(fixtures::syntheticFilm("/v/a.mkv", 3, 1));
            store.saveFilm(fixtures::syntheticFilm("/v/b.mkv", 4, 2));
        }
        QVERIFY(!QFile::exists(shelf + "/library.db-shm"));
        QCOMPARE(::chmod(folder.path().toLocal8Bit().constData(), 0755), 0);
        QCOMPARE(::chmod(shelf.toLocal8Bit().constData(), 0555), 0);

        const std::string outcome = unprivileged([&] {
            if (::access(shelf.toLocal8Bit().constData(), W_OK) == 0)
                return std::string("the folder is writable");
            const Store store(file, Store::Mode::ReadOnly);
            if (!store.immutable())
                return std::string("not read as unchanging");
            std::int64_t frames = 0;
            store.forEachFrame([&](std::int64_t, const FrameDescriptor&) { ++frames; });
            return store.films().size() == 2 && frames == 7 ? std::string("ok")
                                                            : std::string("wrong content");
        });
        // A library that is not there is still reported as such.
        const std::string missing = unprivileged([&] {
            const Store store((shelf + "/missing.db").toStdString(), Store::Mode::ReadOnly);
            return std::string("opened");
        });
        QCOMPARE(::chmod(shelf.toLocal8Bit().constData(), 0755), 0);
        QCOMPARE(outcome, std::string("ok"));
        QVERIFY2(missing.find("Cannot open the library") != std::string::npos, missing.c_str());
        QVERIFY(!QFile::exists(shelf + "/library.db-shm"));
    }

    void newLibraryHasVersionAndWal()
    {
        Store store(path("new.db"), Store::Mode::ReadWrite);
        sqlite3_stmt* statement = nullptr;
        sqlite3_prepare_v2(store.handle(), "PRAGMA journal_mode", -1, &statement, nullptr);
        sqlite3_step(statement);
        const std::string mode = reinterpret_cast<const char*>(sqlite3_column_text(statement, 0));
        sqlite3_finalize(statement);
        QCOMPARE(mode, std::string("wal"));
        sqlite3_prepare_v2(store.handle(), "PRAGMA user_version", -1, &statement, nullptr);
        sqlite3_step(statement);
        QCOMPARE(sqlite3_column_int(statement, 0), Store::kSchemaVersion);
        sqlite3_finalize(statement);
    }

    void refusesOtherVersionsAndMissingFiles()
    {
        {
            Store store(path("future.db"), Store::Mode::ReadWrite);
            QCOMPARE(sqlite3_exec(store.handle(), "PRAGMA user_version = 99", nullptr, nullptr, nullptr),
                     SQLITE_OK);
        }
        QVERIFY_THROWS_EXCEPTION(StoreError, Store(path("future.db"), Store::Mode::ReadWrite));
        QVERIFY_THROWS_EXCEPTION(StoreError, Store(path("future.db"), Store::Mode::ReadOnly));
        // A database of something else is not taken for an empty library when read.
        sqlite3* other = nullptr;
        sqlite3_open(path("other.db").c_str(), &other);
        sqlite3_exec(other, "CREATE TABLE notes (text TEXT)", nullptr, nullptr, nullptr);
        sqlite3_close(other);
        QVERIFY_THROWS_EXCEPTION(StoreError, Store(path("other.db"), Store::Mode::ReadOnly));
        QVERIFY_THROWS_EXCEPTION(StoreError, Store(path("missing.db"), Store::Mode::ReadOnly));
    }

    void readOnlyStoreCannotWrite()
    {
        {
            Store(path("ro.db"), Store::Mode::ReadWrite).saveFilm(fixtures::syntheticFilm("/v/a.mkv", 3, 1));
        }
        Store store(path("ro.db"), Store::Mode::ReadOnly);
        QCOMPARE(store.films().size(), std::size_t(1));
        QVERIFY_THROWS_EXCEPTION(StoreError, store.saveFilm(fixtures::syntheticFilm("/v/b.mkv", 3, 2)));
        QCOMPARE(store.films().size(), std::size_t(1));
    }

    void filmRoundTripsWithBothLanguages()
    {
        Store store(path("texts.db"), Store::Mode::ReadWrite);
        FilmContent content = fixtures::syntheticFilm("/v/night.mkv", 4, 3);
        content.film.english = {"Night Watch",
                                "Timur Bekmambetov",
                                "Russia",
                                "Fantasy",
                                "Konstantin Khabensky\nVladimir Menshov",
                                "Plot \"quoted\""};
        content.film.russian.title = "Ночной дозор";
        content.film.imdbId = "tt0403358";
        content.film.kinopoiskId = "77394";
        content.stills.push_back({1500, {0xFF, 0xD8, 1, 2}});
        content.screenLists[Language::Russian] = {9, 8, 7};
        const std::int64_t id = store.saveFilm(content);

        const auto film = store.film(id);
        QVERIFY(film);
        QCOMPARE(film->english.actors, content.film.english.actors);
        QCOMPARE(film->russian.title, std::string("Ночной дозор"));
        QCOMPARE(film->kinopoiskId, std::string("77394"));
        QCOMPARE(film->durationMs, content.film.durationMs);
        // Russian texts the sidecar did not give fall back to English.
        const FilmTexts russian = TextsIn(*film, Language::Russian);
        QCOMPARE(russian.title, std::string("Ночной дозор"));
        QCOMPARE(russian.director, std::string("Timur Bekmambetov"));
        QCOMPARE(*store.screenList(id, Language::Russian), (std::vector<std::uint8_t>{9, 8, 7}));
        QVERIFY(!store.screenList(id, Language::English));
        const auto stills = store.stills();
        QCOMPARE(stills.size(), std::size_t(1));
        QCOMPARE(*store.stillPicture(stills[0].id), (std::vector<std::uint8_t>{0xFF, 0xD8, 1, 2}));

        std::vector<FrameDescriptor> frames;
        store.forEachFrame([&](std::int64_t filmId, const FrameDescriptor& frame) {
            QCOMPARE(filmId, id);
            frames.push_back(frame);
        });
        QCOMPARE(frames.size(), content.frames.size());
        QVERIFY(std::equal(std::begin(frames[3].values), std::end(frames[3].values),
                           std::begin(content.frames[3].values)));
        QCOMPARE(frames[3].positionMs, content.frames[3].positionMs);
    }

    // A failure half-way through storing a film leaves no trace of it, and a failed
    // replacement leaves the previous version whole.
    void filmIsStoredWholeOrNotAtAll()
    {
        Store store(path("whole.db"), Store::Mode::ReadWrite);
        const std::int64_t keptId = store.saveFilm(fixtures::syntheticFilm("/v/kept.mkv", 5, 4));
        QCOMPARE(
            sqlite3_exec(store.handle(),
                         "CREATE TEMP TRIGGER fail_late BEFORE INSERT ON frames WHEN NEW.position_ms = 2000 "
                         "BEGIN SELECT RAISE(ABORT, 'disk full'); END",
                         nullptr, nullptr, nullptr),
            SQLITE_OK);

        FilmContent broken = fixtures::syntheticFilm("/v/broken.mkv", 10, 5);
        broken.stills.push_back({0, {1, 2, 3}});
        QVERIFY_THROWS_EXCEPTION(StoreError, store.saveFilm(broken));
        QVERIFY(!store.filmByPath("/v/broken.mkv"));
        QCOMPARE(count(store, "films"), 1);
        QCOMPARE(count(store, "frames"), 5);
        QCOMPARE(count(store, "stills"), 0);

        FilmContent replacement = fixtures::syntheticFilm("/v/kept.mkv", 10, 6);
        QVERIFY_THROWS_EXCEPTION(StoreError, store.saveFilm(replacement));
        const auto kept = store.filmByPath("/v/kept.mkv");
        QVERIFY(kept);
        QCOMPARE(kept->id, keptId);
        QCOMPARE(kept->english.title, std::string("Film 4"));
        QCOMPARE(count(store, "frames"), 5);

        // The connection is usable afterwards: nothing was left open.
        sqlite3_exec(store.handle(), "DROP TRIGGER fail_late", nullptr, nullptr, nullptr);
        QVERIFY(store.saveFilm(broken) > 0);
        QCOMPARE(count(store, "frames"), 15);
    }

    void savingAgainReplacesTheFilmAndKeepsItsId()
    {
        Store store(path("replace.db"), Store::Mode::ReadWrite);
        FilmContent first = fixtures::syntheticFilm("/v/film.mkv", 8, 7);
        first.stills.push_back({0, {1}});
        first.screenLists[Language::English] = {1};
        const std::int64_t other = store.saveFilm(fixtures::syntheticFilm("/v/other.mkv", 2, 8));
        const std::int64_t id = store.saveFilm(first);
        FilmContent second = fixtures::syntheticFilm("/v/film.mkv", 3, 9);
        second.screenLists[Language::English] = {2};
        QCOMPARE(store.saveFilm(second), id);

        QCOMPARE(store.films().size(), std::size_t(2));
        QCOMPARE(store.film(id)->english.title, std::string("Film 9"));
        QCOMPARE(count(store, "frames"), 3 + 2);
        QCOMPARE(count(store, "stills"), 0);
        QCOMPARE(*store.screenList(id, Language::English), std::vector<std::uint8_t>{2});
        QVERIFY(store.film(other));
        QVERIFY(store.removeFilm(id));
        QCOMPARE(count(store, "frames"), 2);
        QVERIFY(!store.removeFilm(id));
    }

    // Samples take every film's first still before any film's second.
    void stillsInterleaveFilms()
    {
        Store store(path("stills.db"), Store::Mode::ReadWrite);
        FilmContent a = fixtures::syntheticFilm("/v/a.mkv", 1, 10);
        FilmContent b = fixtures::syntheticFilm("/v/b.mkv", 1, 11);
        a.stills = {{3000, {1}}, {1000, {1}}, {2000, {1}}};
        b.stills = {{500, {2}}};
        const std::int64_t idA = store.saveFilm(a);
        const std::int64_t idB = store.saveFilm(b);
        const auto stills = store.stills();
        QCOMPARE(stills.size(), std::size_t(4));
        const std::vector<std::pair<std::int64_t, std::int64_t>> expected = {
            {idA, 1000}, {idB, 500}, {idA, 2000}, {idA, 3000}};
        for (std::size_t i = 0; i < expected.size(); ++i) {
            QCOMPARE(stills[i].filmId, expected[i].first);
            QCOMPARE(stills[i].positionMs, expected[i].second);
        }
    }

    void timeCodes_data()
    {
        QTest::addColumn<qint64>("milliseconds");
        QTest::addColumn<QString>("text");
        QTest::newRow("zero") << qint64(0) << "0:00:00";
        QTest::newRow("under a second") << qint64(999) << "0:00:00";
        QTest::newRow("minute") << qint64(61'500) << "0:01:01";
        QTest::newRow("hours") << qint64(2 * 3600'000 + 5 * 60'000 + 9'000) << "2:05:09";
        QTest::newRow("long") << qint64(123LL * 3600'000) << "123:00:00";
        QTest::newRow("negative") << qint64(-5) << "0:00:00";
    }
    void timeCodes()
    {
        QFETCH(qint64, milliseconds);
        QFETCH(QString, text);
        QCOMPARE(QString::fromStdString(FormatTimeCode(milliseconds)), text);
    }
};

QTEST_GUILESS_MAIN(StoreTest)
#include "tst_store.moc"
