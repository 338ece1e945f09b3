#pragma once
// A proxy on a loopback port with its own DNS thread, configuration (in a temporary folder),
// statistics and event bus, for the benchmarks that drive load through it.

#include <unistd.h>

#include <filesystem>
#include <memory>
#include <string>
#include <thread>

#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>

#include "configuration/configuration.h"
#include "events/events.h"
#include "proxy/proxy.h"
#include "statistic/statistic.h"

namespace velnord::bench {

class RunningProxy {
public:
    // `name` names the temporary folder; `stamp` is the filtering resolver's.
    RunningProxy(const std::string& name, const std::string& stamp)
        : m_dir(std::filesystem::temp_directory_path() / (name + "-" + std::to_string(::getpid()))),
          m_conf((std::filesystem::create_directories(m_dir), (m_dir / "config.ini").string()), stamp)
    {
    }
    ~RunningProxy()
    {
        m_work.reset();
        m_ioc.stop();
        if (m_thread.joinable()) m_thread.join();
        std::error_code ec;
        std::filesystem::remove_all(m_dir, ec);
    }
    RunningProxy(const RunningProxy&) = delete;
    RunningProxy& operator=(const RunningProxy&) = delete;

    // Binds 127.0.0.1 on a free port and starts answering; the error text, or empty.
    std::string Start(const proxy::Proxy::Options& options)
    {
        auto created = proxy::Proxy::New(m_ioc, "127.0.0.1:0", m_conf, m_stats, *m_bus, options);
        if (!created) return created.GetError().Text();
        m_proxy = std::move(*created);
        m_proxy->Run();
        m_thread = std::thread([this] { m_ioc.run(); });
        return {};
    }

    std::uint16_t Port() const { return m_proxy->LocalEndpoint().port(); }
    configuration::Configuration& Conf() { return m_conf; }
    const statistic::Statistic& Stats() const { return m_stats; }

private:
    std::filesystem::path m_dir;
    configuration::Configuration m_conf;
    statistic::Statistic m_stats;
    std::shared_ptr<events::Controller> m_bus = events::Controller::New();
    boost::asio::io_context m_ioc;
    boost::asio::executor_work_guard<boost::asio::io_context::executor_type> m_work =
        boost::asio::make_work_guard(m_ioc);
    std::shared_ptr<proxy::Proxy> m_proxy;
    std::thread m_thread;
};

} // namespace velnord::bench
