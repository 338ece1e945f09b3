// Fuzzes the control channel's request handling: any message bytes, run against an in-memory
// configuration, must give either a well-formed reply, no reply, or the end of the connection.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include <nlohmann/json.hpp>

#include "tests/fakes/fake_ui_configurator.h"
#include "uicommunicator/request.h"

namespace {
struct Silent final : velnord::log::Sink {
    void Log(const velnord::log::Record&) override {}
};
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    using namespace velnord;
    static const bool init = [] {
        log::SetRootSink(std::make_shared<Silent>());
        return true;
    }();
    (void)init;
    testing::FakeUiConfigurator config;
    testing::FakeUiStatistic stat;
    uicommunicator::detail::SessionState state;
    const auto logger = log::Root().New({"module", "UICommunicator"});
    const std::string_view message(reinterpret_cast<const char*>(data), size);
    const auto out = uicommunicator::detail::HandleRequest(message, state, config, stat, logger);
    if (!out.reply.empty()) {
        // A reply is one JSON object followed by a newline, and it is valid UTF-8.
        if (out.reply.back() != '\n' || out.end != uicommunicator::detail::End::No) std::abort();
        const auto parsed = nlohmann::json::parse(out.reply, nullptr, false);
        if (parsed.is_discarded() || !parsed.is_object() || !parsed.contains("command")) std::abort();
    }
    if (out.end != uicommunicator::detail::End::No && out.error.empty()) std::abort();
    return 0;
}
