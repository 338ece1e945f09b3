#pragma once
// An in-memory networksetup behind the CommandRunner interface: services with their DNS servers,
// every call recorded, and call number N made to fail on request (for fail loops).

#include <algorithm>
#include <chrono>
#include <functional>
#include <mutex>
#include <thread>
#include <string>
#include <vector>

#include "platform/command_runner.h"

namespace velnord::testing {

struct FakeService {
    std::string name;
    bool enabled = true;
    std::vector<std::string> dns;
};

class FakeNetworkSetup final : public platform::CommandRunner {
public:
    explicit FakeNetworkSetup(std::vector<FakeService> services) : m_services(std::move(services)) {}

    // The call with this index (0 = first) exits with status 1; -1: none fails.
    void FailCall(int index)
    {
        std::lock_guard lock(m_mutex);
        m_failAt = index;
    }
    // Every call whose joined arguments start with `prefix` exits with status 1.
    void FailPrefix(std::string prefix)
    {
        std::lock_guard lock(m_mutex);
        m_failPrefix = std::move(prefix);
    }

    // Every call takes this long (networksetup may take a second per call on a real Mac).
    void SetCallDelay(std::chrono::milliseconds delay)
    {
        std::lock_guard lock(m_mutex);
        m_delay = delay;
    }
    // Called with each call's joined command line before it runs, outside the fake's lock.
    void SetOnCall(std::function<void(const std::string&)> onCall)
    {
        std::lock_guard lock(m_mutex);
        m_onCall = std::move(onCall);
    }

    Result<platform::CommandOutput> Run(const std::string& program, const std::vector<std::string>& args) override
    {
        std::string joined = program;
        for (const auto& a : args) joined += " " + a;
        std::function<void(const std::string&)> onCall;
        std::chrono::milliseconds delay{0};
        {
            std::lock_guard lock(m_mutex);
            onCall = m_onCall;
            delay = m_delay;
        }
        if (onCall) onCall(joined);
        if (delay.count() > 0) std::this_thread::sleep_for(delay);
        std::lock_guard lock(m_mutex);
        m_calls.push_back(joined);
        const int index = static_cast<int>(m_calls.size()) - 1;
        if (program != "networksetup" || args.empty()) return platform::CommandOutput{1, "bad program\n"};
        if (index == m_failAt || (!m_failPrefix.empty() && joined.rfind("networksetup " + m_failPrefix, 0) == 0))
            return platform::CommandOutput{1, "simulated failure\n"};
        if (args[0] == "-listallnetworkservices") {
            std::string out = "An asterisk (*) denotes that a network service is disabled.\n";
            for (const auto& s : m_services) out += (s.enabled ? "" : "*") + s.name + "\n";
            return platform::CommandOutput{0, out};
        }
        auto* service = args.size() >= 2 ? find(args[1]) : nullptr;
        if (service == nullptr) return platform::CommandOutput{4, "not a recognized network service.\n"};
        if (args[0] == "-getdnsservers") {
            if (service->dns.empty()) return platform::CommandOutput{0, "There aren't any DNS Servers set on " + service->name + ".\n"};
            std::string out;
            for (const auto& d : service->dns) out += d + "\n";
            return platform::CommandOutput{0, out};
        }
        if (args[0] == "-setdnsservers" && args.size() >= 3) {
            if (args.size() == 3 && args[2] == "Empty") service->dns.clear();
            else service->dns.assign(args.begin() + 2, args.end());
            return platform::CommandOutput{0, ""};
        }
        return platform::CommandOutput{1, "unknown command\n"};
    }

    std::vector<FakeService> Services() const
    {
        std::lock_guard lock(m_mutex);
        return m_services;
    }
    std::vector<std::string> Dns(const std::string& name) const
    {
        std::lock_guard lock(m_mutex);
        for (const auto& s : m_services)
            if (s.name == name) return s.dns;
        return {"<missing>"};
    }
    void SetDns(const std::string& name, std::vector<std::string> dns)
    {
        std::lock_guard lock(m_mutex);
        if (auto* s = find(name)) s->dns = std::move(dns);
    }
    void AddService(FakeService service)
    {
        std::lock_guard lock(m_mutex);
        m_services.push_back(std::move(service));
    }
    std::vector<std::string> Calls() const
    {
        std::lock_guard lock(m_mutex);
        return m_calls;
    }
    // Calls that change a setting ("-setdnsservers ...").
    std::vector<std::string> SetCalls() const
    {
        std::vector<std::string> out;
        for (const auto& c : Calls())
            if (c.find(" -setdnsservers ") != std::string::npos) out.push_back(c);
        return out;
    }
    void ClearCalls()
    {
        std::lock_guard lock(m_mutex);
        m_calls.clear();
    }

private:
    std::chrono::milliseconds m_delay{0};
    std::function<void(const std::string&)> m_onCall;
    FakeService* find(const std::string& name)
    {
        auto it = std::find_if(m_services.begin(), m_services.end(), [&](const auto& s) { return s.name == name; });
        return it == m_services.end() ? nullptr : &*it;
    }

    mutable std::mutex m_mutex;
    std::vector<FakeService> m_services;
    std::vector<std::string> m_calls;
    int m_failAt = -1;
    std::string m_failPrefix;
};

// The default set of the tests: one service without manual servers, one with two, one disabled.
inline std::vector<FakeService> DefaultFakeServices()
{
    return {{"Wi-Fi", true, {}},
            {"Ethernet", true, {"192.0.2.53", "192.0.2.54"}},
            {"Bluetooth PAN", false, {"192.0.2.99"}},
            {"Thunderbolt Bridge", true, {}}};
}

}  // namespace velnord::testing
