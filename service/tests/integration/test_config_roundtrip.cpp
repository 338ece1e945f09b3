// A property of the settings: whatever sequence of control commands the service accepts, a restart
// (a fresh load of config.ini) gives back exactly the settings those commands left. A seeded
// generator sends hundreds of random sequences through the real request handler and store, with
// sizes around every bound (regions, strings, lists, the 1 MiB file the load accepts).

#include <gtest/gtest.h>

#include <unistd.h>

#include <filesystem>
#include <random>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "configuration/configuration.h"
#include "fakes/capturing_sink.h"
#include "fakes/fake_ui_configurator.h"
#include "uicommunicator/jsonwire.h"
#include "uicommunicator/request.h"

namespace fs = std::filesystem;
using nlohmann::json;
using namespace velnord;

namespace {

// The settings as the accepted replies tell them; lists as parsed JSON (null: never set).
struct Model {
    std::string stamp;
    std::string url;
    bool enabled = false;
    bool strict = false;
    // One object with the keys basic, family and media. read() and apply() must build it with the
    // same keys, or equal settings would compare as different.
    json filters;
    json extra;
    json regions;
    json allow;
    json block;
    // Compares each member, so a setting added above is covered too. A null list and an empty list
    // count as different here.
    friend bool operator==(const Model&, const Model&) = default;
};

// GoogleTest calls this when a comparison fails. It prints sizes because a generated string can
// exceed a million bytes; a null list shows as 0, just as an empty one does.
void PrintTo(const Model& m, std::ostream* os)
{
    *os << "stamp " << m.stamp.size() << " bytes, url " << m.url.size() << " bytes, enabled " << m.enabled
        << ", strict " << m.strict << ", filters " << m.filters.dump() << ", rules " << m.extra.size() << ", regions "
        << m.regions.size() << ", allow " << m.allow.size() << ", block " << m.block.size();
}

Model read(configuration::Configuration& config)
{
    const auto f = config.Filters();
    const auto lists = config.UserLists();
    // The values follow the order of Model's members; swapping the two strings or the two flags
    // would still compile. Rules and regions go through JSON text to get the form that apply()
    // parses out of the replies.
    return {config.DNSCryptStamp(),
            config.DohServerURL(),
            config.Enabled(),
            config.StrictMode(),
            json{{"basic", f.Basic}, {"family", f.Family}, {"media", f.Media}},
            json::parse(uicommunicator::detail::EncodeJson(structs::ToJson(config.ExtraDnsServersConfiguration()))),
            json::parse(uicommunicator::detail::EncodeJson(structs::ToJson(config.RegionsConfiguration()))),
            json(lists->Allow),
            json(lists->Block)};
}

// Each draw advances the one random engine, so adding, removing or reordering a draw changes the
// requests that follow it for a given seed.
class Generator {
public:
    explicit Generator(std::uint32_t seed) : m_random(seed) {}

    // Gives 0 to n - 1. n must be at least 1, since 0 would wrap to the largest size_t.
    std::size_t below(std::size_t n) { return std::uniform_int_distribution<std::size_t>(0, n - 1)(m_random); }
    bool chance(double p) { return std::bernoulli_distribution(p)(m_random); }

    // Mostly short, now and then around a bound, rarely huge; ASCII and 2- and 3-byte UTF-8.
    std::string text(std::size_t bound)
    {
        std::size_t length = below(12);
        // For a bound of 64 this gives 62 to 66, so both sides of the bound are met.
        if (chance(0.15)) length = bound - 2 + below(5);
        if (chance(0.05)) length = 600'000 + below(500'000); // about half of these pass the 1 MiB file
        static const std::vector<std::string> pieces{"a", "z", "0", "-", ".", "\u00e4", "\u20ac", " "};
        std::string out;
        // Adds whole pieces, so a character is never cut and dump() gets valid UTF-8. The last
        // piece can overshoot: 63 bytes plus a 3-byte one make 66 for a length of 64.
        while (out.size() < length)
            out += pieces[below(pieces.size())];
        return out;
    }
    std::string name()
    {
        std::string out = "n" + std::to_string(below(1'000'000));
        // Usually 1 to 3 labels, one time in ten up to 60; the longest name then has 7 + 60 * 4 =
        // 247 bytes.
        const std::size_t labels = 1 + below(chance(0.1) ? 60 : 3);
        for (std::size_t i = 0; i < labels; ++i)
            out += ".l" + std::to_string(below(100));
        return out.size() > 250 ? out.substr(0, 250) : out;
    }
    json names()
    {
        json list = json::array();
        // Either 0 to 7 names or, rarely, 1900 to 2099.
        const std::size_t n = chance(0.03) ? 1900 + below(200) : below(8);
        for (std::size_t i = 0; i < n; ++i)
            list.push_back(name());
        return list;
    }

    json request()
    {
        // Draws 0 to 8: the values 7 and 8 both fall to the default, so "setState" comes up twice
        // as often as each other command.
        switch (below(9)) {
        case 0: {
            json regions = json::array();
            const std::size_t n = chance(0.2) ? 60 + below(8) : below(10);
            for (std::size_t i = 0; i < n; ++i)
                regions.push_back(
                    {{"name", text(64)}, {"abbreviation", text(64)}, {"type", text(64)}, {"checked", chance(0.5)}});
            // "data" is a string that itself holds JSON text, so the list is dumped here and
            // parsed a second time in apply().
            return {{"command", "setRegionsConfiguration"}, {"data", chance(0.05) ? "null" : regions.dump()}};
        }
        case 1: {
            json rules = json::array();
            const std::size_t n = chance(0.1) ? 250 + below(10) : below(5);
            for (std::size_t i = 0; i < n; ++i)
                rules.push_back({{"domain", "*." + name()}, {"dns_servers", {"10.0.0." + std::to_string(below(255))}}});
            return {{"command", "setExtraDnsServersConfiguration"}, {"data", rules.dump()}};
        }
        case 2: {
            json request{{"command", "setUserLists"}};
            // The two draws are independent, so a request can carry both lists, one or neither.
            if (chance(0.6)) request["allow"] = names();
            if (chance(0.6)) request["block"] = names();
            return request;
        }
        case 3:
            return {{"command", "setDNSCryptStamp"}, {"stamp", chance(0.1) ? "" : "sdns://" + text(64)}};
        case 4:
            return {{"command", "setDohServerUrl"}, {"url", chance(0.1) ? "" : "https://" + text(64)}};
        case 5:
            return {{"command", "setFilters"}, {"basic", chance(0.8)}, {"family", chance(0.5)}, {"media", chance(0.5)}};
        case 6:
            return {{"command", "setStrictMode"}, {"enabled", chance(0.3)}};
        default:
            return {{"command", "setState"}, {"enabled", chance(0.6)}};
        }
    }

private:
    std::mt19937 m_random;
};

// Applies an accepted reply (or the silent acceptance of "setFilters") to the model.
void apply(Model& model, const json& request, const std::string& replyText)
{
    const std::string command = request["command"];
    if (replyText.empty()) {
        // There is no reply to read the values from, so they come from the request.
        if (command == "setFilters")
            model.filters = {{"basic", request["basic"]}, {"family", request["family"]}, {"media", request["media"]}};
        return; // other commands without a reply changed nothing
    }
    const json reply = json::parse(replyText);
    // "data" null stores an empty list.
    const auto list = [&reply] {
        auto parsed = json::parse(reply["data"].get<std::string>());
        return parsed.is_null() ? json::array() : parsed;
    };
    // A failed ASSERT only leaves this function; the caller stops the test through
    // ASSERT_NO_FATAL_FAILURE.
    ASSERT_EQ(reply["command"], command) << replyText;
    // The model stays as it was, so the caller's next comparison also shows that a refused command
    // changed nothing in the store.
    if (reply.contains("error")) return;
    if (command == "setRegionsConfiguration")
        model.regions = list();
    else if (command == "setExtraDnsServersConfiguration")
        model.extra = list();
    else if (command == "setUserLists") {
        model.allow = reply["allow"];
        model.block = reply["block"];
    } else if (command == "setDNSCryptStamp")
        model.stamp = reply["stamp"];
    else if (command == "setDohServerUrl")
        model.url = reply["url"];
    else if (command == "setStrictMode")
        model.strict = reply["enabled"];
    else if (command == "setState")
        model.enabled = reply["enabled"];
}

} // namespace

TEST(ConfigRoundTrip, EveryAcceptedSequenceSurvivesARestart)
{
    // The process ID keeps test processes running at the same time out of each other's folder.
    const fs::path dir = fs::temp_directory_path() / ("velnor-config-roundtrip-" + std::to_string(::getpid()));
    velnord::testing::FakeUiStatistic statistic;
    const log::Logger logger = log::Root().New({"module", "UICommunicator"});
    std::size_t accepted = 0, refused = 0, tooLarge = 0;
    for (std::uint32_t seed = 1; seed <= 200; ++seed) {
        SCOPED_TRACE("seed " + std::to_string(seed));
        velnord::testing::ScopedCapture capture;
        // Each seed starts without a config.ini, also when an earlier failed ASSERT returned
        // before the cleanup at the end.
        fs::remove_all(dir);
        fs::create_directories(dir);
        const std::string path = (dir / "config.ini").string();
        Generator generate(seed);
        Model model;
        {
            // The inner scope destroys this object before the second one opens the same path, so
            // the restart depends on what reached the file.
            configuration::Configuration config(path, "sdns://default");
            model = read(config);
            uicommunicator::detail::SessionState state;
            state.admin = generate.chance(0.5);
            const std::size_t steps = 1 + generate.below(8);
            for (std::size_t step = 0; step < steps; ++step) {
                const json request = generate.request();
                const auto out = uicommunicator::detail::HandleRequest(uicommunicator::detail::EncodeJson(request),
                                                                       state, config, statistic, logger);
                ASSERT_EQ(out.end, uicommunicator::detail::End::No) << out.error;
                // Kept to see whether the step changed anything. A command that sets the value
                // already held, such as disabling twice, therefore counts as refused.
                const Model before = model;
                ASSERT_NO_FATAL_FAILURE(apply(model, request, out.reply));
                if (out.reply.find("\"too large\"") != std::string::npos) ++tooLarge;
                (model == before ? refused : accepted) += 1;
                // Checked after each step so that a failure names the command that caused it; the
                // reply is cut because it can be huge.
                ASSERT_EQ(read(config), model) << request["command"] << " " << out.reply.substr(0, 200);
            }
            // The file may not exist if nothing was saved, and file_size would throw then.
            ASSERT_LE(fs::exists(path) ? fs::file_size(path) : 0, configuration::Configuration::kMaxConfigSize);
        }
        // Needs the same default stamp as the first object, or a sequence that never set one could
        // differ by the default alone.
        configuration::Configuration restarted(path, "sdns://default");
        EXPECT_EQ(read(restarted), model);
        // Equal settings do not prove that the file was loaded: if the commands changed nothing,
        // plain defaults would match too.
        ASSERT_EQ(capture->Text().find("msg=\"load config\""), std::string::npos) << "a saved file was refused";
    }
    fs::remove_all(dir);
    // The generator reaches both sides of the bounds.
    EXPECT_GT(accepted, 500u);
    // With 1 to 8 steps per seed, 200 seeds send about 900 requests. The limits are loose because
    // the standard distributions may draw differently in another library.
    EXPECT_GT(refused, 50u);
    EXPECT_GT(tooLarge, 0u);
}
