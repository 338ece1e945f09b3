// velnor_history_bench [--rows N] [--queries N] [--no-qps] [--keep DIR]
// 1. DNS queries per second through the proxy with the query history on and off, on the split-DNS
//    road (an in-process UDP server on loopback, no cache) and the cached road; 16 in flight, the
//    better of three alternating runs each, and the ratio on/off.
// 2. The history writer: N rows (default 1,000,000) recorded as the DNS thread does; CPU of the
//    writer thread per row and of Record per row, database bytes per row.
// 3. Readers over those rows: "getQueryLog" with a search (names that occur and names that do
//    not) p50, "getHistory" month p50, "getTopNames" month p50.
// --no-qps skips part 1. --keep DIR writes the rows into DIR/history.db and leaves it there (for
// benchmarks that read a filled history through the real service).

#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "fakes/udp_responder.h"
#include "history/history.h"
#include "running_proxy.h"
#include "udp_load.h"

namespace {

using namespace velnord;
using Clock = std::chrono::steady_clock;
namespace fs = std::filesystem;

// Keeps 90 days whatever is set, well beyond the 29 days that the generated rows span.
class Settings final : public history::ISettings {
public:
    int HistoryDays() const override { return 90; }
    void SetHistoryDays(int) override {}
};

// With `CLOCK_THREAD_CPUTIME_ID` this reads the calling thread only, so both readings of a
// difference must come from the same thread.
double cpuSeconds(clockid_t clock)
{
    timespec ts{};
    clock_gettime(clock, &ts);
    return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) / 1e9;
}

// CPU seconds of all threads together; benchStore subtracts the main thread's share to get at the
// writer's.
double processCpu()
{
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return static_cast<double>(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
           static_cast<double>(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
}

// Sorts its own copy. For an even count it takes the upper of the two middle values, so ten
// samples give the sixth smallest; an empty list gives 0.
double median(std::vector<double> v)
{
    std::sort(v.begin(), v.end());
    return v.empty() ? 0 : v[v.size() / 2];
}

// Queries per second through a proxy with or without the history.
double qps(bool withHistory, bool cached, std::uint16_t splitPort, int queries)
{
    Settings settings;
    // The process id keeps parallel runs apart. Each call uses the same directory again, so it is
    // removed at the end to let the next run start with an empty database.
    const fs::path dir = fs::temp_directory_path() / ("velnor-history-bench-qps-" + std::to_string(::getpid()));
    fs::create_directories(dir);
    history::History history((dir / "history.db").string(), settings);
    if (withHistory) history.Start();
    double result = 0;
    {
        // The inner scope destroys the proxy before `history.Stop()`, because the proxy holds a
        // pointer to the history as its recorder.
        bench::RunningProxy running("velnor-history-bench-proxy", "sdns://none");
        // Names under corp.test go to loopback, and `extraDnsPort` directs them to the in-process
        // responder, so no query depends on an outside server.
        running.Conf().SetExtraDnsServersConfiguration({{"*.corp.test", {"127.0.0.1"}}});
        proxy::Proxy::Options options;
        options.extraDnsPort = splitPort;
        options.cacheSize = cached ? 10'000 : 0;
        if (withHistory) options.queryRecorder = &history;
        if (const auto error = running.Start(options); !error.empty()) {
            fmt::print("proxy: {}\n", error);
            return 0;
        }
        const auto nameOf = [](int i) { return "h" + std::to_string(i % 100) + ".corp.test"; };
        // The load uses 100 different names, so 200 queries ask for each of them twice before the
        // measured run begins.
        if (cached) (void)bench::DriveUdpLoad(running.Port(), 200, 16, nameOf); // fill the cache
        result = bench::DriveUdpLoad(running.Port(), queries, 16, nameOf).queriesPerSecond;
    }
    history.Stop();
    fs::remove_all(dir);
    return result;
}

void benchQps(int queries)
{
    // Port 0 lets the system choose a free port, which `server.Port()` then passes to each proxy.
    testing::UdpResponder server("127.0.0.1", 0, [](const testing::Bytes& q, const sockaddr_storage& from, socklen_t len) {
        return testing::UdpResponder::To(from, len, testing::AnswerTo(q));
    });
    for (const bool cached : {false, true}) {
        double off = 0, on = 0;
        // Off and on take turns within a round, so a slow spell of the machine is less likely to
        // hit just one side; the maximum drops the disturbed runs.
        for (int round = 0; round < 3; ++round) {
            off = std::max(off, qps(false, cached, server.Port(), queries));
            on = std::max(on, qps(true, cached, server.Port(), queries));
        }
        fmt::print("{:<22} history off {:>7.0f} queries/s, on {:>7.0f} queries/s, ratio on/off {:.3f}\n",
                   cached ? "cached road" : "split road (no cache)", off, on, on / off);
    }
}

void benchStore(std::size_t rows, const fs::path& keep)
{
    Settings settings;
    const fs::path dir =
        keep.empty() ? fs::temp_directory_path() / ("velnor-history-bench-" + std::to_string(::getpid())) : keep;
    // Only the temporary directory is cleared. A directory given with `--keep` is left as found,
    // so files already there also count in the size printed at the end.
    if (keep.empty()) fs::remove_all(dir);
    fs::create_directories(dir);
    const std::string path = (dir / "history.db").string();
    // Names like a desktop's: 20,000 distinct, 10 to 40 characters; one in 20 blocked.
    std::vector<std::string> names;
    for (int i = 0; i < 20'000; ++i)
        names.push_back(fmt::format("{}.cdn{}.{}.example.com", i % 7 == 0 ? "www" : "api" + std::to_string(i % 13), i,
                                    i % 3 == 0 ? "eu" : "static"));
    const std::vector<std::string> family{"family"};
    std::int64_t now = std::chrono::duration_cast<std::chrono::milliseconds>(
                           std::chrono::system_clock::now().time_since_epoch())
                           .count();
    std::int64_t clock = now - 29LL * 86'400'000; // the rows span the last 29 days
    // Whole milliseconds, rounded down: a million rows give 2,505 ms, so the last row lies about
    // ten minutes before `now` and none falls in the future.
    const std::int64_t step = 29LL * 86'400'000 / static_cast<std::int64_t>(rows);
    history::History::Options options;
    // The history reads the simulated time through this reference, so advancing `clock` in the
    // loop dates the rows; `clock` has to outlive `h`.
    options.clockMs = [&clock] { return clock; };
    {
        // This scope ends the history before the database files are measured.
        history::History h(path, settings, options);
        h.Start();
        const double processBefore = processCpu();
        const double mainBefore = cpuSeconds(CLOCK_THREAD_CPUTIME_ID);
        double recordCpu = 0;
        proxy::AnsweredQuery q;
        q.type = 1;
        q.latency = std::chrono::microseconds(800);
        for (std::size_t i = 0; i < rows; ++i) {
            // 7919 shares no factor with 20,000, so the steps visit every name once before any
            // repeats, in scattered order: 0, 7919, 15838, 3757 and so on.
            q.name = names[(i * 7919) % names.size()];
            q.blocked = i % 20 == 0;
            // The span only points at `family`, which therefore lives outside the loop; rows that
            // are not blocked get an empty span.
            q.reasons = q.blocked ? std::span<const std::string>(family) : std::span<const std::string>();
            h.Record(q);
            clock += step;
            if (i % 50'000 == 49'999) {
                recordCpu += cpuSeconds(CLOCK_THREAD_CPUTIME_ID) - mainBefore - recordCpu;
                (void)h.Flush(std::chrono::seconds(60)); // keeps the queue below its bound
            }
        }
        (void)h.Flush(std::chrono::seconds(60));
        // Read after the last flush, so the writer's work on all queued rows falls inside the
        // measurement. The main thread's share also contains the loop itself and the flush calls,
        // which makes the Record figure an upper estimate.
        const double mainCpu = cpuSeconds(CLOCK_THREAD_CPUTIME_ID) - mainBefore;
        // What remains of the process time after taking off the main thread is put down to the
        // writer.
        const double writerCpu = processCpu() - processBefore - mainCpu;
        fmt::print("writer: {} rows, {:.2f} us CPU per row (writer thread), Record {:.3f} us per row (DNS thread), "
                   "dropped {}\n",
                   rows, writerCpu * 1e6 / static_cast<double>(rows), mainCpu * 1e6 / static_cast<double>(rows),
                   h.Dropped());
        // Moves the simulated clock to the real time read at the start, just past the last row,
        // before the readers run.
        clock = now;

        std::vector<double> hit, miss;
        // Odd rounds search for names that occur, even ones for names that do not, giving 10 hits
        // and 11 misses.
        for (int i = 0; i < 21; ++i) {
            uicommunicator::QueryLogRequest request;
            // The closing dot makes the match exact: round 1 looks for "cdn137.", which does not
            // also find cdn1370. The highest number is 803, well within the 20,000 names.
            request.search = i % 2 ? fmt::format("cdn{}.", 100 + i * 37) : fmt::format("nomatch{}", i);
            const auto start = Clock::now();
            auto page = h.QueryLog(request);
            // The clock stops before any error is printed, so console output is not timed.
            const double ms = std::chrono::duration<double, std::milli>(Clock::now() - start).count();
            (i % 2 ? hit : miss).push_back(ms);
            if (!page) fmt::print("query log: {}\n", page.GetError().Text());
        }
        std::vector<double> all = hit;
        all.insert(all.end(), miss.begin(), miss.end());
        fmt::print("getQueryLog search over {} rows: p50 {:.1f} ms (names that occur {:.1f} ms, that never occur "
                   "{:.1f} ms)\n",
                   rows, median(all), median(hit), median(miss));
        std::vector<double> month;
        for (int i = 0; i < 21; ++i) {
            const auto start = Clock::now();
            auto buckets = h.Buckets(uicommunicator::HistoryRange::Month);
            month.push_back(std::chrono::duration<double, std::milli>(Clock::now() - start).count());
            if (!buckets) fmt::print("history: {}\n", buckets.GetError().Text());
        }
        fmt::print("getHistory month: p50 {:.2f} ms\n", median(month));
        std::vector<double> top;
        for (int i = 0; i < 5; ++i) {
            const auto start = Clock::now();
            // The flag is true in three of the five calls, so the median covers both variants.
            auto ranked = h.TopNames(uicommunicator::HistoryRange::Month, i % 2 == 0, 10);
            top.push_back(std::chrono::duration<double, std::milli>(Clock::now() - start).count());
            if (!ranked) fmt::print("top names: {}\n", ranked.GetError().Text());
        }
        fmt::print("getTopNames month (every row in range): p50 {:.1f} ms\n", median(top));
    }
    std::uintmax_t bytes = 0;
    // Adds up every file in the directory, so any side files the database leaves next to
    // history.db are included.
    for (const auto& entry : fs::directory_iterator(dir)) bytes += entry.file_size();
    fmt::print("database: {} bytes, {:.1f} bytes per row (rows, time index and totals)\n", bytes,
               static_cast<double>(bytes) / static_cast<double>(rows));
    if (keep.empty()) fs::remove_all(dir);
}

} // namespace

int main(int argc, char** argv)
{
    std::size_t rows = 1'000'000;
    int queries = 50'000;
    fs::path keep;
    // Options that take a value consume the next argument through `++i`; unknown arguments are
    // passed over.
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--rows") == 0 && i + 1 < argc) rows = std::strtoull(argv[++i], nullptr, 10);
        else if (std::strcmp(argv[i], "--queries") == 0 && i + 1 < argc) queries = std::atoi(argv[++i]);
        else if (std::strcmp(argv[i], "--no-qps") == 0) queries = 0;
        else if (std::strcmp(argv[i], "--keep") == 0 && i + 1 < argc) keep = argv[++i];
    }
    // Zero queries, from `--no-qps` or from a value `atoi` cannot read, skips the proxy part; the
    // store part runs either way.
    if (queries > 0) benchQps(queries);
    benchStore(rows, keep);
    return 0;
}
