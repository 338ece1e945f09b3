/*
 * Walks an absolute path from "/" downwards and stops at the first folder that breaks a rule. The
 * walk keeps the accepted segments in a list, rebuilds the path from them and has it checked
 * before going one level deeper.
 */
#include "platform/trusted_folder.h"

#include <sys/stat.h>

#include <cerrno>
#include <cstring>
#include <vector>

namespace velnord::platform {

namespace {

// An empty result means the folder passes. The link test works only because lstat does not follow
// the last segment; links higher up were refused by earlier calls.
std::string checkOne(const std::string& path)
{
    struct stat st {};
    if (::lstat(path.c_str(), &st) != 0) return path + ": " + std::strerror(errno);
    if (S_ISLNK(st.st_mode)) return path + ": a symbolic link, not a folder";
    if (!S_ISDIR(st.st_mode)) return path + ": not a folder";
    if (st.st_uid != 0) return path + ": owned by user " + std::to_string(st.st_uid) + ", not root";
    if ((st.st_mode & S_IWOTH) != 0)
        return path + ((st.st_mode & S_ISVTX) != 0 ? ": writable by everyone (sticky)" : ": writable by everyone");
    if ((st.st_mode & S_IWGRP) != 0) return path + ": writable by its group";
    return {};
}

} // namespace

std::string UntrustedFolderReason(const std::string& folder)
{
    if (folder.empty() || folder.front() != '/') return folder + ": not an absolute path";
    if (auto why = checkOne("/"); !why.empty()) return why;
    std::vector<std::string> checked; // the real folders below "/" up to here
    const auto pathOf = [&checked] {
        std::string path;
        for (const auto& segment : checked)
            path += "/" + segment;
        return path.empty() ? std::string("/") : path;
    };
    // For "/opt//x/../y" this checks "/opt", "/opt/x" and "/opt/y": the empty segment is skipped
    // and ".." drops "x".
    for (std::string::size_type start = 1; start <= folder.size();) {
        std::string::size_type end = folder.find('/', start);
        if (end == std::string::npos) end = folder.size();
        const std::string segment = folder.substr(start, end - start);
        start = end + 1;
        if (segment.empty() || segment == ".") continue;
        if (segment == "..") {
            // At "/" a further ".." stays there.
            if (!checked.empty()) checked.pop_back();
            continue;
        }
        checked.push_back(segment);
        if (auto why = checkOne(pathOf()); !why.empty()) return why;
    }
    return {};
}

} // namespace velnord::platform
