// Control-channel benchmark: request round trips on one connection, and what pushes cost the
// publishing (DNS) thread with no subscriber, a reading subscriber and a subscriber that reads
// nothing at all. Prints figures and ratios; asserts nothing.
//
//   ui_bench [requests=20000] [events=200000]

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>

#include "fakes/fake_ui_client.h"
#include "fakes/fake_ui_configurator.h"
#include "fakes/process_memory.h"
#include "uicommunicator/uicommunicator.h"

using namespace velnord;
using Clock = std::chrono::steady_clock;

namespace {

// Adds up the "dropped" values of the server's drop reports.
class DropCounter final : public log::Sink {
public:
    // The context is a flat list of alternating keys and values, so the loop steps by two and
    // takes the entry after "dropped" as a decimal number. Several reports add up in total.
    void Log(const log::Record& record) override
    {
        if (record.msg != "drop pushes") return;
        // Testing i + 1 keeps the value's index in range even if a key comes without a value.
        for (std::size_t i = 0; i + 1 < record.ctx.size(); i += 2)
            if (record.ctx[i].Plain() == "dropped") total += std::strtoull(record.ctx[i + 1].Plain().c_str(), nullptr, 10);
    }
    bool Enabled(log::Level level) const override { return level <= log::Level::Warn; }
    // Atomic because the main thread reads it while other threads may be logging.
    std::atomic<std::uint64_t> total{0};
};

// Polls every 5 ms. The condition is tested before the deadline, so one that already holds returns
// true without sleeping. False means the limit passed; the callers below carry on either way, so
// the limit only bounds the wait.
bool waitFor(const std::function<bool()>& cond, std::chrono::seconds limit)
{
    const auto deadline = Clock::now() + limit;
    while (!cond()) {
        if (Clock::now() > deadline) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return true;
}

// Average nanoseconds per item: 2 ms over 1000 items gives 2000. n must not be zero.
double nsPer(Clock::duration d, std::size_t n)
{
    return static_cast<double>(std::chrono::duration_cast<std::chrono::nanoseconds>(d).count()) / static_cast<double>(n);
}

}  // namespace

int main(int argc, char** argv)
{
    const std::size_t requests = argc > 1 ? std::strtoul(argv[1], nullptr, 10) : 20000;
    const std::size_t eventCount = argc > 2 ? std::strtoul(argv[2], nullptr, 10) : 200000;

    auto drops = std::make_shared<DropCounter>();
    // Records go to both the control channel's handler and the counter. Installed before the
    // communicator is created, so its drop reports are counted from the start.
    log::SetRootSink(std::make_shared<log::MultiSink>(std::vector<std::shared_ptr<log::Sink>>{uicommunicator::NewLogHandler(), drops}));

    testing::FakeUiConfigurator config;
    testing::FakeUiStatistic stat;
    stat.total = 123456;
    stat.geo = {{{"Europe", "EU", "continent", false}, 12}, {{"Asia", "AS", "continent", false}, 7}};
    stat.extra = {{"*.corp -> 10.0.0.1:53", 42}};
    auto bus = events::Controller::New();
    boost::asio::io_context ioc;
    // Keeps ioc.run() from returning when there is momentarily nothing to do.
    auto work = boost::asio::make_work_guard(ioc);
    auto tokens = uicommunicator::ControlTokens::Generate();
    // The hex text is copied here because the tokens are moved into the communicator on the next
    // line.
    const std::string token(tokens.user.Hex());
    auto comm = uicommunicator::UICommunicator::New(ioc, "127.0.0.1:0", config, stat, *bus, std::move(tokens)).Value();
    comm->Run();
    // Checked before the server thread starts, so there is nothing to join on this exit.
    if (comm->LocalPort() == 0) return 1;
    // The server side runs on this thread while main acts as client and publisher, so the
    // publishing times below are those of the calling thread alone.
    std::thread server([&] { ioc.run(); });

    // 0. The token check of an upgrade: Authorize alone, and whole upgrades that carry the token.
    {
        // A separate set of tokens, so this check does not involve the running server.
        const auto checkTokens = uicommunicator::ControlTokens::Generate();
        const std::string header = "Bearer " + std::string(checkTokens.admin.Hex());
        // A view into header, which has to stay alive through the loop.
        const std::string_view values[] = {header};
        constexpr std::size_t kChecks = 200000;
        std::size_t admitted = 0;
        const auto t0 = Clock::now();
        for (std::size_t i = 0; i < kChecks; ++i)
            admitted += uicommunicator::Authorize(checkTokens, values) == uicommunicator::Access::Admin ? 1 : 0;
        const double checkNs = nsPer(Clock::now() - t0, kChecks);
        std::vector<double> upgradeUs;
        for (int i = 0; i < 200; ++i) {
            testing::UiTestClient client(token);
            // Started after the client is built and read before Close, so neither is part of the
            // upgrade time.
            const auto u0 = Clock::now();
            // 101 is the HTTP status for switching protocols, the sign of a successful WebSocket
            // upgrade.
            if (client.Connect(comm->LocalPort()) != 101) return 1;
            upgradeUs.push_back(std::chrono::duration<double, std::micro>(Clock::now() - u0).count());
            client.Close();
        }
        std::sort(upgradeUs.begin(), upgradeUs.end());
        // The target is 50 us, or 50,000 ns, so a check of 500 ns prints as 0.0100. With 200
        // samples, p50 is index 100 and p99 index 198.
        std::printf("token check: %.0f ns per upgrade (%zu/%zu admitted), %.4f of the 50 us target; whole upgrade with "
                    "token p50=%.1f us p99=%.1f us\n",
                    checkNs, admitted, kChecks, checkNs / 50000.0, upgradeUs[upgradeUs.size() / 2],
                    upgradeUs[upgradeUs.size() * 99 / 100]);
        // Lets the server notice that the clients have gone, so the next part starts without
        // leftover connections.
        waitFor([&] { return comm->Connections() == 0; }, std::chrono::seconds(10));
    }

    // 1. getStatistic round trips on one connection.
    {
        testing::UiTestClient client(token);
        if (client.Connect(comm->LocalPort()) != 101) return 1;
        std::vector<double> us;
        // Reserved up front so that growing the vector does not disturb the timed loop.
        us.reserve(requests);
        const auto start = Clock::now();
        for (std::size_t i = 0; i < requests; ++i) {
            const auto t0 = Clock::now();
            // The next request waits for this reply, so one is in flight at a time and the rate
            // follows from the latency.
            if (!client.Send(R"({"command":"getStatistic"})") || !client.Read()) return 1;
            us.push_back(std::chrono::duration<double, std::micro>(Clock::now() - t0).count());
        }
        const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
        std::sort(us.begin(), us.end());
        std::printf("getStatistic round trip: n=%zu p50=%.1f us p99=%.1f us  %.0f requests/s on one connection\n", requests,
                    us[us.size() / 2], us[us.size() * 99 / 100], static_cast<double>(requests) / seconds);
        client.Close();
    }

    // Built once, outside publishAll, so its construction is not charged to the publisher.
    const structs::Event event{"proxy", "Info", "resolve",
                               {{"query", "www.example.com. A"}, {"answer", "www.example.com. 300 IN A 93.184.216.34"}, {"server", "dnscrypt"}}};
    const auto proxyLog = log::Root().New({"module", "proxy"});
    // One DNS query's worth of work on the publishing thread: a debug record and an event.
    auto publishAll = [&](bool withLog = true, bool withEvent = true) {
        // Measures how long the calls take to return, not how long the pushes take to reach a
        // subscriber.
        const auto t0 = Clock::now();
        for (std::size_t i = 0; i < eventCount; ++i) {
            if (withLog) proxyLog.Debug("dns query", {"name", "www.example.com.", "i", i});
            if (withEvent) bus->Publish(event);
        }
        return Clock::now() - t0;
    };

    // 2. Baseline: nobody subscribed.
    const auto rss0 = velnord::testing::RssKiB();
    // The divisor for the x ratios in parts 3 and 4.
    const double base = nsPer(publishAll(), eventCount);
    std::printf("publish, no subscriber:        %8.0f ns per query (log record + event)\n", base);

    // 3. A subscriber that reads everything, on a thread of its own.
    {
        testing::UiTestClient client(token);
        if (client.Connect(comm->LocalPort()) != 101) return 1;
        client.Send(R"({"command":"subscribeLog"})");
        client.Send(R"({"command":"subscribeEvents"})");
        // Sent last, and its reply awaited, so publishing starts only after the server has
        // answered a request that followed both subscriptions.
        client.Send(R"({"command":"getState"})");
        client.ReadUntil([](const std::string& m) { return m.find("getState") != std::string::npos; });
        std::atomic<std::size_t> received{0};
        std::atomic<bool> stop{false};
        std::thread reader([&] {
            while (!stop) {
                // The time-out lets the thread end by itself when no more messages come, and
                // bounds how long the join below can take.
                if (!client.Read(std::chrono::milliseconds(2000))) break;
                ++received;
            }
        });
        // The counter runs on through the whole program, so this part reports the difference.
        const auto dropsBefore = drops->total.load();
        const double reading = nsPer(publishAll(), eventCount);
        // One log line and one event per query make 400,000 messages by default. If some were
        // dropped the count stays short, and the wait lasts until its 20 s limit.
        waitFor([&] { return received.load() >= 2 * eventCount; }, std::chrono::seconds(20));
        stop = true;
        // Joined before Abort, so that the two threads do not use the client at the same time.
        reader.join();
        client.Abort();
        waitFor([&] { return comm->Connections() == 0; }, std::chrono::seconds(10));
        std::printf("publish, reading subscriber:   %8.0f ns per query (x%.2f)  delivered %zu, dropped %llu of %zu pushes\n",
                    reading, reading / base, received.load(),
                    static_cast<unsigned long long>(drops->total.load() - dropsBefore), 2 * eventCount);
    }

    // 4. A subscriber that reads nothing: pushes are dropped, memory stays bounded.
    {
        testing::UiTestClient client(token);
        if (client.Connect(comm->LocalPort()) != 101) return 1;
        client.Send(R"({"command":"subscribeLog"})");
        client.Send(R"({"command":"subscribeEvents"})");
        client.Send(R"({"command":"getState"})");
        // The last read in this part: from here on the client takes nothing, and pushes pile up on
        // the server's side.
        client.ReadUntil([](const std::string& m) { return m.find("getState") != std::string::npos; });
        const auto dropsBefore = drops->total.load();
        const auto rss1 = velnord::testing::RssKiB();
        const double stalled = nsPer(publishAll(), eventCount);
        const auto rss2 = velnord::testing::RssKiB();
        // A second round with the backlog of the first still in place. If memory is bounded, rss3
        // should stay close to rss2.
        const double stalled2 = nsPer(publishAll(), eventCount);
        const auto rss3 = velnord::testing::RssKiB();
        // The same stalled subscriber with one kind of push at a time, to show which of the two
        // carries the cost.
        const double logOnly = nsPer(publishAll(true, false), eventCount);
        const double eventOnly = nsPer(publishAll(false, true), eventCount);
        client.Abort();
        waitFor([&] { return comm->Connections() == 0; }, std::chrono::seconds(20));
        std::printf("publish, non-reading subscriber: %6.0f ns per query (x%.2f), second round %.0f ns (x%.2f)\n", stalled,
                    stalled / base, stalled2, stalled2 / base);
        std::printf("  with the queue full: log record alone %.0f ns, event alone %.0f ns per query\n", logOnly, eventOnly);
        // Six pushes per query number: two in each full round, plus one each from the log-only and
        // event-only rounds, so 1,200,000 by default.
        std::printf("  pushes dropped: %llu of %zu; RSS KiB: start %ld, subscribed %ld, after round 1 %ld, after round 2 %ld\n",
                    static_cast<unsigned long long>(drops->total.load() - dropsBefore), 6 * eventCount, rss0, rss1, rss2, rss3);
    }

    work.reset();
    // Makes run() return even if handlers are still pending. The join has to follow before the
    // communicator and the io_context are destroyed, as the thread uses both.
    ioc.stop();
    server.join();
    return 0;
}
