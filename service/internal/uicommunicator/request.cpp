#include "uicommunicator/request.h"

#include <optional>

#include <fmt/format.h>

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

}  // namespace

bool ChangesSettings(std::string_view message)
{
    auto parsed = ParseFirstValue(message);
    if (!parsed || !parsed->is_object()) return false;
    const auto it = parsed->find("command");
    return it != parsed->end() && it->is_string() && it->get_ref<const std::string&>().rfind("set", 0) == 0;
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
    return stat;
}

Outcome HandleRequest(std::string_view message, SessionState& state, IConfigurator& configurator,
                      const IStatistic& statistic, const log::Logger& logger, const NetworkLoginSource& networkLogin)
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

    if (command == "getState") {
        reply["enabled"] = configurator.Enabled();
    } else if (command == "setState") {
        const auto it = request.find("enabled");
        if (it != request.end()) {
            if (!it->is_boolean())
                return badRequest(fmt::format("request key \"enabled\" is {}, not a boolean", it->type_name()));
            configurator.SetEnabled(it->get<bool>());
        }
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
