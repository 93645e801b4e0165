#pragma once

#include "Error.h"
#include "Film.h"

#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

struct sqlite3;

namespace hm::service {

// A failure of the database: its message says what was being done.
class StoreError : public Error
{
public:
    using Error::Error;
};

struct StillEntry
{
    std::int64_t id = 0;
    std::int64_t filmId = 0;
    std::int64_t positionMs = 0;
};

// Everything the indexer stores for one film, written in one transaction.
struct FilmContent
{
    Film film;
    std::vector<FrameDescriptor> frames;
    std::vector<FramePicture> pictures; // of the frames stored as they are
    std::vector<Still> stills;
    std::map<Language, std::vector<std::uint8_t>> screenLists; // JPEG per language
};

// The library database: one SQLite file. Writers (the indexer) store whole films; the
// service opens it read-only. One connection, serialised by SQLite, so it can be shared
// between the service's threads.
class Store
{
public:
    // 2: films carry a revision, the library an identity (for the frame index beside it).
    // 3: a small picture of each frame stored as it is (frame_pictures).
    static constexpr int kSchemaVersion = 3;

    enum class Mode { ReadWrite, ReadOnly };

    // Throws StoreError when the file cannot be opened or holds another schema version. A
    // library of an earlier version is brought up to date in place when opened for writing.
    // Read-only, a library in a folder this process cannot write is read as unchanging.
    Store(const std::string& path, Mode mode);
    ~Store();
    Store(const Store&) = delete;
    Store& operator=(const Store&) = delete;

    // Stores a film whole or not at all. A film already stored from the same path is
    // replaced and keeps its id. Returns the film's id.
    std::int64_t saveFilm(const FilmContent& content);
    bool removeFilm(std::int64_t id);

    std::optional<Film> filmByPath(const std::string& path) const;
    std::optional<Film> film(std::int64_t id) const;
    std::vector<Film> films() const; // ordered by title

    using FrameVisitor = std::function<void(std::int64_t filmId, const FrameDescriptor&)>;
    void forEachFrame(const FrameVisitor& visit) const; // by film and position
    void
    scanFrames(const FrameVisitor& visit) const; // in storage order: no sorting, the same order every time
    void forEachFrameOf(std::int64_t filmId, const FrameVisitor& visit) const;
    // The frames of a film from fromMs to toMs (both included), by position.
    void forEachFrameBetween(std::int64_t filmId, std::int64_t fromMs, std::int64_t toMs,
                             const FrameVisitor& visit) const;
    std::int64_t frameCount() const;
    // The picture of the film's frame stored nearest positionMs; nullopt when the film has
    // none (indexed before pictures were stored, or no such film).
    std::optional<FramePicture> framePictureNear(std::int64_t filmId, std::int64_t positionMs) const;
    std::int64_t frameCountOf(std::int64_t filmId) const;

    const std::string& path() const { return path_; }
    // Made when the library is created; tells which library a frame index was built from.
    std::string libraryId() const;
    // Changes whenever another connection (the indexer) commits a change.
    std::int64_t dataVersion() const;
    // True when opened read-only as unchanging, because its folder cannot be written.
    bool immutable() const { return immutable_; }

    std::optional<std::vector<std::uint8_t>> screenList(std::int64_t filmId, Language language) const;
    // Stills in the order samples take them: each film's first still, then each film's
    // second, and so on, so the samples cover the whole library.
    std::vector<StillEntry> stills() const;
    std::optional<std::vector<std::uint8_t>> stillPicture(std::int64_t stillId) const;

    sqlite3* handle() const { return database_; }

private:
    void open(const std::string& path, Mode mode);
    void execute(const char* sql);
    void createSchema();
    void migrate(std::int64_t fromVersion);

    sqlite3* database_ = nullptr;
    std::string path_;
    bool immutable_ = false;
};

} // namespace hm::service
