// velnor_proxy_bench [--queries N] [--no-resolver]
// 1. Rule choice: 50 user rules, names that match late or never; nanoseconds per lookup when
//    every pattern is compiled per query and when the list is compiled once.
// 2. Queries per second and latency percentiles through the proxy, for the split-DNS route (an
//    in-process UDP server on loopback) and the filtered route (tools/devresolver), with 1 and 16
//    queries in flight from one client socket.

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <map>
#include <thread>

#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <fmt/format.h>

#include "configuration/configuration.h"
#include "events/events.h"
#include "fakes/devresolver.h"
#include "fakes/udp_responder.h"
#include "proxy/extradns.h"
#include "proxy/proxy.h"
#include "statistic/statistic.h"
#include "running_proxy.h"
#include "udp_load.h"

namespace {

using namespace velnord;
using Clock = std::chrono::steady_clock;
namespace asio = boost::asio;

// Times both ways of choosing a rule on the same rules and the same rotation of names, so the
// ratio reflects the compiling and not the input.
void benchRuleChoice()
{
    auto rules = std::make_shared<structs::ExtraDnsServersConfiguration>();
    // Adds two rules per pass, so the rules for number 24 end up 49th and 50th in the list.
    for (int i = 0; i < 25; ++i) {
        rules->push_back({"*.corp" + std::to_string(i) + ".test", {"10.0.0.1"}});
        rules->push_back({"{mail,vpn}.svc" + std::to_string(i) + ".test", {"10.0.0.2"}});
    }
    // The first two names belong to those last two rules; the other two fit none, so a search has
    // to go through the whole list.
    const std::vector<std::vector<std::string>> names{
        {"www.corp24.test"}, {"mail.svc24.test"}, {"www.example.com"}, {"a.b.c.d.e.f.example.org"}};
    constexpr int kRounds = 20000;
    // Printed at the end, so the lookups have a visible result and cannot be optimised away.
    std::size_t hits = 0;
    auto begin = Clock::now();
    for (int r = 0; r < kRounds; ++r) hits += proxy::externalDNSServer(*rules, names[r % names.size()]).has_value();
    const double perQuery = std::chrono::duration<double, std::nano>(Clock::now() - begin).count() / kRounds;
    proxy::RuleCache cache;
    // Converted to the list type once, outside the timed loop.
    const structs::ExtraDnsServersList list = rules;
    begin = Clock::now();
    // Get stays inside the loop, so the cost of asking the cache is part of the figure. Ten times
    // the rounds, as a lookup is expected to be shorter; the divisor below grows with it.
    for (int r = 0; r < kRounds * 10; ++r) hits += cache.Get(list)->Find(names[r % names.size()]) != nullptr;
    const double cached = std::chrono::duration<double, std::nano>(Clock::now() - begin).count() / (kRounds * 10);
    fmt::print("rule choice (50 rules): compiled per query {:.0f} ns/lookup, compiled once {:.0f} ns/lookup, "
               "ratio {:.1f}x ({} hits)\n",
               perQuery, cached, perQuery / cached, hits);
}

// Sends `count` queries for names from `nameOf`, keeping `window` in flight; prints the figures.
void drive(const char* label, std::uint16_t port, int count, int window, const std::function<std::string(int)>& nameOf)
{
    // Blocks until the queries are answered or given up. With 5000 answers, Percentile(0.5) picks
    // index 2499 of the sorted latencies, and with no answers it gives 0.
    const auto load = bench::DriveUdpLoad(port, count, window, nameOf);
    fmt::print("{:<28} in flight {:>2}: {:>7.0f} queries/s, p50 {:>6.0f} us, p99 {:>6.0f} us, lost {}\n", label, window,
               load.queriesPerSecond, load.Percentile(0.5), load.Percentile(0.99), load.lost);
}

}  // namespace

int main(int argc, char** argv)
{
    int queries = 5000;
    bool withResolver = true;
    for (int i = 1; i < argc; ++i) {
        // A trailing --queries without a value is ignored, as are unknown arguments.
        if (std::strcmp(argv[i], "--queries") == 0 && i + 1 < argc) queries = std::atoi(argv[++i]);
        else if (std::strcmp(argv[i], "--no-resolver") == 0) withResolver = false;
    }
    // Runs before the proxy and its thread exist, so they cannot disturb the timing.
    benchRuleChoice();

    // Port 0 lets the system pick a free port. The server and the resolver are declared before the
    // proxy and so outlive it: the proxy's destructor joins its DNS thread first.
    testing::UdpResponder server("127.0.0.1", 0, [](const testing::Bytes& q, const sockaddr_storage& from, socklen_t len) {
        return testing::UdpResponder::To(from, len, testing::AnswerTo(q));
    });
    std::optional<testing::DevResolver> resolver;
    if (withResolver) resolver.emplace(std::filesystem::temp_directory_path() / "velnor-proxy-bench.json");

    bench::RunningProxy running("velnor-proxy-bench", resolver ? resolver->Stamp() : "sdns://none");
    running.Conf().SetExtraDnsServersConfiguration({{"*.corp.test", {"127.0.0.1"}}});
    running.Conf().SetFilters({true, true, true});
    proxy::Proxy::Options options;
    // The rule above gives just an address, so the proxy has to be told which port the loopback
    // server got.
    options.extraDnsPort = server.Port();
    // Port() below dereferences the proxy that Start creates, so a failed Start must end the run
    // here.
    if (const auto error = running.Start(options); !error.empty()) {
        fmt::print("proxy: {}\n", error);
        return 1;
    }
    const auto port = running.Port();
    const auto& stats = running.Stats();

    // Names repeat after 100 queries (h0 to h99), and the second window starts again from h0.
    for (const int window : {1, 16}) drive("split DNS (loopback server)", port, queries, window, [](int i) {
        return "h" + std::to_string(i % 100) + ".corp.test";
    });
    if (resolver) {
        // A fifth of the queries: 1000 per window by default. One in ten asks for the blocked
        // name; the others cycle through 90 distinct names, since numbers divisible by ten are
        // taken.
        for (const int window : {1, 16}) drive("filtered (devresolver)", port, queries / 5, window, [](int i) {
            return i % 10 == 0 ? "basic.blocked.test" : "n" + std::to_string(i % 100) + ".example.test";
        });
    }
    // Covers the drives together. By default 12,000 queries are sent: 2 x 5000 split DNS and 2 x
    // 1000 filtered, 200 of these for the blocked name.
    fmt::print("counted: total {}, own {}, blocked {}\n", stats.TotalRequests(), stats.ProcessedByOwnDNS(),
               stats.BlockedRequests());
    return 0;
}
