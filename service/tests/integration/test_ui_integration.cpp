#include <gtest/gtest.h>

#include <unistd.h>

#include <array>
#include <atomic>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>

#include "configuration/configuration.h"
#include "events/events.h"
#include "fakes/capturing_sink.h"
#include "fakes/fake_ui_client.h"
#include "statistic/statistic.h"
#include "uicommunicator/uicommunicator.h"

using namespace velnord;
using namespace std::chrono_literals;
namespace fs = std::filesystem;

namespace {

// The control channel over the real configuration store, statistics and event bus.
class UiIntegration : public ::testing::Test {
protected:
    void SetUp() override
    {
        m_dir = fs::temp_directory_path() / ("velnor-ui-" + std::to_string(::getpid()) + "-" +
                                             ::testing::UnitTest::GetInstance()->current_test_info()->name());
        fs::remove_all(m_dir);
        fs::create_directories(m_dir);
        config = configuration::Configuration::New((m_dir / "config.ini").string(), "sdns://stamp");
        comm = uicommunicator::UICommunicator::New(ioc, "127.0.0.1:0", *config, stat, *bus).Value();
        comm->Run();
        ASSERT_NE(comm->LocalPort(), 0);
        m_thread = std::thread([this] { ioc.run(); });
    }

    void TearDown() override
    {
        m_work.reset();
        ioc.stop();
        if (m_thread.joinable()) m_thread.join();
        fs::remove_all(m_dir);
    }

    std::string readConfigFile() const
    {
        std::ifstream in(m_dir / "config.ini");
        std::stringstream ss;
        ss << in.rdbuf();
        return ss.str();
    }

    velnord::testing::ScopedCapture capture;
    std::shared_ptr<configuration::Configuration> config;
    statistic::Statistic stat;
    std::shared_ptr<events::Controller> bus = events::Controller::New();
    boost::asio::io_context ioc;
    std::shared_ptr<uicommunicator::UICommunicator> comm;

private:
    fs::path m_dir;
    boost::asio::executor_work_guard<boost::asio::io_context::executor_type> m_work{ioc.get_executor()};
    std::thread m_thread;
};

}  // namespace

TEST_F(UiIntegration, ASettingIsSavedAndItsSubscribersRunBeforeTheReply)
{
    std::atomic<bool> applied{false};
    const auto id = config->SubscribeToChanges([&] {
        std::this_thread::sleep_for(200ms);  // the system DNS switch takes its time
        applied = true;
    });
    velnord::testing::UiTestClient client;
    ASSERT_EQ(client.Connect(comm->LocalPort()), 101);
    ASSERT_TRUE(client.Send(R"({"command":"setState","enabled":true})"));
    EXPECT_EQ(client.Read(), "{\"command\":\"setState\",\"enabled\":true}\n");
    EXPECT_TRUE(applied.load());
    EXPECT_NE(readConfigFile().find(R"("is_enabled":true)"), std::string::npos);
    config->UnsubscribeFromChanges(id);

    stat.IncTotalRequests();
    stat.IncGeoBlock({"Europe", "EU", "continent", false});
    stat.IncExternalDNS({"*.corp", {"10.0.0.1:53", "10.0.0.2:53"}});
    ASSERT_TRUE(client.Send(R"({"command":"getStatistic"})"));
    EXPECT_EQ(
        client.Read(),
        R"({"command":"getStatistic","statistic":{"blockedByBasic":0,"blockedByFamily":0,"blockedByGeo":{"Europe":1},)"
        R"("blockedByMedia":0,"blockedByUser":0,"blockedRequests":0,"processedByExtraDNS":{"*.corp -\u003e 10.0.0.1:53,10.0.0.2:53":1},)"
        R"("processedByOwnDNS":0,"totalRequests":1}})"
        "\n");
}

// A second, independent client implementation sees the same bytes.
TEST_F(UiIntegration, PythonWebsocketsClient)
{
    const std::string script = std::string(VELNOR_SOURCE_DIR) + "/service/tests/integration/ui_ws_client.py";
    const std::string command = "timeout 60 /usr/bin/python3 " + script + " " + std::to_string(comm->LocalPort()) + " 2>&1";
    FILE* pipe = ::popen(command.c_str(), "r");
    ASSERT_NE(pipe, nullptr);
    std::string output;
    std::array<char, 4096> chunk{};
    while (const std::size_t n = std::fread(chunk.data(), 1, chunk.size(), pipe)) output.append(chunk.data(), n);
    EXPECT_EQ(::pclose(pipe), 0) << output;
    EXPECT_EQ(
        output,
        "{\"command\":\"getState\",\"enabled\":false}\n"
        "{\"basic\":true,\"command\":\"getFilters\",\"family\":true,\"media\":false}\n"
        "{\"command\":\"setDohServerUrl\",\"url\":\"https://x.test/?a=\\u003c1\\u003e\\u0026b\"}\n"
        "{\"command\":\"getDNSCryptStamp\",\"stamp\":\"sdns://stamp\"}\n"
        R"({"command":"setExtraDnsServersConfiguration","data":"[{\"domain\":\"*.corp\",\"dns_servers\":[\"10.0.0.1:53\"]}]"})"
        "\n"
        R"({"command":"getStatistic","statistic":{"blockedByBasic":0,"blockedByFamily":0,"blockedByGeo":{},"blockedByMedia":0,"blockedByUser":0,)"
        R"("blockedRequests":0,"processedByExtraDNS":{},"processedByOwnDNS":0,"totalRequests":0}})"
        "\n"
        "refused 403\n");
    EXPECT_TRUE(capture->Contains(R"(msg="upgrade connection" module=UICommunicator error="request origin not allowed: http://page.example")"));
}
