#pragma once
// The query history's database: one SQLite file ("history.db" beside config.ini) through the
// SQLite C API. The C API rather than a C++ wrapper: the writer reuses prepared statements, tells a
// full disk (SQLITE_FULL) from damage (SQLITE_CORRUPT, SQLITE_NOTADB) by result code and never
// throws, as errors are values in this service.
//
// Schema (PRAGMA user_version 1):
//   names(id INTEGER PRIMARY KEY, name UNIQUE): each name asked, in lower case, stored once.
//   queries(id INTEGER PRIMARY KEY, time, name, type, road, blocked, reasons, rcode, latency):
//     one row per answered query; time in unix ms, name a names.id, reasons a bit set
//     (ReasonBit), latency in µs; indexes on time (the retention sweep) and on name (a search
//     reads the rows of the matching names only). No client addresses. The view query_log joins
//     the two for readers such as the sqlite3 command.
//     Names apart: a row is about half the size, and a search scans the distinct names (tens of
//     thousands) instead of every row (millions).
//   totals(slot, reason, count): lookups per quarter hour (slot = unix s / 900) and reason
//     (kTotalAll, kTotalBlocked or a reason bit's index), kept longer than the rows so charts
//     outlive them. Quarter hours rather than hours, because a local day or hour starts at a
//     quarter-hour boundary of UTC in every time zone (+05:30, +05:45), not always at a whole hour.
//
// Open checks the file before SQLite sees it: a path that is a symbolic link, not a regular file,
// hard-linked, or owned by neither root nor this process's effective user is moved aside; so is a
// database that does not open, fails PRAGMA quick_check or has a newer schema. Moving aside renames
// it (and its -wal and -shm files) to "<path>.unreadable-<YYYYmmddTHHMMSS>" and logs at error
// ("open history"). The file is created with mode 0600 in WAL mode (synchronous NORMAL: a killed
// process loses no committed transaction).
//
// Not thread-safe: one owner (History) serialises every call.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "log/log.h"
#include "proxy/interfaces.h"
#include "uicommunicator/interfaces.h"
#include "util/result.h"

struct sqlite3;
struct sqlite3_stmt;

namespace velnord::history {

using proxy::Road;

// "filtered", "split", ...; "unknown" for a value out of the enum.
std::string_view RoadText(Road road);

// Reason keys as bits: basic 1, family 2, media 4, the continents (constants::AllContinents order)
// 8 … 512, user 1024, canary 2048. 0 for an unknown key.
std::uint16_t ReasonBit(std::string_view key);
std::vector<std::string> ReasonKeys(std::uint16_t mask);
inline constexpr int kReasonCount = 12;

// "NOERROR", "FORMERR", "SERVFAIL", "NXDOMAIN", "NOTIMP", "REFUSED", else "RCODE<n>".
std::string RcodeText(std::uint8_t rcode);

struct Row {
    std::int64_t timeMs = 0;
    std::string name; // lower case
    std::uint16_t type = 0;
    Road road = Road::Filtered;
    bool blocked = false;
    std::uint16_t reasons = 0;
    std::uint8_t rcode = 0;
    std::uint32_t latencyUs = 0;
};

// Keys of the totals table besides the reason indexes.
inline constexpr int kTotalAll = -1;
inline constexpr int kTotalBlocked = -2;
inline constexpr std::int64_t kSlotSeconds = 900;

struct Total {
    std::int64_t slot = 0; // unix seconds / kSlotSeconds
    int reason = kTotalAll;
    std::uint64_t count = 0;
};

class Store {
public:
    // Opens `path`, moving an unusable file aside first (see the top of this file), and creates
    // the schema. Fails only when no fresh database can be made either (the folder is not
    // writable, the disk is full).
    static Result<std::unique_ptr<Store>> Open(const std::string& path, const log::Logger& logger);
    ~Store();
    Store(const Store&) = delete;
    Store& operator=(const Store&) = delete;

    // Inserts the rows and adds them to the totals, in one transaction; nothing on failure. A full
    // disk fails with std::errc::no_space_on_device.
    Status Insert(std::span<const Row> rows);
    // Deletes at most `batch` rows older than `cutoffMs` in one short transaction; the count
    // deleted.
    Result<std::size_t> DeleteRowsBefore(std::int64_t cutoffMs, std::size_t batch);
    Status DeleteTotalsBefore(std::int64_t cutoffSeconds);
    // Every row (the history switched off), or every row and total (cleared): the deleted pages
    // are then rewritten (VACUUM) so that no name stays readable in the file.
    Status DeleteRows();
    Status Clear();

    // Totals whose slot starts in [fromSeconds, toSeconds).
    Result<std::vector<Total>> Totals(std::int64_t fromSeconds, std::int64_t toSeconds);
    // Rows with time in [fromMs, toMs).
    Result<std::vector<uicommunicator::NameCount>> TopNames(std::int64_t fromMs, std::int64_t toMs, bool blockedOnly,
                                                             std::size_t limit);
    Result<uicommunicator::QueryLogPage> QueryLog(const uicommunicator::QueryLogRequest& request);

private:
    explicit Store(sqlite3* db);
    Status exec(const char* sql);
    Result<sqlite3_stmt*> prepare(sqlite3_stmt*& cached, const char* sql);
    Error error(std::string_view what, int rc) const;

    // The names.id of `name`, added when new (inside the caller's transaction).
    Result<std::int64_t> nameId(const std::string& name);

    sqlite3* m_db;
    sqlite3_stmt* m_insert = nullptr;
    sqlite3_stmt* m_addTotal = nullptr;
    sqlite3_stmt* m_findName = nullptr;
    sqlite3_stmt* m_addName = nullptr;
    // Name ids known to be stored; emptied whenever names may go (rollback, sweep, clear).
    std::unordered_map<std::string, std::int64_t> m_nameIds;
};

} // namespace velnord::history
