/*
 * Holds the service's settings in memory and keeps them in step with one JSON file. Construction
 * goes through loadConfig, which reads the file, hands it to decodeConfig and fills what is
 * missing with defaults. Setters end in updateIf, which edits a copy of the record, encodes it,
 * swaps it in, saves it and then calls the subscribers of the changed fields. Two locks divide the
 * work: m_saveMutex puts the setters in sequence, while m_mutex covers short accesses to the
 * record and the subscriptions. Size and bounds are checked both when setting and when loading, so
 * the two sides have to stay in agreement.
 */
#include "configuration/configuration.h"

#include <algorithm>

#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <vector>

#include <nlohmann/json.hpp>

#include "build_settings.h"
#include "platform/file.h"
#include "util/unixtime.h"

namespace velnord::configuration {

namespace {

// The setters never save more (see Configuration::FitsWith), so every saved record loads again.
constexpr std::size_t kMaxConfigSize = Configuration::kMaxConfigSize;
constexpr std::size_t kMaxConfigDepth = 16;

// True when no array or object in `bytes` nests deeper than `maxDepth`. Strings are skipped, so
// brackets inside them do not count; invalid JSON is left to the parser.
bool nestingWithin(std::string_view bytes, std::size_t maxDepth)
{
    // Counts open brackets: `[[1]]` reaches 2, while `{"a":"[["}` reaches only 1 because the inner
    // brackets are in a string.
    std::size_t depth = 0;
    bool inString = false;
    for (std::size_t i = 0; i < bytes.size(); ++i) {
        const char c = bytes[i];
        if (inString) {
            // The character after a backslash is skipped, so an escaped quote does not end the
            // string.
            if (c == '\\')
                ++i;
            else if (c == '"')
                inString = false;
        } else if (c == '"') {
            inString = true;
        } else if (c == '[' || c == '{') {
            if (++depth > maxDepth) return false;
        } else if ((c == ']' || c == '}') && depth > 0) {
            // The depth > 0 condition above keeps a stray closing bracket from wrapping the
            // unsigned counter; the parser rejects such input later.
            --depth;
        }
    }
    return true;
}

}  // namespace

// With /opt as the working directory, "bin/velnord" gives "/opt/bin/config.ini". A bare "velnord"
// has no parent path, so "." stands in for it and the result is "/opt/config.ini" once normalised.
std::string ConfigPathBesideExecutable(std::string_view argv0)
{
    if (argv0.empty()) return {};
    std::error_code ec;
    std::filesystem::path dir = std::filesystem::path(argv0).parent_path();
    if (dir.empty()) dir = ".";
    const auto absolute = std::filesystem::absolute(dir, ec);
    if (ec) return {};
    return (absolute.lexically_normal() / "config.ini").string();
}

namespace detail {

// Runs from cheap checks to costly ones: size, nesting, parsing, then the fields one by one. The
// first field that fails ends the decoding, and the partly filled record is dropped with it. Empty
// input is not valid JSON and so is an error, whereas the JSON value null gives a default record.
Result<Cfg> decodeConfig(std::string_view bytes)
{
    if (bytes.size() > kMaxConfigSize) return Error("config too large");
    // Checked before building the document: a deeply nested file costs time and memory, and the
    // record itself is at most four levels deep.
    if (!nestingWithin(bytes, kMaxConfigDepth)) return Error("invalid json: nested too deeply");
    // The last argument turns exceptions off: a syntax error comes back as a discarded value.
    const auto json = nlohmann::json::parse(bytes.begin(), bytes.end(), nullptr, false);
    if (json.is_discarded()) return Error("invalid json");
    Cfg cfg;
    if (json.is_null()) return cfg;
    if (!json.is_object()) return Error("json: cannot unmarshal into cfg");
    // Treats a missing key and a null value alike, so both leave the default of Cfg in place.
    const auto field = [&json](const char* key) -> const nlohmann::json* {
        const auto it = json.find(key);
        return it == json.end() || it->is_null() ? nullptr : &*it;
    };
    if (const auto* v = field("instance_id")) {
        // The type is tested before the value is read, here and for the fields below, because
        // nlohmann's get functions throw on a mismatch.
        if (!v->is_string()) return Error("json: cannot unmarshal instance_id");
        const auto id = Uuid::Parse(v->get_ref<const std::string&>());
        if (!id) return Error("invalid UUID in instance_id");
        cfg.InstanceID = *id;
    }
    if (const auto* v = field("is_enabled")) {
        if (!v->is_boolean()) return Error("json: cannot unmarshal is_enabled");
        cfg.IsEnabled = v->get<bool>();
    }
    if (const auto* v = field("filters")) {
        auto filters = structs::FiltersFromJson(*v);
        if (!filters) return filters.GetError();
        cfg.Filters = *filters;
    }
    if (const auto* v = field("extra_dns_servers_configuration")) {
        auto list = structs::ExtraDnsServersFromJson(*v);
        if (!list) return list.GetError();
        // A null pointer means the list was never set, so there is nothing to check against the
        // bounds.
        if (*list) {
            if (auto bounded = structs::CheckExtraDnsServersBounds(**list); !bounded)
                return bounded.GetError().Wrap("extra_dns_servers_configuration");
        }
        cfg.ExtraDnsServersConfiguration = std::move(*list);
    }
    if (const auto* v = field("regions_configuration")) {
        auto list = structs::RegionsFromJson(*v);
        if (!list) return list.GetError();
        cfg.RegionsConfiguration = std::move(*list);
    }
    // Each key is paired with a pointer to its target, so the loop writes straight into cfg.
    for (auto [key, out] : {std::pair{"doh_server_url", &cfg.DohServerURL}, std::pair{"dns_crypt_stamp", &cfg.DNSCryptStamp}}) {
        if (const auto* v = field(key)) {
            if (!v->is_string()) return Error(std::string("json: cannot unmarshal ") + key);
            *out = v->get<std::string>();
        }
    }
    if (const auto* v = field("strict_mode")) {
        if (!v->is_boolean()) return Error("json: cannot unmarshal strict_mode");
        cfg.StrictMode = v->get<bool>();
    }
    // One present key is enough to build a new pair of lists, with the other list empty. With
    // neither key, cfg keeps the empty lists it was created with, so the pointer is not null
    // either way.
    if (field("allow_list") || field("block_list")) {
        structs::UserLists lists;
        for (auto [key, out] : {std::pair{"allow_list", &lists.Allow}, std::pair{"block_list", &lists.Block}}) {
            if (const auto* v = field(key)) {
                auto list = structs::UserListFromJson(*v);
                if (!list) return list.GetError().Wrap(key);
                *out = std::move(*list);
            }
        }
        cfg.UserLists = std::make_shared<const structs::UserLists>(std::move(lists));
    }
    if (const auto* v = field("paused_until")) {
        // Negative times are refused, since 0 already stands for "no pause".
        if (!v->is_number_integer() || v->get<std::int64_t>() < 0) return Error("json: cannot unmarshal paused_until");
        cfg.PausedUntil = v->get<std::int64_t>();
    }
    if (const auto* v = field("history_days")) {
        // Compared as a 64-bit integer against the permitted values first, so the later get<int>
        // cannot cut off a large number.
        const bool valid = v->is_number_integer() &&
                           std::find(std::begin(uicommunicator::kHistoryDays), std::end(uicommunicator::kHistoryDays),
                                     v->get<std::int64_t>()) != std::end(uicommunicator::kHistoryDays);
        if (!valid) return Error("json: cannot unmarshal history_days");
        cfg.HistoryDays = v->get<int>();
    }
    return cfg;
}

// Writes the fields that decodeConfig reads; a new setting needs a line in both, or it is lost at
// the next start. Exceptions from the JSON library are turned into an Error here, so callers have
// one kind of failure to handle.
Result<std::string> encodeConfig(const Cfg& config)
{
    try {
        // ordered_json keeps insertion order, so the order of the assignments below is the order
        // in the file. The dump is compact and leaves non-ASCII text as UTF-8, which counts
        // towards kMaxConfigSize: "é" takes two bytes, not the six of an escape.
        nlohmann::ordered_json j = nlohmann::ordered_json::object();
        j["instance_id"] = config.InstanceID.ToString();
        j["is_enabled"] = config.IsEnabled;
        j["filters"] = structs::ToJson(config.Filters);
        j["extra_dns_servers_configuration"] = structs::ToJson(config.ExtraDnsServersConfiguration);
        j["regions_configuration"] = structs::ToJson(config.RegionsConfiguration);
        j["doh_server_url"] = config.DohServerURL;
        j["dns_crypt_stamp"] = config.DNSCryptStamp;
        j["strict_mode"] = config.StrictMode;
        // A null pointer is written as two empty lists.
        const auto& lists = config.UserLists ? *config.UserLists : structs::UserLists{};
        j["allow_list"] = lists.Allow;
        j["block_list"] = lists.Block;
        j["paused_until"] = config.PausedUntil;
        j["history_days"] = config.HistoryDays;
        // Invalid UTF-8 (only possible in a stamp given on the command line) becomes U+FFFD.
        return j.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace);
    } catch (const std::exception& e) {
        return Error(e.what());
    }
}

// Takes the time as a parameter and formats it as local time. The name is only precise to the
// second, so two calls within one second give the same name; loadConfig deals with that by adding
// a number.
std::string asideName(const std::string& path, std::chrono::system_clock::time_point now)
{
    const std::time_t secs = std::chrono::system_clock::to_time_t(now);
    std::tm tm{};
    localtime_r(&secs, &tm);
    char stamp[32];
    const std::size_t n = std::strftime(stamp, sizeof stamp, "%Y%m%dT%H%M%S", &tm);
    return path + ".unreadable-" + std::string(stamp, n);
}

// Always yields a usable record. Three cases end in defaults: an unknown path and a missing file,
// both silently, and a file that exists but fails, which is logged and renamed.
Cfg loadConfig(const std::string& path, const std::string& defaultDNSCryptStamp, const log::Logger& logger,
               std::int64_t now)
{
    Cfg cfg;
    // Starts as an error so that an empty path, which skips the read, takes neither branch below
    // and goes on to the defaults.
    Result<Cfg> loaded = Error("config path is unknown");
    if (!path.empty()) {
        auto bytes = platform::ReadRegularFile(path, {.maxBytes = kMaxConfigSize});
        loaded = bytes ? decodeConfig(*bytes) : Result<Cfg>(bytes.GetError());
    }
    if (loaded) {
        cfg = std::move(*loaded);
    } else if (!path.empty() && loaded.GetError().Code() != std::errc::no_such_file_or_directory) {
        // Whole file or nothing: the defaults apply. The file is moved aside before anything is
        // saved, so that the next setter does not overwrite the user's rules, stamp and id.
        std::string aside = asideName(path, std::chrono::system_clock::now());
        // Looks for a free name by adding "-1", "-2" and so on up to "-99", so that files set
        // aside earlier are kept.
        for (int n = 1; ::access(aside.c_str(), F_OK) == 0 && n < 100; ++n)
            aside = asideName(path, std::chrono::system_clock::now()) + "-" + std::to_string(n);
        if (::rename(path.c_str(), aside.c_str()) == 0) {
            logger.Error("load config", {"error", loaded.GetError(), "moved to", aside});
        } else {
            logger.Error("load config", {"error", loaded.GetError()});
            logger.Error("move unreadable config aside", {"error", platform::SystemError("rename", path, errno)});
        }
    }
    // Nothing is saved here, so a start without a stored id gets a different one each time until a
    // setter writes the file.
    if (cfg.InstanceID.IsNil()) cfg.InstanceID = Uuid::NewRandom();
    if (cfg.DohServerURL.empty()) cfg.DohServerURL = build::kDefaultDohURL;
    // The default is filled into the record itself, so the next save writes it out. From then on
    // the stored stamp wins over the default passed at a later start.
    if (cfg.DNSCryptStamp.empty()) cfg.DNSCryptStamp = defaultDNSCryptStamp;
    // With `now` at 1000, a pause until 1000 is over and is dropped, while one until 1001 is kept
    // and still needs an EndPause(1001).
    if (cfg.PausedUntil != 0 && cfg.PausedUntil <= now) {
        logger.Info("pause ended while stopped", {"until", cfg.PausedUntil});
        cfg.PausedUntil = 0;
    }
    return cfg;
}

}  // namespace detail

Configuration::Configuration(std::string configPath, std::string defaultDNSCryptStamp)
    : m_path(std::move(configPath)), m_logger(log::Root().New({"module", "configurator"}))
{
    // Assigned in the body, not in the initialiser list: m_config is declared before m_logger,
    // which loadConfig needs. No lock is taken, as no other thread can have the object yet.
    m_config = detail::loadConfig(m_path, defaultDNSCryptStamp, m_logger, util::UnixNow());
    platform::RemoveStaleTemporaries(m_path);
}

std::shared_ptr<Configuration> Configuration::New(std::string configPath, std::string defaultDNSCryptStamp)
{
    return std::make_shared<Configuration>(std::move(configPath), std::move(defaultDNSCryptStamp));
}

// Returns a copy, as do the other getters: a reference into m_config would be read after the lock
// is gone.
std::string Configuration::DNSCryptStamp() const
{
    std::shared_lock lock(m_mutex);
    return m_config.DNSCryptStamp;
}

std::string Configuration::DohServerURL() const
{
    std::shared_lock lock(m_mutex);
    return m_config.DohServerURL;
}

// Tests the stored end time against 0, not against the clock. A pause whose time has passed
// therefore still counts until EndPause or SetEnabled clears it.
bool Configuration::Enabled() const
{
    std::shared_lock lock(m_mutex);
    return m_config.IsEnabled && m_config.PausedUntil == 0;
}

// Copies just the shared pointer under the lock, so the cost does not grow with the length of the
// list.
structs::ExtraDnsServersList Configuration::ExtraDnsServersConfiguration() const
{
    std::shared_lock lock(m_mutex);
    return m_config.ExtraDnsServersConfiguration;
}

structs::Filters Configuration::Filters() const
{
    std::shared_lock lock(m_mutex);
    return m_config.Filters;
}

Uuid Configuration::InstanceID() const { return m_config.InstanceID; }

structs::RegionsList Configuration::RegionsConfiguration() const
{
    std::shared_lock lock(m_mutex);
    return m_config.RegionsConfiguration;
}

bool Configuration::StrictMode() const
{
    std::shared_lock lock(m_mutex);
    return m_config.StrictMode;
}

void Configuration::SetStrictMode(bool enabled)
{
    m_logger.Info("set strict mode", {"enabled", enabled});
    update([enabled](Cfg& c) { c.StrictMode = enabled; }, {});
}

int Configuration::HistoryDays() const
{
    std::shared_lock lock(m_mutex);
    return m_config.HistoryDays;
}

// Callers must pass one of uicommunicator::kHistoryDays: the number is stored as given, and
// decodeConfig accepts no others.
void Configuration::SetHistoryDays(int days)
{
    update([days](Cfg& c) { c.HistoryDays = days; }, {});
}

structs::UserListsSnapshot Configuration::UserLists() const
{
    std::shared_lock lock(m_mutex);
    return m_config.UserLists;
}

std::int64_t Configuration::PausedUntil() const
{
    std::shared_lock lock(m_mutex);
    return m_config.PausedUntil;
}

void Configuration::SetDNSCryptStamp(const std::string& stamp)
{
    m_logger.Info("set dns crypt stamp", {"stamp", stamp});
    if (stamp.empty()) return;
    // Capturing by reference is fine here and in the other setters, because update runs the change
    // before it returns.
    update([&stamp](Cfg& c) { c.DNSCryptStamp = stamp; }, {structs::ConfigField::DNSCryptStamp});
}

void Configuration::SetDohServerURL(const std::string& url)
{
    m_logger.Info("set doh server url", {"url", url});
    if (url.empty()) return;
    update([&url](Cfg& c) { c.DohServerURL = url; }, {structs::ConfigField::DohServerURL});
}

// The gate comes first so that its failure leaves record, file and subscribers untouched and
// reaches the caller as the returned status.
Status Configuration::SwitchEnabled(bool enabled)
{
    if (m_switchGate) {
        if (auto st = m_switchGate(enabled); !st) return st;
    }
    SetEnabled(enabled);
    return Status::Ok();
}

void Configuration::SetEnabled(bool enabled)
{
    m_logger.Info("set enabled", {"is enabled", enabled});
    update(
        [enabled](Cfg& c) {
            c.IsEnabled = enabled;
            // Cleared when switching on as well as off. A later EndPause for the old pause then
            // finds another value and does nothing.
            c.PausedUntil = 0;
        },
        structs::kProtectionFields);
}

void Configuration::SetExtraDnsServersConfiguration(structs::ExtraDnsServersConfiguration list)
{
    m_logger.Info("set extra dns servers");
    // The same check as in decodeConfig; a list accepted here but refused there would cost the
    // whole record at the next start.
    if (auto bounded = structs::CheckExtraDnsServersBounds(list); !bounded) {
        m_logger.Error("refuse extra dns servers", {"error", bounded.GetError(), "rules", list.size()});
        return;
    }
    // Built before any lock is taken, and const, so readers can share it. The change may move it
    // out because updateIf calls the change once at most.
    auto snapshot = std::make_shared<const structs::ExtraDnsServersConfiguration>(std::move(list));
    update([&snapshot](Cfg& c) { c.ExtraDnsServersConfiguration = std::move(snapshot); },
           {structs::ConfigField::ExtraDnsServers});
}

void Configuration::SetFilters(const structs::Filters& filters)
{
    m_logger.Info("set filters");
    update([&filters](Cfg& c) { c.Filters = filters; }, {structs::ConfigField::Filters});
}

void Configuration::SetRegionsConfiguration(structs::RegionsConfiguration list)
{
    m_logger.Info("set regions");
    if (auto bounded = structs::CheckRegionsBounds(list); !bounded) {
        m_logger.Error("refuse regions", {"error", bounded.GetError(), "regions", list.size()});
        return;
    }
    auto snapshot = std::make_shared<const structs::RegionsConfiguration>(std::move(list));
    update([&snapshot](Cfg& c) { c.RegionsConfiguration = std::move(snapshot); }, {structs::ConfigField::Regions});
}

structs::UserListsSnapshot Configuration::SetUserLists(std::optional<std::vector<std::string>> allow,
                                                       std::optional<std::vector<std::string>> block)
{
    // Only the number of entries goes to the log, not the entries. It is read before the change
    // below moves the lists away.
    const auto entries = [](const auto& list) { return list ? log::Value(list->size()) : log::Value("unchanged"); };
    m_logger.Info("set user lists", {"allow", entries(allow), "block", entries(block)});
    structs::UserListsSnapshot stored;
    const bool taken = updateIf(
        [&](Cfg& c) {
            // The stored lists are shared and const, so they are copied, altered and published
            // under a new pointer; a reader holding the old snapshot sees no change.
            auto lists = *c.UserLists;
            if (allow) lists.Allow = std::move(*allow);
            if (block) lists.Block = std::move(*block);
            c.UserLists = stored = std::make_shared<const structs::UserLists>(std::move(lists));
            return true;
        },
        {structs::ConfigField::UserLists});
    // `stored` is set before updateIf checks the size, so after a refusal it holds lists that were
    // not kept. The current ones are returned in that case.
    return taken ? stored : UserLists();
}

Result<std::int64_t> Configuration::Pause(std::chrono::seconds duration)
{
    // At time 1000 a pause of 300 seconds ends at 1300. That number also identifies the pause for
    // EndPause.
    const std::int64_t until = util::UnixNow() + duration.count();
    m_logger.Info("pause", {"until", until});
    // updateIf returns false for two reasons, and this flag tells them apart: set when the change
    // itself declined, unset when the record was too large.
    bool off = false;
    const bool paused = updateIf(
        [until, &off](Cfg& c) {
            off = !c.IsEnabled;
            if (off) return false;
            c.PausedUntil = until;
            return true;
        },
        {structs::ConfigField::Pause});
    if (!paused) {
        const Error error(off ? "protection is off" : "too large");
        m_logger.Error("refuse pause", {"error", error});
        return error;
    }
    return until;
}

bool Configuration::EndPause(std::int64_t until)
{
    const bool ended = updateIf(
        [until](Cfg& c) {
            // If a pause until 1300 was replaced by one until 1600, EndPause(1300) finds 1600 and
            // leaves it running. Without the test for 0, EndPause(0) would match a record that has
            // no pause, then save it and notify for nothing.
            if (until == 0 || c.PausedUntil != until) return false;
            c.PausedUntil = 0;
            return true;
        },
        {structs::ConfigField::Pause});
    if (ended) m_logger.Info("end pause", {"until", until});
    return ended;
}

Uuid Configuration::SubscribeToChanges(structs::ConfigFields fields,
                                       std::function<void(structs::ConfigFields changed)> callback)
{
    // Held by shared pointer so that notifyAboutChanges can keep it alive and call it after
    // releasing the lock.
    auto fn = std::make_shared<const Subscription>(Subscription{fields, std::move(callback)});
    std::unique_lock lock(m_mutex);
    Uuid id = Uuid::NewRandom();
    while (m_subscriptions.contains(id)) id = Uuid::NewRandom();
    m_subscriptions.emplace(id, std::move(fn));
    return id;
}

// Only later notifications are stopped. One already in progress may have copied the subscription
// and can still run its callback after this returns, so what the callback uses must outlive that.
void Configuration::UnsubscribeFromChanges(const Uuid& id)
{
    std::unique_lock lock(m_mutex);
    m_subscriptions.erase(id);
}

void Configuration::update(const std::function<void(Cfg&)>& change, structs::ConfigFields changed)
{
    (void)updateIf(
        [&change](Cfg& c) {
            change(c);
            return true;
        },
        changed);
}

// A dry run on a copy: neither the record nor the file changes. The answer holds for the record as
// it is now, and updateIf checks the size again when the change is really made. A record that
// cannot be encoded does not fit.
bool Configuration::FitsWith(const uicommunicator::SettingsChange& change) const
{
    Cfg next;
    {
        std::shared_lock lock(m_mutex);
        next = m_config;
    }
    // Empty strings are skipped because the matching setters ignore them too.
    if (change.dnsCryptStamp && !change.dnsCryptStamp->empty()) next.DNSCryptStamp = *change.dnsCryptStamp;
    if (change.dohServerURL && !change.dohServerURL->empty()) next.DohServerURL = *change.dohServerURL;
    if (change.extraDnsServers)
        next.ExtraDnsServersConfiguration =
            std::make_shared<const structs::ExtraDnsServersConfiguration>(*change.extraDnsServers);
    if (change.regions)
        next.RegionsConfiguration = std::make_shared<const structs::RegionsConfiguration>(*change.regions);
    if (change.allow || change.block) {
        auto lists = *next.UserLists;
        if (change.allow) lists.Allow = *change.allow;
        if (change.block) lists.Block = *change.block;
        next.UserLists = std::make_shared<const structs::UserLists>(std::move(lists));
    }
    const auto bytes = detail::encodeConfig(next);
    return bytes && bytes->size() <= kMaxConfigSize;
}

// The single path by which the record changes after construction. It returns false if `change`
// declines or the record is too large. A failed save is only logged: the new value stays in
// memory, the subscribers are told and the result is true.
bool Configuration::updateIf(const std::function<bool(Cfg&)>& change, structs::ConfigFields changed)
{
    {
        // The write lock covers only the swap in memory, so readers on the DNS thread never wait
        // for the disk; the save lock keeps concurrent setters (and their files) in order.
        std::lock_guard saving(m_saveMutex);
        // The change works on a copy, so a refusal has nothing to undo. m_saveMutex is held from
        // this read to the write below, so no other setter's change can slip in between and be
        // lost.
        Cfg snapshot;
        {
            std::shared_lock lock(m_mutex);
            snapshot = m_config;
        }
        if (!change(snapshot)) return false;
        // Checked before memory changes: a record the next start would refuse is never kept.
        auto bytes = detail::encodeConfig(snapshot);
        // A record that failed to encode passes this test; save() then logs the error and writes
        // nothing.
        if (bytes && bytes->size() > kMaxConfigSize) {
            m_logger.Error("refuse change", {"error", "too large", "bytes", bytes->size()});
            return false;
        }
        {
            std::unique_lock lock(m_mutex);
            m_config = snapshot;
        }
        // Still under m_saveMutex, or an older record could reach the disk after a newer one.
        save(bytes);
    }
    // Called after m_saveMutex is released. That mutex is not recursive, so a callback that used a
    // setter would otherwise deadlock.
    if (!changed.Empty()) notifyAboutChanges(changed);
    return true;
}

// Receives the bytes updateIf already encoded for its size check, so the record is not encoded
// twice.
void Configuration::save(const Result<std::string>& bytes)
{
    if (!bytes) {
        m_logger.Error("marshal config", {"error", bytes.GetError()});
        return;
    }
    if (m_path.empty()) {
        m_logger.Error("save config", {"error", "config path is unknown"});
        return;
    }
    // A new file is made readable and writable by its owner only; an existing one keeps its mode.
    if (auto written = platform::WriteFileAtomically(m_path, *bytes, {.mode = 0600, .keepExistingMode = true});
        !written)
        m_logger.Error("save config", {"error", written.GetError()});
}

void Configuration::notifyAboutChanges(structs::ConfigFields changed)
{
    // The matching subscriptions are collected under the read lock and called without it, so a
    // callback may subscribe or unsubscribe, which takes the write lock.
    std::vector<std::shared_ptr<const Subscription>> due;
    {
        std::shared_lock lock(m_mutex);
        for (const auto& [id, subscription] : m_subscriptions)
            if (subscription->fields.Intersects(changed)) due.push_back(subscription);
    }
    // Each callback gets the whole set of changed fields, not just those it subscribed to.
    for (const auto& subscription : due) subscription->callback(changed);
}

}  // namespace velnord::configuration
