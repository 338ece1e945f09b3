#pragma once
// Log lines and events on their way to the control connections. Logging threads and the event
// publisher (the DNS thread among them) only hand over: a log record is copied into a slot whose
// memory is reused, an event is kept by its pointer. The control thread formats them once, for
// every connection they go to, into a batch of WebSocket frames per kind, and closes the open
// batches at most once per interval; a connection then writes a closed batch in one socket write.
//
// Threads: AddLog and AddEvent from any thread, concurrently. Format, Flush and FlushIfDue on the
// control side, from any strand (they take turns on an internal lock). The two wake callbacks run
// on the adding thread without the batcher's locks and must only post work to the control side.
//
// Bounds: at most `maxWaiting` items of a kind wait unformatted, and a batch holds at most
// `maxBatchBytes` of frames (after the first push that does not fit, the rest of the interval's
// pushes of that kind are dropped without being formatted); what does not fit is counted, and the
// count travels with the next batch of its kind, so that the connections it was meant for can
// report it.

#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "events/events.h"
#include "log/log.h"

namespace velnord::uicommunicator::detail {

// Appends `payload` as one unfragmented, unmasked text frame (a server's frame, RFC 6455 5.2).
void AppendTextFrame(std::string& out, std::string_view payload);

// Closed pushes of one kind, ready to write: one whole text frame per push, each frame one JSON
// object and its newline, as the client reads them. Shared, unchanged, by every receiver.
struct PushBatch {
    std::string frames;
    std::size_t pushes = 0;
};
using PushBatchPtr = std::shared_ptr<const PushBatch>;

// What one close of the batches yields.
struct PushBatches {
    PushBatchPtr log;     // null when no log line was formatted
    PushBatchPtr events;  // likewise
    std::uint64_t logDropped = 0;
    std::uint64_t eventsDropped = 0;
};

class PushBatcher {
public:
    using TimePoint = std::chrono::steady_clock::time_point;
    using Clock = std::function<TimePoint()>;

    struct Options {
        std::chrono::steady_clock::duration interval = std::chrono::milliseconds(100);
        std::size_t formatEvery = 256;              // waiting items that ask for an early Format
        std::size_t maxWaiting = 8192;              // per kind
        std::size_t maxBatchBytes = 2 * 1024 * 1024; // per kind and batch
    };

    // `opened`: the first item of a new batch has arrived; a Flush is wanted at NextFlush().
    // `backlog`: formatEvery items wait; a Format is wanted soon. Either may be empty.
    PushBatcher(Options options, Clock clock, std::function<void()> opened, std::function<void()> backlog);

    PushBatcher(const PushBatcher&) = delete;
    PushBatcher& operator=(const PushBatcher&) = delete;

    // Hand-over, any thread: copies the record (valid only during the call), keeps the event.
    void AddLog(const log::Record& record);
    void AddEvent(events::EventPtr event);

    // While set, items of that kind are dropped at the hand-over (and counted): every receiver's
    // queue is full, so formatting them would be wasted. Any thread.
    void SetRefusing(bool log, bool events);

    // Formats the waiting items into the open batches.
    void Format();

    // Closes the open batches now (a reply is about to follow them, or the log receiver changes).
    PushBatches Flush();
    // Closes them only once the interval since the last close has passed; nothing before.
    std::optional<PushBatches> FlushIfDue();
    // The earliest time FlushIfDue closes the batches.
    TimePoint NextFlush() const;
    // True from the first item after a close until the next close.
    bool Open() const;

    // Pushes formatted since the start (for tests and benchmarks).
    std::uint64_t Formatted() const;

private:
    // Takes the waiting items and formats them; m_control held.
    void formatLocked();
    PushBatches closeLocked(TimePoint now);

    const Options m_options;
    const Clock m_clock;
    const std::function<void()> m_opened;
    const std::function<void()> m_backlog;

    // Producer side. Log slots are assigned rather than rebuilt, so a steady stream of records
    // reuses the slots' string and vector memory instead of allocating.
    mutable std::mutex m_waiting;
    std::vector<log::Record> m_logSlots;
    std::size_t m_logCount = 0;
    std::vector<events::EventPtr> m_events;
    std::uint64_t m_logDropped = 0;
    std::uint64_t m_eventsDropped = 0;
    bool m_open = false;
    // Set while the open batch of that kind is full: items are dropped at once. Written only on the
    // control side (m_control held); read by the producers too.
    std::atomic<bool> m_logFull{false};
    std::atomic<bool> m_eventsFull{false};
    std::atomic<bool> m_logRefused{false};
    std::atomic<bool> m_eventsRefused{false};
    TimePoint m_lastClose{};
    bool m_closedBefore = false;

    // Control side.
    mutable std::mutex m_control;
    std::vector<log::Record> m_logTaken;
    std::vector<events::EventPtr> m_eventsTaken;
    std::shared_ptr<PushBatch> m_logBatch;
    std::shared_ptr<PushBatch> m_eventBatch;
    std::uint64_t m_logBatchDropped = 0;
    std::uint64_t m_eventBatchDropped = 0;
    std::size_t m_lastLogBytes = 0;
    std::size_t m_lastEventBytes = 0;
    std::string m_line;
    std::string m_payload;
    std::uint64_t m_formatted = 0;
};

}  // namespace velnord::uicommunicator::detail
