#pragma once
// A sink that keeps every record, for tests that assert exact log lines.

#include <mutex>
#include <string>
#include <vector>

#include "log/log.h"

namespace velnord::testing {

class CapturingSink final : public log::Sink {
public:
    void Log(const log::Record& record) override
    {
        std::lock_guard lock(m_mutex);
        m_records.push_back(record);
    }

    // logfmt lines without the time stamp, e.g. `lvl=info msg="new query" module=proxy address=...`.
    std::vector<std::string> Lines() const
    {
        std::lock_guard lock(m_mutex);
        std::vector<std::string> out;
        for (const auto& r : m_records) out.push_back(log::FormatLogfmtNoTime(r));
        return out;
    }

    std::vector<log::Record> Records() const
    {
        std::lock_guard lock(m_mutex);
        return m_records;
    }

    // Every line, each followed by a newline (for failure messages).
    std::string Text() const
    {
        std::string out;
        for (const auto& line : Lines())
            out += line + "\n";
        return out;
    }

    // True when some line contains `part`.
    bool Contains(const std::string& part) const
    {
        for (const auto& line : Lines())
            if (line.find(part) != std::string::npos) return true;
        return false;
    }

    // How many lines contain `part`.
    std::size_t Count(const std::string& part) const
    {
        std::size_t n = 0;
        for (const auto& line : Lines())
            if (line.find(part) != std::string::npos) ++n;
        return n;
    }

    void Clear()
    {
        std::lock_guard lock(m_mutex);
        m_records.clear();
    }

private:
    mutable std::mutex m_mutex;
    std::vector<log::Record> m_records;
};

// Installs a capturing sink as the root sink for the lifetime of the object.
class ScopedCapture {
public:
    ScopedCapture() : m_sink(std::make_shared<CapturingSink>()), m_previous(log::RootSink())
    {
        log::SetRootSink(m_sink);
    }
    ~ScopedCapture() { log::SetRootSink(m_previous); }
    CapturingSink& operator*() { return *m_sink; }
    CapturingSink* operator->() { return m_sink.get(); }

private:
    std::shared_ptr<CapturingSink> m_sink;
    std::shared_ptr<log::Sink> m_previous;
};

}  // namespace velnord::testing
