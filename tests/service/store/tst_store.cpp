/*
 * Checks that Store keeps a film library whole in a SQLite file: creating, refusing and upgrading
 * files, saving, replacing and removing films, and finding stills and pictures again. Each test
 * opens a Store on a file of its own name in one temporary folder, saves films made by the
 * fixtures and reads them back through the same Store or a second one. Where the Store's own
 * methods would hide something, the tests go past them through the raw database handle, to count
 * rows, read the schema version or plant a trigger that makes a save fail. A Store often stands in
 * an inner block, because it has to be closed before the next step changes the file or opens it in
 * another mode. The last test checks the text form of time codes and needs no file.
 */
#include "ServiceFixtures.h"
#include "Store.h"

#include <QDir>
#include <QTemporaryDir>
#include <QTest>
#include <algorithm>
#include <functional>
#include <grp.h>
#include <limits>
#include <sqlite3.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

using namespace hm::service;

class StoreTest : public QObject
{
    Q_OBJECT

private:
    // Lives as long as the test object, so a file made in one test is still there in the next. A
    // new test needs a file name of its own, or it starts with another test's films.
    QTemporaryDir folder;
    std::string path(const char* name) const { return folder.filePath(name).toStdString(); }

    // The table name is pasted into the SQL text as it stands, so a WHERE clause may follow it,
    // which picturesOf makes use of. Pass only text written in the tests.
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

    // A picture whose cells tell it from the picture of any other seed.
    static FramePicture picture(std::int64_t positionMs, int seed)
    {
        FramePicture result;
        result.positionMs = positionMs;
        // 89 is odd, so two seeds less than 256 apart differ in every cell: cell 0 is 89 for seed
        // 1 and 178 for seed 2. The terms with the cell make the values vary within one picture
        // too.
        for (std::size_t cell = 0; cell < result.cells.size(); ++cell)
            result.cells[cell] = static_cast<std::uint8_t>((seed * 89 + cell * 7 + cell / 64) % 256);
        return result;
    }

    // Counts one film's pictures by handing count a table name with its condition attached, as in
    // "frame_pictures WHERE film_id = 4".
    static std::int64_t picturesOf(const Store& store, std::int64_t filmId)
    {
        return count(store, ("frame_pictures WHERE film_id = " + std::to_string(filmId)).c_str());
    }

    static int userVersion(sqlite3* database)
    {
        sqlite3_stmt* statement = nullptr;
        sqlite3_prepare_v2(database, "PRAGMA user_version", -1, &statement, nullptr);
        sqlite3_step(statement);
        const int version = sqlite3_column_int(statement, 0);
        sqlite3_finalize(statement);
        return version;
    }

    // Runs check in a child process without the right to write where its owner cannot
    // (root writes anywhere, so there it runs as nobody). Returns what the check printed,
    // or "ok".
    static std::string unprivileged(const std::function<std::string()>& check)
    {
        // Carries the outcome from the child to the parent. Memory is copied at the fork, so a
        // string set in the child would not be seen here.
        int pipe[2];
        if (::pipe(pipe) != 0)
            return "no pipe";
        const pid_t child = ::fork();
        if (child == 0) {
            ::close(pipe[0]);
            std::string outcome;
            // The groups go first and the user last: once the user id is no longer root's, the
            // process may not change its groups any more. Without root there is nothing to drop,
            // and the check runs as the current user.
            if (::geteuid() == 0 &&
                (::setgroups(0, nullptr) != 0 || ::setgid(65534) != 0 || ::setuid(65534) != 0))
                outcome = "cannot drop privileges";
            else {
                // An exception must not leave this block, or the child would unwind into its copy
                // of the test run and go on with it. Its message becomes the outcome instead,
                // which is how a caller sees why a Store would not open.
                try {
                    outcome = check();
                } catch (const std::exception& error) {
                    outcome = error.what();
                }
            }
            // The child ends with _exit, which runs no exit handlers and does not flush output
            // buffered before the fork, so nothing of the parent's run is done or printed twice.
            const ssize_t written = ::write(pipe[1], outcome.data(), outcome.size());
            ::_exit(written == static_cast<ssize_t>(outcome.size()) ? 0 : 1);
        }
        ::close(pipe[1]);
        std::string outcome;
        char buffer[512];
        ssize_t count = 0;
        // The read gives 0 only when every writing end is closed, so the parent had to close its
        // own first or it would wait here for ever. Reading before waitpid matters too: a child
        // with more to say than the pipe holds could not end while nobody reads.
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
            // This Store must be gone before the folder loses its write right: closing the last
            // connection moves the WAL into the database and removes LIBRARY-wal and LIBRARY-shm,
            // which takes writing in the folder.
            Store store(file, Store::Mode::ReadWrite);
            store.saveFilm(fixtures::syntheticFilm("/v/a.mkv", 3, 1));
            store.saveFilm(fixtures::syntheticFilm("/v/b.mkv", 4, 2));
        }
        QVERIFY(!QFile::exists(shelf + "/library.db-shm"));
        // QTemporaryDir gives its folder rights for the owner alone. The child running as nobody
        // has to pass through it to reach the shelf.
        QCOMPARE(::chmod(folder.path().toLocal8Bit().constData(), 0755), 0);
        // Takes the write right from the owner as well, for a run without root, where the child
        // remains the owner of the folder.
        QCOMPARE(::chmod(shelf.toLocal8Bit().constData(), 0555), 0);

        // The Store is opened inside the child, since an SQLite connection must not be carried
        // across a fork.
        const std::string outcome = unprivileged([&] {
            // If the folder could be written after all, the rest would pass without showing
            // anything, so this counts as a failure.
            if (::access(shelf.toLocal8Bit().constData(), W_OK) == 0)
                return std::string("the folder is writable");
            const Store store(file, Store::Mode::ReadOnly);
            if (!store.immutable())
                return std::string("not read as unchanging");
            // The two films were saved with 3 and 4 frames, so a full read visits 7.
            std::int64_t frames = 0;
            store.forEachFrame([&](std::int64_t, const FrameDescriptor&) { ++frames; });
            return store.films().size() == 2 && frames == 7 ? std::string("ok")
                                                            : std::string("wrong content");
        });
        // A library that is not there is still reported as such.
        const std::string missing = unprivileged([&] {
            // The constructor is expected to throw, and unprivileged returns the message. Should
            // it succeed, "opened" comes back, which lacks the words looked for below.
            const Store store((shelf + "/missing.db").toStdString(), Store::Mode::ReadOnly);
            return std::string("opened");
        });
        // The write right comes back before any outcome is compared: a failed comparison leaves
        // the test at once, and the temporary folder could then not be cleared away.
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
        // SQLite owns the text and frees it with the statement, so it is copied into a string
        // before sqlite3_finalize.
        const std::string mode = reinterpret_cast<const char*>(sqlite3_column_text(statement, 0));
        sqlite3_finalize(statement);
        QCOMPARE(mode, std::string("wal"));
        QCOMPARE(userVersion(store.handle()), Store::kSchemaVersion);
    }

    void refusesOtherVersionsAndMissingFiles()
    {
        {
            Store store(path("future.db"), Store::Mode::ReadWrite);
            // 99 stands for a schema later than this program knows. Neither mode may open it, as
            // the two checks after the block show.
            QCOMPARE(sqlite3_exec(store.handle(), "PRAGMA user_version = 99", nullptr, nullptr, nullptr),
                     SQLITE_OK);
        }
        QVERIFY_THROWS_EXCEPTION(StoreError, Store(path("future.db"), Store::Mode::ReadWrite));
        QVERIFY_THROWS_EXCEPTION(StoreError, Store(path("future.db"), Store::Mode::ReadOnly));
        // A database of something else is not taken for an empty library when read.
        sqlite3* other = nullptr;
        // A plain SQLite file has user_version 0, just like one that has not been set up yet, so a
        // reader cannot take 0 for an empty library.
        sqlite3_open(path("other.db").c_str(), &other);
        sqlite3_exec(other, "CREATE TABLE notes (text TEXT)", nullptr, nullptr, nullptr);
        sqlite3_close(other);
        QVERIFY_THROWS_EXCEPTION(StoreError, Store(path("other.db"), Store::Mode::ReadOnly));
        QVERIFY_THROWS_EXCEPTION(StoreError, Store(path("missing.db"), Store::Mode::ReadOnly));
    }

    void readOnlyStoreCannotWrite()
    {
        {
            // The Store is a temporary, closed at the end of this statement, so the file is
            // complete and free of writers when it is opened for reading.
            Store(path("ro.db"), Store::Mode::ReadWrite).saveFilm(fixtures::syntheticFilm("/v/a.mkv", 3, 1));
        }
        Store store(path("ro.db"), Store::Mode::ReadOnly);
        QCOMPARE(store.films().size(), std::size_t(1));
        // The refused save must throw rather than pass in silence, and the connection must still
        // answer reads afterwards.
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
        // These bytes are no whole picture. The store has to give them back unchanged, without
        // looking into them.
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
        // Only a Russian list was saved. Unlike the texts, a missing screen list does not fall
        // back to the other language; the result is empty.
        QVERIFY(!store.screenList(id, Language::English));
        const auto stills = store.stills();
        QCOMPARE(stills.size(), std::size_t(1));
        QCOMPARE(*store.stillPicture(stills[0].id), (std::vector<std::uint8_t>{0xFF, 0xD8, 1, 2}));

        std::vector<FrameDescriptor> frames;
        // A failed QCOMPARE in the lambda leaves only the lambda. The test is marked as failed,
        // and the frame is missing from the list compared below.
        store.forEachFrame([&](std::int64_t filmId, const FrameDescriptor& frame) {
            QCOMPARE(filmId, id);
            frames.push_back(frame);
        });
        QCOMPARE(frames.size(), content.frames.size());
        // Frame 3 is the last of the four. Comparing it with the saved frame at the same index
        // also checks that frames are visited in the order they were saved.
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
        // RAISE(ABORT) undoes only the insert that hit it and leaves an open transaction open, so
        // the film's earlier rows vanish only if Store rolls back itself. A TEMP trigger belongs
        // to this connection and is not written to the library.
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
        // What remains is the film saved before the trigger was made: one film with its 5 frames
        // and no stills.
        QCOMPARE(count(store, "films"), 1);
        QCOMPARE(count(store, "frames"), 5);
        QCOMPARE(count(store, "stills"), 0);

        // Has the path of the kept film, so saving it means replacing that one. The old rows must
        // be back once the save has failed.
        FilmContent replacement = fixtures::syntheticFilm("/v/kept.mkv", 10, 6);
        QVERIFY_THROWS_EXCEPTION(StoreError, store.saveFilm(replacement));
        const auto kept = store.filmByPath("/v/kept.mkv");
        QVERIFY(kept);
        QCOMPARE(kept->id, keptId);
        // The title carries the fixture's seed: 4 is the kept film, while the replacement would
        // read "Film 6".
        QCOMPARE(kept->english.title, std::string("Film 4"));
        QCOMPARE(count(store, "frames"), 5);

        // The connection is usable afterwards: nothing was left open.
        sqlite3_exec(store.handle(), "DROP TRIGGER fail_late", nullptr, nullptr, nullptr);
        QVERIFY(store.saveFilm(broken) > 0);
        // The 5 frames of the kept film and the 10 of the film that failed before.
        QCOMPARE(count(store, "frames"), 15);

        // A failure among the pictures, stored after the frames, takes the frames back too.
        QCOMPARE(sqlite3_exec(store.handle(),
                              "CREATE TEMP TRIGGER fail_picture BEFORE INSERT ON frame_pictures "
                              "WHEN NEW.position_ms = 1000 BEGIN SELECT RAISE(ABORT, 'disk full'); END",
                              nullptr, nullptr, nullptr),
                 SQLITE_OK);
        FilmContent pictured = fixtures::syntheticFilm("/v/pictured.mkv", 4, 12);
        // The picture at 0 goes in and the one at 1000 sets off the trigger, so there is a stored
        // picture to take back as well as the 4 frames.
        pictured.pictures = {picture(0, 1), picture(1000, 2)};
        QVERIFY_THROWS_EXCEPTION(StoreError, store.saveFilm(pictured));
        QVERIFY(!store.filmByPath("/v/pictured.mkv"));
        QCOMPARE(count(store, "frames"), 15);
        QCOMPARE(count(store, "frame_pictures"), 0);
    }

    void savingAgainReplacesTheFilmAndKeepsItsId()
    {
        Store store(path("replace.db"), Store::Mode::ReadWrite);
        FilmContent first = fixtures::syntheticFilm("/v/film.mkv", 8, 7);
        first.stills.push_back({0, {1}});
        first.screenLists[Language::English] = {1};
        const std::int64_t other = store.saveFilm(fixtures::syntheticFilm("/v/other.mkv", 2, 8));
        const std::int64_t id = store.saveFilm(first);
        // Shorter than the first version and without stills, so rows left over from the first
        // would show in the counts: 8 frames and one still.
        FilmContent second = fixtures::syntheticFilm("/v/film.mkv", 3, 9);
        second.screenLists[Language::English] = {2};
        QCOMPARE(store.saveFilm(second), id);

        QCOMPARE(store.films().size(), std::size_t(2));
        QCOMPARE(store.film(id)->english.title, std::string("Film 9"));
        // 3 frames of the new version and 2 of the other film.
        QCOMPARE(count(store, "frames"), 3 + 2);
        QCOMPARE(count(store, "stills"), 0);
        QCOMPARE(*store.screenList(id, Language::English), std::vector<std::uint8_t>{2});
        QVERIFY(store.film(other));
        QVERIFY(store.removeFilm(id));
        QCOMPARE(count(store, "frames"), 2);
        // Removing a film that is already gone is no error; it returns false.
        QVERIFY(!store.removeFilm(id));
    }

    // The picture nearest a position, of that film only; a tie goes to the earlier one.
    void picturesAreFoundNearTheirPositions_data()
    {
        QTest::addColumn<qint64>("asked");
        QTest::addColumn<qint64>("found");
        QTest::newRow("at the first") << qint64(1000) << qint64(1000);
        QTest::newRow("at one between") << qint64(2000) << qint64(2000);
        QTest::newRow("at the last") << qint64(4000) << qint64(4000);
        QTest::newRow("nearer the earlier") << qint64(1499) << qint64(1000);
        QTest::newRow("nearer the later") << qint64(1501) << qint64(2000);
        // 1500 lies 500 from both 1000 and 2000, and the earlier picture wins. One millisecond to
        // either side, in the two rows above, settles it by distance.
        QTest::newRow("halfway") << qint64(1500) << qint64(1000);
        // 3000 lies 1000 from both 2000 and 4000, so the tie rule must hold for gaps of other
        // widths too.
        QTest::newRow("halfway, wider apart") << qint64(3000) << qint64(2000);
        QTest::newRow("just after one") << qint64(2001) << qint64(2000);
        QTest::newRow("just before one") << qint64(3999) << qint64(4000);
        QTest::newRow("before the first") << qint64(0) << qint64(1000);
        QTest::newRow("negative") << qint64(-5000) << qint64(1000);
        QTest::newRow("after the last") << qint64(9'000'000'000) << qint64(4000);
        // The smallest 64-bit value minus 1000 does not fit in 64 bits, so a distance taken by
        // plain subtraction would overflow here.
        QTest::newRow("smallest position") << std::numeric_limits<qint64>::min() << qint64(1000);
        QTest::newRow("largest position") << std::numeric_limits<qint64>::max() << qint64(4000);
    }
    void picturesAreFoundNearTheirPositions()
    {
        QFETCH(qint64, asked);
        QFETCH(qint64, found);
        const std::string file = path("near.db");
        // Must be asked before the Store is opened, since opening for writing creates the file.
        // The test runs once for each row in the same folder: the first run saves the films and
        // the later ones find them there.
        const bool made = QFile::exists(QString::fromStdString(file));
        Store store(file, Store::Mode::ReadWrite);
        // Films whose pictures stand at the same positions, and one without pictures.
        FilmContent first = fixtures::syntheticFilm("/v/first.mkv", 9, 1);
        FilmContent second = fixtures::syntheticFilm("/v/second.mkv", 9, 2);
        first.pictures = {picture(1000, 1), picture(2000, 2), picture(4000, 3)};
        // The positions are those of the first film but the seeds differ, so only the cells can
        // show that a picture came from the wrong film.
        second.pictures = {picture(1000, 4), picture(2000, 5), picture(4000, 6)};
        if (!made) {
            store.saveFilm(fixtures::syntheticFilm("/v/none.mkv", 9, 3));
            store.saveFilm(second);
            store.saveFilm(first);
        }
        const std::int64_t firstId = store.filmByPath("/v/first.mkv")->id;
        const std::int64_t noneId = store.filmByPath("/v/none.mkv")->id;
        // Opened while the writing Store still holds the file, as a WAL library allows.
        const Store reader(file, Store::Mode::ReadOnly);
        const auto near = reader.framePictureNear(firstId, asked);
        QVERIFY(near);
        QCOMPARE(near->positionMs, found);
        const auto stored = std::find_if(first.pictures.begin(), first.pictures.end(),
                                         [&](const FramePicture& each) { return each.positionMs == found; });
        QVERIFY(stored != first.pictures.end());
        QVERIFY(near->cells == stored->cells);
        QVERIFY(!reader.framePictureNear(noneId, asked));
        // Past the ids of all three films: with ids 1 to 3 given in the order of saving, it is 3 +
        // 1 + 100 = 104.
        QVERIFY(!reader.framePictureNear(firstId + noneId + 100, asked));
    }

    // A film's pictures go with it when it is replaced or removed; two at one position (one
    // frame's) keep one rather than failing the film.
    void picturesGoWithTheirFilm()
    {
        Store store(path("pictures.db"), Store::Mode::ReadWrite);
        FilmContent film = fixtures::syntheticFilm("/v/film.mkv", 6, 1);
        film.pictures = {picture(0, 1), picture(500, 2), picture(1000, 3)};
        FilmContent other = fixtures::syntheticFilm("/v/other.mkv", 6, 2);
        other.pictures = {picture(0, 4), picture(500, 5)};
        const std::int64_t id = store.saveFilm(film);
        const std::int64_t otherId = store.saveFilm(other);
        QCOMPARE(picturesOf(store, id), 3);

        FilmContent replacement = fixtures::syntheticFilm("/v/film.mkv", 6, 3);
        replacement.pictures = {picture(700, 6), picture(700, 7)};
        QCOMPARE(store.saveFilm(replacement), id);
        QCOMPARE(picturesOf(store, id), 1);
        // Asked at 0, where the old version had a picture. If one of the old rows were left, it
        // would be nearer than 700.
        const auto near = store.framePictureNear(id, 0);
        QVERIFY(near);
        QCOMPARE(near->positionMs, std::int64_t(700));
        // Of two pictures at one position the first in the list is kept, here seed 6 and not seed
        // 7.
        QVERIFY(near->cells == replacement.pictures[0].cells);

        QVERIFY(store.removeFilm(id));
        QCOMPARE(picturesOf(store, id), 0);
        QVERIFY(!store.framePictureNear(id, 700));
        QCOMPARE(picturesOf(store, otherId), 2);
        QVERIFY(store.framePictureNear(otherId, 500)->cells == other.pictures[1].cells);
    }

    // A library of the version before pictures: read-only it is refused with what to run;
    // opened for writing it gains the table in place and keeps its films as they were.
    void libraryWithoutPicturesIsBroughtUpToDate()
    {
        const std::string file = path("version2.db");
        sqlite3* database = nullptr;
        QCOMPARE(sqlite3_open(file.c_str(), &database), SQLITE_OK);
        // Written out in full because Store creates only the current schema. It must stay as
        // version 2 was: it has no frame_pictures table, and later changes to the schema do not
        // belong here.
        const char* schema = R"sql(
            PRAGMA journal_mode = WAL;
            CREATE TABLE films (id INTEGER PRIMARY KEY, path TEXT NOT NULL UNIQUE, file_size INTEGER NOT NULL,
                file_time INTEGER NOT NULL, year TEXT NOT NULL, imdb TEXT NOT NULL, kinopoisk TEXT NOT NULL,
                duration_ms INTEGER NOT NULL, width INTEGER NOT NULL, height INTEGER NOT NULL,
                title_en TEXT NOT NULL, director_en TEXT NOT NULL, country_en TEXT NOT NULL,
                genre_en TEXT NOT NULL, actors_en TEXT NOT NULL, plot_en TEXT NOT NULL,
                title_ru TEXT NOT NULL, director_ru TEXT NOT NULL, country_ru TEXT NOT NULL,
                genre_ru TEXT NOT NULL, actors_ru TEXT NOT NULL, plot_ru TEXT NOT NULL,
                revision INTEGER NOT NULL DEFAULT 0);
            CREATE TABLE frames (film_id INTEGER NOT NULL REFERENCES films(id) ON DELETE CASCADE,
                position_ms INTEGER NOT NULL, column_mask INTEGER NOT NULL,
                descriptor BLOB NOT NULL CHECK (length(descriptor) = 89));
            CREATE INDEX frames_by_film ON frames(film_id);
            CREATE TABLE stills (id INTEGER PRIMARY KEY, film_id INTEGER NOT NULL REFERENCES films(id) ON DELETE CASCADE,
                position_ms INTEGER NOT NULL, jpeg BLOB NOT NULL);
            CREATE INDEX stills_by_film ON stills(film_id);
            CREATE TABLE screen_lists (film_id INTEGER NOT NULL REFERENCES films(id) ON DELETE CASCADE,
                language TEXT NOT NULL, jpeg BLOB NOT NULL, PRIMARY KEY (film_id, language));
            CREATE TABLE library (name TEXT PRIMARY KEY, value NOT NULL);
            INSERT INTO library (name, value) VALUES ('id', 'c0ffee'), ('revision', 7);
            INSERT INTO films VALUES (4, '/v/old.mkv', 1, 2, '1999', '', '', 3000, 640, 480,
                'Old', '', '', '', '', '', 'Старый', '', '', '', '', '', 7);
            INSERT INTO stills (film_id, position_ms, jpeg) VALUES (4, 1500, x'FFD8');
            INSERT INTO screen_lists VALUES (4, 'en', x'0102');
            PRAGMA user_version = 2;
        )sql";
        // sqlite3_exec stops at the first statement that fails, so SQLITE_OK means that all of
        // them ran.
        QCOMPARE(sqlite3_exec(database, schema, nullptr, nullptr, nullptr), SQLITE_OK);
        const FilmContent old = fixtures::syntheticFilm("/v/old.mkv", 6, 5);
        QVERIFY(fixtures::insertFramesAsBefore(database, 4, old.frames));
        sqlite3_close(database);

        try {
            Store readOnly(file, Store::Mode::ReadOnly);
            QFAIL("a library of the earlier version was read as it is");
        } catch (const StoreError& error) {
            // Whoever meets this error has to learn from it both which version was found and which
            // command to run.
            const std::string message = error.what();
            QVERIFY2(message.find("earlier version (schema 2)") != std::string::npos &&
                         message.find("hollowmere-index --db") != std::string::npos,
                     error.what());
        }
        {
            Store store(file, Store::Mode::ReadWrite);
            // The schema text above set version 2, and opening the file for writing raised it by
            // itself; no other call was needed.
            QCOMPARE(userVersion(store.handle()), 3);
            QCOMPARE(store.libraryId(), std::string("c0ffee"));
            const auto film = store.film(4);
            QVERIFY(film);
            QCOMPARE(film->english.title, std::string("Old"));
            QCOMPARE(film->russian.title, std::string("Старый"));
            QCOMPARE(film->revision, std::int64_t(7));
            std::vector<FrameDescriptor> frames;
            store.forEachFrameOf(
                4, [&](std::int64_t, const FrameDescriptor& frame) { frames.push_back(frame); });
            QCOMPARE(frames.size(), old.frames.size());
            for (std::size_t i = 0; i < frames.size(); ++i) {
                QCOMPARE(frames[i].positionMs, old.frames[i].positionMs);
                QVERIFY(std::equal(std::begin(frames[i].values), std::end(frames[i].values),
                                   std::begin(old.frames[i].values)));
            }
            QCOMPARE(*store.screenList(4, Language::English), (std::vector<std::uint8_t>{1, 2}));
            QCOMPARE(store.stills().size(), std::size_t(1));
            // The upgrade adds the table but no rows, so the old film has no picture near any
            // position until it is stored again with some.
            QVERIFY(!store.framePictureNear(4, 1500));

            FilmContent added = fixtures::syntheticFilm("/v/new.mkv", 3, 6);
            added.pictures = {picture(500, 8)};
            const std::int64_t id = store.saveFilm(added);
            // The old library stood at revision 7. The count goes on from there instead of
            // starting again, so the new film's revision is higher.
            QVERIFY(store.film(id)->revision > 7);
        }
        // Brought up to date once, it is served.
        const Store reader(file, Store::Mode::ReadOnly);
        QCOMPARE(reader.films().size(), std::size_t(2));
        QCOMPARE(reader.frameCountOf(4), std::int64_t(old.frames.size()));
        QCOMPARE(reader.framePictureNear(reader.filmByPath("/v/new.mkv")->id, 0)->positionMs,
                 std::int64_t(500));
    }

    // Samples take every film's first still before any film's second.
    void stillsInterleaveFilms()
    {
        Store store(path("stills.db"), Store::Mode::ReadWrite);
        FilmContent a = fixtures::syntheticFilm("/v/a.mkv", 1, 10);
        FilmContent b = fixtures::syntheticFilm("/v/b.mkv", 1, 11);
        // Given out of order on purpose: a film's first still is the one with the lowest position,
        // not the first in the list.
        a.stills = {{3000, {1}}, {1000, {1}}, {2000, {1}}};
        b.stills = {{500, {2}}};
        const std::int64_t idA = store.saveFilm(a);
        const std::int64_t idB = store.saveFilm(b);
        const auto stills = store.stills();
        QCOMPARE(stills.size(), std::size_t(4));
        // The first round takes 1000 from a and 500 from b, in the order of the films and not of
        // the positions. b then has no more, so the later rounds take 2000 and 3000 from a.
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
        // Parts of a second are dropped, not rounded: 999 ms is still 0:00:00, and 61,500 ms in
        // the next row gives 0:01:01.
        QTest::newRow("under a second") << qint64(999) << "0:00:00";
        QTest::newRow("minute") << qint64(61'500) << "0:01:01";
        QTest::newRow("hours") << qint64(2 * 3600'000 + 5 * 60'000 + 9'000) << "2:05:09";
        // Hours are the largest unit and run on past a day; they are not padded, while minutes and
        // seconds take two digits.
        QTest::newRow("long") << qint64(123LL * 3600'000) << "123:00:00";
        // A position before the start is shown as zero, without a minus sign.
        QTest::newRow("negative") << qint64(-5) << "0:00:00";
    }
    void timeCodes()
    {
        QFETCH(qint64, milliseconds);
        QFETCH(QString, text);
        QCOMPARE(QString::fromStdString(FormatTimeCode(milliseconds)), text);
    }
};

// Runs the tests under a QCoreApplication, so no display is needed.
QTEST_GUILESS_MAIN(StoreTest)
#include "tst_store.moc"
