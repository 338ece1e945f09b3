#pragma once
// The commands of the control channel, once: each request's "command" name, what kind of command
// it is, whether strict mode guards it and a one-line description. The service's dispatcher and
// strict-mode rule (request.cpp) are checked against this list when they are compiled, the help of
// tools/velnorctl is tested against it, and clients may include it to check their own lists: it
// uses the standard library only.
//
// Names are compared exactly (letter case included); a name not in the list is no command: the
// service ignores it without a reply.

#include <array>
#include <cstdint>
#include <string_view>

namespace velnord::uicommunicator {

enum class CommandKind : std::uint8_t {
    Read,         // answers what the service holds and changes nothing
    Setting,      // changes a stored setting; the service runs these one at a time on a thread of their own
    History,      // reads or changes the query history (a database); on another thread of their own
    Subscription, // starts or ends this connection's pushes of log lines or events
    Action,       // does something else: "clearRecentlyBlocked", "stop"
};

struct CommandInfo {
    std::string_view name;
    CommandKind kind;
    // In strict mode a request of this command that would lower protection (the service decides
    // from the request and the settings now) needs the admin token; without it the reply is
    // {"command", "error": "strict mode"} and nothing changes.
    bool strictGuarded;
    std::string_view help; // one line: request keys, then what the reply carries
};

inline constexpr std::array kCommands{
    CommandInfo{"getState", CommandKind::Read, false, "protection on or off: enabled"},
    CommandInfo{"setState", CommandKind::Setting, true,
                "enabled: switches protection and system DNS, answers enabled (error: why not)"},
    CommandInfo{"getFilters", CommandKind::Read, false, "the filters: basic, family, media"},
    CommandInfo{"setFilters", CommandKind::Setting, true, "basic, family, media (missing: off); no reply"},
    CommandInfo{"getStatistic", CommandKind::Read, false, "the request and block counters: statistic"},
    CommandInfo{"getNetworkLogin", CommandKind::Read, false,
                "whether a network login page has paused filtering: active, until"},
    CommandInfo{"getExtraDnsServersConfiguration", CommandKind::Read, false, "the split-DNS rules as JSON text: data"},
    CommandInfo{"setExtraDnsServersConfiguration", CommandKind::Setting, true,
                "data (the rules as JSON text): stores them, answers data"},
    CommandInfo{"getRegionsConfiguration", CommandKind::Read, false, "the regions as JSON text: data"},
    CommandInfo{"setRegionsConfiguration", CommandKind::Setting, true,
                "data (the regions as JSON text): stores them, answers data"},
    CommandInfo{"getDohServerUrl", CommandKind::Read, false, "the DNS-over-HTTPS address: url"},
    CommandInfo{"setDohServerUrl", CommandKind::Setting, true, "url: stores it (empty: kept), answers url"},
    CommandInfo{"getDNSCryptStamp", CommandKind::Read, false, "the filtering resolver's stamp: stamp"},
    CommandInfo{"setDNSCryptStamp", CommandKind::Setting, true, "stamp: stores it (empty: kept), answers stamp"},
    CommandInfo{"getStrictMode", CommandKind::Read, false, "strict mode on or off: enabled"},
    CommandInfo{"setStrictMode", CommandKind::Setting, true, "enabled: stores strict mode, answers enabled"},
    CommandInfo{"getUserLists", CommandKind::Read, false, "the user's lists: allow, block"},
    CommandInfo{"setUserLists", CommandKind::Setting, true,
                "allow, block (each optional): stores them, answers both lists"},
    CommandInfo{"getRecentlyBlocked", CommandKind::Read, false, "recently blocked names, newest first: items"},
    CommandInfo{"clearRecentlyBlocked", CommandKind::Action, false, "forgets them, answers items"},
    CommandInfo{"pause", CommandKind::Setting, true, "seconds (1..86400): protection off until then, answers until"},
    CommandInfo{"getPause", CommandKind::Read, false, "the end of the running pause (0: none): until"},
    CommandInfo{"stop", CommandKind::Action, true, "gives the system DNS back and ends the service after the reply"},
    CommandInfo{"subscribeLog", CommandKind::Subscription, false,
                "this connection receives the log lines (logEntry pushes); no reply"},
    CommandInfo{"unsubscribeLog", CommandKind::Subscription, false, "nobody receives the log lines; no reply"},
    CommandInfo{"subscribeEvents", CommandKind::Subscription, false,
                "this connection receives the events (event pushes); no reply"},
    CommandInfo{"unsubscribeEvents", CommandKind::Subscription, false, "this connection's events end; no reply"},
    CommandInfo{"getHistory", CommandKind::History, false,
                "range (day, week, month): lookups and blocks per hour or day: buckets, range"},
    CommandInfo{"getTopNames", CommandKind::History, false,
                "range, blocked, limit (1..100): the names asked most: items"},
    CommandInfo{"getQueryLog", CommandKind::History, false,
                "search, blocked, before, limit (1..500): newest queries first: items, more"},
    CommandInfo{"getHistorySettings", CommandKind::History, false, "the history's retention: days"},
    CommandInfo{"setHistorySettings", CommandKind::History, true, "days (0, 1, 7, 30, 90): stores it, answers days"},
    CommandInfo{"clearHistory", CommandKind::History, true, "deletes the history, answers cleared"},
};

// The command named `name`, or null.
constexpr const CommandInfo* FindCommand(std::string_view name)
{
    for (const auto& command : kCommands)
        if (command.name == name) return &command;
    return nullptr;
}

} // namespace velnord::uicommunicator
