/*
 * Turns the text of one control message into an outcome: a reply line, an action for the
 * connection, or an error that ends it. ParseRequest decodes the text and settles at once whatever
 * needs no command carried out; HandleRequest then finds the command's row in kHandlers, lets the
 * row's check hold it back in strict mode, and runs its handler on a Call that bundles the
 * request, the growing reply and the services. A handler fails in two ways: a failed Status ends
 * the connection and drops the reply, while a refusal is written into the reply as "error" or just
 * logged. Settings live in the configurator; of the session state, this code reads the admin flag
 * and writes whether the last list could be decoded.
 */
#include "uicommunicator/request.h"

#include <algorithm>
#include <iterator>
#include <optional>

#include <fmt/format.h>

#include "constants/continents.h"
#include "uicommunicator/commands.h"
#include "uicommunicator/jsonwire.h"

namespace velnord::uicommunicator::detail {

using nlohmann::json;

namespace {

// Reads an optional boolean key: absent gives `fallback`, any other type is an error.
std::optional<bool> optionalBool(const json& request, const char* key, bool fallback, std::string& error)
{
    // A key that is present but null is not absent: it fails the boolean test below and is
    // reported as an error.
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
    // The in_place form builds an outer optional that holds an empty inner one. A bare nullopt
    // would empty the outer one, which callers take for an error.
    if (it == request.end()) return std::optional<std::optional<bool>>(std::in_place, std::nullopt);
    if (!it->is_boolean()) {
        error = fmt::format("request key \"enabled\" is {}, not a boolean", it->type_name());
        return std::nullopt;
    }
    return std::optional<bool>(it->get<bool>());
}

// Leaves the outcome's reply untouched, so keys a handler had already put into its reply object
// are lost with the request.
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
    // Points into the request's own string, so it holds only while the request lives and is not
    // changed.
    return &it->get_ref<const std::string&>();
}

// A region the way the log shows it: {name abbreviation type checked}.
std::vector<std::string> regionsForLog(const structs::RegionsConfiguration& regions)
{
    std::vector<std::string> out;
    out.reserve(regions.size());
    // In the format a doubled brace prints one brace, so an unchecked region with the fields A, B
    // and C prints as {A B C false}.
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

// Looks at the request alone: switching off what is already off still counts as lowering. A
// request without "enabled" leaves the switch as it is and passes.
bool enabledFalse(const json& request, const IConfigurator&, const IHistory*)
{
    return isFalse(request, "enabled");
}

// For commands that strict mode holds back whatever their keys say; the handler looks at the
// values only once the command has got past this check.
bool always(const json&, const IConfigurator&, const IHistory*)
{
    return true;
}

bool filterSwitchedOff(const json& request, const IConfigurator& current, const IHistory*)
{
    // A filter that is off now cannot be lowered, so the test at the end pairs each present state
    // with the requested one.
    const auto now = current.Filters();
    // An absent key switches its filter off, as the command itself reads it.
    const auto off = [&request](const char* key) {
        const auto it = request.find(key);
        return it == request.end() || (it->is_boolean() && !it->get<bool>());
    };
    // With basic on and the other two off, {"family": true} counts as lowering, since the missing
    // "basic" would switch that filter off; {"basic": true} does not.
    return (now.Basic && off("basic")) || (now.Family && off("family")) || (now.Media && off("media"));
}

bool continentRemoved(const json& request, const IConfigurator& current, const IHistory*)
{
    const auto it = request.find("data");
    if (it == request.end() || !it->is_string()) return false;
    // "data" is a string that holds JSON itself, so it is parsed a second time here, in the same
    // way as setRegions does it.
    auto decoded = ParseWholeText(it->get_ref<const std::string&>());
    auto list = decoded ? structs::RegionsFromJson(*decoded) : Result<structs::RegionsList>(decoded.GetError());
    if (!list) return false; // undecodable: the command changes nothing
    // A decoded list may be null; it counts as having no continents, so against a non-zero mask it
    // reads as a removal.
    const auto mask = [](const structs::RegionsList& regions) {
        return regions ? constants::ContinentsMask(constants::Continents(*regions)) : std::uint8_t{0};
    };
    const std::uint8_t before = mask(current.RegionsConfiguration());
    // Keeps the bits set before and missing from the new mask. From 011 to 010 leaves 001, a
    // removal; from 001 to 011 leaves 0, so adding continents passes.
    return (before & ~mask(*list)) != 0;
}

using OptionalList = std::optional<std::vector<std::string>>;

// The "allow" and "block" keys of "setUserLists", each absent or a valid list; any bad entry or
// type fails the whole request.
Result<std::pair<OptionalList, OptionalList>> userListsOf(const json& request)
{
    std::pair<OptionalList, OptionalList> out;
    // Pairs each key with the address of its half of the result, so that one loop body fills both.
    for (auto [key, list] : {std::pair{"allow", &out.first}, std::pair{"block", &out.second}}) {
        const auto it = request.find(key);
        // The half stays empty, which means "leave that list alone". That differs from a present
        // but empty list, which asks for the list to be emptied.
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

// Used by both the get and the set command, so their replies have the same shape. The lists are
// copied into the reply.
void setUserListsReply(json& reply, const structs::UserLists& lists)
{
    reply["allow"] = lists.Allow;
    reply["block"] = lists.Block;
}

// True when the lists of a "setUserLists" request allow a name that is not allowed now or drop a
// name that is blocked now (a request the command refuses lowers nothing).
bool userListsLowered(const json& request, const IConfigurator& current, const IHistory*)
{
    const auto lists = userListsOf(request);
    // setUserLists decodes the request with the same userListsOf, so what is refused here is
    // refused there too and changes nothing.
    if (!lists) return false;
    const auto now = current.UserLists();
    const auto contains = [](const std::vector<std::string>& list, const std::string& name) {
        return std::find(list.begin(), list.end(), name) != list.end();
    };
    const OptionalList& allow = lists->first;
    const OptionalList& block = lists->second;
    // Only new names matter: with [a] allowed now, a request for [a, b] lowers protection because
    // of b, while [] does not. Names are compared as exact strings.
    if (allow && std::any_of(allow->begin(), allow->end(), [&](const auto& n) { return !contains(now->Allow, n); }))
        return true;
    // The direction is reversed for blocking: with [x, y] blocked now, a request for [x] drops y
    // and counts as lowering, while [x, y, z] does not. A missing "block" key passes.
    return block && std::any_of(now->Block.begin(), now->Block.end(), [&](const auto& n) { return !contains(*block, n); });
}

// True (and `reply` carries "error": "too large") when the settings with `change` would not fit in
// the file the next start loads: the command then changes nothing.
bool refusedAsTooLarge(const IConfigurator& configurator, const SettingsChange& change, json& reply,
                       const log::Logger& logger)
{
    // Must run before the change is handed to the configurator. When the change fits, neither the
    // reply nor the log is touched.
    if (configurator.FitsWith(change)) return false;
    // Relies on HandleRequest having put "command" into the reply before any handler runs; get
    // would throw on a missing name.
    logger.Error("refuse change", {"command", reply["command"].get<std::string>(), "error", "too large"});
    reply["error"] = "too large";
    return true;
}

// The "range" of a history command, or nothing.
std::optional<HistoryRange> historyRange(const json& request)
{
    // There is no default range, and the texts must match exactly, so "Day" gives nothing. The
    // callers turn nothing into an error text.
    const auto it = request.find("range");
    if (it == request.end() || !it->is_string()) return std::nullopt;
    const auto& text = it->get_ref<const std::string&>();
    if (text == "day") return HistoryRange::Day;
    if (text == "week") return HistoryRange::Week;
    if (text == "month") return HistoryRange::Month;
    return std::nullopt;
}

// The reverse of historyRange, used to tell the client which range its buckets belong to. The two
// must be extended together.
const char* rangeText(HistoryRange range)
{
    switch (range) {
    case HistoryRange::Day: return "day";
    case HistoryRange::Week: return "week";
    case HistoryRange::Month: return "month";
    }
    // Reached only by a value that none of the cases name; the function must still return a text.
    return "day";
}

// An optional integer key in [low, high]: absent gives `fallback`; another type or value is an error.
Result<std::int64_t> boundedInteger(const json& request, const char* key, std::int64_t low, std::int64_t high,
                                    std::int64_t fallback)
{
    const auto it = request.find(key);
    // The fallback is not held to the range. historySetSettings uses that: it passes -1, outside
    // its 0..90, to mark a missing key.
    if (it == request.end()) return fallback;
    // A large unsigned value wraps when read as signed: 18446744073709551615 reads as -1. The
    // separate unsigned comparison refuses it even if a caller's range reaches below zero.
    if (!it->is_number_integer() || it->get<std::int64_t>() < low || it->get<std::int64_t>() > high ||
        (it->is_number_unsigned() && it->get<std::uint64_t>() > static_cast<std::uint64_t>(high)))
        return Error(fmt::format(R"(request key "{}" must be an integer in {}..{})", key, low, high));
    return it->get<std::int64_t>();
}

// Unlike optionalBool, it hands its error back as a Result. The history commands pass that on as a
// refusal in the reply, so a wrong type there does not end the connection.
Result<bool> optionalFlag(const json& request, const char* key)
{
    const auto it = request.find(key);
    if (it == request.end()) return false;
    if (!it->is_boolean()) return Error(fmt::format(R"(request key "{}" must be a boolean)", key));
    return it->get<bool>();
}

// Longer than any name: it cannot match, and is not searched for.
constexpr std::size_t kMaxSearch = 255;

// What a command's handler works on.
struct Call {
    // The members refer to arguments and locals of HandleRequest, and this one to the string
    // inside the request, so a Call must not outlive the handler it is passed to.
    const std::string& command;
    const json& request;
    json& reply; // holds "command"; a reply goes out only with another key (or for "stop")
    Outcome& out;
    // Handlers record in it whether the last list could be decoded. The admin flag is read
    // earlier, in HandleRequest.
    SessionState& state;
    IConfigurator& configurator;
    IStatistic& statistic;
    const log::Logger& logger;
    // May be empty; getNetworkLogin tests it before calling.
    const NetworkLoginSource& networkLogin;
    // Null when there is no history. historyCommand tests it once, so the functions behind it take
    // a plain reference.
    IHistory* history;
};

// Carries out one command into the call's reply and outcome. A failed status is a request key of
// the wrong type: the connection ends with that error and nothing is sent.
using Handler = Status (*)(Call&);

// True when the request would lower protection (or shorten or wipe the query history), measured
// against the settings now: in strict mode it then needs the admin token. Values of the wrong type
// count as not lowering (the command itself refuses them).
using LowersCheck = bool (*)(const json& request, const IConfigurator& current, const IHistory* history);

Status getState(Call& c)
{
    c.reply["enabled"] = c.configurator.Enabled();
    return Status::Ok();
}

Status setState(Call& c)
{
    std::string error;
    const auto enabled = optionalSwitch(c.request, error);
    if (!enabled) return Error(std::move(error));
    // One star tells whether the key was there, two give its value. Without the key the command
    // just reports the present state.
    if (*enabled) {
        // The switch logged its failure; the reply carries it, and the state stays as it was.
        if (auto st = c.configurator.SwitchEnabled(**enabled); !st) c.reply["error"] = st.GetError().Text();
    }
    c.reply["enabled"] = c.configurator.Enabled();
    return Status::Ok();
}

Status getFilters(Call& c)
{
    const auto f = c.configurator.Filters();
    c.reply["basic"] = f.Basic;
    c.reply["family"] = f.Family;
    c.reply["media"] = f.Media;
    return Status::Ok();
}

Status setFilters(Call& c)
{
    std::string error;
    const auto basic = optionalBool(c.request, "basic", false, error);
    // Each read runs only if the one before it succeeded, so `error` keeps the first failure, and
    // an empty `media` means that one of the three failed.
    const auto family = basic ? optionalBool(c.request, "family", false, error) : std::nullopt;
    const auto media = family ? optionalBool(c.request, "media", false, error) : std::nullopt;
    if (!media) return Error(std::move(error));
    // All three filters are replaced together: {"family": true} alone also switches basic and
    // media off. No key is added to the reply, so the client gets none.
    c.configurator.SetFilters(structs::Filters{*basic, *family, *media});
    return Status::Ok();
}

Status getStatistic(Call& c)
{
    c.reply["statistic"] = StatisticJson(c.statistic);
    return Status::Ok();
}

Status getNetworkLogin(Call& c)
{
    // Without a source, a default-built state is reported instead.
    const auto login = c.networkLogin ? c.networkLogin() : NetworkLoginState{};
    c.reply["active"] = login.active;
    // Sent as 0 whenever no login is active, whatever time the state still holds.
    c.reply["until"] = login.active ? login.until : 0;
    return Status::Ok();
}

Status getExtraDnsServers(Call& c)
{
    // The list travels as encoded text inside a string, the form in which the set command takes
    // it, not as a nested array.
    c.reply["data"] = EncodeJson(structs::ToJson(c.configurator.ExtraDnsServersConfiguration()));
    return Status::Ok();
}

Status setExtraDnsServers(Call& c)
{
    std::string error;
    // A missing or non-string "data" ends the connection. Text that is there but cannot be decoded
    // is milder: it is logged, gets no reply, and the connection goes on.
    const std::string* text = listText(c.request, error);
    if (!text) return Error(std::move(error));
    auto decoded = ParseWholeText(*text);
    auto list =
        decoded ? structs::ExtraDnsServersFromJson(*decoded) : Result<structs::ExtraDnsServersList>(decoded.GetError());
    // Written on each call that has a "data" text, so a list that decodes clears an earlier
    // failure, even if it is then refused for its bounds or size.
    c.state.listDecodeFailed = !list;
    if (!list) {
        c.logger.Error("unmarshal extra dns servers configuration", {"error", list.GetError()});
    } else if (auto bounded = *list ? structs::CheckExtraDnsServersBounds(**list) : Status::Ok(); !bounded) {
        // Refused whole, the old list stays: no reply, so the client does not show a list the
        // service does not hold.
        c.logger.Error("refuse extra dns servers", {"error", bounded.GetError()});
    } else if (auto rules = *list ? **list : structs::ExtraDnsServersConfiguration{};
               !refusedAsTooLarge(c.configurator, {.extraDnsServers = rules}, c.reply, c.logger)) {
        // Where the decoded list was null, `rules` is an empty configuration, and that replaces
        // the stored one. The move comes last, since the size check still needed the rules.
        c.configurator.SetExtraDnsServersConfiguration(std::move(rules));
        // Echoes the client's own text instead of encoding the stored list again.
        c.reply["data"] = *text;
    }
    return Status::Ok();
}

Status getRegions(Call& c)
{
    c.reply["data"] = EncodeJson(structs::ToJson(c.configurator.RegionsConfiguration()));
    return Status::Ok();
}

Status setRegions(Call& c)
{
    std::string error;
    const std::string* text = listText(c.request, error);
    if (!text) return Error(std::move(error));
    auto decoded = ParseWholeText(*text);
    auto list = decoded ? structs::RegionsFromJson(*decoded) : Result<structs::RegionsList>(decoded.GetError());
    // Set before the bounds and size checks, as in setExtraDnsServers: it speaks of decoding
    // alone.
    c.state.listDecodeFailed = !list;
    structs::RegionsConfiguration regions;
    if (!list) {
        c.logger.Error("unmarshal regions configuration", {"error", list.GetError()});
    } else if (auto bounded = *list ? structs::CheckRegionsBounds(**list) : Status::Ok(); !bounded) {
        // Refused whole, the old list stays; the reply says why.
        c.logger.Error("refuse regions", {"error", bounded.GetError()});
        c.reply["error"] = bounded.GetError().Text();
    } else if (!refusedAsTooLarge(c.configurator, {.regions = *list ? **list : regions}, c.reply, c.logger)) {
        // A null list leaves `regions` empty, so the stored regions are then replaced by none.
        if (*list) regions = **list;
        c.configurator.SetRegionsConfiguration(regions);
        c.reply["data"] = *text;
    }
    c.logger.Info("set regions", {"regions", regionsForLog(regions)});
    return Status::Ok();
}

Status getDohServerUrl(Call& c)
{
    c.reply["url"] = c.configurator.DohServerURL();
    return Status::Ok();
}

Status setDohServerUrl(Call& c)
{
    const auto it = c.request.find("url");
    if (it == c.request.end() || !it->is_string()) {
        // The reply keeps just its "command" and is therefore not sent. Unlike a bad "data" in the
        // list commands, this does not end the connection.
        c.logger.Error("set doh server url", {"command", EncodeJson(c.request)});
    } else if (!refusedAsTooLarge(c.configurator, {.dohServerURL = it->get<std::string>()}, c.reply, c.logger)) {
        c.configurator.SetDohServerURL(it->get_ref<const std::string&>());
        // Read back from the configurator, so the client sees the address the service now holds
        // rather than the one it sent.
        c.reply["url"] = c.configurator.DohServerURL();
    }
    return Status::Ok();
}

Status getDNSCryptStamp(Call& c)
{
    c.reply["stamp"] = c.configurator.DNSCryptStamp();
    return Status::Ok();
}

Status setDNSCryptStamp(Call& c)
{
    // Follows the same path as setDohServerUrl: a bad key is only logged, an oversized change is
    // answered with an error, and success is answered with the stored value.
    const auto it = c.request.find("stamp");
    if (it == c.request.end() || !it->is_string()) {
        c.logger.Error("set dns crypt stamp", {"command", EncodeJson(c.request)});
    } else if (!refusedAsTooLarge(c.configurator, {.dnsCryptStamp = it->get<std::string>()}, c.reply, c.logger)) {
        c.configurator.SetDNSCryptStamp(it->get_ref<const std::string&>());
        c.reply["stamp"] = c.configurator.DNSCryptStamp();
    }
    return Status::Ok();
}

Status getStrictMode(Call& c)
{
    c.reply["enabled"] = c.configurator.StrictMode();
    return Status::Ok();
}

Status setStrictMode(Call& c)
{
    std::string error;
    const auto enabled = optionalSwitch(c.request, error);
    if (!enabled) return Error(std::move(error));
    // No admin check is needed here: a request to switch strict mode off while it is on has
    // already passed enabledFalse in HandleRequest. Switching it on is open to every session.
    if (*enabled) c.configurator.SetStrictMode(**enabled);
    c.reply["enabled"] = c.configurator.StrictMode();
    return Status::Ok();
}

Status getUserLists(Call& c)
{
    setUserListsReply(c.reply, *c.configurator.UserLists());
    return Status::Ok();
}

Status setUserLists(Call& c)
{
    // A bad entry in either list refuses both. The error goes into the reply and the connection
    // stays open.
    if (auto lists = userListsOf(c.request); !lists) {
        c.logger.Error("refuse user lists", {"error", lists.GetError()});
        c.reply["error"] = lists.GetError().Text();
    } else if (!refusedAsTooLarge(c.configurator, {.allow = lists->first, .block = lists->second}, c.reply,
                                  c.logger)) {
        auto& [allow, block] = *lists;
        // With neither key present nothing is written and the reply shows the present lists. With
        // one key, the other argument goes in as an empty optional.
        const auto stored = (allow || block) ? c.configurator.SetUserLists(std::move(allow), std::move(block))
                                             : c.configurator.UserLists();
        setUserListsReply(c.reply, *stored);
    }
    return Status::Ok();
}

Status getRecentlyBlocked(Call& c)
{
    // Starts as an array so that an empty list is sent as [] and not as null.
    json items = json::array();
    for (const auto& item : c.statistic.RecentlyBlocked())
        items.push_back({{"count", item.count}, {"last", item.last}, {"name", item.name}, {"reasons", item.reasons}});
    c.reply["items"] = std::move(items);
    return Status::Ok();
}

Status clearRecentlyBlocked(Call& c)
{
    c.statistic.ClearRecentlyBlocked();
    // Written as a fixed empty array instead of being read back, so a name blocked right after the
    // clearing does not show up in this reply.
    c.reply["items"] = json::array();
    return Status::Ok();
}

Status pause(Call& c)
{
    const auto seconds = pauseSeconds(c.request);
    // A bad "seconds" becomes an error without reaching the configurator, and it shares the
    // failure path below with a pause the configurator itself refuses.
    auto until = seconds ? c.configurator.Pause(std::chrono::seconds(*seconds))
                         : Result<std::int64_t>(Error(
                               fmt::format(R"(request key "seconds" must be an integer in 1..{})", kMaxPauseSeconds)));
    if (until) {
        c.reply["until"] = *until;
    } else {
        c.logger.Error("refuse pause", {"error", until.GetError()});
        c.reply["error"] = until.GetError().Text();
    }
    return Status::Ok();
}

Status getPause(Call& c)
{
    c.reply["until"] = c.configurator.PausedUntil();
    return Status::Ok();
}

// Commands whose whole effect is on the connection: it acts on `action` after the handler.
template <Action action>
Status connectionAction(Call& c)
{
    // The reply gets no key, so of these commands only "stop" is answered. Having the action as a
    // template argument gives each one a plain function that fits into the handler table.
    c.out.action = action;
    return Status::Ok();
}

// The history commands: each fills the reply from `history`, or returns why it is refused.
Status historyBuckets(const json& request, json& reply, IHistory& history)
{
    const auto range = historyRange(request);
    if (!range) return Error(R"(request key "range" must be "day", "week" or "month")");
    auto buckets = history.Buckets(*range);
    if (!buckets) return buckets.GetError();
    json list = json::array();
    for (const auto& b : *buckets) {
        json reasons = json::object();
        for (const auto& [key, count] : b.reasons) reasons[key] = count;
        list.push_back({{"blocked", b.blocked}, {"reasons", std::move(reasons)}, {"start", b.start}, {"total", b.total}});
    }
    // The reply is filled only after every step that can fail, so a refusal carries "error"
    // without half a result beside it.
    reply["buckets"] = std::move(list);
    reply["range"] = rangeText(*range);
    return Status::Ok();
}

Status historyTopNames(const json& request, json& reply, IHistory& history)
{
    const auto range = historyRange(request);
    if (!range) return Error(R"(request key "range" must be "day", "week" or "month")");
    const auto blocked = optionalFlag(request, "blocked");
    if (!blocked) return blocked.GetError();
    // A missing limit means 10. One outside the range is refused, not cut down to the nearest
    // bound.
    const auto limit = boundedInteger(request, "limit", 1, kMaxTopNames, 10);
    if (!limit) return limit.GetError();
    auto names = history.TopNames(*range, *blocked, static_cast<std::size_t>(*limit));
    if (!names) return names.GetError();
    json items = json::array();
    for (const auto& n : *names) items.push_back({{"count", n.count}, {"name", n.name}});
    reply["items"] = std::move(items);
    return Status::Ok();
}

Status historyQueryLog(const json& request, json& reply, IHistory& history)
{
    QueryLogRequest query;
    if (const auto it = request.find("search"); it != request.end()) {
        if (!it->is_string()) return Error(R"(request key "search" must be a string)");
        query.search = it->get<std::string>();
    }
    const auto blocked = optionalFlag(request, "blocked");
    if (!blocked) return blocked.GetError();
    query.blockedOnly = *blocked;
    if (const auto it = request.find("before"); it != request.end()) {
        // An id above the signed maximum would turn negative in the conversion below, so it is
        // refused first. A negative signed value is let through to the history as it is.
        if (!it->is_number_integer() || (it->is_number_unsigned() && it->get<std::uint64_t>() > INT64_MAX))
            return Error(R"(request key "before" must be an item's id)");
        query.before = it->get<std::int64_t>();
    }
    const auto limit =
        boundedInteger(request, "limit", 1, kMaxQueryLogItems, static_cast<std::int64_t>(kDefaultQueryLogItems));
    if (!limit) return limit.GetError();
    query.limit = static_cast<std::size_t>(*limit);
    QueryLogPage page;
    // The length counts bytes, not characters. A longer search skips the history and is answered
    // from the untouched page, as a normal reply and not as an error.
    if (query.search.size() <= kMaxSearch) {
        auto found = history.QueryLog(query);
        if (!found) return found.GetError();
        page = std::move(*found);
    }
    json items = json::array();
    // The latency is divided as a double to keep the fraction: 1250 microseconds are sent as 1.25,
    // where an integer division would give 1.
    for (const auto& item : page.items)
        items.push_back({{"blocked", item.blocked},
                         {"id", item.id},
                         {"ms", static_cast<double>(item.latencyUs) / 1000.0},
                         {"name", item.name},
                         {"rcode", item.rcode},
                         {"reasons", item.reasons},
                         {"road", item.road},
                         {"time", item.timeMs},
                         {"type", item.type}});
    reply["items"] = std::move(items);
    reply["more"] = page.more;
    return Status::Ok();
}

Status historySettings(const json&, json& reply, IHistory& history)
{
    reply["days"] = history.Days();
    return Status::Ok();
}

Status historySetSettings(const json& request, json& reply, IHistory& history)
{
    // The range is only a first sieve: 5 lies within 0..90 but must still be found in
    // kHistoryDays. A missing key gives -1 and fails there as well.
    const auto days = boundedInteger(request, "days", 0, 90, -1);
    const bool known =
        days && std::find(std::begin(kHistoryDays), std::end(kHistoryDays), *days) != std::end(kHistoryDays);
    // Replaces the text boundedInteger may have given, since naming a range would wrongly suggest
    // that each number in it is accepted.
    if (!known) return Error(R"(request key "days" must be 0, 1, 7, 30 or 90)");
    // The cast cannot lose anything, as the value is at most 90 by now. The reply below reads the
    // setting back from the history.
    if (auto st = history.SetDays(static_cast<int>(*days)); !st) return st;
    reply["days"] = history.Days();
    return Status::Ok();
}

Status historyClear(const json&, json& reply, IHistory& history)
{
    if (auto st = history.Clear(); !st) return st;
    // Gives the reply a second key; with "command" alone it would not be sent, and the client
    // could not tell that the clearing was done.
    reply["cleared"] = true;
    return Status::Ok();
}

// A history command as a handler: without a history, or when `run` refuses, the reply carries
// "error" (logged as "refuse history command").
template <Status (*run)(const json&, json&, IHistory&)>
Status historyCommand(Call& c)
{
    const Status done = c.history ? run(c.request, c.reply, *c.history) : Error("the history is not available");
    if (!done) {
        c.logger.Error("refuse history command", {"command", c.command, "error", done.GetError()});
        c.reply["error"] = done.GetError().Text();
    }
    // Ok even after a refusal: a wrong key in a history command is answered with its error, and
    // the connection goes on.
    return Status::Ok();
}

bool retentionShortened(const json& request, const IConfigurator&, const IHistory* history)
{
    // With nothing to shorten the command passes, and historyCommand then answers that the history
    // is not available instead of blaming strict mode.
    if (!history) return false;
    const auto it = request.find("days");
    // With 30 days kept now, a request for 7 counts as lowering, while 30 or 90 does not.
    return it != request.end() && it->is_number_integer() && it->get<std::int64_t>() < history->Days();
}

bool historyWiped(const json&, const IConfigurator&, const IHistory* history)
{
    // Wiping counts as lowering whenever there is a history, even an empty one.
    return history != nullptr;
}

// Made of a string view and plain function pointers only, so that the whole table is a constant
// and can be checked while compiling.
struct CommandHandler {
    std::string_view name;
    Handler handle;
    LowersCheck lowers; // null: strict mode never holds the command back
};

// The commands of kCommands, in its order, with what carries them out.
constexpr CommandHandler kHandlers[] = {
    {"getState", getState, nullptr},
    {"setState", setState, enabledFalse},
    {"getFilters", getFilters, nullptr},
    {"setFilters", setFilters, filterSwitchedOff},
    {"getStatistic", getStatistic, nullptr},
    {"getNetworkLogin", getNetworkLogin, nullptr},
    {"getExtraDnsServersConfiguration", getExtraDnsServers, nullptr},
    {"setExtraDnsServersConfiguration", setExtraDnsServers, always},
    {"getRegionsConfiguration", getRegions, nullptr},
    {"setRegionsConfiguration", setRegions, continentRemoved},
    {"getDohServerUrl", getDohServerUrl, nullptr},
    {"setDohServerUrl", setDohServerUrl, always},
    {"getDNSCryptStamp", getDNSCryptStamp, nullptr},
    {"setDNSCryptStamp", setDNSCryptStamp, always},
    {"getStrictMode", getStrictMode, nullptr},
    {"setStrictMode", setStrictMode, enabledFalse},
    {"getUserLists", getUserLists, nullptr},
    {"setUserLists", setUserLists, userListsLowered},
    {"getRecentlyBlocked", getRecentlyBlocked, nullptr},
    {"clearRecentlyBlocked", clearRecentlyBlocked, nullptr},
    {"pause", pause, always},
    {"getPause", getPause, nullptr},
    {"stop", connectionAction<Action::Stop>, always},
    {"subscribeLog", connectionAction<Action::SubscribeLog>, nullptr},
    {"unsubscribeLog", connectionAction<Action::UnsubscribeLog>, nullptr},
    {"subscribeEvents", connectionAction<Action::SubscribeEvents>, nullptr},
    {"unsubscribeEvents", connectionAction<Action::UnsubscribeEvents>, nullptr},
    {"getHistory", historyCommand<historyBuckets>, nullptr},
    {"getTopNames", historyCommand<historyTopNames>, nullptr},
    {"getQueryLog", historyCommand<historyQueryLog>, nullptr},
    {"getHistorySettings", historyCommand<historySettings>, nullptr},
    {"setHistorySettings", historyCommand<historySetSettings>, retentionShortened},
    {"clearHistory", historyCommand<historyClear>, historyWiped},
};

constexpr bool handlersFollowTheCommandList()
{
    // Compared first, so that the loop cannot read past the end of a shorter handler table.
    if (std::size(kHandlers) != kCommands.size()) return false;
    for (std::size_t i = 0; i < kCommands.size(); ++i) {
        // Stops the build when two rows are swapped, a handler is missing, or a check and the
        // guarded flag disagree. Without the equal order, commandIndex would pick another
        // command's handler.
        if (kHandlers[i].name != kCommands[i].name || kHandlers[i].handle == nullptr ||
            (kHandlers[i].lowers != nullptr) != kCommands[i].strictGuarded)
            return false;
    }
    return true;
}
static_assert(handlersFollowTheCommandList(),
              "every command of commands.h needs one handler, in the same order, with a strict-mode check "
              "exactly when it is strict-guarded");

// The index of `name` in kCommands (and kHandlers), or nothing.
std::optional<std::size_t> commandIndex(std::string_view name)
{
    const auto* info = FindCommand(name);
    if (!info) return std::nullopt;
    // FindCommand's result must point into kCommands itself, since the index is its distance from
    // the first element: the entry of "getFilters" gives 2, and kHandlers[2] is its handler.
    return static_cast<std::size_t>(info - kCommands.data());
}

} // namespace

// Gives back either a `settled` outcome, which HandleRequest returns as it is, or the parsed
// object with the `kind` of a known command. `kind` is not set on the settled paths.
Request ParseRequest(std::string_view message)
{
    Request out;
    auto parsed = ParseFirstValue(message);
    if (!parsed) {
        out.settled.emplace();
        out.settled->end = End::BadMessage;
        out.settled->error = parsed.GetError().Text();
        return out;
    }
    // Moved into the result before it is looked at, because the handlers later refer to strings
    // inside this stored value.
    out.value = std::move(*parsed);
    if (out.value.is_null()) {
        out.settled = Outcome{};  // a request without keys
        return out;
    }
    if (!out.value.is_object()) {
        out.settled.emplace();
        out.settled->end = End::BadMessage;
        out.settled->error = fmt::format("request is {}, not an object", out.value.type_name());
        return out;
    }
    const auto it = out.value.find("command");
    // A "command" that is not a string is treated like an unknown one and stays without a reply;
    // it is not an error.
    const auto* info = it != out.value.end() && it->is_string() ? FindCommand(it->get_ref<const std::string&>())
                                                                 : nullptr;
    if (!info) {
        out.settled = Outcome{};  // no command, or one nobody knows: no reply
        return out;
    }
    out.kind = info->kind;
    return out;
}

json StatisticJson(const IStatistic& statistic)
{
    // Starts as an object so that a statistic without blocked regions is sent as {} and not as
    // null.
    json geo = json::object();
    // One entry per continent name; regions that differ only in their other fields add up.
    for (const auto& [region, count] : statistic.BlockedByGeo()) {
        // Looking up a new name inserts null, which the next line counts as 0. Two regions of the
        // same name with 3 and 4 thus give 3 first and 7 in the end.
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


// For callers that hold only the text. The temporary Request lives until the inner call has
// returned, so the references the handler takes into it stay valid.
Outcome HandleRequest(std::string_view message, SessionState& state, IConfigurator& configurator, IStatistic& statistic,
                      const log::Logger& logger, const NetworkLoginSource& networkLogin, IHistory* history)
{
    return HandleRequest(ParseRequest(message), state, configurator, statistic, logger, networkLogin, history);
}

Outcome HandleRequest(const Request& parsed, SessionState& state, IConfigurator& configurator, IStatistic& statistic,
                      const log::Logger& logger, const NetworkLoginSource& networkLogin, IHistory* history)
{
    // Copied, as the parsed request is const and stays with the caller.
    if (parsed.settled) return *parsed.settled;
    Outcome out;
    const json& request = parsed.value;
    const auto commandIt = request.find("command");
    // ParseRequest settles such messages already; this covers a Request that was filled in some
    // other way, and gives it no reply.
    if (commandIt == request.end() || !commandIt->is_string()) return out;
    const std::string& command = commandIt->get_ref<const std::string&>();
    const auto index = commandIndex(command);
    if (!index) return out;
    const CommandHandler& handler = kHandlers[*index];

    // Reply keys are sorted by the object itself; a reply goes out only with a key besides "command".
    json reply = json::object();
    reply["command"] = command;
    // The tests run from cheap to costly: the row's check, which may decode whole lists, runs only
    // for a guarded command from a session without admin rights while strict mode is on.
    if (handler.lowers && !state.admin && configurator.StrictMode() && handler.lowers(request, configurator, history)) {
        logger.Warn("refuse command", {"command", command, "error", "strict mode"});
        // The handler is skipped, so nothing changes, and a refused "stop" leaves no action
        // behind. The added key makes sure that the refusal is sent.
        reply["error"] = "strict mode";
    } else {
        // Filled by position, so the order here must follow the order of the members in Call.
        Call call{command, request, reply, out, state, configurator, statistic, logger, networkLogin, history};
        // Returns a fresh outcome, so both the reply and any action set so far are dropped.
        if (auto st = handler.handle(call); !st) return badRequest(st.GetError().Text());
    }

    // "stop" is the one reply that carries nothing but its command.
    if (reply.size() > 1 || out.action == Action::Stop) {
        AppendJson(out.reply, reply);
        // The newline ends the message, the same form in which pushed objects reach the client.
        out.reply.push_back('\n');
    }
    return out;
}

}  // namespace velnord::uicommunicator::detail
