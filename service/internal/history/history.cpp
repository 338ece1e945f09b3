/*
 * Queues answered queries in memory and moves them in batches into a Store on one writer thread,
 * while charts and log pages are read from the same Store on the caller's thread. A row goes from
 * Record into m_queue, writerLoop takes it and write inserts it. write may call dropped(), which
 * takes m_queueMutex, while holding m_dbMutex, so no code may take m_dbMutex while holding
 * m_queueMutex, or the two could deadlock. m_done must catch up with m_pushed for each row, stored
 * or not, because Flush waits for that.
 */
#include "history/history.h"

#include <algorithm>
#include <ctime>

#include "history/buckets.h"

namespace velnord::history {

namespace {

bool validDays(int days)
{
    return std::find(std::begin(uicommunicator::kHistoryDays), std::end(uicommunicator::kHistoryDays), days) !=
           std::end(uicommunicator::kHistoryDays);
}

} // namespace

History::History(std::string path, ISettings& settings) : History(std::move(path), settings, Options{}) {}

History::History(std::string path, ISettings& settings, Options options)
    : m_path(std::move(path)),
      m_settings(settings),
      m_options(std::move(options)),
      m_logger(log::Root().New({"module", "history"})),
      m_days(settings.HistoryDays())
{
    // Set one interval back so that the first dropped rows are reported at once instead of after a
    // full interval.
    m_lastDropReport = std::chrono::steady_clock::now() - m_options.dropReportInterval;
}

History::~History()
{
    // The writer thread uses the members, and destroying a std::thread that is still joinable ends
    // the process, so it is joined first.
    Stop();
}

std::int64_t History::nowMs() const
{
    if (m_options.clockMs) return m_options.clockMs();
    return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::system_clock::now().time_since_epoch())
        .count();
}

// The database is opened before the thread exists, so ensureStore and pause can touch the writer's
// fields without a race. A failed open only pauses the history; the writer tries again later.
void History::Start()
{
    {
        std::lock_guard lock(m_dbMutex);
        (void)ensureStore();
    }
    if (m_days.load() == 0) {
        std::lock_guard lock(m_queueMutex);
        m_deleteRows = true;
    }
    m_writer = std::thread([this] { writerLoop(); });
}

void History::Stop()
{
    {
        std::lock_guard lock(m_queueMutex);
        m_stopping = true;
    }
    m_wake.notify_all();
    if (m_writer.joinable()) m_writer.join();
}

bool History::Flush(std::chrono::milliseconds timeout)
{
    std::unique_lock lock(m_queueMutex);
    // Only rows pushed so far count: with m_pushed at 120 and m_done at 100, this waits for 20
    // more rows, whatever is recorded meanwhile.
    const auto target = m_pushed;
    m_flushSoon = true;
    m_wake.notify_all();
    return m_handled.wait_for(lock, timeout, [&] { return m_done >= target; });
}

void History::Record(const proxy::AnsweredQuery& query)
{
    if (m_days.load(std::memory_order_relaxed) == 0) return;
    Row row;
    row.timeMs = nowMs();
    // The name is normalised before the lock is taken, to keep the lock short: "Example.COM."
    // becomes "example.com", and the root "." stays as it is.
    row.name.resize(query.name.size());
    std::transform(query.name.begin(), query.name.end(), row.name.begin(),
                   [](unsigned char c) { return static_cast<char>(c >= 'A' && c <= 'Z' ? c + 32 : c); });
    if (!row.name.empty() && row.name.back() == '.' && row.name.size() > 1) row.name.pop_back();
    row.type = query.type;
    row.road = query.road;
    row.blocked = query.blocked;
    for (const auto& reason : query.reasons) row.reasons = static_cast<std::uint16_t>(row.reasons | ReasonBit(reason));
    row.rcode = query.rcode;
    const auto us = query.latency.count();
    // Clamped to what 32 bits hold: a negative latency becomes 0, and one above about 71.6 minutes
    // becomes 4,294,967,295.
    row.latencyUs = us < 0 ? 0 : us > 0xffffffffLL ? 0xffffffffu : static_cast<std::uint32_t>(us);
    bool wake = false;
    {
        std::lock_guard lock(m_queueMutex);
        ++m_pushed;
        if (m_queue.size() >= m_options.queueCapacity) {
            ++m_droppedSinceReport;
            // A dropped row counts as done as well, or a later Flush would wait for it until its
            // time-out.
            ++m_done;
            m_droppedTotal.fetch_add(1, std::memory_order_relaxed);
            return;
        }
        m_queue.push_back(std::move(row));
        // Equality wakes the writer once, when a batch fills; while more rows than that wait, the
        // writer's own condition already holds.
        wake = m_queue.size() == m_options.batchRows;
    }
    if (wake) m_wake.notify_one();
}

void History::writerLoop()
{
    auto nextWrite = std::chrono::steady_clock::now() + m_options.batchInterval;
    auto nextSweep = std::chrono::steady_clock::now(); // once at start
    std::vector<Row> batch;
    batch.reserve(m_options.batchRows);
    for (;;) {
        bool stopping = false;
        bool deleteRows = false;
        bool sweepNow = false;
        std::size_t droppedReport = 0;
        {
            std::unique_lock lock(m_queueMutex);
            m_wake.wait_until(lock, std::min(nextWrite, nextSweep), [&] {
                return m_stopping || m_deleteRows || m_sweepSoon || m_flushSoon ||
                       m_queue.size() >= m_options.batchRows ||
                       (std::chrono::steady_clock::now() >= nextWrite && !m_queue.empty());
            });
            stopping = m_stopping;
            deleteRows = std::exchange(m_deleteRows, false);
            sweepNow = std::exchange(m_sweepSoon, false);
            const auto now = std::chrono::steady_clock::now();
            if (now >= nextWrite || stopping || m_flushSoon || m_queue.size() >= m_options.batchRows) {
                // Takes at most one batch: 2,500 waiting rows with batchRows at 1,000 go as 1,000,
                // 1,000 and 500, and only the round that empties the queue moves nextWrite on and
                // clears m_flushSoon.
                const auto n = static_cast<std::ptrdiff_t>(std::min(m_queue.size(), m_options.batchRows));
                batch.assign(std::make_move_iterator(m_queue.begin()), std::make_move_iterator(m_queue.begin() + n));
                m_queue.erase(m_queue.begin(), m_queue.begin() + n);
                // A backlog is written batch after batch; an empty queue waits for the next interval.
                if (m_queue.empty()) {
                    nextWrite = now + m_options.batchInterval;
                    m_flushSoon = false;
                }
            }
            if (m_droppedSinceReport > 0 && now - m_lastDropReport >= m_options.dropReportInterval) {
                droppedReport = std::exchange(m_droppedSinceReport, 0);
                m_lastDropReport = now;
            }
        }
        if (droppedReport > 0) m_logger.Warn("drop history rows", {"dropped", droppedReport});
        // Deleting comes before the write, so rows recorded after history is turned on again
        // survive a deletion that was still pending.
        if (deleteRows) {
            std::lock_guard lock(m_dbMutex);
            if (ensureStore()) {
                if (auto st = m_store->DeleteRows(); !st) m_logger.Error("delete history", {"error", st.GetError()});
            }
        }
        const std::size_t taken = batch.size();
        if (!batch.empty()) write(batch);
        batch.clear();
        if (taken > 0) {
            std::lock_guard lock(m_queueMutex);
            // Counted only after write has returned, so Flush does not take a row for done while
            // it is still in this batch.
            m_done += taken;
        }
        m_handled.notify_all();
        if (sweepNow || std::chrono::steady_clock::now() >= nextSweep) {
            sweep();
            nextSweep = std::chrono::steady_clock::now() + m_options.sweepInterval;
        }
        if (stopping) {
            std::lock_guard lock(m_queueMutex);
            // Stopping ends the loop only once the queue is empty; a backlog takes more rounds,
            // each without waiting.
            if (m_queue.empty()) break;
        }
    }
    m_handled.notify_all();
}

bool History::ensureStore()
{
    if (m_store) return true;
    auto opened = Store::Open(m_path, m_logger);
    if (!opened) {
        pause(opened.GetError());
        return false;
    }
    m_store = std::move(*opened);
    return true;
}

void History::pause(const Error& cause)
{
    m_retryAt = std::chrono::steady_clock::now() + m_options.retryInterval;
    if (m_paused) return;
    m_paused = true;
    m_logger.Warn("pause history", {"error", cause});
}

void History::dropped(std::size_t rows)
{
    std::lock_guard lock(m_queueMutex);
    m_droppedSinceReport += rows;
    m_droppedTotal.fetch_add(rows);
}

void History::write(std::vector<Row>& rows)
{
    // Rows taken just before history was turned off are discarded here, so they do not come back
    // after the deletion.
    if (m_days.load() == 0) return;
    if (m_paused && std::chrono::steady_clock::now() < m_retryAt) {
        dropped(rows.size());
        return;
    }
    Status st;
    {
        std::lock_guard lock(m_dbMutex);
        if (!ensureStore()) {
            dropped(rows.size());
            return;
        }
        st = m_store->Insert(rows);
    }
    if (!st) {
        dropped(rows.size());
        if (st.GetError().Code() == std::errc::no_space_on_device || !m_paused) pause(st.GetError());
        return;
    }
    // Only an insert that succeeded ends the pause; merely opening the database does not.
    if (m_paused) {
        m_paused = false;
        m_logger.Info("resume history");
    }
}

void History::sweep()
{
    const int days = m_days.load();
    const std::int64_t now = nowMs();
    if (days > 0) {
        // With 7 days the cutoff lies 604,800,000 ms before now. With 0 days this part is skipped
        // and only old totals are swept.
        const std::int64_t cutoff = now - std::int64_t{days} * 86'400'000;
        for (int round = 0; round < 100'000; ++round) {
            Result<std::size_t> deleted = std::size_t{0};
            {
                std::lock_guard lock(m_dbMutex);
                if (!m_store) return;
                deleted = m_store->DeleteRowsBefore(cutoff, m_options.sweepBatch);
            }
            if (!deleted) {
                m_logger.Error("sweep history", {"error", deleted.GetError()});
                return;
            }
            // A batch that is not full was the last one: 4,500 old rows go as 2,000, 2,000 and
            // 500.
            if (*deleted < m_options.sweepBatch) break;
            std::this_thread::yield(); // the readers get the database between batches
        }
    }
    std::lock_guard lock(m_dbMutex);
    if (!m_store) return;
    if (auto st = m_store->DeleteTotalsBefore(now / 1000 - std::int64_t{m_options.totalsDays} * 86'400); !st)
        m_logger.Error("sweep history", {"error", st.GetError()});
}

Result<Store*> History::store()
{
    // Readers do not open the database themselves; until Start or the writer has done so, they get
    // this error.
    if (!m_store) return Error("history is not available");
    return m_store.get();
}

Result<std::vector<uicommunicator::HistoryBucket>> History::Buckets(uicommunicator::HistoryRange range)
{
    const auto bounds = BucketBounds(range, nowMs() / 1000);
    std::vector<uicommunicator::HistoryBucket> buckets(bounds.size() - 1);
    for (std::size_t i = 0; i + 1 < bounds.size(); ++i) buckets[i].start = bounds[i];
    Result<std::vector<Total>> totals = Error("");
    {
        std::lock_guard lock(m_dbMutex);
        auto db = store();
        if (!db) return db.GetError();
        totals = (*db)->Totals(bounds.front(), bounds.back());
    }
    if (!totals) return totals.GetError();
    // The keys in bit order, so a total's reason number is its index here.
    static const auto keys = ReasonKeys(0xffff);
    for (const auto& total : *totals) {
        const std::int64_t start = total.slot * kSlotSeconds;
        // upper_bound finds the first boundary after the slot's start, and the bucket is the one
        // before it: with boundaries 0, 3600 and 7200, a start of 3600 finds index 2 and goes to
        // bucket 1.
        const auto it = std::upper_bound(bounds.begin(), bounds.end(), start);
        if (it == bounds.begin() || it == bounds.end()) continue;
        auto& bucket = buckets[static_cast<std::size_t>(it - bounds.begin() - 1)];
        if (total.reason == kTotalAll)
            bucket.total += total.count;
        else if (total.reason == kTotalBlocked)
            bucket.blocked += total.count;
        else if (total.reason >= 0 && static_cast<std::size_t>(total.reason) < keys.size())
            bucket.reasons[keys[static_cast<std::size_t>(total.reason)]] += total.count;
    }
    return buckets;
}

Result<std::vector<uicommunicator::NameCount>> History::TopNames(uicommunicator::HistoryRange range, bool blockedOnly,
                                                                 std::size_t limit)
{
    const auto bounds = BucketBounds(range, nowMs() / 1000);
    std::lock_guard lock(m_dbMutex);
    auto db = store();
    if (!db) return db.GetError();
    return (*db)->TopNames(bounds.front() * 1000, bounds.back() * 1000, blockedOnly, limit);
}

Result<uicommunicator::QueryLogPage> History::QueryLog(const uicommunicator::QueryLogRequest& request)
{
    std::lock_guard lock(m_dbMutex);
    auto db = store();
    if (!db) return db.GetError();
    return (*db)->QueryLog(request);
}

Status History::SetDays(int days)
{
    if (!validDays(days)) return Error("days must be 0, 1, 7, 30 or 90");
    m_settings.SetHistoryDays(days);
    // m_days changes before the queue is cleared, so a row that Record still adds afterwards is
    // discarded by write.
    const int before = m_days.exchange(days);
    m_logger.Info("set history days", {"days", days});
    {
        std::lock_guard lock(m_queueMutex);
        if (days == 0) {
            // Discarded rows count as done, so a waiting Flush can finish.
            m_done += m_queue.size();
            m_queue.clear();
            m_deleteRows = true;
        } else if (before == 0 || days < before) {
            m_sweepSoon = true;
        }
    }
    m_wake.notify_one();
    return Status::Ok();
}

Status History::Clear()
{
    {
        // The queue is emptied first, so rows still waiting in it are not inserted after the
        // deletion.
        std::lock_guard lock(m_queueMutex);
        m_done += m_queue.size();
        m_queue.clear();
    }
    m_handled.notify_all();
    std::lock_guard lock(m_dbMutex);
    auto db = store();
    if (!db) return db.GetError();
    m_logger.Info("clear history");
    return (*db)->Clear();
}

} // namespace velnord::history
