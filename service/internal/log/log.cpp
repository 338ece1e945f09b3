/*
 * Turns log calls into logfmt lines and carries them to file descriptors, normally without making
 * the logging thread wait for the write. A Logger call fetches the root sink, returns early when
 * there is none or it refuses the level, joins the logger's context with the call's own in a
 * Record and hands that to the sink, which may filter it or fan it out. A StreamSink appends the
 * formatted line to a buffer in memory; its own thread writes the buffer out in batches and
 * rotates a file that would outgrow its bound. Until SetRootSink has run, records go nowhere.
 */
#include "log/log.h"

#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <condition_variable>
#include <cstring>
#include <ctime>
#include <mutex>
#include <thread>

#include <fmt/format.h>

#include "platform/file.h"

namespace velnord::log {

namespace {

// The log names the sites the machine visits: readable by root alone.
constexpr mode_t kLogFileMode = 0600;

constexpr std::string_view kOddKey = "LOGFMT_ERROR";
constexpr std::string_view kOddText = "Normalized odd number of arguments by adding nil";

// Writes plain text as it is and quotes text that would break the key=value form: a b becomes "a
// b", and an empty string becomes "" so that the value stays visible. Line breaks are escaped,
// which keeps a record on one line.
void appendEscaped(std::string& out, std::string_view s)
{
    bool needsQuotes = s.empty();
    // Unsigned, because with a signed char the bytes of UTF-8 text would be negative and count as
    // control characters.
    for (unsigned char c : s) {
        if (c <= ' ' || c == '=' || c == '"' || c == '\\' || c == 0x7f) {
            needsQuotes = true;
            break;
        }
    }
    if (!needsQuotes) {
        out.append(s);
        return;
    }
    out.push_back('"');
    for (unsigned char c : s) {
        switch (c) {
        case '\\': out.append("\\\\"); break;
        case '"': out.append("\\\""); break;
        case '\n': out.append("\\n"); break;
        case '\r': out.append("\\r"); break;
        case '\t': out.append("\\t"); break;
        default:
            if (c < 0x20 || c == 0x7f)
                out.append(fmt::format("\\u{:04x}", c));
            else
                out.push_back(static_cast<char>(c));
        }
    }
    out.push_back('"');
}

void appendList(std::string& out, const std::vector<std::string>& items)
{
    out.push_back('[');
    for (std::size_t i = 0; i < items.size(); ++i) {
        if (i) out.push_back(' ');
        out.append(items[i]);
    }
    out.push_back(']');
}

// Numbers and booleans never need quoting and are appended directly; a double gets three decimals,
// so 0.5 is written 0.500.
void appendLogfmtValue(std::string& out, const Value& value)
{
    std::visit(
        [&out](const auto& v) {
            using T = std::decay_t<decltype(v)>;
            if constexpr (std::is_same_v<T, std::monostate>) {
                out.append("nil");
            } else if constexpr (std::is_same_v<T, bool>) {
                out.append(v ? "true" : "false");
            } else if constexpr (std::is_same_v<T, std::int64_t> || std::is_same_v<T, std::uint64_t>) {
                const fmt::format_int text(v);
                out.append(text.data(), text.size());
            } else if constexpr (std::is_same_v<T, double>) {
                fmt::format_to(std::back_inserter(out), "{:.3f}", v);
            } else if constexpr (std::is_same_v<T, std::string>) {
                appendEscaped(out, v);
            } else {
                // The list is built first and then escaped as one value: one item gives [a], two
                // give "[a b]", quoted because of the space.
                std::string list;
                appendList(list, v);
                appendEscaped(out, list);
            }
        },
        value.Get());
}

// Formatting local time is costly; every thread remembers the last second it formatted.
void appendTime(std::string& out, std::chrono::system_clock::time_point time)
{
    thread_local std::time_t cachedSecond = -1;
    thread_local char cachedText[40];
    thread_local std::size_t cachedLength = 0;
    const std::time_t secs = std::chrono::system_clock::to_time_t(time);
    if (secs != cachedSecond) {
        std::tm tm{};
        localtime_r(&secs, &tm);
        cachedLength = std::strftime(cachedText, sizeof cachedText, "%Y-%m-%dT%H:%M:%S%z", &tm);
        cachedSecond = secs;
    }
    out.append(cachedText, cachedLength);
}

// Appends the record without a line break. The context is read as alternating keys and values;
// text keys are written unescaped, so they must not contain spaces or '='.
void appendLogfmt(std::string& out, const Record& record, bool withTime)
{
    if (withTime) {
        out.append("t=");
        appendTime(out, record.time);
        out.push_back(' ');
    }
    out.append("lvl=").append(LevelWord(record.level)).append(" msg=");
    appendEscaped(out, record.msg);
    // Stops before a last key that has no value. The Logger methods pad an odd context, so this
    // matters for records filled in some other way.
    for (std::size_t i = 0; i + 1 < record.ctx.size(); i += 2) {
        out.push_back(' ');
        const Value& key = record.ctx[i];
        if (key.IsString()) {
            out.append(std::get<std::string>(key.Get())).push_back('=');
            appendLogfmtValue(out, record.ctx[i + 1]);
        } else {
            // A key that is not text is reported in place of the pair.
            out.append(kOddKey).push_back('=');
            appendLogfmtValue(out, Value(key.Plain()));
        }
    }
}

// Held by SetRootSink alone; RootSink reads the atomic without it. A local static is built on
// first use, so logging also works while other static objects are still being constructed.
std::mutex& rootMutex()
{
    static std::mutex m;
    return m;
}

std::atomic<std::shared_ptr<Sink>>& rootSinkRef()
{
    static std::atomic<std::shared_ptr<Sink>> sink;
    return sink;
}

// The record a thread fills for each log call, reused so that its buffers keep their capacity.
// A record logged while another is on its way through the sinks gets a fresh one.
struct RecordSlot {
    Record record;
    bool busy = false;
};

// Claims the thread's slot for one log call. Only the lease that set busy clears it, so a nested
// lease with its own record leaves the outer claim in place.
class RecordLease {
public:
    RecordLease()
    {
        thread_local RecordSlot slot;
        if (!slot.busy) {
            m_slot = &slot;
            slot.busy = true;
            m_record = &slot.record;
            m_record->ctx.clear();
            // Forgets the line formatted for the slot's last use. Otherwise LogfmtLine could find
            // its buffer still matching and return the previous message's text for this record.
            m_record->line = LineCache();
        } else {
            m_own = std::make_unique<Record>();
            m_record = m_own.get();
        }
    }
    ~RecordLease()
    {
        if (m_slot) m_slot->busy = false;
    }
    RecordLease(const RecordLease&) = delete;
    RecordLease& operator=(const RecordLease&) = delete;
    Record& operator*() const { return *m_record; }
    Record* operator->() const { return m_record; }

private:
    RecordSlot* m_slot = nullptr;
    std::unique_ptr<Record> m_own;
    Record* m_record = nullptr;
};

}  // namespace

std::string_view LevelWord(Level level) noexcept
{
    switch (level) {
    case Level::Crit: return "crit";
    case Level::Error: return "eror";
    case Level::Warn: return "warn";
    case Level::Info: return "info";
    case Level::Debug: return "dbug";
    }
    return "bad";
}

std::string Value::Plain() const
{
    std::string out;
    AppendPlain(out);
    return out;
}

// Unlike the logfmt form, text is neither quoted nor escaped, and a double keeps its shortest
// form: 0.5 stays 0.5.
void Value::AppendPlain(std::string& out) const
{
    std::visit(
        [&out](const auto& v) {
            using T = std::decay_t<decltype(v)>;
            if constexpr (std::is_same_v<T, std::monostate>) {
                out.append("<nil>");
            } else if constexpr (std::is_same_v<T, bool>) {
                out.append(v ? "true" : "false");
            } else if constexpr (std::is_same_v<T, std::string>) {
                out.append(v);
            } else if constexpr (std::is_same_v<T, std::vector<std::string>>) {
                appendList(out, v);
            } else {
                fmt::format_to(std::back_inserter(out), "{}", v);
            }
        },
        m_v);
}

std::string FormatTime(std::chrono::system_clock::time_point time)
{
    std::string out;
    appendTime(out, time);
    return out;
}

// Formats a record once per thread even when several sinks ask for it. The reference points into
// the thread's buffer, so it holds only until this thread formats another record; a different
// thread has another buffer address and formats the line anew.
const std::string& LogfmtLine(const Record& record)
{
    // One buffer per thread; a generation number tells whether it still holds this record's line.
    thread_local std::string buffer;
    thread_local std::uint64_t generation = 0;
    LineCache& cache = record.line;
    if (cache.m_text == &buffer && cache.m_generation == generation) return buffer;
    buffer.clear();
    if (buffer.capacity() < 256) buffer.reserve(256);
    appendLogfmt(buffer, record, true);
    buffer.push_back('\n');
    cache.m_text = &buffer;
    // Each new line gets a new number, so a record formatted earlier no longer matches once its
    // text has been overwritten.
    cache.m_generation = ++generation;
    return buffer;
}

std::string FormatLogfmt(const Record& record)
{
    std::string out;
    out.reserve(128);
    appendLogfmt(out, record, true);
    return out;
}

std::string FormatLogfmtNoTime(const Record& record)
{
    std::string out;
    appendLogfmt(out, record, false);
    return out;
}

std::string FormatPlain(const Record& record)
{
    std::string out;
    out.reserve(96);
    AppendPlain(out, record);
    return out;
}

// Lists keys and values alike, separated by spaces: a warning "open failed" with path and x gives
// "warn: open failed: [path x]".
void AppendPlain(std::string& out, const Record& record)
{
    out.append(LevelWord(record.level)).append(": ").append(record.msg).append(": [");
    for (std::size_t i = 0; i < record.ctx.size(); ++i) {
        if (i) out.push_back(' ');
        record.ctx[i].AppendPlain(out);
    }
    out.push_back(']');
}

// ---- loggers ----

Logger::Logger() = default;

// Returns a copy with the longer context; this logger is unchanged.
Logger Logger::New(std::initializer_list<Value> ctx) const
{
    Logger child = *this;
    child.m_ctx.insert(child.m_ctx.end(), ctx.begin(), ctx.end());
    // Keeps m_ctx even in length, which lets the write methods check only their own arguments. A
    // lone key "a" grows to four entries: a, a null value, the error key and its text.
    if (child.m_ctx.size() % 2 != 0) {
        child.m_ctx.emplace_back(nullptr);
        child.m_ctx.emplace_back(std::string(kOddKey));
        child.m_ctx.emplace_back(std::string(kOddText));
    }
    return child;
}

bool Logger::Enabled(Level level) const
{
    const auto sink = RootSink();
    return sink && sink->Enabled(level);
}

void Logger::write(Level level, std::string_view msg, std::initializer_list<Value> ctx) const
{
    const auto sink = RootSink();
    // Checked before the record is built, so a refused level costs no formatting or copying of
    // context.
    if (!sink || !sink->Enabled(level)) return;
    RecordLease lease;
    Record& record = *lease;
    record.time = std::chrono::system_clock::now();
    record.level = level;
    record.msg.assign(msg);
    // Three more than the two contexts, for the padding of an odd call.
    record.ctx.reserve(m_ctx.size() + ctx.size() + 3);
    record.ctx.insert(record.ctx.end(), m_ctx.begin(), m_ctx.end());
    record.ctx.insert(record.ctx.end(), ctx.begin(), ctx.end());
    if (ctx.size() % 2 != 0) {
        record.ctx.emplace_back(nullptr);
        record.ctx.emplace_back(std::string(kOddKey));
        record.ctx.emplace_back(std::string(kOddText));
    }
    sink->Log(record);
}

// The variant for a context already held in a vector: it moves the values out of it and builds a
// fresh record instead of leasing the thread's.
void Logger::Write(Level level, std::string_view msg, std::vector<Value> ctx) const
{
    const auto sink = RootSink();
    if (!sink || !sink->Enabled(level)) return;
    Record record;
    record.time = std::chrono::system_clock::now();
    record.level = level;
    record.msg.assign(msg);
    record.ctx = m_ctx;
    const bool odd = ctx.size() % 2 != 0;
    record.ctx.insert(record.ctx.end(), std::make_move_iterator(ctx.begin()), std::make_move_iterator(ctx.end()));
    if (odd) {
        record.ctx.emplace_back(nullptr);
        record.ctx.emplace_back(std::string(kOddKey));
        record.ctx.emplace_back(std::string(kOddText));
    }
    sink->Log(record);
}

// Rethrows the stored exception, since its message can only be reached by catching it. A null
// pointer means nothing escaped, and nothing is logged.
void LogEscaped::operator()(std::exception_ptr e) const
{
    if (!e) return;
    try {
        std::rethrow_exception(e);
    } catch (const std::exception& ex) {
        m_logger.Error(m_what, {"error", ex.what()});
    } catch (...) {
        m_logger.Error(m_what, {"error", "unknown exception"});
    }
}

const Logger& Root()
{
    static const Logger root;
    return root;
}

void SetRootSink(std::shared_ptr<Sink> sink)
{
    std::lock_guard lock(rootMutex());
    rootSinkRef().store(std::move(sink));
}

// Returns a shared pointer so that a caller in the middle of a log call keeps its sink alive when
// SetRootSink replaces it.
std::shared_ptr<Sink> RootSink()
{
    return rootSinkRef().load();
}

// ---- sinks ----

void MultiSink::Log(const Record& record)
{
    // Each sink is asked again, because Enabled is true as soon as one of them takes the level.
    for (const auto& sink : m_sinks)
        if (sink->Enabled(record.level)) sink->Log(record);
}

bool MultiSink::Enabled(Level level) const
{
    for (const auto& sink : m_sinks)
        if (sink->Enabled(level)) return true;
    return false;
}

void LevelFilterSink::Log(const Record& record)
{
    if (record.level <= m_max) m_next->Log(record);
}

bool LevelFilterSink::Enabled(Level level) const
{
    return level <= m_max && m_next->Enabled(level);
}

struct StreamSink::Impl {
    int fd = -1;
    bool ownsFd = false;
    std::string path;           // rotated file: its path, else empty
    std::uint64_t rotateAt = 0; // rotated file: the size bound
    std::uint64_t size = 0;     // rotated file: bytes in the current file
    std::chrono::milliseconds interval;
    std::size_t limit;

    // Guards pending, stop, flushNow and dropped. Where both locks are needed, writeMutex is taken
    // first and this one second; the reverse order could deadlock.
    std::mutex m;
    std::condition_variable cv;
    std::string pending;
    bool stop = false;
    bool flushNow = false;
    std::uint64_t dropped = 0;
    std::mutex writeMutex;  // one writer of fd at a time (flusher thread or Flush())
    std::string batch;      // the batch being written, guarded by writeMutex; keeps its capacity
    std::thread flusher;

    // Takes what is pending and writes it; swap and write happen under one lock so that
    // batches reach the file in the order they were logged.
    void flushOnce()
    {
        std::lock_guard wl(writeMutex);
        batch.clear();
        {
            std::lock_guard lock(m);
            // Swapping keeps this lock short, so loggers are not held up by the write, and hands
            // the emptied buffer's capacity back to pending.
            batch.swap(pending);
        }
        // With a bound of 1000 and 900 bytes in the file, a batch of 100 still fits, while one of
        // 150 goes to a new file. An empty file is never rotated, so a single batch larger than
        // the bound is written whole.
        if (!path.empty() && size > 0 && size + batch.size() > rotateAt) rotate();
        std::size_t off = 0;
        while (off < batch.size()) {
            // write may accept only part of the batch; the loop goes on from there, and size later
            // counts just the bytes that were accepted.
            const ssize_t n = ::write(fd, batch.data() + off, batch.size() - off);
            if (n < 0) {
                if (errno == EINTR) continue;
                break;  // a failing sink never throws into its callers; the data is lost
            }
            off += static_cast<std::size_t>(n);
        }
        size += off;
        if (batch.capacity() > 256 * 1024) std::string().swap(batch);  // a burst's buffer is not kept
    }

    // Between two batches, so no record is cut in two: the file becomes "<path>.1" (replacing an
    // older one) and a new file takes its place. On failure the current file is kept.
    void rotate()
    {
        const std::string previous = path + ".1";
        // The open descriptor follows the renamed file, and it is closed only once the new file is
        // open, so fd stays usable throughout. The caller must hold writeMutex.
        if (::rename(path.c_str(), previous.c_str()) != 0) return;
        auto fresh = platform::OpenForAppend(path, kLogFileMode);
        if (!fresh) return; // the lines go on into "<path>.1" until the next attempt
        if (ownsFd) ::close(fd);
        fd = fresh->Release();
        ownsFd = true;
        size = 0;
    }

    void run()
    {
        std::unique_lock lock(m);
        while (true) {
            // Wakes after the interval, or at once for a critical record or the end. An urgent
            // record that arrives during a write sets flushNow again, so the next wait returns
            // immediately even though its notification found nobody waiting.
            cv.wait_for(lock, interval, [this] { return stop || flushNow; });
            flushNow = false;
            const bool last = stop;
            // Released before flushOnce, which takes writeMutex and then this lock itself.
            lock.unlock();
            flushOnce();
            lock.lock();
            // Lines added during the last write get another round; stop stays set, so the wait no
            // longer delays it.
            if (last && pending.empty()) return;
        }
    }
};

StreamSink::StreamSink(int fd, bool ownsFd, std::chrono::milliseconds flushInterval, std::size_t bufferLimit)
    : m_impl(std::make_unique<Impl>())
{
    m_impl->fd = fd;
    m_impl->ownsFd = ownsFd;
    m_impl->interval = flushInterval;
    m_impl->limit = bufferLimit;
    // Started last, because the thread reads the fields set above. It uses the Impl by raw
    // pointer, which the join in the destructor keeps valid.
    m_impl->flusher = std::thread([impl = m_impl.get()] { impl->run(); });
}

StreamSink::~StreamSink()
{
    {
        // Set under the lock, so the flusher cannot miss it between testing its condition and
        // going to sleep.
        std::lock_guard lock(m_impl->m);
        m_impl->stop = true;
    }
    m_impl->cv.notify_one();
    // Joined before the close, as the flusher writes what is left to this descriptor.
    m_impl->flusher.join();
    if (m_impl->ownsFd && m_impl->fd >= 0) ::close(m_impl->fd);
}

void StreamSink::Log(const Record& record)
{
    // Formatted before the lock is taken, so threads contend only for the append.
    const std::string& line = LogfmtLine(record);
    bool urgent = record.level == Level::Crit;
    {
        std::lock_guard lock(m_impl->m);
        // The limit covers waiting lines, not the batch being written. A line that does not fit is
        // counted and dropped rather than blocking the caller: with a limit of 100 and 80 pending,
        // 20 bytes fit and 30 do not.
        if (m_impl->pending.size() + line.size() > m_impl->limit) {
            ++m_impl->dropped;
            return;
        }
        m_impl->pending.append(line);
        if (urgent) m_impl->flushNow = true;
    }
    if (urgent) m_impl->cv.notify_one();
}

// Writes on the calling thread, after waiting for any batch the flusher is in the middle of.
void StreamSink::Flush()
{
    m_impl->flushOnce();
}

std::uint64_t StreamSink::Dropped() const
{
    std::lock_guard lock(m_impl->m);
    return m_impl->dropped;
}

// A rotateAt of 0 leaves the path empty, which turns rotation off.
Result<std::shared_ptr<StreamSink>> StreamSink::OpenFile(const std::string& path, std::uint64_t rotateAt)
{
    auto fd = platform::OpenForAppend(path, kLogFileMode);
    if (!fd) return fd.GetError();
    struct stat st {};
    // The file is opened for appending, so what it already holds counts towards the bound; if its
    // size cannot be read, counting starts at 0.
    const std::uint64_t size = ::fstat(fd->Get(), &st) == 0 ? static_cast<std::uint64_t>(st.st_size) : 0;
    auto sink = std::make_shared<StreamSink>(fd->Release(), true);
    if (rotateAt > 0) {
        // Set before any record arrives; the flusher reads them under writeMutex from here on.
        std::lock_guard lock(sink->m_impl->writeMutex);
        sink->m_impl->path = path;
        sink->m_impl->rotateAt = rotateAt;
        sink->m_impl->size = size;
    }
    return sink;
}

}  // namespace velnord::log
