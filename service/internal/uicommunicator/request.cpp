#include "uicommunicator/request.h"

#include <algorithm>
#include <map>
#include <optional>

#include <fmt/format.h>

#include "constants/continents.h"
#include "uicommunicator/jsonwire.h"

namespace velnord::uicommunicator::detail {

using nlohmann::json;

namespace {

// Reads an optional boolean key: absent gives `fallback`, any other type is an error.
std::optional<bool> optionalBool(const json& request, const char* key, bool fallback, std::string& error)
{
    const auto it = request.find(key);
    if (it == request.end()) return fallback;
    if (!it->is_boolean()) {
        error = fmt::format("request key \"{}\" is {}, not a boolean", key, it->type_name());
        return std::nullopt;
    }
    return it->get<bool>();
}

// The "enabled" key of a switch command: nothing inside when absent (the switch stays), no value
// at all (with `error`) when it is not a boolean.
std::optional<std::optional<bool>> optionalSwitch(const json& request, std::string& error)
{
    const auto it = request.find("enabled");
    if (it == request.end()) return std::optional<std::optional<bool>>(std::in_place, std::nullopt);
    if (!it->is_boolean()) {
        error = fmt::format("request key \"enabled\" is {}, not a boolean", it->type_name());
        return std::nullopt;
    }
    return std::optional<bool>(it->get<bool>());
}

Outcome badRequest(std::string error)
{
    Outcome out;
    out.end = End::BadRequest;
    out.error = std::move(error);
    return out;
}

// The "data" text of a list-setting command, or the error that ends the connection.
const std::string* listText(const json& request, std::string& error)
{
    const auto it = request.find("data");
    if (it == request.end() || !it->is_string()) {
        error = it == request.end() ? "request key \"data\" is missing"
                                    : fmt::format("request key \"data\" is {}, not a string", it->type_name());
        return nullptr;
    }
    return &it->get_ref<const std::string&>();
}

// A region the way the log shows it: {name abbreviation type checked}.
std::vector<std::string> regionsForLog(const structs::RegionsConfiguration& regions)
{
    std::vector<std::string> out;
    out.reserve(regions.size());
    for (const auto& r : regions)
        out.push_back(fmt::format("{{{} {} {} {}}}", r.Name, r.Abbreviation, r.Type, r.Checked ? "true" : "false"));
    return out;
}

// True when `key` holds the boolean false (absent or another type: not false).
bool isFalse(const json& request, const char* key)
{
    const auto it = request.find(key);
    return it != request.end() && it->is_boolean() && !it->get<bool>();
}

bool enabledFalse(const json& request, const IConfigurator&)
{
    return isFalse(request, "enabled");
}

bool always(const json&, const IConfigurator&)
{
    return true;
}

bool filterSwitchedOff(const json& request, const IConfigurator& current)
{
    const auto now = current.Filters();
    // An absent key switches its filter off, as the command itself reads it.
    const auto off = [&request](const char* key) {
        const auto it = request.find(key);
        return it == request.end() || (it->is_boolean() && !it->get<bool>());
    };
    return (now.Basic && off("basic")) || (now.Family && off("family")) || (now.Media && off("media"));
}

bool continentRemoved(const json& request, const IConfigurator& current)
{
    const auto it = request.find("data");
    if (it == request.end() || !it->is_string()) return false;
    auto decoded = ParseWholeText(it->get_ref<const std::string&>());
    auto list = decoded ? structs::RegionsFromJson(*decoded) : Result<structs::RegionsList>(decoded.GetError());
    if (!list) return false; // undecodable: the command changes nothing
    const auto mask = [](const structs::RegionsList& regions) {
        return regions ? constants::ContinentsMask(constants::Continents(*regions)) : std::uint8_t{0};
    };
    const std::uint8_t before = mask(current.RegionsConfiguration());
    return (before & ~mask(*list)) != 0;
}

using OptionalList = std::optional<std::vector<std::string>>;

// The "allow" and "block" keys of "setUserLists", each absent or a valid list; any bad entry or
// type fails the whole request.
Result<std::pair<OptionalList, OptionalList>> userListsOf(const json& request)
{
    std::pair<OptionalList, OptionalList> out;
    for (auto [key, list] : {std::pair{"allow", &out.first}, std::pair{"block", &out.second}}) {
        const auto it = request.find(key);
        if (it == request.end()) continue;
        auto decoded = structs::UserListFromJson(*it);
        if (!decoded) return decoded.GetError().Wrap(fmt::format("{} list", key));
        *list = std::move(*decoded);
    }
    return out;
}

// The "seconds" of "pause": an integer in 1..kMaxPauseSeconds (5.0, "5", true do not count).
std::optional<std::int64_t> pauseSeconds(const json& request)
{
    const auto it = request.find("seconds");
    if (it == request.end() || !it->is_number_integer()) return std::nullopt;
    // An unsigned value past the signed range reads as negative here, and is refused with the rest.
    const auto value = it->get<std::int64_t>();
    if (value < 1 || value > kMaxPauseSeconds) return std::nullopt;
    return value;
}

void setUserListsReply(json& reply, const structs::UserLists& lists)
{
    reply["allow"] = lists.Allow;
    reply["block"] = lists.Block;
}

// True when the lists of a "setUserLists" request allow a name that is not allowed now or drop a
// name that is blocked now (a request the command refuses lowers nothing).
bool userListsLowered(const json& request, const IConfigurator& current)
{
    const auto lists = userListsOf(request);
    if (!lists) return false;
    const auto now = current.UserLists();
    const auto contains = [](const std::vector<std::string>& list, const std::string& name) {
        return std::find(list.begin(), list.end(), name) != list.end();
    };
    const OptionalList& allow = lists->first;
    const OptionalList& block = lists->second;
    if (allow && std::any_of(allow->begin(), allow->end(), [&](const auto& n) { return !contains(now->Allow, n); }))
        return true;
    return block && std::any_of(now->Block.begin(), now->Block.end(), [&](const auto& n) { return !contains(*block, n); });
}

} // namespace

bool LowersProtection(std::string_view command, const json& request, const IConfigurator& current)
{
    using Check = bool (*)(const json&, const IConfigurator&);
    static const std::map<std::string_view, Check> kChecks{
        {"setState", enabledFalse},
        {"setFilters", filterSwitchedOff},
        {"setRegionsConfiguration", continentRemoved},
        {"setExtraDnsServersConfiguration", always},
        {"setDNSCryptStamp", always},
        {"setDohServerUrl", always},
        {"setStrictMode", enabledFalse},
        {"pause", always},
        {"setUserLists", userListsLowered},
    };
    const auto it = kChecks.find(command);
    return it != kChecks.end() && it->second(request, current);
}

bool ChangesSettings(std::string_view message)
{
    auto parsed = ParseFirstValue(message);
    if (!parsed || !parsed->is_object()) return false;
    const auto it = parsed->find("command");
    if (it == parsed->end() || !it->is_string()) return false;
    const auto& command = it->get_ref<const std::string&>();
    return command.rfind("set", 0) == 0 || command == "pause";
}

json StatisticJson(const IStatistic& statistic)
{
    json geo = json::object();
    // One entry per continent name; regions that differ only in their other fields add up.
    for (const auto& [region, count] : statistic.BlockedByGeo()) {
        auto& slot = geo[region.Name];
        slot = (slot.is_null() ? 0 : slot.get<std::uint64_t>()) + count;
    }
    json extra = json::object();
    for (const auto& [key, count] : statistic.ProcessedByExtraDNS()) extra[key] = count;

    json stat = json::object();
    stat["totalRequests"] = statistic.TotalRequests();
    stat["blockedRequests"] = statistic.BlockedRequests();
    stat["blockedByGeo"] = std::move(geo);
    stat["blockedByBasic"] = statistic.BlockedByBasic();
    stat["blockedByFamily"] = statistic.BlockedByFamily();
    stat["blockedByMedia"] = statistic.BlockedByMedia();
    stat["processedByOwnDNS"] = statistic.ProcessedByOwnDNS();
    stat["processedByExtraDNS"] = std::move(extra);
    stat["blockedByUser"] = statistic.BlockedByUser();
    stat["blockedByCanary"] = statistic.BlockedByCanary();
    return stat;
}

Outcome HandleRequest(std::string_view message, SessionState& state, IConfigurator& configurator, IStatistic& statistic,
                      const log::Logger& logger, const NetworkLoginSource& networkLogin)
{
    Outcome out;
    auto parsed = ParseFirstValue(message);
    if (!parsed) {
        out.end = End::BadMessage;
        out.error = parsed.GetError().Text();
        return out;
    }
    const json& request = *parsed;
    if (request.is_null()) return out;  // a request without keys
    if (!request.is_object()) {
        out.end = End::BadMessage;
        out.error = fmt::format("request is {}, not an object", request.type_name());
        return out;
    }

    const auto commandIt = request.find("command");
    if (commandIt == request.end() || !commandIt->is_string()) return out;
    const std::string& command = commandIt->get_ref<const std::string&>();

    // Reply keys are sorted by the object itself; a reply goes out only with a key besides "command".
    json reply = json::object();
    reply["command"] = command;
    std::string error;

    if (!state.admin && configurator.StrictMode() && LowersProtection(command, request, configurator)) {
        logger.Warn("refuse command", {"command", command, "error", "strict mode"});
        reply["error"] = "strict mode";
    } else if (command == "getState") {
        reply["enabled"] = configurator.Enabled();
    } else if (command == "setState") {
        const auto enabled = optionalSwitch(request, error);
        if (!enabled) return badRequest(std::move(error));
        if (*enabled) configurator.SetEnabled(**enabled);
        reply["enabled"] = configurator.Enabled();
    } else if (command == "getFilters") {
        const auto f = configurator.Filters();
        reply["basic"] = f.Basic;
        reply["family"] = f.Family;
        reply["media"] = f.Media;
    } else if (command == "setFilters") {
        const auto basic = optionalBool(request, "basic", false, error);
        const auto family = basic ? optionalBool(request, "family", false, error) : std::nullopt;
        const auto media = family ? optionalBool(request, "media", false, error) : std::nullopt;
        if (!media) return badRequest(std::move(error));
        configurator.SetFilters(structs::Filters{*basic, *family, *media});
    } else if (command == "getStatistic") {
        reply["statistic"] = StatisticJson(statistic);
    } else if (command == "getNetworkLogin") {
        const auto login = networkLogin ? networkLogin() : NetworkLoginState{};
        reply["active"] = login.active;
        reply["until"] = login.active ? login.until : 0;
    } else if (command == "getExtraDnsServersConfiguration") {
        reply["data"] = EncodeJson(structs::ToJson(configurator.ExtraDnsServersConfiguration()));
    } else if (command == "setExtraDnsServersConfiguration") {
        const std::string* text = listText(request, error);
        if (!text) return badRequest(std::move(error));
        auto decoded = ParseWholeText(*text);
        auto list = decoded ? structs::ExtraDnsServersFromJson(*decoded) : Result<structs::ExtraDnsServersList>(decoded.GetError());
        state.listDecodeFailed = !list;
        if (!list) {
            logger.Error("unmarshal extra dns servers configuration", {"error", list.GetError()});
        } else if (auto bounded = *list ? structs::CheckExtraDnsServersBounds(**list) : Status::Ok(); !bounded) {
            // Refused whole, the old list stays: no reply, so the client does not show a list the
            // service does not hold.
            logger.Error("refuse extra dns servers", {"error", bounded.GetError()});
        } else {
            configurator.SetExtraDnsServersConfiguration(*list ? **list : structs::ExtraDnsServersConfiguration{});
            reply["data"] = *text;
        }
    } else if (command == "getRegionsConfiguration") {
        reply["data"] = EncodeJson(structs::ToJson(configurator.RegionsConfiguration()));
    } else if (command == "setRegionsConfiguration") {
        const std::string* text = listText(request, error);
        if (!text) return badRequest(std::move(error));
        auto decoded = ParseWholeText(*text);
        auto list = decoded ? structs::RegionsFromJson(*decoded) : Result<structs::RegionsList>(decoded.GetError());
        state.listDecodeFailed = !list;
        structs::RegionsConfiguration regions;
        if (!list) {
            logger.Error("unmarshal regions configuration", {"error", list.GetError()});
        } else {
            if (*list) regions = **list;
            configurator.SetRegionsConfiguration(regions);
            reply["data"] = *text;
        }
        logger.Info("set regions", {"regions", regionsForLog(regions)});
    } else if (command == "getDohServerUrl") {
        reply["url"] = configurator.DohServerURL();
    } else if (command == "setDohServerUrl") {
        const auto it = request.find("url");
        if (it == request.end() || !it->is_string()) {
            logger.Error("set doh server url", {"command", EncodeJson(request)});
        } else {
            configurator.SetDohServerURL(it->get_ref<const std::string&>());
            reply["url"] = configurator.DohServerURL();
        }
    } else if (command == "getDNSCryptStamp") {
        reply["stamp"] = configurator.DNSCryptStamp();
    } else if (command == "setDNSCryptStamp") {
        const auto it = request.find("stamp");
        if (it == request.end() || !it->is_string()) {
            logger.Error("set dns crypt stamp", {"command", EncodeJson(request)});
        } else {
            configurator.SetDNSCryptStamp(it->get_ref<const std::string&>());
            reply["stamp"] = configurator.DNSCryptStamp();
        }
    } else if (command == "getStrictMode") {
        reply["enabled"] = configurator.StrictMode();
    } else if (command == "setStrictMode") {
        const auto enabled = optionalSwitch(request, error);
        if (!enabled) return badRequest(std::move(error));
        if (*enabled) configurator.SetStrictMode(**enabled);
        reply["enabled"] = configurator.StrictMode();
    } else if (command == "getUserLists") {
        setUserListsReply(reply, *configurator.UserLists());
    } else if (command == "setUserLists") {
        if (auto lists = userListsOf(request); !lists) {
            logger.Error("refuse user lists", {"error", lists.GetError()});
            reply["error"] = lists.GetError().Text();
        } else {
            auto& [allow, block] = *lists;
            const auto stored = (allow || block) ? configurator.SetUserLists(std::move(allow), std::move(block))
                                                 : configurator.UserLists();
            setUserListsReply(reply, *stored);
        }
    } else if (command == "getRecentlyBlocked") {
        json items = json::array();
        for (const auto& item : statistic.RecentlyBlocked())
            items.push_back(
                {{"count", item.count}, {"last", item.last}, {"name", item.name}, {"reasons", item.reasons}});
        reply["items"] = std::move(items);
    } else if (command == "clearRecentlyBlocked") {
        statistic.ClearRecentlyBlocked();
        reply["items"] = json::array();
    } else if (command == "pause") {
        const auto seconds = pauseSeconds(request);
        auto until =
            seconds ? configurator.Pause(std::chrono::seconds(*seconds))
                    : Result<std::int64_t>(
                          Error(fmt::format(R"(request key "seconds" must be an integer in 1..{})", kMaxPauseSeconds)));
        if (until) {
            reply["until"] = *until;
        } else {
            logger.Error("refuse pause", {"error", until.GetError()});
            reply["error"] = until.GetError().Text();
        }
    } else if (command == "getPause") {
        reply["until"] = configurator.PausedUntil();
    } else if (command == "subscribeLog") {
        out.action = Action::SubscribeLog;
    } else if (command == "unsubscribeLog") {
        out.action = Action::UnsubscribeLog;
    } else if (command == "subscribeEvents") {
        out.action = Action::SubscribeEvents;
    } else if (command == "unsubscribeEvents") {
        out.action = Action::UnsubscribeEvents;
    }

    if (reply.size() > 1) {
        AppendJson(out.reply, reply);
        out.reply.push_back('\n');
    }
    return out;
}

}  // namespace velnord::uicommunicator::detail
