// velnor_dnscrypt_query <stamp> <name> [--count N] [--type A|AAAA|TXT] [--concurrency C]
// Sends N queries for <name> through dnscrypt::Upstream (C at a time, 1 by default) and prints
// the latency percentiles and the CPU time this process spent per query. The first query, which
// also fetches the certificate, is reported apart.

#include <sys/resource.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>
#include <fmt/format.h>

#include "dns/message.h"
#include "dnscrypt/upstream.h"

namespace {

using namespace velnord;
using Clock = std::chrono::steady_clock;

// User plus system time of all threads since the process began, so only the difference of two
// calls tells what a stretch of work cost.
double cpuMicros()
{
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return static_cast<double>(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) * 1e6 +
           static_cast<double>(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec);
}

double percentile(std::vector<double> values, double p)
{
    if (values.empty()) return 0;
    std::sort(values.begin(), values.end());
    const auto index = static_cast<std::size_t>(p * static_cast<double>(values.size() - 1) + 0.5);
    return values[std::min(index, values.size() - 1)];
}

int usage()
{
    std::fprintf(stderr, "usage: velnor_dnscrypt_query <stamp> <name> [--count N] [--type A|AAAA|TXT] [--concurrency C]\n");
    return 2;
}

}  // namespace

int main(int argc, char** argv)
{
    if (argc < 3) return usage();
    const std::string stamp = argv[1];
    const std::string name = argv[2];
    long count = 100, concurrency = 1;
    std::uint16_t type = dns::kTypeA;
    for (int i = 3; i + 1 < argc; i += 2) {
        const std::string flag = argv[i];
        const std::string value = argv[i + 1];
        if (flag == "--count") count = std::strtol(value.c_str(), nullptr, 10);
        else if (flag == "--concurrency") concurrency = std::strtol(value.c_str(), nullptr, 10);
        else if (flag == "--type") type = value == "AAAA" ? dns::kTypeAAAA : value == "TXT" ? dns::kTypeTXT : dns::kTypeA;
        else return usage();
    }
    // `strtol` gives 0 for text that is not a number, so such values are refused here too.
    if (count < 1 || concurrency < 1) return usage();

    boost::asio::io_context io;
    dnscrypt::Upstream upstream(io.get_executor());
    std::vector<double> latencies;
    long failures = 0;
    std::string firstError;
    double firstMicros = 0;
    double cpuStart = 0;
    // Shared by all workers without a lock: one thread runs `io`, and a worker does not suspend
    // between testing `next` and advancing it.
    long next = 0;

    // The coroutines reach the captured locals through this lambda object, so it must stay alive
    // until `io.run()` returns.
    auto worker = [&]() -> boost::asio::awaitable<void> {
        while (next < count) {
            const long index = next++;
            // The index doubles as the DNS message ID and wraps after 65,536 queries.
            const auto query = *dns::BuildQuery(static_cast<std::uint16_t>(index), name, type, std::uint16_t{1232});
            const auto start = Clock::now();
            auto reply = co_await upstream.Exchange(stamp, query);
            const double micros = std::chrono::duration<double, std::micro>(Clock::now() - start).count();
            if (!reply) {
                ++failures;
                if (firstError.empty()) firstError = reply.GetError().Text();
            }
            // The CPU baseline is taken once query 0 is done, which keeps the certificate fetch
            // out of the per-query figure.
            if (index == 0) {
                firstMicros = micros;
                cpuStart = cpuMicros();
            } else {
                // Failed exchanges are counted here as well, so timeouts show up in the
                // percentiles.
                latencies.push_back(micros);
            }
        }
    };
    // The first query dials alone, then the workers share the rest.
    next = 0;
    boost::asio::co_spawn(io, [&]() -> boost::asio::awaitable<void> {
        const long saved = count;
        // With `count` at 1 the worker stops after index 0. The restored count then lets the new
        // workers go on from index 1: with 5 queries and concurrency 2, two workers share indexes
        // 1 to 4.
        count = 1;
        co_await worker();
        count = saved;
        for (long c = 0; c < concurrency; ++c) boost::asio::co_spawn(io, worker(), boost::asio::detached);
    }, boost::asio::detached);
    // Unlike the CPU figure, the wall time includes the first query.
    const auto wallStart = Clock::now();
    io.run();
    const double wall = std::chrono::duration<double>(Clock::now() - wallStart).count();
    const double cpu = cpuMicros() - cpuStart;

    // At least 1, so a run with `--count 1`, which leaves no latencies, does not divide by zero.
    const auto measured = static_cast<double>(std::max<std::size_t>(latencies.size(), 1));
    fmt::print("first query (with certificate fetch): {:.0f} us\n", firstMicros);
    fmt::print("queries: {} (concurrency {}), failures: {}\n", count, concurrency, failures);
    if (!firstError.empty()) fmt::print("first failure: {}\n", firstError);
    fmt::print("latency us: p50 {:.0f}  p90 {:.0f}  p99 {:.0f}  max {:.0f}\n", percentile(latencies, 0.5),
               percentile(latencies, 0.9), percentile(latencies, 0.99), percentile(latencies, 1.0));
    fmt::print("client cpu per query: {:.1f} us; wall {:.2f} s\n", cpu / measured, wall);
    return failures == 0 ? 0 : 1;
}
