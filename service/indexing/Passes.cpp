/*
 * Keeps a set of film paths in an SQLite table that the first mark creates. Marking, clearing and
 * asking all go through run, which prepares, binds, steps once and finalizes; where the table does
 * not exist yet, clearing does nothing and asking answers false.
 */
#include "Passes.h"

#include <sqlite3.h>

namespace hm::service {
namespace {

constexpr const char* kCreate = "CREATE TABLE IF NOT EXISTS first_pass_only (path TEXT PRIMARY KEY)";

// Runs one statement with the path bound; false when the table is not there.
bool run(const Store& store, const char* sql, const std::string& path, bool* row = nullptr)
{
    sqlite3_stmt* statement = nullptr;
    if (sqlite3_prepare_v2(store.handle(), sql, -1, &statement, nullptr) != SQLITE_OK) {
        // Copied before finalizing, since SQLite owns the text and later calls may overwrite it.
        const std::string message = sqlite3_errmsg(store.handle());
        sqlite3_finalize(statement);
        // A missing table has no result code of its own, only the general error, so the message is
        // what tells it apart.
        if (message.find("no such table") != std::string::npos)
            return false;
        throw StoreError("cannot read the films of the first pass: " + message);
    }
    sqlite3_bind_text(statement, 1, path.data(), static_cast<int>(path.size()), SQLITE_TRANSIENT);
    // One step is enough: path is the primary key, so a SELECT finds at most one row.
    const int stepped = sqlite3_step(statement);
    sqlite3_finalize(statement);
    if (stepped != SQLITE_ROW && stepped != SQLITE_DONE)
        throw StoreError(std::string("cannot keep the films of the first pass: ") + sqlite3_errstr(stepped));
    if (row)
        *row = stepped == SQLITE_ROW;
    return true;
}

} // namespace

void MarkFirstPassOnly(Store& store, const std::string& path)
{
    char* error = nullptr;
    if (sqlite3_exec(store.handle(), kCreate, nullptr, nullptr, &error) != SQLITE_OK) {
        const std::string message = error ? error : "unknown error";
        sqlite3_free(error);
        throw StoreError("cannot keep the films of the first pass: " + message);
    }
    // Marking a path twice leaves one row.
    run(store, "INSERT OR IGNORE INTO first_pass_only (path) VALUES (?)", path);
}

void ClearFirstPassOnly(Store& store, const std::string& path)
{
    run(store, "DELETE FROM first_pass_only WHERE path = ?", path);
}

bool IsFirstPassOnly(const Store& store, const std::string& path)
{
    bool found = false;
    return run(store, "SELECT 1 FROM first_pass_only WHERE path = ?", path, &found) && found;
}

} // namespace hm::service
