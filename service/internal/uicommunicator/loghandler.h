#pragma once
// The log sink through which log lines reach the one control connection that asked for them.

#include <atomic>
#include <functional>
#include <memory>
#include <mutex>

#include "log/log.h"

namespace velnord::uicommunicator {

// Receives every record (no level filter) and hands it, unformatted, to the one receiver set by
// Subscribe; the control channel formats it later as "%s: %s: %v" (log::FormatPlain), off the
// logging thread. The receiver runs on the logging thread with the handler's lock held and gets
// the logger's record, valid only during the call: it must copy what it keeps, return at once
// (never format, never write) and must not log. Enabled() is true only while a receiver is set,
// so records nobody reads are not built.
class LogHandler final : public log::Sink {
public:
    using Receiver = std::function<void(const log::Record& record)>;

    void Log(const log::Record& record) override;
    bool Enabled(log::Level level) const override;

    // Makes `receiver` the one receiver, replacing any earlier one.
    void Subscribe(Receiver receiver);
    // Removes the receiver, whoever set it.
    void Unsubscribe();

private:
    mutable std::mutex m_mutex;
    Receiver m_fn;
    std::atomic<bool> m_hasReceiver{false};
};

// The process's one LogHandler, created on the first call (by the logging set-up).
std::shared_ptr<LogHandler> NewLogHandler();

}  // namespace velnord::uicommunicator
