#pragma once

#include <QLatin1String>
#include <QString>
#include <QVariantMap>

#include <array>
#include <cstddef>
#include <optional>

// Every control-channel command the application sends or reads, with its name on the wire and
// how the client treats its reply. The names are the protocol's and never change; the client
// dispatches a received record by looking its "command" up here, so no other code compares
// command names.
namespace ControlCommands {

enum class Command {
    GetState,
    SetState,
    GetFilters,
    SetFilters,
    GetDohServerUrl,
    SetDohServerUrl,
    GetDnsCryptStamp,
    SetDnsCryptStamp,
    GetExtraDnsServersConfiguration,
    SetExtraDnsServersConfiguration,
    GetRegionsConfiguration,
    SetRegionsConfiguration,
    GetStatistic,
    GetRecentlyBlocked,
    GetUserLists,
    SetUserLists,
    GetPause,
    Pause,
    GetNetworkLogin,
    GetStrictMode,
    SetStrictMode,
    GetHistorySettings,
    SetHistorySettings,
    GetHistory,
    GetTopNames,
    GetQueryLog,
    ClearHistory,
    SubscribeLog,
    UnsubscribeLog,
    SubscribeEvents,
    UnsubscribeEvents,
    Stop,
    // Pushed by the service to a subscribed connection; never sent.
    LogEntry,
    Event,
};

// How the client treats a command's reply.
enum Trait : unsigned {
    None = 0,
    // Changes a setting: a reply without "error" means the change was taken.
    Change = 1u << 0,
    // Strict mode may hold it back; the client keeps its latest record to send it once more
    // with an administrator's token.
    AdminRetry = 1u << 1,
    // When the service refuses it (an "error" other than strict mode), nothing changed there and
    // the client reloads the settings. Commands without it read their own "error".
    ReloadOnRefusal = 1u << 2,
    // A question about the local query history that screens may ask as they build it.
    HistoryQuery = 1u << 3,
};

struct Entry
{
    Command command;
    const char* name;
    unsigned traits;
};

inline constexpr std::array kTable{
    Entry{Command::GetState, "getState", None},
    Entry{Command::SetState, "setState", Change | AdminRetry},
    Entry{Command::GetFilters, "getFilters", None},
    Entry{Command::SetFilters, "setFilters", Change | AdminRetry | ReloadOnRefusal},
    Entry{Command::GetDohServerUrl, "getDohServerUrl", None},
    Entry{Command::SetDohServerUrl, "setDohServerUrl", Change | AdminRetry | ReloadOnRefusal},
    Entry{Command::GetDnsCryptStamp, "getDNSCryptStamp", None},
    Entry{Command::SetDnsCryptStamp, "setDNSCryptStamp", Change | AdminRetry | ReloadOnRefusal},
    Entry{Command::GetExtraDnsServersConfiguration, "getExtraDnsServersConfiguration", None},
    Entry{Command::SetExtraDnsServersConfiguration, "setExtraDnsServersConfiguration",
          Change | AdminRetry | ReloadOnRefusal},
    Entry{Command::GetRegionsConfiguration, "getRegionsConfiguration", None},
    Entry{Command::SetRegionsConfiguration, "setRegionsConfiguration", Change | AdminRetry | ReloadOnRefusal},
    Entry{Command::GetStatistic, "getStatistic", None},
    Entry{Command::GetRecentlyBlocked, "getRecentlyBlocked", None},
    Entry{Command::GetUserLists, "getUserLists", None},
    Entry{Command::SetUserLists, "setUserLists", Change | AdminRetry},
    Entry{Command::GetPause, "getPause", None},
    Entry{Command::Pause, "pause", AdminRetry},
    Entry{Command::GetNetworkLogin, "getNetworkLogin", None},
    Entry{Command::GetStrictMode, "getStrictMode", None},
    Entry{Command::SetStrictMode, "setStrictMode", Change | AdminRetry | ReloadOnRefusal},
    Entry{Command::GetHistorySettings, "getHistorySettings", None},
    Entry{Command::SetHistorySettings, "setHistorySettings", Change | AdminRetry | ReloadOnRefusal},
    Entry{Command::GetHistory, "getHistory", HistoryQuery},
    Entry{Command::GetTopNames, "getTopNames", HistoryQuery},
    Entry{Command::GetQueryLog, "getQueryLog", HistoryQuery},
    Entry{Command::ClearHistory, "clearHistory", AdminRetry},
    Entry{Command::SubscribeLog, "subscribeLog", None},
    Entry{Command::UnsubscribeLog, "unsubscribeLog", None},
    Entry{Command::SubscribeEvents, "subscribeEvents", None},
    Entry{Command::UnsubscribeEvents, "unsubscribeEvents", None},
    Entry{Command::Stop, "stop", None},
    Entry{Command::LogEntry, "logEntry", None},
    Entry{Command::Event, "event", None},
};

// The "error" value with which the service refuses a change that strict mode holds back. It is a
// code on the wire, not a text for people.
inline constexpr char kStrictModeRefusal[] = "strict mode";

// The table lists every Command once, in the enum's order, so a Command indexes its entry.
inline constexpr bool tableFollowsCommands()
{
    for (std::size_t i = 0; i < kTable.size(); ++i)
        if (kTable[i].command != static_cast<Command>(i)) return false;
    return true;
}
static_assert(kTable.size() == static_cast<std::size_t>(Command::Event) + 1, "one entry per Command");
static_assert(tableFollowsCommands(), "the entries follow the order of Command");

// The table's entry of `command`.
inline constexpr const Entry& entry(Command command)
{
    return kTable[static_cast<std::size_t>(command)];
}

inline QString name(Command command)
{
    return QString::fromLatin1(entry(command).name);
}

// A request of `command` with no other keys: {"command": name}.
inline QVariantMap record(Command command)
{
    return QVariantMap{{QStringLiteral("command"), name(command)}};
}

inline bool has(Command command, Trait trait)
{
    return (entry(command).traits & trait) != 0;
}

// The command of a wire name (exact, case-sensitive); empty for a name the client does not know.
inline std::optional<Command> fromName(const QString& wireName)
{
    for (const Entry& e : kTable)
        if (wireName == QLatin1String(e.name)) return e.command;
    return std::nullopt;
}

} // namespace ControlCommands
