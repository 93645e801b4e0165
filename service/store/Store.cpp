#include "Store.h"

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <sqlite3.h>
#include <unistd.h>

namespace hm::service {
namespace {

// The order matters: readFilm() reads these 23 columns by position and saveFilm() binds them in
// the same order. A new column needs a change in both, a further placeholder and a step in
// migrate().
const char* const kFilmColumns =
    "id, path, file_size, file_time, year, imdb, kinopoisk, duration_ms, width, height, "
    "title_en, director_en, country_en, genre_en, actors_en, plot_en, "
    "title_ru, director_ru, country_ru, genre_ru, actors_ru, plot_ru, revision";

// Owns one prepared statement. Parameters count from 1 and columns from 0, and a column may be
// read only after step() has returned true.
class Statement
{
public:
    Statement(sqlite3* database, const std::string& sql) : database_(database)
    {
        // On failure SQLite leaves statement_ null, so nothing leaks although the destructor does
        // not run for a constructor that throws.
        if (sqlite3_prepare_v2(database, sql.c_str(), -1, &statement_, nullptr) != SQLITE_OK)
            throw StoreError(std::string("Cannot prepare a query: ") + sqlite3_errmsg(database));
    }
    ~Statement() { sqlite3_finalize(statement_); }
    Statement(const Statement&) = delete;
    Statement& operator=(const Statement&) = delete;

    void bind(int index, std::int64_t value) { check(sqlite3_bind_int64(statement_, index, value)); }
    void bind(int index, const std::string& value)
    {
        // SQLITE_TRANSIENT makes SQLite copy the text at once. Callers pass temporaries, such as
        // the language code, that are gone before step() runs.
        check(sqlite3_bind_text(statement_, index, value.data(), static_cast<int>(value.size()),
                                SQLITE_TRANSIENT));
    }
    void bindBlob(int index, const void* data, std::size_t size)
    {
        // A zero-length blob must still be a blob, not NULL.
        check(
            sqlite3_bind_blob(statement_, index, size ? data : "", static_cast<int>(size), SQLITE_TRANSIENT));
    }

    // True while there is a row; throws on errors (a constraint, a full disk, a trigger).
    bool step()
    {
        // An INSERT or DELETE without RETURNING does its whole work in this one call, so such
        // callers ignore the false it returns.
        const int result = sqlite3_step(statement_);
        if (result == SQLITE_ROW)
            return true;
        if (result == SQLITE_DONE)
            return false;
        throw StoreError(std::string("Database error: ") + sqlite3_errmsg(database_));
    }

    // Lets the loops of saveFilm() run one prepared statement for many rows. With the bindings
    // cleared, a value that is not bound again becomes NULL instead of repeating the row before.
    void reset()
    {
        sqlite3_reset(statement_);
        sqlite3_clear_bindings(statement_);
    }

    std::int64_t integer(int column) const { return sqlite3_column_int64(statement_, column); }
    std::string text(int column) const
    {
        // The text is fetched before its byte count, since fetching may convert the value and
        // change its length. An SQL NULL comes back as an empty string.
        const auto* characters = sqlite3_column_text(statement_, column);
        return characters ? std::string(reinterpret_cast<const char*>(characters),
                                        static_cast<std::size_t>(sqlite3_column_bytes(statement_, column)))
                          : std::string();
    }
    std::vector<std::uint8_t> blob(int column) const
    {
        // SQLite gives a null pointer for a zero-length blob as well as for NULL, so both become
        // an empty vector.
        const auto* bytes = static_cast<const std::uint8_t*>(sqlite3_column_blob(statement_, column));
        const int size = sqlite3_column_bytes(statement_, column);
        return bytes ? std::vector<std::uint8_t>(bytes, bytes + size) : std::vector<std::uint8_t>();
    }

private:
    void check(int result)
    {
        if (result != SQLITE_OK)
            throw StoreError(std::string("Cannot bind a value: ") + sqlite3_errmsg(database_));
    }

    sqlite3* database_;
    sqlite3_stmt* statement_ = nullptr;
};

// Reads the current row of a query that selects kFilmColumns, so step() must have returned true
// before.
Film readFilm(const Statement& row)
{
    Film film;
    film.id = row.integer(0);
    film.path = row.text(1);
    film.fileSize = row.integer(2);
    film.fileTime = row.integer(3);
    film.year = row.text(4);
    film.imdbId = row.text(5);
    film.kinopoiskId = row.text(6);
    film.durationMs = row.integer(7);
    film.width = static_cast<int>(row.integer(8));
    film.height = static_cast<int>(row.integer(9));
    FilmTexts* languages[] = {&film.english, &film.russian};
    // Six texts a language: English takes columns 10 to 15 and Russian 16 to 21, which leaves
    // column at 22, the revision.
    int column = 10;
    for (FilmTexts* texts : languages) {
        texts->title = row.text(column++);
        texts->director = row.text(column++);
        texts->country = row.text(column++);
        texts->genre = row.text(column++);
        texts->actors = row.text(column++);
        texts->plot = row.text(column++);
    }
    film.revision = row.integer(column);
    return film;
}

// These codes are stored in screen_lists and looked up again, so changing one would hide the lists
// already saved. Another Language value would need its own code, or it would clash with "en" in
// the primary key.
const char* languageCode(Language language)
{
    return language == Language::Russian ? "ru" : "en";
}

// Rolls back unless committed, so an exception anywhere leaves the film unstored.
class Transaction
{
public:
    explicit Transaction(sqlite3* database) : database_(database)
    {
        // IMMEDIATE takes the write lock at the start, so no other writer can come between what
        // saveFilm() reads and what it writes.
        if (sqlite3_exec(database_, "BEGIN IMMEDIATE", nullptr, nullptr, nullptr) != SQLITE_OK)
            throw StoreError(std::string("Cannot start a transaction: ") + sqlite3_errmsg(database_));
    }
    ~Transaction()
    {
        if (!committed_)
            sqlite3_exec(database_, "ROLLBACK", nullptr, nullptr, nullptr);
    }
    Transaction(const Transaction&) = delete;
    Transaction& operator=(const Transaction&) = delete;

    void commit()
    {
        if (sqlite3_exec(database_, "COMMIT", nullptr, nullptr, nullptr) != SQLITE_OK)
            throw StoreError(std::string("Cannot commit: ") + sqlite3_errmsg(database_));
        // Set only once COMMIT has succeeded, so that a failed commit is still rolled back by the
        // destructor.
        committed_ = true;
    }

private:
    sqlite3* database_;
    bool committed_ = false;
};

bool folderWritable(const std::string& path)
{
    // A bare file name such as "films.db" has an empty parent path, which stands for the current
    // folder.
    std::filesystem::path folder = std::filesystem::path(path).parent_path();
    if (folder.empty())
        folder = ".";
    return ::access(folder.c_str(), W_OK) == 0;
}

// An SQLite URI that opens the file as unchanging: no locks, no -shm file.
std::string immutableUri(const std::string& path)
{
    // Characters with a meaning in a URI must be escaped, or a "?" in a file name would start the
    // parameters. For example "/a b/x.db" becomes "file:/a%20b/x.db?immutable=1". If the absolute
    // path cannot be found, the path is used as given.
    std::error_code error;
    const std::string absolute = std::filesystem::absolute(path, error).string();
    std::string uri = "file:";
    for (const char character : error ? path : absolute) {
        // As a plain char, a byte of a UTF-8 name could be negative, which isalnum() does not
        // accept; as unsigned it also prints as two hex digits, such as %D0.
        const auto byte = static_cast<unsigned char>(character);
        if (std::isalnum(byte) || std::strchr("-._~/", character)) {
            uri += character;
        } else {
            // A percent sign, two digits and the closing zero.
            char escaped[4];
            std::snprintf(escaped, sizeof escaped, "%%%02X", byte);
            uri += escaped;
        }
    }
    return uri + "?immutable=1";
}

} // namespace

// Tries an ordinary open first and falls back to an immutable one only for a reader whose folder
// cannot be written. path_ keeps the plain path, so messages do not show the URI.
Store::Store(const std::string& path, Mode mode) : path_(path)
{
    try {
        open(path, mode);
    } catch (const StoreError&) {
        if (mode != Mode::ReadOnly || folderWritable(path))
            throw;
        // A reader of a library in WAL mode needs LIBRARY-shm beside it, which a read-only
        // folder cannot take. No writer can change a library there either, so it is read as
        // unchanging, unless its log holds changes that only a writer can merge.
        std::error_code error;
        // A missing log sets error and counts as empty. An immutable open ignores the log, so
        // going on with a filled one would silently show old data.
        const auto logSize = std::filesystem::file_size(path + "-wal", error);
        if (!error && logSize > 0)
            throw StoreError(
                "Cannot open the library " + path + ": its folder is read-only and " + path +
                "-wal holds changes that SQLite can read only by creating " + path +
                "-shm beside it. Open the library once where its folder is writable (for example "
                "with hollowmere-index --db), or make the folder writable.");
        // Must be set before open(), which adds SQLITE_OPEN_URI because of it; without that flag
        // the URI would by default be taken as a plain file name.
        immutable_ = true;
        open(immutableUri(path), mode);
    }
}

void Store::open(const std::string& name, Mode mode)
{
    int flags = mode == Mode::ReadOnly ? SQLITE_OPEN_READONLY | SQLITE_OPEN_FULLMUTEX
                                       : SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_FULLMUTEX;
    if (immutable_)
        flags |= SQLITE_OPEN_URI;
    if (sqlite3_open_v2(name.c_str(), &database_, flags, nullptr) != SQLITE_OK) {
        // SQLite usually hands back a handle even when opening fails: it carries the message and
        // must still be closed. It is null only when there was no memory for it.
        const std::string message = database_ ? sqlite3_errmsg(database_) : "out of memory";
        sqlite3_close(database_);
        database_ = nullptr;
        throw StoreError("Cannot open the library " + path_ + ": " + message);
    }
    try {
        // In milliseconds: a statement that meets another connection's lock waits up to five
        // seconds before it fails.
        sqlite3_busy_timeout(database_, 5000);
        // SQLite applies this to the connection, not the file, and it is normally off. Without it,
        // replacing or removing a film would leave its frames, pictures, stills and screen lists
        // behind.
        execute("PRAGMA foreign_keys = ON");
        std::int64_t found = 0;
        {
            // The block finalizes the query before the steps below, because a statement still
            // reading would keep the journal mode from changing to WAL.
            Statement version(database_, "PRAGMA user_version");
            version.step();
            found = version.integer(0);
        }
        if (found == 0 && mode == Mode::ReadWrite) {
            // Someone else's database: leave it exactly as it is (no tables, no WAL).
            std::int64_t objects = 0;
            {
                Statement count(database_, "SELECT count(*) FROM sqlite_master");
                count.step();
                objects = count.integer(0);
            }
            if (objects > 0)
                throw StoreError(
                    "The library " + path_ +
                    " is a database of another program (it holds tables but is no library made by "
                    "hollowmere-index); refusing to change it");
            // A frame's picture is 2,304 bytes: 4 KiB pages hold one each, 16 KiB pages seven.
            execute("PRAGMA page_size = 16384");
            // Comes after the page size, which can no longer be changed once the database is in
            // WAL mode.
            execute("PRAGMA journal_mode = WAL");
            // A new library starts at version 1 and takes the same steps as an old one, so there
            // is one path to the current schema. If the process stops between the two calls, the
            // next open for writing finds version 1 and goes on from there.
            createSchema();
            migrate(1);
        } else if (found >= 1 && found < kSchemaVersion && mode == Mode::ReadWrite) {
            migrate(found);
        } else if (found >= 1 && found < kSchemaVersion) {
            throw StoreError("The library " + path_ + " was made by an earlier version (schema " +
                             std::to_string(found) + "): run hollowmere-index --db " + path_ +
                             " once to bring it up to date");
        } else if (found != kSchemaVersion) {
            // Reached by a library newer than this program, and by version 0 opened read-only,
            // where nothing may be created.
            throw StoreError("The library " + path_ + " has schema version " + std::to_string(found) +
                             "; this program reads version " + std::to_string(kSchemaVersion) +
                             (found == 0 ? " (is it a library made by hollowmere-index?)" : ""));
        }
    } catch (const StoreError& error) {
        sqlite3_close(database_);
        database_ = nullptr;
        const std::string message = error.what();
        // SQLite opens any file lazily: "not a database" only shows at the first statement.
        if (message.rfind("The library ", 0) == 0)
            throw;
        // Messages that start with "The library " already name the file; others, such as "Database
        // error: ...", get the path here.
        throw StoreError("Cannot open the library " + path_ + ": " + message);
    }
}

Store::~Store()
{
    // sqlite3_close() refuses while a prepared statement is open. The methods here keep theirs in
    // local variables, so these are finalized by now.
    sqlite3_close(database_);
}

void Store::execute(const char* sql)
{
    // SQLite allocates this text, so it is copied and freed before the throw. The SQL may hold
    // several statements; they run in order up to the first that fails.
    char* message = nullptr;
    if (sqlite3_exec(database_, sql, nullptr, nullptr, &message) != SQLITE_OK) {
        const std::string text = message ? message : "unknown error";
        sqlite3_free(message);
        throw StoreError("Database error: " + text);
    }
}

// Builds version 1, not the newest schema. migrate() starts from exactly these tables, so later
// changes belong there. The version number is set in the same transaction and so cannot disagree
// with the tables.
void Store::createSchema()
{
    Transaction transaction(database_);
    execute(R"sql(
        CREATE TABLE IF NOT EXISTS films (
            id INTEGER PRIMARY KEY,
            path TEXT NOT NULL UNIQUE,
            file_size INTEGER NOT NULL,
            file_time INTEGER NOT NULL,
            year TEXT NOT NULL,
            imdb TEXT NOT NULL,
            kinopoisk TEXT NOT NULL,
            duration_ms INTEGER NOT NULL,
            width INTEGER NOT NULL,
            height INTEGER NOT NULL,
            title_en TEXT NOT NULL, director_en TEXT NOT NULL, country_en TEXT NOT NULL,
            genre_en TEXT NOT NULL, actors_en TEXT NOT NULL, plot_en TEXT NOT NULL,
            title_ru TEXT NOT NULL, director_ru TEXT NOT NULL, country_ru TEXT NOT NULL,
            genre_ru TEXT NOT NULL, actors_ru TEXT NOT NULL, plot_ru TEXT NOT NULL);
        CREATE TABLE IF NOT EXISTS frames (
            film_id INTEGER NOT NULL REFERENCES films(id) ON DELETE CASCADE,
            position_ms INTEGER NOT NULL,
            column_mask INTEGER NOT NULL,
            descriptor BLOB NOT NULL CHECK (length(descriptor) = 89));
        CREATE INDEX IF NOT EXISTS frames_by_film ON frames(film_id);
        CREATE TABLE IF NOT EXISTS stills (
            id INTEGER PRIMARY KEY,
            film_id INTEGER NOT NULL REFERENCES films(id) ON DELETE CASCADE,
            position_ms INTEGER NOT NULL,
            jpeg BLOB NOT NULL);
        CREATE INDEX IF NOT EXISTS stills_by_film ON stills(film_id);
        CREATE TABLE IF NOT EXISTS screen_lists (
            film_id INTEGER NOT NULL REFERENCES films(id) ON DELETE CASCADE,
            language TEXT NOT NULL,
            jpeg BLOB NOT NULL,
            PRIMARY KEY (film_id, language));
        PRAGMA user_version = 1;
    )sql");
    transaction.commit();
}

// Runs the steps above fromVersion in order: from 1 both, from 2 only the second. They share one
// transaction, so a failing step leaves the library at its old version.
void Store::migrate(std::int64_t fromVersion)
{
    Transaction transaction(database_);
    // With films 1, 2 and 5, the revisions become 1, 2 and 5 and the counter 5, so the next film
    // saved gets 6. In an empty library max() is NULL, and coalesce makes the counter 0.
    if (fromVersion < 2) {
        // Every film gets a revision of its own; the counter goes on from the highest.
        execute(R"sql(
            ALTER TABLE films ADD COLUMN revision INTEGER NOT NULL DEFAULT 0;
            UPDATE films SET revision = id;
            CREATE TABLE library (name TEXT PRIMARY KEY, value NOT NULL);
            INSERT INTO library (name, value) VALUES ('id', lower(hex(randomblob(16))));
            INSERT INTO library (name, value) VALUES ('revision', (SELECT coalesce(max(revision), 0) FROM films));
            PRAGMA user_version = 2;
        )sql");
    }
    if (fromVersion < 3) {
        // Films stored before have no pictures; they are found as before, and get them when
        // they are indexed again. A table with rowids: at 4 KiB pages a picture fills a page
        // either way, and without rowids each would spill into an overflow page besides
        // (4.7 KB a picture against 4.1 KB).
        execute(R"sql(
            CREATE TABLE IF NOT EXISTS frame_pictures (
                film_id INTEGER NOT NULL REFERENCES films(id) ON DELETE CASCADE,
                position_ms INTEGER NOT NULL,
                picture BLOB NOT NULL CHECK (length(picture) = 2304),
                PRIMARY KEY (film_id, position_ms));
            PRAGMA user_version = 3;
        )sql");
    }
    static_assert(kSchemaVersion == 3, "add the step to the new schema version above");
    static_assert(sizeof(FramePicture::cells) == 2304, "frame_pictures checks the size of a picture");
    transaction.commit();
}

// The film is recognised by its path; the id and revision inside content are ignored, and the real
// ones are chosen here. A replacement is a delete followed by inserts, so nothing of the old
// content is merged, and a throw along the way brings the old film back.
std::int64_t Store::saveFilm(const FilmContent& content)
{
    const Film& film = content.film;
    Transaction transaction(database_);

    std::int64_t id = 0;
    if (auto previous = filmByPath(film.path)) {
        id = previous->id;
        // Must come before the insert, because path is UNIQUE and the id is used again. The
        // cascade takes the old frames, pictures, stills and screen lists along.
        Statement remove(database_, "DELETE FROM films WHERE id = ?");
        remove.bind(1, id);
        remove.step();
    }

    std::int64_t revision = 0;
    {
        // The counter goes up with each save, so a replaced film has a new revision under its old
        // id. SQLite makes the whole change before it returns the first row, so one step() is
        // enough; the block then finalizes the statement, since one left unfinished would make
        // COMMIT fail.
        Statement next(database_,
                       "UPDATE library SET value = value + 1 WHERE name = 'revision' RETURNING value");
        if (!next.step())
            throw StoreError("The library has no revision counter");
        revision = next.integer(0);
    }

    Statement insert(database_, std::string("INSERT INTO films (") + kFilmColumns +
                                    ") VALUES (?,?,?,?,?,?,?,?,?,?,?,?,?,?,?,?,?,?,?,?,?,?,?)");
    // Left unbound, the id is NULL, and SQLite picks one for the INTEGER PRIMARY KEY.
    if (id != 0)
        insert.bind(1, id); // a replaced film keeps its id, so clients' links stay valid
    insert.bind(2, film.path);
    insert.bind(3, film.fileSize);
    insert.bind(4, film.fileTime);
    insert.bind(5, film.year);
    insert.bind(6, film.imdbId);
    insert.bind(7, film.kinopoiskId);
    insert.bind(8, film.durationMs);
    insert.bind(9, film.width);
    insert.bind(10, film.height);
    // Parameters count from 1, so the twelve texts take 11 to 22 and the revision 23, each one
    // higher than its column in readFilm().
    int column = 11;
    for (const FilmTexts* texts : {&film.english, &film.russian}) {
        for (const std::string* field :
             {&texts->title, &texts->director, &texts->country, &texts->genre, &texts->actors, &texts->plot})
            insert.bind(column++, *field);
    }
    insert.bind(column, revision);
    insert.step();
    // Read before the inserts below, since a row added to another table would change it.
    id = sqlite3_last_insert_rowid(database_);

    Statement frame(database_,
                    "INSERT INTO frames (film_id, position_ms, column_mask, descriptor) VALUES (?,?,?,?)");
    for (const FrameDescriptor& descriptor : content.frames) {
        // Bound again for each row, because reset() clears the film's id along with the rest.
        frame.bind(1, id);
        frame.bind(2, descriptor.positionMs);
        frame.bind(3, descriptor.columnMask);
        frame.bindBlob(4, descriptor.values, sizeof descriptor.values);
        frame.step();
        frame.reset();
    }
    // Two pictures at one position would be one frame's: the first is kept.
    Statement framePicture(database_, "INSERT INTO frame_pictures (film_id, position_ms, picture) "
                                      "VALUES (?,?,?) ON CONFLICT DO NOTHING");
    for (const FramePicture& picture : content.pictures) {
        framePicture.bind(1, id);
        framePicture.bind(2, picture.positionMs);
        framePicture.bindBlob(3, picture.cells.data(), picture.cells.size());
        framePicture.step();
        framePicture.reset();
    }
    Statement still(database_, "INSERT INTO stills (film_id, position_ms, jpeg) VALUES (?,?,?)");
    for (const Still& picture : content.stills) {
        still.bind(1, id);
        still.bind(2, picture.positionMs);
        still.bindBlob(3, picture.jpeg.data(), picture.jpeg.size());
        still.step();
        still.reset();
    }
    Statement screenList(database_, "INSERT INTO screen_lists (film_id, language, jpeg) VALUES (?,?,?)");
    for (const auto& [language, jpeg] : content.screenLists) {
        screenList.bind(1, id);
        screenList.bind(2, std::string(languageCode(language)));
        screenList.bindBlob(3, jpeg.data(), jpeg.size());
        screenList.step();
        screenList.reset();
    }
    transaction.commit();
    return id;
}

// True when the film existed: sqlite3_changes() counts the film's own row but not those the
// cascade deletes. A single statement is a transaction in itself, so none is opened here. The
// revision counter stays as it is.
bool Store::removeFilm(std::int64_t id)
{
    Statement remove(database_, "DELETE FROM films WHERE id = ?");
    remove.bind(1, id);
    remove.step();
    return sqlite3_changes(database_) > 0;
}

// The path must match exactly, byte for byte; being UNIQUE, it finds one film at most. Inside
// saveFilm() this runs on the same connection and so within its transaction.
std::optional<Film> Store::filmByPath(const std::string& path) const
{
    Statement query(database_, std::string("SELECT ") + kFilmColumns + " FROM films WHERE path = ?");
    query.bind(1, path);
    if (!query.step())
        return std::nullopt;
    return readFilm(query);
}

std::optional<Film> Store::film(std::int64_t id) const
{
    Statement query(database_, std::string("SELECT ") + kFilmColumns + " FROM films WHERE id = ?");
    query.bind(1, id);
    if (!query.step())
        return std::nullopt;
    return readFilm(query);
}

std::vector<Film> Store::films() const
{
    // Titles compare by bytes, so "Zulu" comes before "alien" and an empty title first; the id
    // settles equal titles.
    Statement query(database_, std::string("SELECT ") + kFilmColumns + " FROM films ORDER BY title_en, id");
    std::vector<Film> result;
    while (query.step())
        result.push_back(readFilm(query));
    return result;
}

namespace {

// Expects film_id, position_ms, column_mask and descriptor in that order. Frames are passed on one
// by one without being gathered, and the reference given to the visitor is valid only during the
// call. If the visitor throws, the scan ends there.
void visitFrames(Statement& query, const Store::FrameVisitor& visit)
{
    while (query.step()) {
        FrameDescriptor frame;
        frame.positionMs = query.integer(1);
        frame.columnMask = static_cast<std::uint16_t>(query.integer(2));
        const std::vector<std::uint8_t> values = query.blob(3);
        // memcpy() below copies a fixed number of bytes, so a shorter blob would be read past its
        // end.
        if (values.size() != sizeof frame.values)
            throw StoreError("A stored frame has a descriptor of the wrong size");
        std::memcpy(frame.values, values.data(), sizeof frame.values);
        visit(query.integer(0), frame);
    }
}

} // namespace

// The index on frames holds no positions, so SQLite has to sort for this order; scanFrames()
// avoids that cost.
void Store::forEachFrame(const FrameVisitor& visit) const
{
    Statement query(
        database_,
        "SELECT film_id, position_ms, column_mask, descriptor FROM frames ORDER BY film_id, position_ms");
    visitFrames(query, visit);
}

void Store::scanFrames(const FrameVisitor& visit) const
{
    // No index holds the descriptor, so SQLite walks the table itself by rowid. An index covering
    // these four columns could change the order.
    Statement query(database_, "SELECT film_id, position_ms, column_mask, descriptor FROM frames");
    visitFrames(query, visit);
}

void Store::forEachFrameOf(std::int64_t filmId, const FrameVisitor& visit) const
{
    Statement query(database_,
                    "SELECT film_id, position_ms, column_mask, descriptor FROM frames WHERE film_id = ? "
                    "ORDER BY position_ms");
    query.bind(1, filmId);
    visitFrames(query, visit);
}

void Store::forEachFrameBetween(std::int64_t filmId, std::int64_t fromMs, std::int64_t toMs,
                                const FrameVisitor& visit) const
{
    // When fromMs is greater than toMs, BETWEEN matches nothing and the visitor is not called.
    Statement query(database_,
                    "SELECT film_id, position_ms, column_mask, descriptor FROM frames WHERE film_id = ? "
                    "AND position_ms BETWEEN ? AND ? ORDER BY position_ms");
    query.bind(1, filmId);
    query.bind(2, fromMs);
    query.bind(3, toMs);
    visitFrames(query, visit);
}

std::int64_t Store::frameCount() const
{
    Statement query(database_, "SELECT count(*) FROM frames");
    // count(*) gives a row even for an empty table, so the result of step() needs no check.
    query.step();
    return query.integer(0);
}

std::optional<FramePicture> Store::framePictureNear(std::int64_t filmId, std::int64_t positionMs) const
{
    // The nearest at or before and the nearest at or after: a seek each in the primary key.
    const auto nearest = [&](const char* sql) -> std::optional<FramePicture> {
        Statement query(database_, sql);
        query.bind(1, filmId);
        query.bind(2, positionMs);
        if (!query.step())
            return std::nullopt;
        FramePicture picture;
        picture.positionMs = query.integer(0);
        const std::vector<std::uint8_t> cells = query.blob(1);
        if (cells.size() != picture.cells.size())
            throw StoreError("A stored frame picture has the wrong size");
        std::copy(cells.begin(), cells.end(), picture.cells.begin());
        return picture;
    };
    auto before =
        nearest("SELECT position_ms, picture FROM frame_pictures WHERE film_id = ? AND position_ms <= ? "
                "ORDER BY position_ms DESC LIMIT 1");
    // An exact hit cannot be bettered and saves the second query.
    if (before && before->positionMs == positionMs)
        return before;
    auto after =
        nearest("SELECT position_ms, picture FROM frame_pictures WHERE film_id = ? AND position_ms >= ? "
                "ORDER BY position_ms LIMIT 1");
    // With pictures on one side only, that one is the nearest; with none at all, this returns
    // nullopt.
    if (!before || !after)
        return before ? before : after;
    // Differences of positions on either side of positionMs, exact in unsigned arithmetic
    // whatever the positions are; a tie goes to the earlier picture.
    const auto behind =
        static_cast<std::uint64_t>(positionMs) - static_cast<std::uint64_t>(before->positionMs);
    const auto ahead = static_cast<std::uint64_t>(after->positionMs) - static_cast<std::uint64_t>(positionMs);
    // With pictures at 1000 and 4000, position 2000 gives behind 1000 and ahead 2000, so the one
    // at 1000 is returned; 3000 gives the one at 4000, and 2500 is a tie.
    return ahead < behind ? after : before;
}

std::int64_t Store::frameCountOf(std::int64_t filmId) const
{
    Statement query(database_, "SELECT count(*) FROM frames WHERE film_id = ?");
    query.bind(1, filmId);
    query.step();
    return query.integer(0);
}

std::string Store::libraryId() const
{
    // migrate() stores 16 random bytes as 32 hex digits. Without that row the result is an empty
    // string.
    Statement query(database_, "SELECT value FROM library WHERE name = 'id'");
    return query.step() ? query.text(0) : std::string();
}

std::int64_t Store::dataVersion() const
{
    // The number means something only compared with an earlier one from the same connection, and
    // this connection's own commits do not change it.
    Statement query(database_, "PRAGMA data_version");
    query.step();
    return query.integer(0);
}

std::optional<std::vector<std::uint8_t>> Store::screenList(std::int64_t filmId, Language language) const
{
    // No row means no such film or no list in this language; the other language is not tried.
    Statement query(database_, "SELECT jpeg FROM screen_lists WHERE film_id = ? AND language = ?");
    query.bind(1, filmId);
    query.bind(2, std::string(languageCode(language)));
    if (!query.step())
        return std::nullopt;
    return query.blob(0);
}

std::vector<StillEntry> Store::stills() const
{
    // rank numbers the stills within their film. With film 1 at 10 and 20 and film 2 at 5, the
    // order is film 1 at 10, film 2 at 5, film 1 at 20.
    Statement query(database_, R"sql(
        SELECT id, film_id, position_ms FROM (
            SELECT id, film_id, position_ms,
                   row_number() OVER (PARTITION BY film_id ORDER BY position_ms, id) AS rank
            FROM stills)
        ORDER BY rank, film_id)sql");
    std::vector<StillEntry> result;
    while (query.step())
        result.push_back({query.integer(0), query.integer(1), query.integer(2)});
    return result;
}

// Saving a film again writes new still rows, so an id from an earlier stills() may no longer lead
// to the same picture.
std::optional<std::vector<std::uint8_t>> Store::stillPicture(std::int64_t stillId) const
{
    Statement query(database_, "SELECT jpeg FROM stills WHERE id = ?");
    query.bind(1, stillId);
    if (!query.step())
        return std::nullopt;
    return query.blob(0);
}

} // namespace hm::service
