/*
 * Collects log records and events, encodes them as WebSocket text frames and hands them out in
 * batches. Producers hold m_waiting only to store or count an item; formatting and closing run
 * under m_control and take m_waiting briefly inside it, never the other way round. Format may run
 * repeatedly between closes to keep the waiting queues short. Flush and FlushIfDue format what is
 * left, close both batches and return them with the drop counts.
 */
#include "uicommunicator/pushbatcher.h"

#include <algorithm>
#include <utility>

#include "uicommunicator/jsonwire.h"

namespace velnord::uicommunicator::detail {

namespace {

// Log slots kept for reuse after a burst; beyond, their memory is given back.
constexpr std::size_t kKeptLogSlots = 1024;
// Frame header bytes at most (2 + 8 for a 64-bit length).
constexpr std::size_t kMaxFrameHeader = 10;

}  // namespace

void AppendTextFrame(std::string& out, std::string_view payload)
{
    out.push_back(static_cast<char>(0x81));  // FIN, text
    const std::uint64_t n = payload.size();
    // Lengths up to 125 fit in the second byte; 126 and 127 there announce a 16-bit or 64-bit
    // length, high byte first. A payload of 300 bytes gives 126, 0x01, 0x2C.
    if (n < 126) {
        out.push_back(static_cast<char>(n));
    } else if (n <= 0xFFFF) {
        out.push_back(static_cast<char>(126));
        out.push_back(static_cast<char>(n >> 8));
        out.push_back(static_cast<char>(n));
    } else {
        out.push_back(static_cast<char>(127));
        for (int shift = 56; shift >= 0; shift -= 8) out.push_back(static_cast<char>(n >> shift));
    }
    out.append(payload);
}

PushBatcher::PushBatcher(Options options, Clock clock, std::function<void()> opened, std::function<void()> backlog)
    : m_options(options), m_clock(std::move(clock)), m_opened(std::move(opened)), m_backlog(std::move(backlog))
{
}

void PushBatcher::AddLog(const log::Record& record)
{
    bool opened = false;
    bool backlog = false;
    {
        std::lock_guard lock(m_waiting);
        opened = !std::exchange(m_open, true);  // a drop too: its count leaves with the next batch
        // The flags are read without m_control, so a change may be seen late. For the full flag
        // this costs little, since formatLocked tests it again.
        if (m_logCount >= m_options.maxWaiting || m_logFull.load(std::memory_order_relaxed) ||
            m_logRefused.load(std::memory_order_relaxed)) {
            ++m_logDropped;
        } else {
            // m_logCount, not the vector's size, says how many records wait. Slots beyond it hold
            // old records that are overwritten for reuse.
            if (m_logCount < m_logSlots.size())
                m_logSlots[m_logCount] = record;
            else
                m_logSlots.push_back(record);
            ++m_logCount;
            // Equality makes the callback come once per fill: with formatEvery 100 it comes at the
            // 100th waiting record and not at the 101st.
            backlog = m_logCount == m_options.formatEvery;
        }
    }
    if (opened && m_opened) m_opened();
    if (backlog && m_backlog) m_backlog();
}

void PushBatcher::AddEvent(events::EventPtr event)
{
    if (!event) return;
    bool opened = false;
    bool backlog = false;
    {
        std::lock_guard lock(m_waiting);
        opened = !std::exchange(m_open, true);
        if (m_events.size() >= m_options.maxWaiting || m_eventsFull.load(std::memory_order_relaxed) ||
            m_eventsRefused.load(std::memory_order_relaxed)) {
            ++m_eventsDropped;
        } else {
            m_events.push_back(std::move(event));
            backlog = m_events.size() == m_options.formatEvery;
        }
    }
    if (opened && m_opened) m_opened();
    if (backlog && m_backlog) m_backlog();
}

// Refused pushes are still counted as dropped and still open a batch. Items already waiting are
// formatted as usual.
void PushBatcher::SetRefusing(bool log, bool events)
{
    m_logRefused.store(log, std::memory_order_relaxed);
    m_eventsRefused.store(events, std::memory_order_relaxed);
}

void PushBatcher::Format()
{
    std::lock_guard lock(m_control);
    formatLocked();
}

// The caller must hold m_control, which guards the taken items, the open batches and the scratch
// strings.
void PushBatcher::formatLocked()
{
    std::size_t logCount = 0;
    {
        std::lock_guard lock(m_waiting);
        if (m_logCount > 0) {
            // Swapping whole vectors keeps the producers' wait short. Only the first logCount
            // entries of m_logTaken are new; any others are leftovers from earlier rounds and must
            // not be sent.
            std::swap(m_logSlots, m_logTaken);
            logCount = std::exchange(m_logCount, 0);
        }
        m_eventsTaken.swap(m_events);  // m_eventsTaken is empty between calls
        m_logBatchDropped += std::exchange(m_logDropped, 0);
        m_eventBatchDropped += std::exchange(m_eventsDropped, 0);
    }

    // Once a push does not fit, the batch takes no more: the rest is dropped unformatted, and
    // what the receiver gets is a gapless run of pushes.
    auto append = [this](std::shared_ptr<PushBatch>& batch, std::size_t lastBytes, std::atomic<bool>& full) {
        if (!batch) {
            batch = std::make_shared<PushBatch>();
            // About the size of the previous batch: a steady stream grows it without copies.
            batch->frames.reserve(std::min(lastBytes + lastBytes / 8, m_options.maxBatchBytes));
        }
        // The largest header is assumed for any payload, so the limit cannot be exceeded. With a
        // limit of 1000 and 900 bytes held, a payload of 91 is refused (1001), though its frame
        // would take only 93.
        if (batch->frames.size() + m_payload.size() + kMaxFrameHeader > m_options.maxBatchBytes) {
            full.store(true, std::memory_order_relaxed);
            return false;
        }
        AppendTextFrame(batch->frames, m_payload);
        ++batch->pushes;
        ++m_formatted;
        return true;
    };

    for (std::size_t i = 0; i < logCount; ++i) {
        // If the 4th of 10 records does not fit, it is counted where append fails, and the next
        // turn adds the remaining 6, which makes 7 drops.
        if (m_logFull.load(std::memory_order_relaxed)) {
            m_logBatchDropped += logCount - i;
            break;
        }
        m_line.clear();
        log::AppendPlain(m_line, m_logTaken[i]);
        m_payload.clear();
        AppendLogPush(m_payload, m_line);
        if (!append(m_logBatch, m_lastLogBytes, m_logFull)) ++m_logBatchDropped;
    }
    if (m_logTaken.size() > kKeptLogSlots) {
        m_logTaken.resize(kKeptLogSlots);
        m_logTaken.shrink_to_fit();
    }

    for (std::size_t i = 0; i < m_eventsTaken.size(); ++i) {
        if (m_eventsFull.load(std::memory_order_relaxed)) {
            m_eventBatchDropped += m_eventsTaken.size() - i;
            break;
        }
        m_payload.clear();
        AppendEventPush(m_payload, *m_eventsTaken[i]);
        if (!append(m_eventBatch, m_lastEventBytes, m_eventsFull)) ++m_eventBatchDropped;
    }
    m_eventsTaken.clear();  // the events themselves are released here, on the control side
}

PushBatches PushBatcher::closeLocked(TimePoint now)
{
    // Must run before the full flags are cleared, so that waiting items are measured against the
    // batch being closed.
    formatLocked();
    bool reopened = false;
    {
        std::lock_guard lock(m_waiting);
        m_logFull.store(false, std::memory_order_relaxed);
        m_eventsFull.store(false, std::memory_order_relaxed);
        m_lastClose = now;
        m_closedBefore = true;
        // Items that came after the formatting above belong to the next batch, which is open.
        reopened = m_logCount > 0 || !m_events.empty() || m_logDropped > 0 || m_eventsDropped > 0;
        m_open = reopened;
    }

    PushBatches out;
    auto close = [](std::shared_ptr<PushBatch>& batch, std::size_t& lastBytes) -> PushBatchPtr {
        auto closed = std::exchange(batch, nullptr);
        if (!closed) return nullptr;
        lastBytes = closed->frames.size();
        // A batch whose first push was too large exists but holds no frame. It is withheld, while
        // its drop count still goes out.
        if (closed->pushes == 0) return nullptr;
        return closed;
    };
    out.log = close(m_logBatch, m_lastLogBytes);
    out.events = close(m_eventBatch, m_lastEventBytes);
    out.logDropped = std::exchange(m_logBatchDropped, 0);
    out.eventsDropped = std::exchange(m_eventBatchDropped, 0);
    // Runs with m_control still held, unlike the calls in AddLog and AddEvent, so a slow callback
    // holds up other Format and Flush calls.
    if (reopened && m_opened) m_opened();
    return out;
}

PushBatches PushBatcher::Flush()
{
    std::lock_guard lock(m_control);
    if (!Open()) return {};
    return closeLocked(m_clock());
}

std::optional<PushBatches> PushBatcher::FlushIfDue()
{
    std::lock_guard lock(m_control);
    const auto now = m_clock();
    // No value means "not due yet"; an empty PushBatches means the time has come but nothing was
    // added.
    if (now < NextFlush()) return std::nullopt;
    // An idle check leaves m_lastClose alone, so the first item after a quiet spell longer than
    // the interval is due at once.
    if (!Open()) return PushBatches{};
    return closeLocked(now);
}

PushBatcher::TimePoint PushBatcher::NextFlush() const
{
    std::lock_guard lock(m_waiting);
    // Until the first close any time counts as due, so the first item need not wait out an
    // interval.
    if (!m_closedBefore) return TimePoint::min();
    return m_lastClose + m_options.interval;
}

bool PushBatcher::Open() const
{
    std::lock_guard lock(m_waiting);
    return m_open;
}

std::uint64_t PushBatcher::Formatted() const
{
    std::lock_guard lock(m_control);
    return m_formatted;
}

}  // namespace velnord::uicommunicator::detail
