#include "configuration/configuration.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <vector>

#include <nlohmann/json.hpp>

#ifndef VELNOR_DEFAULT_DOH_URL
#error "VELNOR_DEFAULT_DOH_URL must be defined by the build"
#endif

namespace velnord::configuration {

namespace {

constexpr std::size_t kMaxConfigSize = 16 * 1024 * 1024;

Error systemError(std::string_view what, const std::string& path, int err)
{
    return Error(std::string(what) + " " + path + ": " + std::strerror(err));
}

}  // namespace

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

Result<Cfg> decodeConfig(std::string_view bytes)
{
    const auto json = nlohmann::json::parse(bytes.begin(), bytes.end(), nullptr, false);
    if (json.is_discarded()) return Error("invalid json");
    Cfg cfg;
    if (json.is_null()) return cfg;
    if (!json.is_object()) return Error("json: cannot unmarshal into cfg");
    const auto field = [&json](const char* key) -> const nlohmann::json* {
        const auto it = json.find(key);
        return it == json.end() || it->is_null() ? nullptr : &*it;
    };
    if (const auto* v = field("instance_id")) {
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
        cfg.ExtraDnsServersConfiguration = std::move(*list);
    }
    if (const auto* v = field("regions_configuration")) {
        auto list = structs::RegionsFromJson(*v);
        if (!list) return list.GetError();
        cfg.RegionsConfiguration = std::move(*list);
    }
    for (auto [key, out] : {std::pair{"doh_server_url", &cfg.DohServerURL}, std::pair{"dns_crypt_stamp", &cfg.DNSCryptStamp}}) {
        if (const auto* v = field(key)) {
            if (!v->is_string()) return Error(std::string("json: cannot unmarshal ") + key);
            *out = v->get<std::string>();
        }
    }
    return cfg;
}

Result<std::string> encodeConfig(const Cfg& config)
{
    try {
        nlohmann::ordered_json j = nlohmann::ordered_json::object();
        j["instance_id"] = config.InstanceID.ToString();
        j["is_enabled"] = config.IsEnabled;
        j["filters"] = structs::ToJson(config.Filters);
        j["extra_dns_servers_configuration"] = structs::ToJson(config.ExtraDnsServersConfiguration);
        j["regions_configuration"] = structs::ToJson(config.RegionsConfiguration);
        j["doh_server_url"] = config.DohServerURL;
        j["dns_crypt_stamp"] = config.DNSCryptStamp;
        // Invalid UTF-8 (only possible in a stamp given on the command line) becomes U+FFFD.
        return j.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace);
    } catch (const std::exception& e) {
        return Error(e.what());
    }
}

Result<std::string> readConfigFile(const std::string& path)
{
    if (path.empty()) return Error("config path is unknown");
    // O_NONBLOCK keeps a FIFO planted at the path from stalling the start.
    const int fd = ::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0) return systemError("open", path, errno);
    struct stat st {};
    std::string data;
    Error failure;
    bool failed = false;
    if (::fstat(fd, &st) != 0) {
        failure = systemError("stat", path, errno);
        failed = true;
    } else if (!S_ISREG(st.st_mode)) {
        failure = Error("open " + path + ": not a regular file");
        failed = true;
    } else if (static_cast<std::size_t>(st.st_size) > kMaxConfigSize) {
        failure = Error("open " + path + ": file too large");
        failed = true;
    } else {
        char buffer[8192];
        for (;;) {
            const ssize_t n = ::read(fd, buffer, sizeof buffer);
            if (n < 0 && errno == EINTR) continue;
            if (n < 0) {
                failure = systemError("read", path, errno);
                failed = true;
                break;
            }
            if (n == 0) break;
            data.append(buffer, static_cast<std::size_t>(n));
            if (data.size() > kMaxConfigSize) {
                failure = Error("read " + path + ": file too large");
                failed = true;
                break;
            }
        }
    }
    ::close(fd);
    if (failed) return failure;
    return data;
}

Status writeFileAtomically(const std::string& path, std::string_view bytes)
{
    if (path.empty()) return Error("config path is unknown");
    const std::filesystem::path target(path);
    std::filesystem::path dir = target.parent_path();
    if (dir.empty()) dir = ".";

    mode_t mode = 0600;
    struct stat old {};
    const bool keepOwner = ::lstat(path.c_str(), &old) == 0 && S_ISREG(old.st_mode);
    if (keepOwner) mode = old.st_mode & 07777;

    std::string tmpl = (dir / ("." + target.filename().string() + ".XXXXXX")).string();
    std::vector<char> name(tmpl.begin(), tmpl.end());
    name.push_back('\0');
    const int fd = ::mkostemp(name.data(), O_CLOEXEC);
    if (fd < 0) return systemError("create temporary file in", dir.string(), errno);
    const std::string tmpPath(name.data());

    const auto fail = [&](std::string_view what, int err) {
        ::close(fd);
        ::unlink(tmpPath.c_str());
        return Status(systemError(what, tmpPath, err));
    };
    if (::fchmod(fd, mode) != 0) return fail("chmod", errno);
    if (keepOwner && (old.st_uid != ::geteuid() || old.st_gid != ::getegid()))
        (void)::fchown(fd, old.st_uid, old.st_gid);  // best effort: only root can give files away
    std::size_t written = 0;
    while (written < bytes.size()) {
        const ssize_t n = ::write(fd, bytes.data() + written, bytes.size() - written);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return fail("write", errno);
        written += static_cast<std::size_t>(n);
    }
    if (::fsync(fd) != 0) return fail("sync", errno);
    if (::close(fd) != 0) {
        const int err = errno;
        ::unlink(tmpPath.c_str());
        return systemError("close", tmpPath, err);
    }
    // rename() replaces a symbolic link at `path` itself; it never writes through it.
    if (::rename(tmpPath.c_str(), path.c_str()) != 0) {
        const int err = errno;
        ::unlink(tmpPath.c_str());
        return systemError("rename to", path, err);
    }
    // Make the rename itself durable; a failure here leaves a complete file either way.
    const int dirFd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dirFd >= 0) {
        (void)::fsync(dirFd);
        ::close(dirFd);
    }
    return Status::Ok();
}

void removeStaleTemporaries(const std::string& path)
{
    if (path.empty()) return;
    const std::filesystem::path target(path);
    const std::string prefix = "." + target.filename().string() + ".";
    std::error_code ec;
    const auto dir = target.parent_path().empty() ? std::filesystem::path(".") : target.parent_path();
    for (std::filesystem::directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec)) {
        const auto name = it->path().filename().string();
        // mkostemp names: the prefix and six characters.
        if (name.size() == prefix.size() + 6 && name.compare(0, prefix.size(), prefix) == 0) {
            std::error_code ignored;
            std::filesystem::remove(it->path(), ignored);
        }
    }
}

Cfg loadConfig(const std::string& path, const std::string& defaultDNSCryptStamp)
{
    Cfg cfg;
    if (auto bytes = readConfigFile(path)) {
        if (auto decoded = decodeConfig(*bytes)) cfg = std::move(*decoded);
    }
    if (cfg.InstanceID.IsNil()) cfg.InstanceID = Uuid::NewRandom();
    if (cfg.DohServerURL.empty()) cfg.DohServerURL = VELNOR_DEFAULT_DOH_URL;
    if (cfg.DNSCryptStamp.empty()) cfg.DNSCryptStamp = defaultDNSCryptStamp;
    return cfg;
}

}  // namespace detail

Configuration::Configuration(std::string configPath, std::string defaultDNSCryptStamp)
    : m_path(std::move(configPath)),
      m_config(detail::loadConfig(m_path, defaultDNSCryptStamp)),
      m_logger(log::Root().New({"module", "configurator"}))
{
    detail::removeStaleTemporaries(m_path);
}

std::shared_ptr<Configuration> Configuration::New(std::string configPath, std::string defaultDNSCryptStamp)
{
    return std::make_shared<Configuration>(std::move(configPath), std::move(defaultDNSCryptStamp));
}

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

bool Configuration::Enabled() const
{
    std::shared_lock lock(m_mutex);
    return m_config.IsEnabled;
}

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

void Configuration::SetDNSCryptStamp(const std::string& stamp)
{
    m_logger.Info("set dns crypt stamp", {"stamp", stamp});
    if (stamp.empty()) return;
    update([&stamp](Cfg& c) { c.DNSCryptStamp = stamp; });
}

void Configuration::SetDohServerURL(const std::string& url)
{
    m_logger.Info("set doh server url", {"url", url});
    if (url.empty()) return;
    update([&url](Cfg& c) { c.DohServerURL = url; });
}

void Configuration::SetEnabled(bool enabled)
{
    m_logger.Info("set enabled", {"is enabled", enabled});
    update([enabled](Cfg& c) { c.IsEnabled = enabled; });
}

void Configuration::SetExtraDnsServersConfiguration(structs::ExtraDnsServersConfiguration list)
{
    m_logger.Info("set extra dns servers");
    auto snapshot = std::make_shared<const structs::ExtraDnsServersConfiguration>(std::move(list));
    update([&snapshot](Cfg& c) { c.ExtraDnsServersConfiguration = std::move(snapshot); });
}

void Configuration::SetFilters(const structs::Filters& filters)
{
    m_logger.Info("set filters");
    update([&filters](Cfg& c) { c.Filters = filters; });
}

void Configuration::SetRegionsConfiguration(structs::RegionsConfiguration list)
{
    m_logger.Info("set regions");
    auto snapshot = std::make_shared<const structs::RegionsConfiguration>(std::move(list));
    update([&snapshot](Cfg& c) { c.RegionsConfiguration = std::move(snapshot); });
}

Uuid Configuration::SubscribeToChanges(std::function<void()> callback)
{
    auto fn = std::make_shared<const std::function<void()>>(std::move(callback));
    std::unique_lock lock(m_mutex);
    Uuid id = Uuid::NewRandom();
    while (m_subscriptions.contains(id)) id = Uuid::NewRandom();
    m_subscriptions.emplace(id, std::move(fn));
    return id;
}

void Configuration::UnsubscribeFromChanges(const Uuid& id)
{
    std::unique_lock lock(m_mutex);
    m_subscriptions.erase(id);
}

void Configuration::update(const std::function<void(Cfg&)>& change)
{
    {
        // The write lock covers only the swap in memory, so readers on the DNS thread never wait
        // for the disk; the save lock keeps concurrent setters (and their files) in order.
        std::lock_guard saving(m_saveMutex);
        Cfg snapshot;
        {
            std::unique_lock lock(m_mutex);
            change(m_config);
            snapshot = m_config;
        }
        save(snapshot);
    }
    notifyAllAboutChanges();
}

void Configuration::save(const Cfg& snapshot)
{
    auto bytes = detail::encodeConfig(snapshot);
    if (!bytes) {
        m_logger.Error("marshal config", {"error", bytes.GetError()});
        return;
    }
    if (auto written = detail::writeFileAtomically(m_path, *bytes); !written)
        m_logger.Error("save config", {"error", written.GetError()});
}

void Configuration::notifyAllAboutChanges()
{
    std::vector<std::shared_ptr<const std::function<void()>>> callbacks;
    {
        std::shared_lock lock(m_mutex);
        callbacks.reserve(m_subscriptions.size());
        for (const auto& [id, fn] : m_subscriptions) callbacks.push_back(fn);
    }
    for (const auto& fn : callbacks) (*fn)();
}

}  // namespace velnord::configuration
