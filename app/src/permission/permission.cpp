// Permission: run as root by the application to make the service executable
// beside it set-user-ID root, or to hand it the service's admin token for one
// change that strict mode holds back.
//
//   Permission <path of velnord> <command text>
//   Permission --admin-token <path of velnord>   prints the service's admin.token
//                                                (in the build's data folder, or
//                                                beside velnord when it has none)
//
// The tool acts on one file only: the regular file named "velnord" in its own
// folder, as resolved by the tool itself. The first argument must name that
// very file (no symlink, same folder after resolving, same inode); anything
// else is refused with exit status 1. The second argument, a shell command
// text, is accepted for the caller's interface and never run.
//
// Before any change, that folder (as named and as resolved) and every folder
// above it up to "/" must be a real directory owned by root that no one else
// may write (platform/trusted_folder.h; a sticky world-writable folder such as
// /tmp is refused too): whoever may write one of them could move root's files
// aside or swap the folder for a link. Otherwise: a message and exit status 1.
//
// The file must have one link and hold exactly the velnord built with this
// tool (its SHA-256 is fixed in at build time); on macOS it must also carry a
// valid code signature of the team configured at build time. It is never
// changed in place, so that no descriptor or shared mapping opened on it
// before keeps writing into a root program: a fresh copy is written beside it,
// checked again (content and, on macOS, signature), given owner, group and
// mode through its own descriptor and renamed over it. Exit 0 when the file at
// the path ends owned by root and the service group with the set-user-ID bit.

#include "permission.h"
#include "codesignature.h"
#include "platform/trusted_folder.h"
#include "service_digest.h"

#include <sodium.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <limits.h>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

namespace {

constexpr char kServiceName[] = "velnord";

int refuse(const char* why, const std::string& what)
{
    std::fprintf(stderr, "Permission: refused: %s: %s\n", why, what.c_str());
    return 1;
}

class Fd {
public:
    explicit Fd(int fd) : m_fd(fd) {}
    ~Fd()
    {
        if (m_fd >= 0) ::close(m_fd);
    }
    Fd(const Fd&) = delete;
    Fd& operator=(const Fd&) = delete;
    int get() const { return m_fd; }
    bool close()
    {
        const int fd = m_fd;
        m_fd = -1;
        return ::close(fd) == 0;
    }

private:
    int m_fd;
};

// The whole file from the current offset, at most 512 MiB.
bool readAll(int fd, std::string& out)
{
    constexpr std::size_t kMaxBytes = std::size_t(512) * 1024 * 1024;
    char buffer[65536];
    for (;;) {
        const ssize_t n = ::read(fd, buffer, sizeof buffer);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return false;
        if (n == 0) return true;
        out.append(buffer, std::size_t(n));
        if (out.size() > kMaxBytes) {
            errno = EFBIG;
            return false;
        }
    }
}

bool writeAll(int fd, const std::string& bytes)
{
    std::size_t done = 0;
    while (done < bytes.size()) {
        const ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return false;
        done += std::size_t(n);
    }
    return true;
}

// True when `content` has the SHA-256 fixed in at build time.
bool isTheService(const std::string& content)
{
    if (sodium_init() < 0) return false;
    unsigned char digest[crypto_hash_sha256_BYTES];
    crypto_hash_sha256(digest, reinterpret_cast<const unsigned char*>(content.data()), content.size());
    char hex[2 * crypto_hash_sha256_BYTES + 1];
    sodium_bin2hex(hex, sizeof hex, digest, sizeof digest);
    return std::strcmp(hex, VELNOR_SERVICE_SHA256) == 0;
}

// The service file named by `named` once every rule at the top of this file
// holds: open, with its content read. Refuses (message on standard error)
// otherwise.
struct Service {
    std::string folder;
    std::string target;
    std::string content;
};

bool checkService(const std::string& named, Service& service)
{
    service.folder = Permission::ownFolder();
    if (service.folder.empty()) return refuse("cannot resolve the tool's own folder", named), false;

    const std::string::size_type slash = named.rfind('/');
    const std::string base = slash == std::string::npos ? named : named.substr(slash + 1);
    if (base != kServiceName) return refuse("not the service executable", named), false;
    const std::string namedFolder = slash == std::string::npos ? std::string(".") : named.substr(0, slash + 1);
    char resolved[PATH_MAX];
    if (!::realpath(namedFolder.c_str(), resolved) || service.folder != resolved)
        return refuse("not in the tool's folder", named), false;
    // The folder as named (a link on the way is refused) and as it resolves: neither it nor a
    // folder above it may be writable by anyone but root.
    std::string absoluteFolder = namedFolder;
    if (absoluteFolder.front() != '/') {
        char cwd[PATH_MAX];
        if (!::getcwd(cwd, sizeof cwd)) return refuse(std::strerror(errno), "."), false;
        absoluteFolder = std::string(cwd) + "/" + absoluteFolder;
    }
    for (const std::string& folder : {absoluteFolder, service.folder}) {
        const std::string why = velnord::platform::UntrustedFolderReason(folder);
        if (!why.empty()) return refuse("unsafe folder (only root may write it and the folders above it)", why), false;
    }

    struct stat namedStat {};
    if (::lstat(named.c_str(), &namedStat) != 0 || !S_ISREG(namedStat.st_mode))
        return refuse("not a regular file", named), false;

    service.target = service.folder + "/" + kServiceName;
    const Fd fd(::open(service.target.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_NOCTTY | O_NONBLOCK));
    if (fd.get() < 0) return refuse(std::strerror(errno), service.target), false;
    struct stat targetStat {};
    if (::fstat(fd.get(), &targetStat) != 0 || !S_ISREG(targetStat.st_mode) || targetStat.st_dev != namedStat.st_dev ||
        targetStat.st_ino != namedStat.st_ino)
        return refuse("changed while checked", named), false;
    if (targetStat.st_nlink != 1) return refuse("more than one link to the file", service.target), false;
    if (!readAll(fd.get(), service.content)) return refuse(std::strerror(errno), service.target), false;
    if (!isTheService(service.content)) return refuse("not the service built with this tool", service.target), false;
    return true;
}

// "--admin-token": prints admin.token of the service's folder, which only
// root can read and which the service wrote itself (a single link, root's).
int printAdminToken(const Service& service)
{
    const std::string dataFolder = VELNOR_DATA_FOLDER;
    const std::string path = (dataFolder.empty() ? service.folder : dataFolder) + "/admin.token";
    const Fd fd(::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_NOCTTY | O_NONBLOCK));
    if (fd.get() < 0) return refuse(std::strerror(errno), path);
    struct stat st {};
    if (::fstat(fd.get(), &st) != 0 || !S_ISREG(st.st_mode) || st.st_nlink != 1 || st.st_uid != 0 || st.st_size > 128)
        return refuse("not the service's token file", path);
    std::string token;
    if (!readAll(fd.get(), token)) return refuse(std::strerror(errno), path);
    return writeAll(STDOUT_FILENO, token) ? 0 : 1;
}

} // namespace

int main(int argc, char** argv)
{
    const bool adminToken = argc == 3 && std::strcmp(argv[1], "--admin-token") == 0;
    if (argc != 3) {
        std::fprintf(stderr,
                     "usage: Permission <path of %s> <command text>\n"
                     "       Permission --admin-token <path of %s>\n",
                     kServiceName, kServiceName);
        return 2;
    }
    Service service;
    if (!checkService(adminToken ? argv[2] : argv[1], service)) return 1;
    if (adminToken) return printAdminToken(service);
    const std::string& folder = service.folder;
    const std::string& target = service.target;
    const std::string& content = service.content;

    // The fresh copy: nobody else has it open, and it is checked once more
    // as written before it takes the service's name.
    std::string copyPath = folder + "/." + kServiceName + ".XXXXXX";
    Fd copy(::mkostemp(&copyPath[0], O_CLOEXEC));
    if (copy.get() < 0) return refuse(std::strerror(errno), folder);
    struct RemoveCopy {
        const std::string& path;
        bool keep = false;
        ~RemoveCopy()
        {
            if (!keep) ::unlink(path.c_str());
        }
    } cleanup{copyPath};
    std::string written;
    if (!writeAll(copy.get(), content) || ::fsync(copy.get()) != 0 || ::lseek(copy.get(), 0, SEEK_SET) != 0 ||
        !readAll(copy.get(), written))
        return refuse(std::strerror(errno), copyPath);
    if (!isTheService(written)) return refuse("the copy differs from the service", copyPath);
    const std::string signatureRefusal = Permission::codeSignatureRefusal(copyPath);
    if (!signatureRefusal.empty()) return refuse(signatureRefusal.c_str(), copyPath);
    // Owner first: a change of owner clears the set-user-ID bit. No one but
    // root may write the file once it runs as root.
    if (::fchown(copy.get(), 0, Permission::serviceGroup()) != 0 || ::fchmod(copy.get(), 04755) != 0)
        return refuse(std::strerror(errno), copyPath);
    // Closed before it takes the name: a file still open for writing cannot be executed
    // (ETXTBSY), and the application starts it as soon as it sees the new mode.
    if (!copy.close()) return refuse(std::strerror(errno), copyPath);
    if (::rename(copyPath.c_str(), target.c_str()) != 0) return refuse(std::strerror(errno), target);
    cleanup.keep = true;
    return 0;
}
