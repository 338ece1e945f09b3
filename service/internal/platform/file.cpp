/*
 * Reads, saves and opens files on raw descriptors, turning each failure into an Error that carries
 * an errno or a FileErrc. Opened files are checked with fstat on the descriptor, not by path, so
 * the file that was checked is the one that is used. A save fills a temporary file completely,
 * with mode, owner and synced bytes, before it takes the target's name; the order of these steps
 * is what keeps a half-written file from appearing there.
 */
#include "platform/file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <vector>

#include <fmt/format.h>

namespace velnord::platform {

namespace {

class FileCategory final : public std::error_category {
public:
    const char* name() const noexcept override { return "velnord.file"; }
    std::string message(int value) const override
    {
        switch (static_cast<FileErrc>(value)) {
        case FileErrc::NotRegular:
            return "not a regular file";
        case FileErrc::TooLarge:
            return "file too large";
        case FileErrc::NotPrivate:
            return "not a private file of this user";
        case FileErrc::HardLinked:
            return "more than one link to the file";
        case FileErrc::ForeignOwner:
            return "owned by another user";
        }
        // Reached for a number outside the enum, which an error_code can hold because it stores a
        // plain int.
        return "file error";
    }
};

// The FileErrc counterpart of SystemError, with the same layout: "read /a/b: file too large".
Error fileError(std::string_view what, const std::string& path, FileErrc code)
{
    const std::error_code ec = make_error_code(code);
    return Error(ec, std::string(what) + " " + path + ": " + ec.message());
}

std::string folderOf(const std::string& path)
{
    // A bare name such as "x.log" has an empty parent, which cannot be opened as a folder, so "."
    // stands in; "/etc/resolv.conf" gives "/etc".
    const auto dir = std::filesystem::path(path).parent_path();
    return dir.empty() ? std::string(".") : dir.string();
}

// The prefix of temporary files for `path`: ".<name>." followed by six mkostemp characters.
std::string temporaryPrefix(const std::string& path)
{
    // fmt rather than operator+: GCC 12 reports a false -Wrestrict on the concatenation at -O2.
    return fmt::format(".{}.", std::filesystem::path(path).filename().string());
}

// The one-link and owner rules of the top of file.h.
Status checkTrusted(const struct stat& st, const std::string& path)
{
    if (st.st_nlink != 1) return fileError("open", path, FileErrc::HardLinked);
    // The effective user counts, not the real one: in a set-user-ID root program only root's files
    // pass.
    if (st.st_uid != 0 && st.st_uid != ::geteuid()) return fileError("open", path, FileErrc::ForeignOwner);
    return Status::Ok();
}

Status writeAll(int fd, std::string_view bytes, const std::string& path)
{
    // write() may take fewer bytes than asked, so `done` marks where the next call goes on. An
    // interrupted call wrote nothing and is repeated from the same place.
    std::size_t done = 0;
    while (done < bytes.size()) {
        const ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return SystemError("write", path, errno);
        done += static_cast<std::size_t>(n);
    }
    return Status::Ok();
}

// Replaces the bytes of the file at `path` itself, not through a link.
Status writeInPlace(const std::string& path, std::string_view bytes, mode_t mode)
{
    // O_TRUNC empties the file at open, so no tail of longer old contents remains. With O_NONBLOCK
    // a FIFO without a reader fails at once instead of hanging.
    UniqueFd fd(::open(path.c_str(), O_WRONLY | O_TRUNC | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK));
    if (!fd) return SystemError("open", path, errno);
    if (auto st = writeAll(fd.Get(), bytes, path); !st) return st;
    // Without O_CREAT, open() leaves the mode of an existing file alone, so it is set here.
    if (::fchmod(fd.Get(), mode) != 0) return SystemError("chmod", path, errno);
    if (::fsync(fd.Get()) != 0) return SystemError("sync", path, errno);
    return Status::Ok();
}

} // namespace

std::error_code make_error_code(FileErrc e) noexcept
{
    // Error codes compare their categories by address, so there must be one single object; a
    // function-local static is also initialised safely when several threads come first.
    static const FileCategory category;
    return {static_cast<int>(e), category};
}

// The old descriptor is closed before the new one is taken, so `fd` must not be the one already
// held: it would be kept although closed.
void UniqueFd::Reset(int fd) noexcept
{
    if (m_fd >= 0) ::close(m_fd);
    m_fd = fd;
}

// `err` is a parameter so that the caller's errno is copied before building the message, or
// closing a descriptor on return, can change it.
Error SystemError(std::string_view what, const std::string& path, int err)
{
    return Error(std::error_code(err, std::generic_category()),
                 std::string(what) + " " + path + ": " + std::strerror(err));
}

Result<std::string> ReadRegularFile(const std::string& path, const ReadOptions& options)
{
    // O_NONBLOCK lets the open of a FIFO without a writer return at once, so that the S_ISREG
    // check can refuse it.
    UniqueFd fd(::open(path.c_str(), O_RDONLY | (options.followLink ? 0 : O_NOFOLLOW) | O_NONBLOCK | O_CLOEXEC));
    if (!fd) return SystemError("open", path, errno);
    struct stat st {};
    if (::fstat(fd.Get(), &st) != 0) return SystemError("stat", path, errno);
    if (!S_ISREG(st.st_mode)) return fileError("open", path, FileErrc::NotRegular);
    if (!options.anyOwner) {
        if (auto trusted = checkTrusted(st, path); !trusted) return trusted.GetError();
    }
    // Stricter than checkTrusted, since a file of root's is refused unless this process runs as
    // root, and it applies with anyOwner too. Mode 0640 passes, 0660 does not.
    if (options.privateOnly && (st.st_uid != ::geteuid() || (st.st_mode & (S_IWGRP | S_IWOTH)) != 0))
        return fileError("open", path, FileErrc::NotPrivate);
    // Refuses an oversized file before reading it; exactly maxBytes is still accepted.
    if (static_cast<std::size_t>(st.st_size) > options.maxBytes) return fileError("read", path, FileErrc::TooLarge);
    std::string data;
    // The reported size only saves reallocations. The loop reads until end of file, so a file that
    // reports 0 yet has contents, as under /proc, is read whole.
    data.reserve(static_cast<std::size_t>(st.st_size));
    char buffer[8192];
    for (;;) {
        const ssize_t n = ::read(fd.Get(), buffer, sizeof buffer);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return SystemError("read", path, errno);
        if (n == 0) break;
        data.append(buffer, static_cast<std::size_t>(n));
        // The file may grow while it is read.
        if (data.size() > options.maxBytes) return fileError("read", path, FileErrc::TooLarge);
    }
    return data;
}

Status WriteFileAtomically(const std::string& path, std::string_view bytes, const WriteOptions& options)
{
    if (path.empty()) return Error(std::make_error_code(std::errc::invalid_argument), "file path is unknown");
    const std::string folder = folderOf(path);

    mode_t mode = options.mode;
    struct stat old {};
    // lstat looks at a link itself, so even a dangling link counts as existing.
    const bool exists = ::lstat(path.c_str(), &old) == 0;
    // An early refusal that spares the work; link() below settles the case of a file that appears
    // later.
    if (exists && options.noReplace) return SystemError("create", path, EEXIST);
    const bool keepExisting = options.keepExistingMode && exists && S_ISREG(old.st_mode);
    // Keeps the permission, set-id and sticky bits and drops the file type that st_mode also
    // holds.
    if (keepExisting) mode = old.st_mode & 07777;

    // For "/etc/resolv.conf" this is "/etc/.resolv.conf.XXXXXX". mkostemp overwrites the six X in
    // place, hence the writable, null-terminated copy. The target's own folder is needed because
    // rename and link cannot cross file systems.
    const std::string tmpl = (std::filesystem::path(folder) / (temporaryPrefix(path) + "XXXXXX")).string();
    std::vector<char> name(tmpl.begin(), tmpl.end());
    name.push_back('\0');
    UniqueFd fd(::mkostemp(name.data(), O_CLOEXEC));
    if (!fd) return SystemError("create temporary file in", folder, errno);
    const std::string tmpPath(name.data());
    // Unlinks the temporary name on every return until `keep` is set. It refers to tmpPath, which
    // must therefore be declared before it.
    struct RemoveOnFailure {
        const std::string& path;
        bool keep = false;
        ~RemoveOnFailure()
        {
            if (!keep) ::unlink(path.c_str());
        }
    } cleanup{tmpPath};

    // fchmod is independent of the umask (launchd refuses group- or world-writable definitions).
    if (::fchmod(fd.Get(), mode) != 0) return SystemError("chmod", tmpPath, errno);
    if (keepExisting && (old.st_uid != ::geteuid() || old.st_gid != ::getegid()))
        (void)::fchown(fd.Get(), old.st_uid, old.st_gid); // fails (EPERM) unless root: the file stays ours
    // An id of -1 tells fchown to leave that one unchanged, so owner and group can be given
    // separately.
    if ((options.owner != static_cast<uid_t>(-1) || options.group != static_cast<gid_t>(-1)) &&
        ::fchown(fd.Get(), options.owner, options.group) != 0)
        return SystemError("chown", tmpPath, errno);
    // A change of owner may clear set-id bits: the mode is set again afterwards.
    if (options.owner != static_cast<uid_t>(-1) && ::fchmod(fd.Get(), mode) != 0)
        return SystemError("chmod", tmpPath, errno);
    if (auto st = writeAll(fd.Get(), bytes, tmpPath); !st) return st;
    // The bytes must be on disk before the name changes, or a crash could leave the target's name
    // on an incomplete file.
    if (::fsync(fd.Get()) != 0) return SystemError("sync", tmpPath, errno);
    // Release comes first so that the destructor does not close the same number again. close() is
    // checked because some file systems report a write error only here.
    if (::close(fd.Release()) != 0) return SystemError("close", tmpPath, errno);
    if (options.noReplace) {
        // link() fails with EEXIST instead of replacing what appeared at the path meanwhile.
        if (::link(tmpPath.c_str(), path.c_str()) != 0) return SystemError("create", path, errno);
    } else if (::rename(tmpPath.c_str(), path.c_str()) != 0) {
        // rename() replaces a symbolic link at `path` itself; it never writes through it.
        const int err = errno;
        // Only contents change on this way, no name, so the folder needs no sync; `cleanup`
        // removes the unused temporary file.
        if (err == EBUSY && options.inPlaceIfBusy) return writeInPlace(path, bytes, mode);
        return SystemError("rename to", path, err);
    } else {
        // After a rename the temporary name is gone. After link() `keep` stays false on purpose:
        // the file then has two names, and dropping the temporary one restores the single link
        // that checkTrusted demands.
        cleanup.keep = true;
    }
    SyncFolder(folder);
    return Status::Ok();
}

// Call it only while no save of the same path is under way, since that save's temporary file
// matches too.
void RemoveStaleTemporaries(const std::string& path)
{
    if (path.empty()) return;
    const std::string prefix = temporaryPrefix(path);
    std::error_code ec;
    // A folder that cannot be opened sets `ec` and the loop never starts.
    for (std::filesystem::directory_iterator it(folderOf(path), ec), end; !ec && it != end; it.increment(ec)) {
        const auto name = it->path().filename().string();
        // For "resolv.conf" the name ".resolv.conf.a1B2c3" matches, while ".resolv.conf.bak" is
        // too short and stays.
        if (name.size() == prefix.size() + 6 && name.compare(0, prefix.size(), prefix) == 0) {
            // A separate code, so that one file that cannot be removed does not end the loop over
            // `ec`.
            std::error_code ignored;
            std::filesystem::remove(it->path(), ignored);
        }
    }
}

Result<UniqueFd> OpenForAppend(const std::string& path, mode_t mode)
{
    UniqueFd fd(::open(path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC, mode));
    // ENXIO: a FIFO without a reader; EISDIR: a folder.
    if (!fd && (errno == ENXIO || errno == EISDIR)) return fileError("open", path, FileErrc::NotRegular);
    if (!fd) return SystemError("open", path, errno);
    struct stat st {};
    if (::fstat(fd.Get(), &st) != 0) return SystemError("stat", path, errno);
    if (!S_ISREG(st.st_mode)) return fileError("open", path, FileErrc::NotRegular);
    if (auto trusted = checkTrusted(st, path); !trusted) return trusted.GetError();
    // Also undoes the umask for a file just created: 0640 under umask 077 comes out of open() as
    // 0600.
    if ((st.st_mode & 07777) != mode && ::fchmod(fd.Get(), mode) != 0) return SystemError("chmod", path, errno);
    // Writes to a regular file never block on the flag; it is cleared so that they stay plain.
    const int flags = ::fcntl(fd.Get(), F_GETFL);
    if (flags >= 0) (void)::fcntl(fd.Get(), F_SETFL, flags & ~O_NONBLOCK);
    return fd;
}

void SyncFolder(const std::string& folder)
{
    // A folder cannot be opened for writing; a read-only descriptor is enough for fsync.
    UniqueFd fd(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (fd) (void)::fsync(fd.Get());
}

} // namespace velnord::platform
