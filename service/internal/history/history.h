#pragma once
// The local query history: every answered query as one row of history.db (store.h), written by a
// thread of its own, and read by the control channel.
//
// Threads. Record runs on the DNS thread and only appends a row to a bounded in-memory queue under
// a short lock (no I/O, no wait for the writer): a full queue drops the row, counts it, and the
// writer logs the count at warning at most once per `dropReportInterval` ("drop history rows").
// The writer takes the queue when `batchRows` rows wait or `batchInterval` has passed and inserts
// them in one transaction, so a killed process loses at most the last interval. It also runs the
// retention sweep every `sweepInterval` (rows older than the retention, totals older than
// `totalsDays`), in batches of `sweepBatch` rows, each its own short transaction.
// The readers (IHistory) run on the caller's thread under the database lock, which the writer
// holds only for one transaction at a time.
//
// Faults. A database that cannot be opened is moved aside and made afresh (Store::Open); when no
// database can be made, or the disk is full, the history pauses: rows are dropped and counted,
// "pause history" is logged once at warning with the cause, and the writer tries again every
// `retryInterval`; "resume history" is logged when a write succeeds again. DNS is never affected.
//
// Retention (ISettings, stored in config.ini as "history_days"): 0 is off (nothing is queued and
// every row is deleted; the totals stay), 1, 7, 30 or 90 days.

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "history/settings.h"
#include "history/store.h"
#include "log/log.h"
#include "proxy/interfaces.h"
#include "uicommunicator/interfaces.h"

namespace velnord::history {

class History final : public proxy::IQueryRecorder, public uicommunicator::IHistory {
public:
    struct Options {
        std::size_t queueCapacity = 100'000;
        std::size_t batchRows = 1'000;
        std::chrono::milliseconds batchInterval{1'000};
        std::chrono::milliseconds dropReportInterval{60'000};
        std::chrono::milliseconds sweepInterval{3'600'000};
        std::chrono::milliseconds retryInterval{5'000};
        std::size_t sweepBatch = 2'000;
        int totalsDays = 400;
        // Unix milliseconds; empty: the system clock.
        std::function<std::int64_t()> clockMs;
    };

    // `path`: the database file ("history.db"). Reads the retention from `settings`; starts nothing.
    History(std::string path, ISettings& settings, Options options);
    History(std::string path, ISettings& settings);
    // Stop.
    ~History() override;
    History(const History&) = delete;
    History& operator=(const History&) = delete;

    // Opens the database (see Faults) and starts the writer thread. Call once.
    void Start();
    // Writes what is queued and ends the writer thread. Idempotent.
    void Stop();
    // Waits (at most `timeout`) until every row recorded before the call is written or dropped.
    // False on time-out.
    bool Flush(std::chrono::milliseconds timeout = std::chrono::seconds(10));
    // Rows dropped so far (full queue, paused history).
    std::uint64_t Dropped() const { return m_droppedTotal.load(); }

    void Record(const proxy::AnsweredQuery& query) override;

    Result<std::vector<uicommunicator::HistoryBucket>> Buckets(uicommunicator::HistoryRange range) override;
    Result<std::vector<uicommunicator::NameCount>> TopNames(uicommunicator::HistoryRange range, bool blockedOnly,
                                                            std::size_t limit) override;
    Result<uicommunicator::QueryLogPage> QueryLog(const uicommunicator::QueryLogRequest& request) override;
    int Days() const override { return m_days.load(); }
    Status SetDays(int days) override;
    Status Clear() override;

private:
    void writerLoop();
    // Writer thread: inserts `rows` (or drops them while paused).
    void write(std::vector<Row>& rows);
    void sweep();
    bool ensureStore();
    void pause(const Error& cause);
    void dropped(std::size_t rows);
    std::int64_t nowMs() const;
    Result<Store*> store(); // under m_dbMutex

    const std::string m_path;
    ISettings& m_settings;
    const Options m_options;
    const log::Logger m_logger;
    std::atomic<int> m_days;

    std::mutex m_queueMutex; // guards the queue, the counters below and m_stopping
    std::condition_variable m_wake;    // the writer waits on it
    std::condition_variable m_handled; // Flush waits on it
    std::vector<Row> m_queue;
    std::uint64_t m_pushed = 0;
    std::uint64_t m_done = 0;
    std::size_t m_droppedSinceReport = 0;
    bool m_stopping = false;
    bool m_sweepSoon = false;
    bool m_flushSoon = false;
    bool m_deleteRows = false;
    std::atomic<std::uint64_t> m_droppedTotal{0};

    std::mutex m_dbMutex; // guards m_store
    std::unique_ptr<Store> m_store;
    bool m_paused = false; // writer thread only
    std::chrono::steady_clock::time_point m_retryAt;
    std::chrono::steady_clock::time_point m_lastDropReport;
    std::thread m_writer;
};

} // namespace velnord::history
