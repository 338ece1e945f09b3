#pragma once
// The service's persistent settings: one JSON object in "config.ini" beside the executable,
// served to the proxy and the control channel, with change notification.

#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <memory>
#include <mutex>
#include <shared_mutex>
#include <string>
#include <string_view>

#include "history/settings.h"
#include "log/log.h"
#include "proxy/interfaces.h"
#include "structs/configchange.h"
#include "structs/structs.h"
#include "structs/userlists.h"
#include "uicommunicator/interfaces.h"
#include "util/result.h"
#include "util/uuid.h"

namespace velnord::configuration {

// The persisted record. JSON keys, in this order: "instance_id", "is_enabled", "filters",
// "extra_dns_servers_configuration", "regions_configuration", "doh_server_url", "dns_crypt_stamp",
// "strict_mode", "allow_list", "block_list", "paused_until", "history_days".
struct Cfg {
    Uuid InstanceID;
    bool IsEnabled = false; // what the user chose; a pause holds protection off while this stays true
    structs::Filters Filters;
    structs::ExtraDnsServersList ExtraDnsServersConfiguration;  // null: never set (JSON null)
    structs::RegionsList RegionsConfiguration;                  // null: never set (JSON null)
    std::string DohServerURL;
    std::string DNSCryptStamp;
    bool StrictMode = false;
    structs::UserListsSnapshot UserLists = std::make_shared<const structs::UserLists>();
    std::int64_t PausedUntil = 0; // unix seconds; 0: no pause
    int HistoryDays = 7;          // query history retention: 0 (off), 1, 7, 30 or 90
};

// "<absolute directory of argv0>/config.ini", or "" when that directory cannot be determined.
std::string ConfigPathBesideExecutable(std::string_view argv0);

// Thread safety: getters take a read lock and may run on any thread, the DNS thread included;
// they never wait for file I/O. Setters run on the control channel's setter thread: they exclude each other, swap
// the value under the write lock, save the file, then run the change callbacks that follow one of
// the fields they stored (and no other) on the calling thread, and return only when those have
// returned. Callbacks run without any lock held and may call the getters.
class Configuration final : public proxy::IConfigurator,
                            public uicommunicator::IConfigurator,
                            public history::ISettings {
public:
    // Loads `configPath` and fills the defaults; never fails. A missing, unreadable or undecodable
    // file gives an all-default record; one that exists is moved aside (see detail::loadConfig). Nothing is written
    // until the first setter. An empty `configPath` means the location is unknown: defaults, and every save fails
    // ("save config").
    Configuration(std::string configPath, std::string defaultDNSCryptStamp);
    static std::shared_ptr<Configuration> New(std::string configPath, std::string defaultDNSCryptStamp);

    Configuration(const Configuration&) = delete;
    Configuration& operator=(const Configuration&) = delete;

    std::string DNSCryptStamp() const override;
    std::string DohServerURL() const override;
    // Protection as it is now: chosen on and not paused.
    bool Enabled() const override;
    // Lists are shared snapshots: setters replace a list whole, so a returned list never changes.
    structs::ExtraDnsServersList ExtraDnsServersConfiguration() const override;
    structs::Filters Filters() const override;
    Uuid InstanceID() const override;  // fixed after construction
    structs::RegionsList RegionsConfiguration() const override;
    bool StrictMode() const override;
    structs::UserListsSnapshot UserLists() const override; // never null
    // The end of the running pause in unix seconds, or 0.
    std::int64_t PausedUntil() const override;
    int HistoryDays() const override;

    // Each setter logs its message first, then stores, saves and notifies the subscribers of its
    // fields, also when the value is unchanged: SetEnabled State and Pause, Pause and EndPause
    // Pause, the others the field of their name. A split-DNS list over structs::ExtraDnsServersBounds is refused whole (error
    // "refuse extra dns servers"): the old list stays, nothing is saved or notified. SetDohServerURL and
    // SetDNSCryptStamp ignore an empty string after logging it. SetEnabled also ends a pause.
    void SetDNSCryptStamp(const std::string& stamp) override;
    void SetDohServerURL(const std::string& url) override;
    void SetEnabled(bool enabled) override;
    // Calls the switch gate with `enabled` first; SetEnabled only when it succeeds. Without a
    // gate it is SetEnabled.
    Status SwitchEnabled(bool enabled) override;
    // What switches the system DNS for SwitchEnabled (the program). Call before the control
    // channel runs.
    void SetSwitchGate(std::function<Status(bool enabled)> gate) { m_switchGate = std::move(gate); }
    void SetExtraDnsServersConfiguration(structs::ExtraDnsServersConfiguration list) override;
    void SetFilters(const structs::Filters& filters) override;
    void SetRegionsConfiguration(structs::RegionsConfiguration list) override;
    // Logs, stores and saves; notifies no subscriber.
    void SetStrictMode(bool enabled) override;
    // Stores and saves; notifies no subscriber (the history applies it itself).
    void SetHistoryDays(int days) override;
    // Replaces the lists given (already in their stored form, see structs::UserListFromJson); a
    // missing list stays. Returns the lists as stored.
    structs::UserListsSnapshot SetUserLists(std::optional<std::vector<std::string>> allow,
                                            std::optional<std::vector<std::string>> block) override;
    // Holds protection off until now + `duration` (unix seconds, returned): saved, then the
    // subscribers switch the system DNS off. A pause while one runs replaces it. Refused while
    // protection is chosen off: nothing would be switched back on at its end.
    Result<std::int64_t> Pause(std::chrono::seconds duration) override;
    // Ends the pause that ends at `until` (saved, subscribers switch protection back on); false,
    // changing nothing, when no pause or another one runs (a later pause or a setState won).
    bool EndPause(std::int64_t until);
    // Encodes the record with `change` applied and compares its size with kMaxConfigSize.
    bool FitsWith(const uicommunicator::SettingsChange& change) const override;

    // The largest config.ini the load accepts (and so the largest a setter saves).
    static constexpr std::size_t kMaxConfigSize = 1024 * 1024;

    // Returns a new random handle for `callback`, which runs after each change of one of
    // `fields`; UnsubscribeFromChanges with an unknown handle does nothing.
    Uuid SubscribeToChanges(structs::ConfigFields fields,
                            std::function<void(structs::ConfigFields changed)> callback) override;
    void UnsubscribeFromChanges(const Uuid& id);

private:
    // Applies `change` under the write lock, saves, then notifies the subscribers of `changed`
    // (none when it is empty). A change whose record would encode larger than kMaxConfigSize is
    // not applied (error "refuse change").
    void update(const std::function<void(Cfg&)>& change, structs::ConfigFields changed);
    // The same, when `change` returns true; false leaves memory, file and subscribers alone.
    bool updateIf(const std::function<bool(Cfg&)>& change, structs::ConfigFields changed);
    void save(const Result<std::string>& bytes); // the encoded record
    void notifyAboutChanges(structs::ConfigFields changed);

    struct Subscription {
        structs::ConfigFields fields;
        std::function<void(structs::ConfigFields)> callback;
    };

    const std::string m_path;
    mutable std::shared_mutex m_mutex;  // guards m_config and m_subscriptions; never held across I/O
    std::mutex m_saveMutex;             // serialises setters, so the file follows memory in order
    Cfg m_config;  // InstanceID is set once in the constructor and read without the lock
    log::Logger m_logger;
    std::map<Uuid, std::shared_ptr<const Subscription>> m_subscriptions;
    std::function<Status(bool)> m_switchGate;
};

namespace detail {

// Strict whole-record decoding: any known key with a value of the wrong type (a malformed
// "instance_id" included), nesting deeper than 16 levels, or split-DNS rules over their bounds
// fail the whole record. Unknown keys are ignored; null leaves a field
// at its zero value.
Result<Cfg> decodeConfig(std::string_view bytes);
// Compact JSON, keys in field order, never-set lists as null, no trailing newline.
Result<std::string> encodeConfig(const Cfg& config);
// The loading path of the constructor: file → record → defaults. A file that exists but cannot be
// used (not a regular file or a link, over 1 MiB, nested too deeply, not decodable, rules over
// their bounds) is logged at error ("load config") and renamed to
// "<path>.unreadable-<YYYYmmddTHHMMSS>" beside it. A pause that ended before `now` (unix seconds)
// is dropped, so protection comes back at this start.
Cfg loadConfig(const std::string& path, const std::string& defaultDNSCryptStamp, const log::Logger& logger,
               std::int64_t now);

}  // namespace detail

}  // namespace velnord::configuration
