#pragma once
// The socket-free half of a control connection: one request message in, the reply text and what
// the connection must do next out.

#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "log/log.h"
#include "uicommunicator/commands.h"
#include "uicommunicator/interfaces.h"

namespace velnord::uicommunicator::detail {

// What a connection keeps between its requests.
struct SessionState {
    // The latest list-setting command of this connection failed to decode; event pushes are
    // held back until one decodes again.
    bool listDecodeFailed = false;
    // Upgraded with the admin token: changes that lower protection are allowed in strict mode.
    bool admin = false;
};

// Subscription changes a request asks the connection to make.
// Stop: the service is to stop as on SIGTERM once the reply is written.
enum class Action { None, SubscribeLog, UnsubscribeLog, SubscribeEvents, UnsubscribeEvents, Stop };

// How a request ends the connection, if it does.
enum class End {
    No,
    BadMessage,  // not a JSON object (or null): the read itself failed
    BadRequest,  // a request key of the wrong type
};

struct Outcome {
    std::string reply;  // the reply message with its newline; empty when nothing is sent
    Action action = Action::None;
    End end = End::No;
    std::string error;  // why the connection ends
};

// Carries out one request message: the command it names (kCommands in commands.h; another name
// gets no reply) with its own handler. Setters of the configuration run on the calling thread and
// return only when the change subscribers of what they stored have returned. Logs what the commands
// log through `logger`; never throws for any input.
// Strict mode: a request of a strict-guarded command that would lower protection, measured against
// the settings now in `configurator` (protection switched off, a filter switched off, a blocked
// continent removed, any change of the split-DNS rules, the resolver stamp or the DoH address,
// strict mode switched off, a pause, a name allowed or a blocked name dropped from the user's
// lists, a stop of the service, a shorter history retention, a wipe of the history), is refused
// with {"command", "error": "strict mode"} unless the connection holds the admin token.
// A refused "setUserLists" or "pause" request is answered with {"command", "error"} and changes
// nothing. "stop" is answered with {"command": "stop"} alone and asks for Action::Stop (in strict
// mode only with the admin token; refused, it gets the "error" "strict mode").
// The history commands ("getHistory", "getTopNames", "getQueryLog", "getHistorySettings",
// "setHistorySettings", "clearHistory") use `history`; without one they are refused.
Outcome HandleRequest(std::string_view message, SessionState& state, IConfigurator& configurator, IStatistic& statistic,
                      const log::Logger& logger, const NetworkLoginSource& networkLogin = {},
                      IHistory* history = nullptr);

// A request message parsed once, before it is carried out.
struct Request {
    // Set when the message gets no handler: its outcome (nothing to send, or the end of the
    // connection for a message that is not a JSON object).
    std::optional<Outcome> settled;
    nlohmann::json value;
    // The kind of the command it names (a history command reads or writes the database, a setting
    // may run the system DNS switch for seconds: the connection runs those off the event loop).
    std::optional<CommandKind> kind;
};
Request ParseRequest(std::string_view message);

// HandleRequest for a message ParseRequest has read.
Outcome HandleRequest(const Request& request, SessionState& state, IConfigurator& configurator, IStatistic& statistic,
                      const log::Logger& logger, const NetworkLoginSource& networkLogin = {},
                      IHistory* history = nullptr);

// The statistic object of "getStatistic".
nlohmann::json StatisticJson(const IStatistic& statistic);

// Bounds of "getTopNames" and "getQueryLog".
inline constexpr std::int64_t kMaxTopNames = 100;
inline constexpr std::int64_t kMaxQueryLogItems = 500;
inline constexpr std::size_t kDefaultQueryLogItems = 100;

// Longest pause "pause" accepts, in seconds (one day).
inline constexpr std::int64_t kMaxPauseSeconds = 86400;

}  // namespace velnord::uicommunicator::detail
