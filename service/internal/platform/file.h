#pragma once
// The service's file layer: every file the service reads or writes (the configuration, the DNS
// backup, the launchd definition, the log) goes through these functions, so that they share one
// policy. Paths are never followed through a symbolic link at their last component, only regular
// files are read, reads are bounded, and saves are atomic: a temporary file in the same folder is
// written, synced and renamed over the target, then the folder is synced. A file that is read or
// appended to must have one link and belong to root or to this process's effective user: a
// set-user-ID service started from another user's folder must not take that user's files as its
// own, nor write through a hard link into a file of root's elsewhere. A system file the service
// only mirrors (/etc/resolv.conf, often a link owned by another user) is read with `followLink` and
// `anyOwner`, and written with `inPlaceIfBusy` when it is a mount point.
//
// Errors carry a code: an errno value (std::generic_category, e.g. ENOENT for a missing file,
// ELOOP for a symbolic link) or a FileErrc. All functions are safe to call from any thread.

#include <sys/types.h>

#include <cstddef>
#include <string>
#include <string_view>
#include <system_error>

#include "util/result.h"

namespace velnord::platform {

enum class FileErrc {
    NotRegular = 1, // the path names a directory, FIFO, device, ...
    TooLarge,       // more bytes than the caller's bound
    NotPrivate,     // owned by another user, or writable by group or others
    HardLinked,     // more than one link: another name elsewhere shares the file
    ForeignOwner,   // owned by neither root nor the effective user
};
std::error_code make_error_code(FileErrc e) noexcept;

// An owned file descriptor, closed when it goes.
class UniqueFd {
public:
    UniqueFd() = default;
    explicit UniqueFd(int fd) noexcept : m_fd(fd) {}
    ~UniqueFd() { Reset(); }
    UniqueFd(UniqueFd&& other) noexcept : m_fd(other.Release()) {}
    UniqueFd& operator=(UniqueFd&& other) noexcept
    {
        if (this != &other) Reset(other.Release());
        return *this;
    }
    UniqueFd(const UniqueFd&) = delete;
    UniqueFd& operator=(const UniqueFd&) = delete;

    int Get() const noexcept { return m_fd; }
    explicit operator bool() const noexcept { return m_fd >= 0; }
    int Release() noexcept
    {
        const int fd = m_fd;
        m_fd = -1;
        return fd;
    }
    void Reset(int fd = -1) noexcept;

private:
    int m_fd = -1;
};

// An error "<what> <path>: <strerror>" with the errno as its code.
Error SystemError(std::string_view what, const std::string& path, int err);

struct ReadOptions {
    std::size_t maxBytes = 1024 * 1024;
    bool privateOnly = false; // refuse a file not owned by the effective user or writable by others
    bool followLink = false;  // follow a symbolic link at the last component
    bool anyOwner = false;    // take any owner and link count
};

// Reads a regular file without following a symbolic link (unless followLink) and without blocking
// on a FIFO. Fails with ENOENT when missing, ELOOP for a link, FileErrc::NotRegular,
// FileErrc::HardLinked and FileErrc::ForeignOwner (unless anyOwner), FileErrc::TooLarge past
// maxBytes, FileErrc::NotPrivate (with privateOnly).
Result<std::string> ReadRegularFile(const std::string& path, const ReadOptions& options = {});

struct WriteOptions {
    mode_t mode = 0600;
    // An existing regular file keeps its mode instead of `mode`, and its owner and group where this
    // process may set them (root may; otherwise the new file belongs to this process).
    bool keepExistingMode = false;
    // Fail with EEXIST instead of replacing an existing file (or link) at the path.
    bool noReplace = false;
    // Owner and group given to the new file before it takes the path (-1: this process's). Setting
    // them is an error when it fails.
    uid_t owner = static_cast<uid_t>(-1);
    gid_t group = static_cast<gid_t>(-1);
    // A path that cannot be renamed over (EBUSY: a mount point, as a container's resolv.conf is)
    // has its bytes replaced in place instead, with `mode`, and synced.
    bool inPlaceIfBusy = false;
};

// Replaces `path` atomically with `bytes` (see the top of this file). A symbolic link at `path`
// is replaced, never written through. On failure the old file is untouched and no temporary file
// is left behind.
Status WriteFileAtomically(const std::string& path, std::string_view bytes, const WriteOptions& options = {});

// Removes temporary files of WriteFileAtomically for `path` that a crash left behind.
void RemoveStaleTemporaries(const std::string& path);

// Opens `path` for appending, creating it with `mode`. Never follows a symbolic link, never blocks
// on a FIFO, and accepts only a regular file (FileErrc::NotRegular otherwise) with one link
// (FileErrc::HardLinked) of root or the effective user (FileErrc::ForeignOwner); such a file is
// left untouched. An existing file whose permission bits differ from `mode` is set to `mode`,
// keeping its lines.
Result<UniqueFd> OpenForAppend(const std::string& path, mode_t mode);

// fsync of a folder, so that a rename in it is durable. Errors are ignored: the rename itself
// has already succeeded, and a folder that cannot be opened or synced cannot be made durable.
void SyncFolder(const std::string& folder);

} // namespace velnord::platform

template <> struct std::is_error_code_enum<velnord::platform::FileErrc> : std::true_type {
};
