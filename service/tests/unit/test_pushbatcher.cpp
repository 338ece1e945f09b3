#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "uicommunicator/jsonwire.h"
#include "uicommunicator/pushbatcher.h"

using namespace velnord;
using namespace std::chrono_literals;
using uicommunicator::detail::PushBatcher;
using uicommunicator::detail::LogPush;
using uicommunicator::detail::PushBatchPtr;

namespace {

// The payloads of a batch's frames, checking that each is a whole unmasked final text frame.
std::vector<std::string> messages(const PushBatchPtr& batch)
{
    std::vector<std::string> out;
    if (!batch) return out;
    const std::string& f = batch->frames;
    std::size_t i = 0;
    while (i < f.size()) {
        EXPECT_EQ(static_cast<unsigned char>(f[i]), 0x81);
        EXPECT_LT(i + 1, f.size());
        std::uint64_t n = static_cast<unsigned char>(f[i + 1]);
        i += 2;
        const int extra = n == 126 ? 2 : n == 127 ? 8 : 0;
        if (extra) {
            n = 0;
            for (int k = 0; k < extra; ++k) n = (n << 8) | static_cast<unsigned char>(f[i + k]);
            i += extra;
        }
        EXPECT_LE(i + n, f.size());
        out.push_back(f.substr(i, n));
        i += n;
    }
    EXPECT_EQ(out.size(), batch->pushes);
    return out;
}

log::Record record(log::Level level, std::string msg, std::vector<log::Value> ctx)
{
    log::Record r;
    r.level = level;
    r.msg = std::move(msg);
    r.ctx = std::move(ctx);
    return r;
}

// A batcher on a test clock; the wake callbacks count.
struct Batcher {
    explicit Batcher(PushBatcher::Options options = {})
        : batcher(
              options, [this] { return now; }, [this] { ++opened; }, [this] { ++backlog; })
    {
    }
    PushBatcher::TimePoint now = PushBatcher::TimePoint{} + 1h;
    int opened = 0;
    int backlog = 0;
    PushBatcher batcher;
};

}  // namespace

// A stream of lines: the first leaves at once, the rest wait for the end of the interval and
// then leave together, in order, in one batch.
TEST(PushBatcher, AtMostOneBatchPerIntervalCarryingEveryLineInOrder)
{
    PushBatcher::Options options;
    options.formatEvery = 4;
    Batcher b(options);
    const auto t0 = b.now;
    EXPECT_FALSE(b.batcher.Open());
    EXPECT_EQ(b.batcher.FlushIfDue()->log, nullptr);  // nothing open: nothing to close

    b.batcher.AddLog(record(log::Level::Info, "line", {"module", "test", "n", 0}));
    EXPECT_EQ(b.opened, 1);
    EXPECT_LE(b.batcher.NextFlush(), b.now);  // after a quiet spell, at once
    auto first = b.batcher.FlushIfDue();
    ASSERT_TRUE(first);
    EXPECT_EQ(messages(first->log), std::vector<std::string>{LogPush("info: line: [module test n 0]")});
    EXPECT_EQ(first->events, nullptr);

    std::vector<std::string> expected;
    for (int n = 1; n <= 10; ++n) {
        b.now = t0 + std::chrono::milliseconds(n * 9);
        b.batcher.AddLog(record(log::Level::Debug, "line", {"module", "test", "n", n}));
        expected.push_back(LogPush("dbug: line: [module test n " + std::to_string(n) + "]"));
        if (b.backlog > 0 && n == 4) b.batcher.Format();  // as the control thread would, early
    }
    EXPECT_EQ(b.opened, 2);   // once per batch
    EXPECT_EQ(b.backlog, 2);  // after 4 waiting, and again after 4 more
    EXPECT_EQ(b.batcher.NextFlush(), t0 + 100ms);
    b.now = t0 + 99ms;
    EXPECT_FALSE(b.batcher.FlushIfDue());
    b.now = t0 + 100ms;
    auto second = b.batcher.FlushIfDue();
    ASSERT_TRUE(second);
    EXPECT_EQ(messages(second->log), expected);
    EXPECT_EQ(second->logDropped, 0u);
    EXPECT_FALSE(b.batcher.Open());

    // A reply closes the open batch at once, and the interval starts again from there.
    b.now = t0 + 120ms;
    b.batcher.AddLog(record(log::Level::Info, "before reply", {}));
    EXPECT_EQ(messages(b.batcher.Flush().log), std::vector<std::string>{LogPush("info: before reply: []")});
    EXPECT_EQ(b.batcher.NextFlush(), t0 + 220ms);
    b.now = t0 + 150ms;
    EXPECT_EQ(b.batcher.Flush().log, nullptr);  // nothing open: the interval is left as it is
    EXPECT_EQ(b.batcher.NextFlush(), t0 + 220ms);
}

// Log slots are reused from batch to batch: a record must come out as it was, whatever the slot
// held before (another type, a longer context, a longer text).
TEST(PushBatcher, ReusedLogSlotsHoldExactlyTheNewRecord)
{
    Batcher b;
    const std::vector<std::vector<log::Value>> rounds[] = {
        {{"module", "proxy", "domains", std::vector<std::string>{"a.test", "b.test"}, "n", 7, "ok", true}},
        {{"module", "proxy"}, {"x", 1.5, "n", std::uint64_t{18446744073709551615u}}},
        {{"module", "proxy", "domains", "c.test", "odd", nullptr}},
    };
    const std::vector<std::vector<std::string>> lines = {
        {"info: m0: [module proxy domains [a.test b.test] n 7 ok true]"},
        {"info: m0: [module proxy]", "info: m1: [x 1.5 n 18446744073709551615]"},
        {"info: m0: [module proxy domains c.test odd <nil>]"},
    };
    for (std::size_t round = 0; round < std::size(rounds); ++round) {
        int i = 0;
        for (const auto& ctx : rounds[round]) {
            log::Record r = record(log::Level::Info, "m" + std::to_string(i++), ctx);
            b.batcher.AddLog(r);
            r.msg = "changed after the hand-over";
            r.ctx.clear();
        }
        std::vector<std::string> expected;
        for (const auto& line : lines[round]) expected.push_back(LogPush(line));
        EXPECT_EQ(messages(b.batcher.Flush().log), expected) << "round " << round;
        b.now += 100ms;
    }
}

// Events keep their order and their exact bytes; log lines and events leave as two batches.
TEST(PushBatcher, EventsAndLinesEachFormattedOnceIntoTheirOwnBatch)
{
    Batcher b;
    std::vector<std::string> expected;
    for (int i = 0; i < 3; ++i) {
        auto event = std::make_shared<structs::Event>(
            structs::Event{"proxy", "Info", "resolve", {{"query", "q" + std::to_string(i) + ".test. A"}, {"server", "<own>"}}});
        expected.push_back(uicommunicator::detail::EventPush(*event));
        b.batcher.AddEvent(event);
        b.batcher.AddLog(record(log::Level::Info, "resolve", {"n", i}));
    }
    b.batcher.AddEvent(nullptr);  // nothing
    const auto batches = b.batcher.Flush();
    EXPECT_EQ(messages(batches.events), expected);
    EXPECT_EQ(expected[0],
              R"({"command":"event","data":{"module":"proxy","level":"Info","message":"resolve","info":{"query":"q0.test. A","server":"\u003cown\u003e"}}})"
              "\n");
    EXPECT_EQ(messages(batches.log).size(), 3u);
    EXPECT_EQ(b.batcher.Formatted(), 6u);
}

// What does not fit is dropped and counted, and the count leaves with the next batch of its kind.
TEST(PushBatcher, BoundsDropAndCountWhatDoesNotFit)
{
    PushBatcher::Options options;
    options.maxWaiting = 5;
    options.maxBatchBytes = 3 * 100;
    Batcher b(options);
    const std::string text(50, 'x');
    for (int i = 0; i < 8; ++i) b.batcher.AddLog(record(log::Level::Info, text, {}));  // 3 beyond the waiting bound
    auto batches = b.batcher.Flush();
    // Each push is about 90 bytes: three fit in 300.
    EXPECT_EQ(messages(batches.log).size(), 3u);
    EXPECT_EQ(batches.logDropped, 5u);
    for (int i = 0; i < 7; ++i) b.batcher.AddEvent(std::make_shared<structs::Event>());
    batches = b.batcher.Flush();
    EXPECT_EQ(batches.log, nullptr);
    EXPECT_EQ(batches.logDropped, 0u);
    EXPECT_EQ(messages(batches.events).size(), 3u);
    EXPECT_EQ(batches.eventsDropped, 4u);

    // Refused (every receiver of the kind is full): dropped at the hand-over, counted, and the
    // batch still closes so that the count leaves.
    b.batcher.SetRefusing(true, false);
    b.batcher.AddLog(record(log::Level::Info, "refused", {}));
    b.batcher.AddEvent(std::make_shared<structs::Event>());
    EXPECT_TRUE(b.batcher.Open());
    batches = b.batcher.Flush();
    EXPECT_EQ(batches.log, nullptr);
    EXPECT_EQ(batches.logDropped, 1u);
    EXPECT_EQ(messages(batches.events).size(), 1u);
    b.batcher.SetRefusing(false, false);

    // A batch whose every push was dropped is not handed out, but its drops are.
    options.maxBatchBytes = 20;
    Batcher tiny(options);
    tiny.batcher.AddLog(record(log::Level::Info, text, {}));
    batches = tiny.batcher.Flush();
    EXPECT_EQ(batches.log, nullptr);
    EXPECT_EQ(batches.logDropped, 1u);
}

// Threads hand over while the control side formats and closes: nothing is lost, nothing is
// doubled, and each thread's lines keep their order.
TEST(PushBatcher, ConcurrentHandOverLosesNothing)
{
    PushBatcher::Options options;
    options.formatEvery = 16;
    options.maxWaiting = 1 << 20;
    options.maxBatchBytes = 1 << 30;
    options.interval = 0ms;
    std::atomic<int> asked{0};
    PushBatcher batcher(options, [] { return std::chrono::steady_clock::now(); }, [&] { ++asked; }, {});
    constexpr int kThreads = 3;
    constexpr int kLines = 5000;
    std::atomic<int> running{kThreads};
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t)
        threads.emplace_back([&, t] {
            for (int i = 0; i < kLines; ++i) batcher.AddLog(record(log::Level::Info, "t" + std::to_string(t), {"i", i}));
            --running;
        });
    std::vector<int> next(kThreads, 0);
    auto take = [&](const PushBatchPtr& batch) {
        for (const auto& m : messages(batch)) {
            const auto t = m[m.find("info: t") + 7] - '0';
            const auto at = m.find(": [i ") + 5;
            EXPECT_EQ(std::stoi(m.substr(at)), next[t]) << m;
            ++next[t];
        }
    };
    for (int spins = 0; spins < 1'000'000 && running.load() > 0; ++spins) {
        batcher.Format();
        if (auto batches = batcher.FlushIfDue()) take(batches->log);
    }
    for (auto& thread : threads) thread.join();
    take(batcher.Flush().log);
    EXPECT_EQ(next, std::vector<int>(kThreads, kLines));
    EXPECT_GT(asked.load(), 0);
}
