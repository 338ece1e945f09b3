/*
 * Keeps the query history in one SQLite database: rows that refer to names by id, and totals per
 * time slot counted at insert time, so the charts need not read the rows. Open moves an unusable
 * file aside and hands a checked connection to the Store, which owns it. Insert fills the tables
 * in one transaction; the sweeps and deletions shrink them, and Totals, TopNames and QueryLog read
 * them. m_nameIds mirrors ids of the names table, so whatever deletes names or rolls back must
 * clear it. The connection has no mutex of its own, so calls must not overlap.
 */
#include "history/store.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <ctime>
#include <limits>
#include <map>
#include <optional>
#include <utility>

#include <sqlite3.h>

#include "constants/continents.h"
#include "dns/message.h"

namespace velnord::history {

namespace {

// Must equal the user_version that kSchema sets. Open moves a file with a higher number aside.
// Raising the number alone changes no existing table, since kSchema only creates what does not
// exist.
constexpr int kSchemaVersion = 1;

constexpr std::size_t kMaxCachedNames = 100'000;
// A search matching at most this many names reads each one's rows through the name index;
// more, and it scans the rows newest first (many matches end the scan early).
constexpr std::size_t kMaxIndexedSearchNames = 256;

// Run at each open, so every statement must tolerate a database that already has its object.
// queries.name holds a names.id, not text, and totals has one row per slot and reason, which lets
// Insert add to a count in place.
constexpr const char* kSchema = R"sql(
CREATE TABLE IF NOT EXISTS names(
  id INTEGER PRIMARY KEY,
  name TEXT NOT NULL UNIQUE);
CREATE TABLE IF NOT EXISTS queries(
  id INTEGER PRIMARY KEY,
  time INTEGER NOT NULL,
  name INTEGER NOT NULL,
  type INTEGER NOT NULL,
  road INTEGER NOT NULL,
  blocked INTEGER NOT NULL,
  reasons INTEGER NOT NULL,
  rcode INTEGER NOT NULL,
  latency INTEGER NOT NULL);
CREATE INDEX IF NOT EXISTS queries_time ON queries(time);
CREATE INDEX IF NOT EXISTS queries_name ON queries(name);
CREATE VIEW IF NOT EXISTS query_log AS
  SELECT q.id, q.time, n.name, q.type, q.road, q.blocked, q.reasons, q.rcode, q.latency
  FROM queries q JOIN names n ON n.id = q.name;
CREATE TABLE IF NOT EXISTS totals(
  slot INTEGER NOT NULL,
  reason INTEGER NOT NULL,
  count INTEGER NOT NULL,
  PRIMARY KEY(slot, reason)) WITHOUT ROWID;
PRAGMA user_version = 1;
)sql";

// Reason keys in bit order.
const std::vector<std::string>& reasonKeyTable()
{
    // A key's index is its bit position in queries.reasons and its reason number in totals: media,
    // at index 2, has the mask value 4 and the reason number 2. Reordering keys, or adding one
    // before the end, changes the meaning of stored data.
    static const std::vector<std::string> keys = [] {
        std::vector<std::string> k{"basic", "family", "media"};
        for (const auto& c : constants::AllContinents) k.emplace_back(c.Name);
        k.emplace_back("user");
        k.emplace_back("canary");
        return k;
    }();
    return keys;
}

// The stamp has a resolution of one second, so a name already taken gets -1, -2 and so on.
std::string asideName(const std::string& path)
{
    const std::time_t secs = std::chrono::system_clock::to_time_t(std::chrono::system_clock::now());
    std::tm tm{};
    localtime_r(&secs, &tm);
    char stamp[32];
    const std::size_t n = std::strftime(stamp, sizeof stamp, "%Y%m%dT%H%M%S", &tm);
    std::string aside = path + ".unreadable-" + std::string(stamp, n);
    const std::string base = aside;
    for (int i = 1; ::access(aside.c_str(), F_OK) == 0 && i < 100; ++i) aside = base + "-" + std::to_string(i);
    return aside;
}

// Renames the database and its companions aside; the link itself, never its target.
void moveAside(const std::string& path, const Error& why, const log::Logger& logger)
{
    const std::string aside = asideName(path);
    // If the rename fails, the entry is unlinked instead, to leave the path free for a fresh
    // database.
    if (::rename(path.c_str(), aside.c_str()) != 0) {
        logger.Error("open history", {"error", why, "move aside", std::string(std::strerror(errno))});
        ::unlink(path.c_str());
    } else {
        logger.Error("open history", {"error", why, "moved to", aside});
    }
    // A -wal left behind would belong to the old database but lie beside the new one, so the
    // companions move under the same new name. ENOENT is the ordinary case of no companion.
    for (const char* suffix : {"-wal", "-shm"}) {
        const std::string from = path + suffix;
        if (::rename(from.c_str(), (aside + suffix).c_str()) != 0 && errno != ENOENT) ::unlink(from.c_str());
    }
}

// Why the file at `path` must not be opened, or nothing (also when it does not exist).
std::optional<Error> unusableFile(const std::string& path)
{
    struct stat st {};
    // lstat looks at the path itself, where stat would follow a link and hide it from the next
    // test. If it fails, makePrivate's open creates the file or reports the error.
    if (::lstat(path.c_str(), &st) != 0) return std::nullopt;
    if (S_ISLNK(st.st_mode)) return Error("a symbolic link");
    if (!S_ISREG(st.st_mode)) return Error("not a regular file");
    if (st.st_nlink > 1) return Error("more than one link");
    if (st.st_uid != 0 && st.st_uid != ::geteuid()) return Error("owned by another user");
    return std::nullopt;
}

// Creates the file with mode 0600 (SQLite would use 0644 less the umask) and sets an existing one
// to 0600. SQLite gives the -wal and -shm files the same mode.
Status makePrivate(const std::string& path)
{
    const int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK, 0600);
    if (fd < 0) return Error(std::error_code(errno, std::generic_category()), "create " + path + ": " + std::strerror(errno));
    const int rc = ::fchmod(fd, 0600);
    const int err = errno;
    ::close(fd);
    if (rc != 0) return Error(std::error_code(err, std::generic_category()), "chmod " + path + ": " + std::strerror(err));
    return Status::Ok();
}

// Closes the connection on each early return of openChecked, also after a failed open, which can
// still leave a handle to close. release() hands it over on success.
struct Db {
    sqlite3* db = nullptr;
    ~Db()
    {
        if (db) sqlite3_close_v2(db);
    }
    sqlite3* release() { return std::exchange(db, nullptr); }
};

// Returns the first column of the first row; no row or a NULL gives an empty string. The text is
// copied before finalize, which frees SQLite's buffer.
Result<std::string> singleText(sqlite3* db, const char* sql)
{
    sqlite3_stmt* stmt = nullptr;
    int rc = sqlite3_prepare_v2(db, sql, -1, &stmt, nullptr);
    std::string text;
    if (rc == SQLITE_OK) {
        rc = sqlite3_step(stmt);
        if (rc == SQLITE_ROW) {
            const auto* p = sqlite3_column_text(stmt, 0);
            text = p ? reinterpret_cast<const char*>(p) : "";
            rc = SQLITE_OK;
        }
    }
    sqlite3_finalize(stmt);
    if (rc != SQLITE_OK && rc != SQLITE_DONE) return Error(std::string(sql) + ": " + sqlite3_errstr(rc));
    return text;
}

// Opens an existing or new database and checks it; the error says why it cannot be used.
Result<sqlite3*> openChecked(const std::string& path)
{
    Db db;
    int rc = sqlite3_open_v2(path.c_str(), &db.db,
                             SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_NOFOLLOW | SQLITE_OPEN_NOMUTEX,
                             nullptr);
    if (rc != SQLITE_OK) return Error(std::string("open: ") + sqlite3_errstr(rc));
    // Result codes stay in their primary form, the one error() compares with SQLITE_FULL.
    sqlite3_extended_result_codes(db.db, 0);
    sqlite3_busy_timeout(db.db, 1000);
    auto mode = singleText(db.db, "PRAGMA journal_mode=WAL");
    if (!mode) return mode.GetError();
    if (*mode != "wal") return Error("journal mode " + *mode);
    auto check = singleText(db.db, "PRAGMA quick_check");
    if (!check) return check.GetError();
    if (*check != "ok") return Error("quick_check: " + check->substr(0, 200));
    auto version = singleText(db.db, "PRAGMA user_version");
    if (!version) return version.GetError();
    // Tested before kSchema runs, because that stamps version 1 on the file. A new file reads 0
    // and passes.
    if (std::atoi(version->c_str()) > kSchemaVersion) return Error("schema version " + *version + " is newer");
    char* message = nullptr;
    // NORMAL: a commit is not synced, a checkpoint is; a killed process loses nothing committed.
    // 16 MiB of page cache holds the hot index pages of a month of rows.
    rc = sqlite3_exec(db.db, "PRAGMA synchronous=NORMAL; PRAGMA cache_size=-16384", nullptr, nullptr, nullptr);
    if (rc == SQLITE_OK) rc = sqlite3_exec(db.db, kSchema, nullptr, nullptr, &message);
    if (rc != SQLITE_OK) {
        Error e(std::string("create schema: ") + (message ? message : sqlite3_errstr(rc)));
        sqlite3_free(message);
        return e;
    }
    return db.release();
}

}  // namespace

// Road's numbers are stored in the rows, so they must keep their meaning. The final return serves
// a stored number that matches no enumerator.
std::string_view RoadText(Road road)
{
    switch (road) {
    case Road::Filtered: return "filtered";
    case Road::Split: return "split";
    case Road::Local: return "local";
    case Road::Cache: return "cache";
    case Road::Stale: return "stale";
    case Road::User: return "user";
    case Road::Canary: return "canary";
    }
    return "unknown";
}

// An unknown key gives 0, so ORing it into a mask changes nothing.
std::uint16_t ReasonBit(std::string_view key)
{
    const auto& keys = reasonKeyTable();
    for (std::size_t i = 0; i < keys.size(); ++i)
        if (keys[i] == key) return static_cast<std::uint16_t>(1u << i);
    return 0;
}

std::vector<std::string> ReasonKeys(std::uint16_t mask)
{
    std::vector<std::string> out;
    const auto& keys = reasonKeyTable();
    for (std::size_t i = 0; i < keys.size(); ++i)
        if (mask & (1u << i)) out.push_back(keys[i]);
    return out;
}

std::string RcodeText(std::uint8_t rcode)
{
    static constexpr const char* kNames[] = {"NOERROR", "FORMERR", "SERVFAIL", "NXDOMAIN", "NOTIMP", "REFUSED"};
    if (rcode < std::size(kNames)) return kNames[rcode];
    return "RCODE" + std::to_string(rcode);
}

Store::Store(sqlite3* db) : m_db(db) {}

// Statements are finalized before the connection closes, or close_v2 would keep it alive until
// they are. Finalizing a null statement does nothing.
Store::~Store()
{
    sqlite3_finalize(m_insert);
    sqlite3_finalize(m_addTotal);
    sqlite3_finalize(m_findName);
    sqlite3_finalize(m_addName);
    sqlite3_close_v2(m_db);
}

// A file that fails openChecked is moved aside, and the second attempt starts with a new, empty
// one. If that fails too, the error goes to the caller. A failure in makePrivate is returned
// without another attempt.
Result<std::unique_ptr<Store>> Store::Open(const std::string& path, const log::Logger& logger)
{
    if (auto why = unusableFile(path)) moveAside(path, *why, logger);
    for (int attempt = 0; attempt < 2; ++attempt) {
        if (auto st = makePrivate(path); !st) return st.GetError().Wrap("open history");
        auto db = openChecked(path);
        if (db) return std::unique_ptr<Store>(new Store(*db));
        if (attempt == 1) return db.GetError().Wrap("open history");
        moveAside(path, db.GetError(), logger);
    }
    return Error("open history: unreachable");
}

// Must run before any other call on the connection replaces the message that sqlite3_errmsg
// returns. A full database or disk gets no_space_on_device, which History::write tests for.
Error Store::error(std::string_view what, int rc) const
{
    std::string text(what);
    text += ": ";
    text += sqlite3_errmsg(m_db);
    if (rc == SQLITE_FULL) return Error(std::make_error_code(std::errc::no_space_on_device), std::move(text));
    return Error(std::move(text));
}

Status Store::exec(const char* sql)
{
    const int rc = sqlite3_exec(m_db, sql, nullptr, nullptr, nullptr);
    if (rc != SQLITE_OK) return error(sql, rc);
    return Status::Ok();
}

// Each slot is compiled once and reused. A second call with the same slot resets the statement
// handed out before, so two uses of one slot must not overlap. On failure the slot stays null and
// the next call tries again.
Result<sqlite3_stmt*> Store::prepare(sqlite3_stmt*& cached, const char* sql)
{
    if (!cached) {
        const int rc = sqlite3_prepare_v3(m_db, sql, -1, SQLITE_PREPARE_PERSISTENT, &cached, nullptr);
        if (rc != SQLITE_OK) return error("prepare", rc);
    }
    sqlite3_reset(cached);
    sqlite3_clear_bindings(cached);
    return cached;
}

Status Store::Insert(std::span<const Row> rows)
{
    if (rows.empty()) return Status::Ok();
    auto insert = prepare(m_insert, "INSERT INTO queries(time,name,type,road,blocked,reasons,rcode,latency) "
                                    "VALUES(?,?,?,?,?,?,?,?)");
    if (!insert) return insert.GetError();
    auto add = prepare(m_addTotal, "INSERT INTO totals(slot,reason,count) VALUES(?,?,?) "
                                   "ON CONFLICT(slot,reason) DO UPDATE SET count=count+excluded.count");
    if (!add) return add.GetError();
    // Counts are gathered per slot and reason first: 1,000 unblocked rows in one slot need a
    // single write to totals, not 1,000.
    std::map<std::pair<std::int64_t, int>, std::uint64_t> totals;
    if (auto st = exec("BEGIN"); !st) return st;
    const auto fail = [this](std::string_view what, int rc) {
        // Built first, because ROLLBACK replaces the connection's error message.
        Error e = error(what, rc);
        sqlite3_exec(m_db, "ROLLBACK", nullptr, nullptr, nullptr);
        m_nameIds.clear(); // names added in this transaction are gone
        return e;
    };
    for (const auto& row : rows) {
        auto name = nameId(row.name);
        if (!name) {
            sqlite3_exec(m_db, "ROLLBACK", nullptr, nullptr, nullptr);
            m_nameIds.clear();
            return name.GetError();
        }
        sqlite3_stmt* s = *insert;
        // A statement that has been stepped must be reset before it takes new bindings.
        sqlite3_reset(s);
        sqlite3_bind_int64(s, 1, row.timeMs);
        sqlite3_bind_int64(s, 2, *name);
        sqlite3_bind_int(s, 3, row.type);
        sqlite3_bind_int(s, 4, static_cast<int>(row.road));
        sqlite3_bind_int(s, 5, row.blocked ? 1 : 0);
        sqlite3_bind_int(s, 6, row.reasons);
        sqlite3_bind_int(s, 7, row.rcode);
        sqlite3_bind_int64(s, 8, row.latencyUs);
        if (const int rc = sqlite3_step(s); rc != SQLITE_DONE) return fail("insert query", rc);
        // Floor division: a time before 1970 (a clock gone wrong) still lands in one slot.
        const std::int64_t seconds = row.timeMs >= 0 ? row.timeMs / 1000 : (row.timeMs - 999) / 1000;
        const std::int64_t slot = seconds >= 0 ? seconds / kSlotSeconds : (seconds - kSlotSeconds + 1) / kSlotSeconds;
        ++totals[{slot, kTotalAll}];
        // A blocked row counts once for each of its reasons: with reasons 5 it adds 1 to
        // kTotalAll, kTotalBlocked, reason 0 and reason 2. The reason counts can therefore add up
        // to more than the blocked count.
        if (row.blocked) {
            ++totals[{slot, kTotalBlocked}];
            for (int i = 0; i < kReasonCount; ++i)
                if (row.reasons & (1u << i)) ++totals[{slot, i}];
        }
    }
    for (const auto& [key, count] : totals) {
        sqlite3_stmt* s = *add;
        sqlite3_reset(s);
        sqlite3_bind_int64(s, 1, key.first);
        sqlite3_bind_int(s, 2, key.second);
        sqlite3_bind_int64(s, 3, static_cast<sqlite3_int64>(count));
        if (const int rc = sqlite3_step(s); rc != SQLITE_DONE) return fail("add totals", rc);
    }
    // A failed COMMIT can leave the transaction open, and the next BEGIN would then fail; hence
    // the rollback here too.
    if (const int rc = sqlite3_exec(m_db, "COMMIT", nullptr, nullptr, nullptr); rc != SQLITE_OK)
        return fail("commit", rc);
    return Status::Ok();
}

// Looks in the cache, then in the table, and adds the name if neither has it. Insert calls it
// inside its transaction, so ids cached here must be forgotten if that rolls back.
Result<std::int64_t> Store::nameId(const std::string& name)
{
    if (const auto it = m_nameIds.find(name); it != m_nameIds.end()) return it->second;
    auto find = prepare(m_findName, "SELECT id FROM names WHERE name = ?");
    if (!find) return find.GetError();
    // SQLITE_STATIC makes no copy: name must stay unchanged until the statement has run.
    sqlite3_bind_text(*find, 1, name.data(), static_cast<int>(name.size()), SQLITE_STATIC);
    std::int64_t id = 0;
    int rc = sqlite3_step(*find);
    if (rc == SQLITE_ROW) {
        id = sqlite3_column_int64(*find, 0);
    } else if (rc == SQLITE_DONE) {
        auto add = prepare(m_addName, "INSERT INTO names(name) VALUES(?)");
        if (!add) return add.GetError();
        sqlite3_bind_text(*add, 1, name.data(), static_cast<int>(name.size()), SQLITE_STATIC);
        if (rc = sqlite3_step(*add); rc != SQLITE_DONE) return error("add name", rc);
        id = sqlite3_last_insert_rowid(m_db);
    } else {
        return error("find name", rc);
    }
    // Ends the SELECT, which is still active after returning a row and would keep its read open
    // past the commit.
    sqlite3_reset(*find);
    if (m_nameIds.size() >= kMaxCachedNames) m_nameIds.clear();
    m_nameIds.emplace(name, id);
    return id;
}

// The subquery picks the oldest rows through the time index and carries the limit, since DELETE
// with its own LIMIT needs a special SQLite build. With no transaction open, the statement commits
// by itself.
Result<std::size_t> Store::DeleteRowsBefore(std::int64_t cutoffMs, std::size_t batch)
{
    sqlite3_stmt* s = nullptr;
    int rc = sqlite3_prepare_v2(
        m_db, "DELETE FROM queries WHERE id IN (SELECT id FROM queries WHERE time < ? ORDER BY time LIMIT ?)", -1, &s,
        nullptr);
    if (rc != SQLITE_OK) return error("prepare sweep", rc);
    sqlite3_bind_int64(s, 1, cutoffMs);
    sqlite3_bind_int64(s, 2, static_cast<sqlite3_int64>(batch));
    rc = sqlite3_step(s);
    sqlite3_finalize(s);
    if (rc != SQLITE_DONE) return error("sweep queries", rc);
    return static_cast<std::size_t>(sqlite3_changes(m_db));
}

Status Store::DeleteTotalsBefore(std::int64_t cutoffSeconds)
{
    // Names no row refers to any more go with the old totals (the name index makes it a join).
    m_nameIds.clear();
    if (auto st = exec("DELETE FROM names WHERE NOT EXISTS (SELECT 1 FROM queries WHERE queries.name = names.id)"); !st)
        return st;
    sqlite3_stmt* s = nullptr;
    int rc = sqlite3_prepare_v2(m_db, "DELETE FROM totals WHERE slot < ?", -1, &s, nullptr);
    if (rc != SQLITE_OK) return error("prepare sweep", rc);
    // The division rounds down, so the slot that contains the cutoff is kept.
    sqlite3_bind_int64(s, 1, cutoffSeconds / kSlotSeconds);
    rc = sqlite3_step(s);
    sqlite3_finalize(s);
    if (rc != SQLITE_DONE) return error("sweep totals", rc);
    return Status::Ok();
}

Status Store::DeleteRows()
{
    m_nameIds.clear();
    // sqlite3_exec stops at the first statement that fails, which can leave the transaction open;
    // the ROLLBACK ends it.
    if (auto st = exec("BEGIN; DELETE FROM queries; DELETE FROM names; COMMIT"); !st) {
        sqlite3_exec(m_db, "ROLLBACK", nullptr, nullptr, nullptr);
        return st;
    }
    // VACUUM cannot run inside a transaction, so it follows the COMMIT. It rebuilds the file
    // without the freed pages, and the checkpoint then empties the -wal file. If either fails, an
    // error is returned although the rows are already gone.
    if (auto st = exec("VACUUM"); !st) return st;
    return exec("PRAGMA wal_checkpoint(TRUNCATE)");
}

Status Store::Clear()
{
    m_nameIds.clear();
    if (auto st = exec("BEGIN; DELETE FROM queries; DELETE FROM names; DELETE FROM totals; COMMIT"); !st) {
        sqlite3_exec(m_db, "ROLLBACK", nullptr, nullptr, nullptr);
        return st;
    }
    if (auto st = exec("VACUUM"); !st) return st;
    return exec("PRAGMA wal_checkpoint(TRUNCATE)");
}

// The rows come in no promised order; the caller places each by its slot.
Result<std::vector<Total>> Store::Totals(std::int64_t fromSeconds, std::int64_t toSeconds)
{
    sqlite3_stmt* s = nullptr;
    int rc = sqlite3_prepare_v2(m_db, "SELECT slot, reason, count FROM totals WHERE slot >= ? AND slot < ?", -1, &s,
                                nullptr);
    if (rc != SQLITE_OK) return error("prepare totals", rc);
    // A boundary inside a slot (never in a real time zone) takes the slot that starts after it.
    sqlite3_bind_int64(s, 1, (fromSeconds + kSlotSeconds - 1) / kSlotSeconds);
    sqlite3_bind_int64(s, 2, (toSeconds + kSlotSeconds - 1) / kSlotSeconds);
    std::vector<Total> out;
    while ((rc = sqlite3_step(s)) == SQLITE_ROW)
        out.push_back({sqlite3_column_int64(s, 0), sqlite3_column_int(s, 1),
                       static_cast<std::uint64_t>(sqlite3_column_int64(s, 2))});
    sqlite3_finalize(s);
    if (rc != SQLITE_DONE) return error("read totals", rc);
    return out;
}

Result<std::vector<uicommunicator::NameCount>> Store::TopNames(std::int64_t fromMs, std::int64_t toMs,
                                                                bool blockedOnly, std::size_t limit)
{
    sqlite3_stmt* s = nullptr;
    // The inner query ranks by name id and applies the limit, so only the winners are joined to
    // their text. The outer ORDER BY is needed because a join promises no order; it also sorts
    // equal counts by name. ?3 = 0 switches the blocked filter off.
    int rc = sqlite3_prepare_v2(m_db,
                                "SELECT n.name, t.c FROM (SELECT name, count(*) AS c FROM queries "
                                "WHERE time >= ?1 AND time < ?2 AND (?3 = 0 OR blocked = 1) GROUP BY name "
                                "ORDER BY c DESC LIMIT ?4) t JOIN names n ON n.id = t.name ORDER BY t.c DESC, n.name",
                                -1, &s, nullptr);
    if (rc != SQLITE_OK) return error("prepare top names", rc);
    sqlite3_bind_int64(s, 1, fromMs);
    sqlite3_bind_int64(s, 2, toMs);
    sqlite3_bind_int(s, 3, blockedOnly ? 1 : 0);
    sqlite3_bind_int64(s, 4, static_cast<sqlite3_int64>(limit));
    std::vector<uicommunicator::NameCount> out;
    while ((rc = sqlite3_step(s)) == SQLITE_ROW) {
        const auto* name = reinterpret_cast<const char*>(sqlite3_column_text(s, 0));
        out.push_back({std::string(name ? name : "", static_cast<std::size_t>(sqlite3_column_bytes(s, 0))),
                       static_cast<std::uint64_t>(sqlite3_column_int64(s, 1))});
    }
    sqlite3_finalize(s);
    if (rc != SQLITE_DONE) return error("read top names", rc);
    return out;
}

namespace {

// Reads columns by position, in the order of kLogColumns, so a change to one needs the other. The
// name is copied because SQLite's pointer does not outlast the next step.
uicommunicator::QueryLogItem logItem(sqlite3_stmt* s)
{
    uicommunicator::QueryLogItem item;
    item.id = sqlite3_column_int64(s, 0);
    item.timeMs = sqlite3_column_int64(s, 1);
    const auto* name = reinterpret_cast<const char*>(sqlite3_column_text(s, 2));
    item.name.assign(name ? name : "", static_cast<std::size_t>(sqlite3_column_bytes(s, 2)));
    item.type = dns::TypeText(static_cast<std::uint16_t>(sqlite3_column_int(s, 3)));
    item.road = RoadText(static_cast<Road>(sqlite3_column_int(s, 4)));
    item.blocked = sqlite3_column_int(s, 5) != 0;
    item.reasons = ReasonKeys(static_cast<std::uint16_t>(sqlite3_column_int(s, 6)));
    item.rcode = RcodeText(static_cast<std::uint8_t>(sqlite3_column_int(s, 7)));
    item.latencyUs = static_cast<std::uint32_t>(sqlite3_column_int64(s, 8));
    return item;
}

// Stops before WHERE, with a trailing space, so each caller can append its own condition and then
// the common tail.
constexpr const char* kLogColumns =
    "SELECT q.id, q.time, n.name, q.type, q.road, q.blocked, q.reasons, q.rcode, q.latency "
    "FROM queries q JOIN names n ON n.id = q.name ";

} // namespace

Result<uicommunicator::QueryLogPage> Store::QueryLog(const uicommunicator::QueryLogRequest& request)
{
    std::string search = request.search;
    // History::Record stores names in lower case, and instr tells case apart.
    std::transform(search.begin(), search.end(), search.begin(),
                   [](unsigned char c) { return static_cast<char>(c >= 'A' && c <= 'Z' ? c + 32 : c); });
    const sqlite3_int64 before = request.before ? *request.before : std::numeric_limits<sqlite3_int64>::max();
    // One row more than asked shows whether there is another page: limit 50 asks for 51, and if 51
    // come, the last is cut and more is true. Passing the id of the last item kept as the next
    // before brings the cut row first.
    const auto wanted = static_cast<sqlite3_int64>(request.limit + 1);
    std::vector<uicommunicator::QueryLogItem> found;
    // Runs `sql` with ?1 before, ?2 the name id or the search, ?3 blocked only, ?4 the limit,
    // appending its rows to `found`.
    const auto run = [&](const std::string& sql, std::optional<std::int64_t> nameId) -> Status {
        sqlite3_stmt* s = nullptr;
        int rc = sqlite3_prepare_v2(m_db, sql.c_str(), -1, &s, nullptr);
        if (rc != SQLITE_OK) return error("prepare query log", rc);
        sqlite3_bind_int64(s, 1, before);
        if (nameId)
            sqlite3_bind_int64(s, 2, *nameId);
        else
            sqlite3_bind_text(s, 2, search.data(), static_cast<int>(search.size()), SQLITE_STATIC);
        sqlite3_bind_int(s, 3, request.blockedOnly ? 1 : 0);
        sqlite3_bind_int64(s, 4, wanted);
        while ((rc = sqlite3_step(s)) == SQLITE_ROW) found.push_back(logItem(s));
        sqlite3_finalize(s);
        if (rc != SQLITE_DONE) return error("read query log", rc);
        return Status::Ok();
    };
    const std::string tail = " AND q.id < ?1 AND (?3 = 0 OR q.blocked = 1) ORDER BY q.id DESC LIMIT ?4";
    Status st;
    if (search.empty()) {
        // Newest first by id: the order of arrival, also when the clock was set back meanwhile.
        st = run(std::string(kLogColumns) + "WHERE ?2 = ''" + tail, std::nullopt);
    } else {
        // instr rather than LIKE: no wildcard in the user's text to escape.
        std::vector<std::int64_t> ids;
        sqlite3_stmt* s = nullptr;
        int rc = sqlite3_prepare_v2(m_db, "SELECT id FROM names WHERE instr(name, ?) > 0 LIMIT ?", -1, &s, nullptr);
        if (rc != SQLITE_OK) return error("prepare search", rc);
        sqlite3_bind_text(s, 1, search.data(), static_cast<int>(search.size()), SQLITE_STATIC);
        // One above the limit tells 256 matches from more: 257 ids select the scan.
        sqlite3_bind_int64(s, 2, static_cast<sqlite3_int64>(kMaxIndexedSearchNames + 1));
        while ((rc = sqlite3_step(s)) == SQLITE_ROW) ids.push_back(sqlite3_column_int64(s, 0));
        sqlite3_finalize(s);
        if (rc != SQLITE_DONE) return error("search names", rc);
        if (ids.size() <= kMaxIndexedSearchNames) {
            // Each name gives up to wanted of its newest rows, so the newest rows overall are
            // among them. Three names with 51 rows each give 153, sorted by id and then cut to the
            // limit below.
            for (const auto id : ids) {
                if (auto one = run(std::string(kLogColumns) + "WHERE q.name = ?2" + tail, id); !one) return one.GetError();
            }
            std::sort(found.begin(), found.end(), [](const auto& a, const auto& b) { return a.id > b.id; });
        } else {
            st = run(std::string(kLogColumns) + "WHERE q.name IN (SELECT id FROM names WHERE instr(name, ?2) > 0)" + tail,
                     std::nullopt);
        }
    }
    if (!st) return st.GetError();
    uicommunicator::QueryLogPage page;
    page.more = found.size() > request.limit;
    if (page.more) found.resize(request.limit);
    page.items = std::move(found);
    return page;
}

} // namespace velnord::history
