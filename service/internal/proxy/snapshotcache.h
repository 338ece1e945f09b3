#pragma once
// The compiled form of a settings snapshot (split-DNS rules, the user's lists), rebuilt only when
// the snapshot changes. `Compiled` is made from a `Snapshot` and keeps it alive, so an equal
// pointer (Compiled::Source) is the same snapshot. Thread-safe; Get costs a pointer comparison
// under a short lock when nothing changed.

#include <memory>
#include <mutex>

namespace velnord::proxy {

template <typename Compiled, typename Snapshot> class SnapshotCache {
public:
    std::shared_ptr<const Compiled> Get(const Snapshot& snapshot)
    {
        {
            std::lock_guard lock(m_mutex);
            if (m_compiled && m_compiled->Source() == snapshot) return m_compiled;
        }
        auto compiled = std::make_shared<const Compiled>(snapshot);
        std::lock_guard lock(m_mutex);
        m_compiled = compiled;
        return compiled;
    }

private:
    std::mutex m_mutex;
    std::shared_ptr<const Compiled> m_compiled;
};

} // namespace velnord::proxy
