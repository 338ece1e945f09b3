/*
 * Tests the log handler that passes records to a single subscriber: it is made the root sink, one
 * callback subscribes and is replaced by a second, and after unsubscribing records are dropped.
 */
#include <gtest/gtest.h>

#include "uicommunicator/loghandler.h"

using namespace velnord;

TEST(LogHandler, OneReceiverGetsEveryRecordAsPlainText)
{
    auto handler = uicommunicator::NewLogHandler();
    EXPECT_EQ(handler, uicommunicator::NewLogHandler());  // one per process
    EXPECT_FALSE(handler->Enabled(log::Level::Debug));     // nobody listens: records are not built

    auto previous = log::RootSink();
    log::SetRootSink(handler);
    const auto logger = log::Root().New({"module", "proxy"});

    std::vector<std::string> first, second;
    handler->Subscribe([&](const log::Record& record) { first.push_back(log::FormatPlain(record)); });
    EXPECT_TRUE(handler->Enabled(log::Level::Debug));
    logger.Debug("dns query", {"name", "a.test.", "servers", std::vector<std::string>{"1.1.1.1", "9.9.9.9"}});
    handler->Subscribe([&](const log::Record& record) { second.push_back(log::FormatPlain(record)); });  // replaces the first
    // The lone key is completed before the callback sees the record, so its context already holds
    // the null value and the LOGFMT_ERROR pair.
    logger.Info("new query", {"address", "127.0.0.1:5000", "odd"});
    handler->Unsubscribe();
    logger.Error("lost");
    log::SetRootSink(previous);

    EXPECT_EQ(first, std::vector<std::string>{"dbug: dns query: [module proxy name a.test. servers [1.1.1.1 9.9.9.9]]"});
    EXPECT_EQ(second, std::vector<std::string>{
                          "info: new query: [module proxy address 127.0.0.1:5000 odd <nil> LOGFMT_ERROR Normalized odd number of "
                          "arguments by adding nil]"});
    // Even Crit is refused: without a subscriber the level does not matter.
    EXPECT_FALSE(handler->Enabled(log::Level::Crit));
}
