#pragma once
// Structured logging: a record is a constant lower-case message plus a flat list of key/value
// context items. Loggers form a tree: the root logger hands every record to its sink (usually a
// fan-out), and child loggers prepend their own context (for example "module" = "proxy").
//
// Thread safety: every function here may be called from any thread. Sinks must never throw and
// must never block the caller on disk or network I/O.

#include <chrono>
#include <cstdint>
#include <exception>
#include <initializer_list>
#include <memory>
#include <string>
#include <string_view>
#include <type_traits>
#include <variant>
#include <vector>

#include "util/result.h"

namespace velnord::log {

enum class Level : std::uint8_t { Crit = 0, Error = 1, Warn = 2, Info = 3, Debug = 4 };

// "crit", "eror", "warn", "info", "dbug".
std::string_view LevelWord(Level level) noexcept;

// One context item. Nil is written as "nil" (logfmt) or "<nil>" (plain list).
class Value {
public:
    using Storage = std::variant<std::monostate, bool, std::int64_t, std::uint64_t, double, std::string,
                                 std::vector<std::string>>;

    Value() = default;
    Value(std::nullptr_t) {}
    Value(bool v) : m_v(v) {}
    Value(const char* v) : m_v(std::string(v ? v : "")) {}
    Value(std::string_view v) : m_v(std::string(v)) {}
    Value(std::string v) : m_v(std::move(v)) {}
    Value(const Error& e) : m_v(e.Text()) {}
    Value(std::vector<std::string> v) : m_v(std::move(v)) {}
    Value(double v) : m_v(v) {}
    template <typename T, std::enable_if_t<std::is_integral_v<T> && std::is_signed_v<T> && !std::is_same_v<T, bool>, int> = 0>
    Value(T v) : m_v(static_cast<std::int64_t>(v)) {}
    template <typename T, std::enable_if_t<std::is_integral_v<T> && std::is_unsigned_v<T> && !std::is_same_v<T, bool>, int> = 0>
    Value(T v) : m_v(static_cast<std::uint64_t>(v)) {}

    const Storage& Get() const noexcept { return m_v; }
    bool IsString() const noexcept { return std::holds_alternative<std::string>(m_v); }

    // The value as Go's %v would print it: strings raw, lists as "[a b]", nil as "<nil>".
    std::string Plain() const;
    void AppendPlain(std::string& out) const;

private:
    Storage m_v;
};

struct Record;

// The logfmt line of one record, formatted by the first sink that needs it and reused by the
// others while the record is being logged. A copy of the record starts without it.
class LineCache {
public:
    LineCache() = default;
    LineCache(const LineCache&) noexcept {}
    LineCache& operator=(const LineCache&) noexcept
    {
        m_text = nullptr;
        return *this;
    }

private:
    friend const std::string& LogfmtLine(const Record& record);
    const std::string* m_text = nullptr;
    std::uint64_t m_generation = 0;
};

struct Record {
    std::chrono::system_clock::time_point time;
    Level level = Level::Info;
    std::string msg;
    std::vector<Value> ctx;  // key, value, key, value, ... (normalised to an even count)
    mutable LineCache line;
};

// A log destination. Log() must not throw; Enabled() lets the logger skip building records
// that no sink wants.
class Sink {
public:
    virtual ~Sink() = default;
    virtual void Log(const Record& record) = 0;
    virtual bool Enabled(Level level) const { (void)level; return true; }
};

// Record formats.
// logfmt: t=<local time with offset> lvl=<word> msg=<text> key=value ...  (no trailing newline)
std::string FormatLogfmt(const Record& record);
// FormatLogfmt plus a newline, formatted once per record on the logging thread: the text stays
// valid until that thread formats another record.
const std::string& LogfmtLine(const Record& record);
// logfmt without the time stamp, for tests.
std::string FormatLogfmtNoTime(const Record& record);
// "%s: %s: %v": level word, message, the context as one bracketed list separated by blanks.
std::string FormatPlain(const Record& record);
// FormatPlain appended to `out`.
void AppendPlain(std::string& out, const Record& record);
// Local time to the second with a numeric zone offset: 2006-01-02T15:04:05-0700.
std::string FormatTime(std::chrono::system_clock::time_point time);

class Logger {
public:
    // A logger writing to the process-wide root sink (see SetRootSink), with no context.
    Logger();

    // A child logger whose records carry this logger's context followed by ctx.
    Logger New(std::initializer_list<Value> ctx) const;

    void Debug(std::string_view msg, std::initializer_list<Value> ctx = {}) const { write(Level::Debug, msg, ctx); }
    void Info(std::string_view msg, std::initializer_list<Value> ctx = {}) const { write(Level::Info, msg, ctx); }
    void Warn(std::string_view msg, std::initializer_list<Value> ctx = {}) const { write(Level::Warn, msg, ctx); }
    void Error(std::string_view msg, std::initializer_list<Value> ctx = {}) const { write(Level::Error, msg, ctx); }
    void Crit(std::string_view msg, std::initializer_list<Value> ctx = {}) const { write(Level::Crit, msg, ctx); }

    void Write(Level level, std::string_view msg, std::vector<Value> ctx) const;
    bool Enabled(Level level) const;

private:
    void write(Level level, std::string_view msg, std::initializer_list<Value> ctx) const;
    std::vector<Value> m_ctx;
};

// The completion handler of every spawned task (boost::asio::co_spawn of an awaitable<void>): an
// exception that escaped the task is logged at error as `what` with its message under "error"
// ("unknown exception" for one that is not a std::exception), and never rethrown.
class LogEscaped {
public:
    LogEscaped(Logger logger, const char* what) : m_logger(std::move(logger)), m_what(what) {}
    void operator()(std::exception_ptr e) const;

private:
    Logger m_logger;
    const char* m_what;
};

// The root logger (no context).
const Logger& Root();

// Replaces the sink behind every logger. Safe while other threads log.
void SetRootSink(std::shared_ptr<Sink> sink);
std::shared_ptr<Sink> RootSink();

// Fan-out to several sinks, in order.
class MultiSink final : public Sink {
public:
    explicit MultiSink(std::vector<std::shared_ptr<Sink>> sinks) : m_sinks(std::move(sinks)) {}
    void Log(const Record& record) override;
    bool Enabled(Level level) const override;

private:
    std::vector<std::shared_ptr<Sink>> m_sinks;
};

// Passes on records at `max` or more severe.
class LevelFilterSink final : public Sink {
public:
    LevelFilterSink(Level max, std::shared_ptr<Sink> next) : m_max(max), m_next(std::move(next)) {}
    void Log(const Record& record) override;
    bool Enabled(Level level) const override;

private:
    Level m_max;
    std::shared_ptr<Sink> m_next;
};

// logfmt lines to a file descriptor through an in-memory buffer. A background thread writes the
// buffer out every flush interval (100 ms by default), so a logging thread never waits for the
// disk; Crit records and destruction flush at once. When the writer falls behind by more than
// the buffer limit, further records are dropped and counted.
class StreamSink final : public Sink {
public:
    // Takes ownership of fd when ownsFd is true.
    StreamSink(int fd, bool ownsFd, std::chrono::milliseconds flushInterval = std::chrono::milliseconds(100),
               std::size_t bufferLimit = 4 * 1024 * 1024);
    ~StreamSink() override;
    StreamSink(const StreamSink&) = delete;
    StreamSink& operator=(const StreamSink&) = delete;

    void Log(const Record& record) override;
    void Flush();
    std::uint64_t Dropped() const;

    static constexpr std::uint64_t kRotateAt = 10 * 1024 * 1024;

    // Opens a log file for appending (platform::OpenForAppend: mode 0600, an existing file is
    // tightened to 0600 and keeps its lines; no link, no FIFO, only a regular file). When writing
    // the next batch would take the file past `rotateAt` bytes (0: never), the writer thread
    // renames it to "<path>.1", replacing an older one, and starts a new file, so the pair stays
    // under 2 × rotateAt. Rotation happens between whole records, never on a logging thread.
    static Result<std::shared_ptr<StreamSink>> OpenFile(const std::string& path, std::uint64_t rotateAt = kRotateAt);

private:
    struct Impl;
    std::unique_ptr<Impl> m_impl;
};

}  // namespace velnord::log
