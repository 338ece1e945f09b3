#pragma once
// Where the query history's retention is kept (config.ini, "history_days").

namespace velnord::history {

// Both calls are made off the DNS thread.
class ISettings {
public:
    virtual ~ISettings() = default;
    // 0 (off), 1, 7, 30 or 90.
    virtual int HistoryDays() const = 0;
    // Stores `days` (one of the values above; the caller checks it).
    virtual void SetHistoryDays(int days) = 0;
};

} // namespace velnord::history
