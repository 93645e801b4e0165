#pragma once

#include "Film.h"

#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

struct sqlite3;

namespace hm::service {

// A failure of the database: its message says what was being done.
class StoreError : public std::runtime_error
{
public:
    using std::runtime_error::runtime_error;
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
    std::vector<Still> stills;
    std::map<Language, std::vector<std::uint8_t>> screenLists; // JPEG per language
};

// The library database: one SQLite file. Writers (the indexer) store whole films; the
// service opens it read-only. One connection, serialised by SQLite, so it can be shared
// between the service's threads.
class Store
{
public:
    static constexpr int kSchemaVersion = 1;

    enum class Mode { ReadWrite, ReadOnly };

    // Throws StoreError when the file cannot be opened or holds another schema version.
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

    void forEachFrame(const std::function<void(std::int64_t filmId, const FrameDescriptor&)>& visit) const;
    std::int64_t frameCount() const;

    std::optional<std::vector<std::uint8_t>> screenList(std::int64_t filmId, Language language) const;
    // Stills in the order samples take them: each film's first still, then each film's
    // second, and so on, so the samples cover the whole library.
    std::vector<StillEntry> stills() const;
    std::optional<std::vector<std::uint8_t>> stillPicture(std::int64_t stillId) const;

    sqlite3* handle() const { return database_; }

private:
    void execute(const char* sql);
    void createSchema();

    sqlite3* database_ = nullptr;
};

} // namespace hm::service
