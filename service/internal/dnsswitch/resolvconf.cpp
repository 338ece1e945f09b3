/*
 * Switches DNS by replacing resolv.conf with a version that names the loopback address as its
 * server, and later puts back the file, link or absence found before. Snapshot records both sides
 * in one JSON text: what to restore, and the exact bytes to write while on. Apply, IsApplied and
 * Restore each decode that text and need nothing else from Snapshot, so one saved by an earlier
 * run serves as well. Apart from this, a watcher thread reports changes through inotify; a pipe
 * ends it, and a mutex guards its start and stop.
 */
#include "dnsswitch/resolvconf.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <filesystem>
#include <system_error>

#include <nlohmann/json.hpp>
#include <sodium.h>

#include "dnsswitch/networksetup.h"
#include "platform/file.h"

namespace velnord::dnsswitch {

namespace {

// Far above any real resolv.conf (glibc reads a few kilobytes of it), low enough to bound memory.
constexpr std::size_t kMaxFileSize = 4 * 1024 * 1024;
// Readable by everyone, since the resolver code runs inside each program under that program's own
// user.
constexpr mode_t kSwitchedMode = 0644;

// Gives malformed snapshots one common code, so a caller can tell them from a file system failure.
Error invalid(const std::string& why)
{
    return Error(std::make_error_code(std::errc::invalid_argument), "invalid resolv.conf snapshot: " + why);
}

std::string toBase64(std::string_view bytes)
{
    // The encoded length includes a terminating zero: 5 bytes take 8 characters plus 1, so the
    // string is made 9 long and cut to 8 below.
    std::string out(sodium_base64_encoded_len(bytes.size(), sodium_base64_VARIANT_ORIGINAL), '\0');
    sodium_bin2base64(out.data(), out.size(), reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size(),
                      sodium_base64_VARIANT_ORIGINAL);
    out.resize(out.size() - 1); // the terminating zero
    return out;
}

std::optional<std::string> fromBase64(std::string_view text)
{
    // Room for the longest result: 8 characters give 8 / 4 * 3 + 3 = 9 bytes, of which at most 6
    // are used. The extra 3 cover a length that is no multiple of four.
    std::string out(text.size() / 4 * 3 + 3, '\0');
    std::size_t length = 0;
    // With a null end pointer libsodium fails on anything left after the base64 text, so trailing
    // characters are refused and not ignored.
    if (sodium_base642bin(reinterpret_cast<unsigned char*>(out.data()), out.size(), text.data(), text.size(), nullptr,
                          &length, nullptr, sodium_base64_VARIANT_ORIGINAL) != 0)
        return std::nullopt;
    out.resize(length);
    return out;
}

// Reads what `path` names, following a link (into /proc too, whose files report size 0), without
// blocking on a FIFO, up to kMaxFileSize.
Result<std::string> readThrough(const std::string& path)
{
    return platform::ReadRegularFile(path, {.maxBytes = kMaxFileSize, .followLink = true, .anyOwner = true});
}

Status writeFile(const std::string& path, std::string_view bytes, mode_t mode)
{
    // Renaming over a mount point fails with EBUSY, and resolv.conf is often one inside a
    // container; inPlaceIfBusy is for that case.
    return platform::WriteFileAtomically(path, bytes, {.mode = mode, .inPlaceIfBusy = true});
}

// A link at `path` to `target`, made beside it and renamed over it, so that the path never goes missing.
Status writeLink(const std::string& path, const std::string& target)
{
    const auto dir = std::filesystem::path(path).parent_path();
    // Lies in the same folder because rename replaces a path in one step only within one file
    // system. The process id keeps two processes from using the same name.
    const std::string temporary =
        (dir / (".velnord-link-" + std::to_string(::getpid()) + "-" + std::filesystem::path(path).filename().string()))
            .string();
    (void)::unlink(temporary.c_str());
    // symlink fails on a name that exists, which is why a leftover was removed first.
    if (::symlink(target.c_str(), temporary.c_str()) != 0) return platform::SystemError("link", temporary, errno);
    if (::rename(temporary.c_str(), path.c_str()) != 0) {
        // Kept before unlink, which can overwrite errno.
        const int err = errno;
        (void)::unlink(temporary.c_str());
        return platform::SystemError("rename to", path, err);
    }
    // A bare file name has an empty parent, which means the working directory.
    platform::SyncFolder(dir.empty() ? "." : dir.string());
    return Status::Ok();
}

// The first word of a line and the rest, blanks trimmed.
std::pair<std::string_view, std::string_view> keyword(std::string_view line)
{
    // "search lan corp" gives {"search", "lan corp"}, and a single word gives an empty rest. Both
    // views point into the caller's text, which has to outlive them.
    line = detail::Trim(line);
    const auto end = line.find_first_of(" \t");
    if (end == std::string_view::npos) return {line, {}};
    return {line.substr(0, end), detail::Trim(line.substr(end))};
}

// The fields in use depend on the kind: "file" has bytes and mode, "link" has a target, "absent"
// has neither. `switched` is filled for all three.
struct Saved {
    std::string kind; // "file", "link" or "absent"
    std::string bytes;
    mode_t mode = 0644;
    std::string target;
    std::string switched; // the file written while on
};

Result<Saved> decode(std::string_view snapshot)
{
    const auto json = nlohmann::json::parse(snapshot, nullptr, false);
    // A failed parse yields a discarded value, which is no object either, so one test covers both.
    if (!json.is_object()) return invalid("not an object");
    const auto text = [&](const char* key) -> std::optional<std::string> {
        const auto it = json.find(key);
        if (it == json.end() || !it->is_string()) return std::nullopt;
        return it->get<std::string>();
    };
    Saved saved;
    const auto kind = text("kind");
    const auto switched = text("switched");
    if (!kind || !switched) return invalid("no kind or switched file");
    auto switchedBytes = fromBase64(*switched);
    if (!switchedBytes) return invalid("switched file is not base64");
    saved.kind = *kind;
    saved.switched = std::move(*switchedBytes);
    if (saved.kind == "file") {
        const auto bytes = text("bytes");
        const auto mode = json.find("mode");
        // The mode is stored as a plain number, 0644 as 420. 07777 (4095) is the highest value
        // that permission, set-id and sticky bits can form.
        if (!bytes || mode == json.end() || !mode->is_number_unsigned() || mode->get<unsigned>() > 07777)
            return invalid("file without bytes or mode");
        auto decoded = fromBase64(*bytes);
        if (!decoded) return invalid("bytes are not base64");
        saved.bytes = std::move(*decoded);
        saved.mode = static_cast<mode_t>(mode->get<unsigned>());
    } else if (saved.kind == "link") {
        const auto target = text("target");
        // A zero byte would cut the path short when symlink receives it as a C string.
        if (!target || target->empty() || target->find('\0') != std::string::npos)
            return invalid("link without target");
        saved.target = *target;
    } else if (saved.kind != "absent") {
        return invalid("unknown kind");
    }
    return saved;
}

// True when `path` already is what `saved` describes.
bool isInPlace(const std::string& path, const Saved& saved)
{
    struct stat st {};
    // lstat doesn't follow a link, so a dangling one still counts as present. Errors other than
    // ENOENT don't prove absence and give false.
    if (::lstat(path.c_str(), &st) != 0) return errno == ENOENT && saved.kind == "absent";
    if (saved.kind == "link") {
        std::error_code ec;
        return S_ISLNK(st.st_mode) && std::filesystem::read_symlink(path, ec).string() == saved.target && !ec;
    }
    // The right bytes with another mode don't count as in place, so Restore writes the file again.
    if (saved.kind != "file" || !S_ISREG(st.st_mode) || (st.st_mode & 07777) != saved.mode) return false;
    auto bytes = readThrough(path);
    return bytes && *bytes == saved.bytes;
}

} // namespace

ResolvConfBackend::ResolvConfBackend(std::string path)
    : m_path(std::move(path)), m_logger(log::Root().New({"module", "network_configurator"}))
{
}

ResolvConfBackend::~ResolvConfBackend()
{
    // The thread has to be joined first: destroying a joinable std::thread ends the process.
    StopWatching();
}

// Watches folders and not the file, because a watch on a file follows its inode and is lost once a
// program renames a new file over the path. A second call while the thread exists does nothing.
// `changed` runs on the watcher thread, so it must not call StopWatching, which would join the
// thread from within itself.
void ResolvConfBackend::WatchChanges(std::function<void()> changed)
{
    std::lock_guard lock(m_watchMutex);
    if (m_watchThread.joinable()) return;
    namespace fs = std::filesystem;
    // The file's folder, and the folder of the file a symbolic link there points to (NetworkManager
    // and resolvconf write under /run and link /etc/resolv.conf to it).
    std::vector<fs::path> files{fs::path(m_path)};
    std::error_code ec;
    // canonical follows the whole chain of links. A dangling link sets ec, and then only the first
    // folder is watched.
    if (const auto target = fs::canonical(m_path, ec); !ec && target != files.front()) files.push_back(target);
    // Non-blocking, so the inner read loop can empty the queue and stop there instead of waiting.
    const int fd = ::inotify_init1(IN_CLOEXEC | IN_NONBLOCK);
    int stop[2] = {-1, -1};
    if (fd < 0 || ::pipe2(stop, O_CLOEXEC) != 0) {
        m_logger.Warn("watch resolv.conf", {"error", std::error_code(errno, std::generic_category()).message()});
        if (fd >= 0) ::close(fd);
        return;
    }
    std::vector<std::string> names;
    for (const auto& file : files) {
        const auto folder = file.has_parent_path() ? file.parent_path() : fs::path(".");
        // If both files share a folder, the second call only updates the existing watch.
        if (::inotify_add_watch(fd, folder.c_str(),
                                IN_CLOSE_WRITE | IN_MOVED_TO | IN_CREATE | IN_DELETE | IN_MOVED_FROM | IN_ATTRIB) < 0)
            m_logger.Warn("watch resolv.conf", {"path", folder.string(), "error",
                                                std::error_code(errno, std::generic_category()).message()});
        names.push_back(file.filename().string());
    }
    // The write end stays here for StopWatching; the thread takes over the other two descriptors
    // and closes them as it leaves.
    m_watchStop = stop[1];
    m_watchThread = std::thread([fd, stopRead = stop[0], names, changed = std::move(changed)] {
        // Aligned, because the events are read in place from the buffer.
        alignas(inotify_event) char buffer[4096];
        for (;;) {
            pollfd fds[2] = {{fd, POLLIN, 0}, {stopRead, POLLIN, 0}};
            if (::poll(fds, 2, -1) < 0 && errno != EINTR) break;
            // Tested before the events, so a stop request wins over pending changes.
            if (fds[1].revents != 0) break;
            if ((fds[0].revents & POLLIN) == 0) continue;
            // The queue is emptied before the callback runs, so a burst of events leads to one
            // call.
            bool hit = false;
            for (;;) {
                const ssize_t n = ::read(fd, buffer, sizeof buffer);
                if (n <= 0) break;
                for (ssize_t at = 0; at + static_cast<ssize_t>(sizeof(inotify_event)) <= n;) {
                    const auto* event = reinterpret_cast<const inotify_event*>(buffer + at);
                    // An event on the folder itself carries no name and has len 0.
                    if (event->len > 0)
                        for (const auto& name : names) hit = hit || name == event->name;
                    // Records vary in length. For "resolv.conf" the header is 16 bytes and the
                    // name, 12 with its zero, is padded to 16, so the next record starts 32 bytes
                    // on.
                    at += static_cast<ssize_t>(sizeof(inotify_event) + event->len);
                }
            }
            // Our own writes raise events too, so a call doesn't prove that another program
            // changed the file.
            if (hit) changed();
        }
        ::close(fd);
        ::close(stopRead);
    });
}

void ResolvConfBackend::StopWatching()
{
    std::thread thread;
    {
        std::lock_guard lock(m_watchMutex);
        if (!m_watchThread.joinable()) return;
        (void)::write(m_watchStop, "x", 1);
        ::close(m_watchStop);
        m_watchStop = -1;
        // Moved out under the lock, so just one caller joins the thread; another finds nothing
        // joinable and may return before the thread has ended. The join itself runs without the
        // mutex.
        thread = std::move(m_watchThread);
    }
    thread.join();
}

Result<std::string> ResolvConfBackend::Snapshot(const std::string& backup, const Cancelled&)
{
    nlohmann::json snapshot{{"backend", Name()}};
    std::string content; // what the resolver reads now
    struct stat st {};
    if (::lstat(m_path.c_str(), &st) != 0) {
        // Only a missing path may be recorded as "absent", because Restore deletes the file for
        // that kind.
        if (errno != ENOENT) return platform::SystemError("stat", m_path, errno);
        snapshot["kind"] = "absent";
    } else if (S_ISLNK(st.st_mode)) {
        std::error_code ec;
        const auto target = std::filesystem::read_symlink(m_path, ec);
        if (ec) return Error(ec, "read link " + m_path + ": " + ec.message());
        snapshot["kind"] = "link";
        snapshot["target"] = target.string();
        // A dangling link, or one into a file that cannot be read, has no lines to keep.
        if (auto through = readThrough(m_path)) content = std::move(*through);
    } else if (S_ISREG(st.st_mode)) {
        auto bytes = readThrough(m_path);
        if (!bytes) return bytes.GetError();
        content = *bytes;
        if (content.starts_with(detail::kResolvConfMarker)) {
            // Ours, left by a run that ended while on: the backup knows what was there before.
            if (!backup.empty() && decode(backup)) return backup;
            // Without one, the file minus our server is the best there is to give back.
            *bytes = detail::switchedResolvConf(content);
            // switchedResolvConf ends with our own server line, so the last match is that line.
            // With the marker gone from the front as well, the search, domain and options lines
            // remain.
            bytes->erase(bytes->rfind("nameserver "));
            bytes->erase(0, detail::kResolvConfMarker.size());
        }
        snapshot["kind"] = "file";
        // Base64, because a JSON string has to be UTF-8 and the file may hold other bytes.
        snapshot["bytes"] = toBase64(*bytes);
        // Masks off the file type: 0100644 becomes 0644, within the range decode accepts.
        snapshot["mode"] = st.st_mode & 07777;
    } else {
        return Error(platform::FileErrc::NotRegular, "not a file or link: " + m_path);
    }
    // Fixed now, so that Apply writes and IsApplied compares the same bytes even if a link's
    // target changes later.
    snapshot["switched"] = toBase64(detail::switchedResolvConf(content));
    snapshot["nameservers"] = detail::resolvConfNameservers(content);
    snapshot["search_domains"] = detail::resolvConfSearchDomains(content);
    return snapshot.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

Status ResolvConfBackend::Apply(std::string& snapshot, const Cancelled& cancelled)
{
    // Everything to write is already in the snapshot, so it is only read here and never extended.
    auto saved = decode(snapshot);
    if (!saved) return saved.GetError();
    if (cancelled()) return detail::CancelledError();
    if (auto st = writeFile(m_path, saved->switched, kSwitchedMode); !st)
        return st.GetError().Wrap("switch resolv.conf");
    return Status::Ok();
}

bool ResolvConfBackend::IsApplied(const std::string& snapshot)
{
    auto saved = decode(snapshot);
    // Cases that can't be judged count as applied: a snapshot that doesn't decode, an lstat error
    // other than ENOENT, or a file that can't be read. A missing path, or a link in the file's
    // place, means something replaced ours.
    if (!saved) return true;
    struct stat st {};
    if (::lstat(m_path.c_str(), &st) != 0) return errno != ENOENT;
    if (!S_ISREG(st.st_mode)) return false;
    auto bytes = readThrough(m_path);
    return !bytes || *bytes == saved->switched;
}

// A malformed snapshot is an error and leaves the path untouched, while a failed write, link or
// removal is logged and gives false.
Result<bool> ResolvConfBackend::Restore(const std::string& snapshot)
{
    auto saved = decode(snapshot);
    if (!saved) return saved.GetError();
    if (isInPlace(m_path, *saved)) return true; // e.g. a first switch that failed before it wrote
    Status st;
    if (saved->kind == "file") {
        st = writeFile(m_path, saved->bytes, saved->mode);
    } else if (saved->kind == "link") {
        st = writeLink(m_path, saved->target);
    } else if (::unlink(m_path.c_str()) != 0 && errno != ENOENT) {
        // Reached for "absent" only; a path that is already gone is the wanted result and no
        // failure.
        st = platform::SystemError("remove", m_path, errno);
    }
    if (!st) {
        m_logger.Error("restore resolv.conf", {"path", m_path, "error", st.GetError()});
        return false;
    }
    return true;
}

Result<bool> ResolvConfBackend::RestoreBackup(const std::string& snapshot)
{
    // decode checks every field, so what reaches the file system is what a run of ours saved.
    return Restore(snapshot);
}

std::vector<std::string> ResolvConfBackend::SavedSearchDomains(std::string_view snapshot)
{
    const auto json = nlohmann::json::parse(snapshot, nullptr, false);
    std::vector<std::string> domains;
    // is_object is tested first because value throws on any other type. Another backend's snapshot
    // gives an empty list.
    if (!json.is_object() || json.value("backend", "") != "resolv.conf") return domains;
    const auto it = json.find("search_domains");
    if (it == json.end() || !it->is_array()) return domains;
    for (const auto& domain : *it)
        if (domain.is_string()) domains.push_back(domain.get<std::string>());
    return domains;
}

std::vector<std::string> ResolvConfBackend::SavedNameservers(std::string_view snapshot)
{
    const auto json = nlohmann::json::parse(snapshot, nullptr, false);
    std::vector<std::string> servers;
    if (!json.is_object() || json.value("backend", "") != "resolv.conf") return servers;
    const auto it = json.find("nameservers");
    if (it == json.end() || !it->is_array()) return servers;
    for (const auto& server : *it)
        if (server.is_string()) servers.push_back(server.get<std::string>());
    return servers;
}

namespace detail {

std::string switchedResolvConf(std::string_view original)
{
    std::string out(kResolvConfMarker);
    for (const auto line : detail::Lines(original)) {
        const auto [word, rest] = keyword(line);
        // Old nameserver lines are left out, so the resolver can't ask those servers past our
        // listener. "search lan" and "options edns0" are carried over, and lookups of short names
        // keep working.
        if (word == "search" || word == "domain" || word == "options") {
            out.append(detail::Trim(line));
            out.push_back('\n');
        }
    }
    out.append("nameserver 127.0.0.1\n");
    return out;
}

std::vector<std::string> resolvConfNameservers(std::string_view text)
{
    std::vector<std::string> servers;
    for (const auto line : detail::Lines(text)) {
        const auto [word, rest] = keyword(line);
        if (word != "nameserver") continue;
        // Only the first word after the keyword is parsed, so a trailing comment doesn't spoil the
        // address.
        if (auto address = canonicalAddress(keyword(rest).first)) servers.push_back(std::move(*address));
    }
    return servers;
}

std::vector<std::string> resolvConfSearchDomains(std::string_view text)
{
    std::vector<std::string> domains;
    for (const auto line : detail::Lines(text)) {
        auto [word, rest] = keyword(line);
        if (word != "search" && word != "domain") continue;
        // Names are separated by blanks or tabs; a comment ends the line.
        while (true) {
            // Each round takes one name off the front: "lan corp # home" adds "lan" and "corp" and
            // stops at "#". An empty name means the line is used up, which ends the loop.
            const auto [name, after] = keyword(rest);
            if (name.empty() || name.front() == '#' || name.front() == ';') break;
            detail::AddSearchDomain(domains, name);
            rest = after;
        }
    }
    return domains;
}

} // namespace detail

} // namespace velnord::dnsswitch
