// velnor_userlists_bench [--queries N] [--rounds R]
// 1. The matcher with 2,000 entries on each side: lower-casing plus lookup, in nanoseconds of this
//    thread's CPU time (so that other work on a shared machine does not count) and lookups per
//    CPU second, for names that match at the top, deep below an entry, or not at all.
// 2. Queries per second on the filtered road (tools/devresolver, answer cache off so that every
//    query goes upstream), 16 in flight, without lists and with both 2,000-entry lists (names that
//    match no entry, so both runs take the same road). Rounds alternate; medians and their ratio.

#include <time.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <thread>

#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <fmt/format.h>

#include "configuration/configuration.h"
#include "events/events.h"
#include "fakes/devresolver.h"
#include "proxy/proxy.h"
#include "proxy/userlists.h"
#include "statistic/statistic.h"
#include "running_proxy.h"
#include "udp_load.h"

namespace {

using namespace velnord;
namespace asio = boost::asio;

constexpr std::size_t kEntries = 2000;

std::vector<std::string> entries(const char* kind)
{
    std::vector<std::string> out;
    for (std::size_t i = 0; i < kEntries; ++i)
        out.push_back(fmt::format("{}{}.example{}.test", kind, i, i % 37));
    return out;
}

double threadCpuNanoseconds()
{
    timespec ts{};
    ::clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
    return static_cast<double>(ts.tv_sec) * 1e9 + static_cast<double>(ts.tv_nsec);
}

void benchMatcher()
{
    const proxy::UserListMatcher matcher(
        std::make_shared<const structs::UserLists>(structs::UserLists{entries("allow"), entries("block")}));
    const std::vector<std::pair<const char*, std::vector<std::string>>> sets{
        {"exact entry", {"Block1999.Example1.test", "allow5.example5.test"}},
        {"five labels below an entry", {"a.b.c.d.e.block1234.example13.test", "x.y.z.w.v.ALLOW7.example7.test"}},
        {"no entry, eight labels", {"img.cdn.eu.static.www.shop.example.com", "a.b.c.d.e.f.g.h"}},
    };
    std::string lower;
    for (const auto& [label, names] : sets) {
        constexpr int kRounds = 2'000'000;
        std::size_t hits = 0;
        const double begin = threadCpuNanoseconds();
        for (int r = 0; r < kRounds; ++r) {
            proxy::LowerCaseName(names[static_cast<std::size_t>(r) % names.size()], lower);
            hits += matcher.Match(lower).verdict != proxy::ListVerdict::None;
        }
        const double ns = (threadCpuNanoseconds() - begin) / kRounds;
        fmt::print("matcher, 2x{} entries, {:<27}: {:6.1f} ns CPU/lookup, {:5.1f} M lookups/s ({} hits)\n", kEntries, label,
                   ns, 1000.0 / ns, hits);
    }
}

// Answered queries per second for `count` names that match no list entry, 16 in flight.
double drive(std::uint16_t port, int count, int salt)
{
    return bench::DriveUdpLoad(port, count, 16,
                               [salt](int i) { return fmt::format("n{}.r{}.www.example.org", i, salt); })
        .queriesPerSecond;
}

double median(std::vector<double> v)
{
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

} // namespace

int main(int argc, char** argv)
{
    int queries = 3000;
    int rounds = 5;
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--queries") == 0 && i + 1 < argc)
            queries = std::atoi(argv[++i]);
        else if (std::strcmp(argv[i], "--rounds") == 0 && i + 1 < argc)
            rounds = std::atoi(argv[++i]);
    }
    benchMatcher();

    testing::DevResolver resolver(std::filesystem::temp_directory_path() / "velnor-userlists-bench.json");
    bench::RunningProxy running("velnor-userlists-bench", resolver.Stamp());
    auto& conf = running.Conf();
    conf.SetFilters({true, true, true});
    proxy::Proxy::Options options;
    options.cacheSize = 0;
    if (const auto error = running.Start(options); !error.empty()) {
        fmt::print("proxy: {}\n", error);
        return 1;
    }
    const auto port = running.Port();

    (void)drive(port, queries / 3, -1); // warm-up: dial, certificate
    std::vector<double> without, with;
    for (int r = 0; r < rounds; ++r) {
        (void)conf.SetUserLists(std::vector<std::string>{}, std::vector<std::string>{});
        without.push_back(drive(port, queries, 2 * r));
        (void)conf.SetUserLists(entries("allow"), entries("block"));
        with.push_back(drive(port, queries, 2 * r + 1));
    }
    const double a = median(without), b = median(with);
    fmt::print("filtered road, cache off, 16 in flight, median of {} rounds of {} queries:\n", rounds, queries);
    fmt::print("  without lists           {:8.0f} queries/s\n", a);
    fmt::print("  with 2x{} entries     {:8.0f} queries/s\n", kEntries, b);
    fmt::print("  ratio with/without      {:8.3f} (time per query {:+.2f} us)\n", b / a, 1e6 / b - 1e6 / a);
    return 0;
}
