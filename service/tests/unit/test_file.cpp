// The file layer's rules for files that the service reads or appends to beside itself: one link,
// and owned by root or by the service's own user. A set-user-ID velnord started from another
// user's folder once read that user's config.ini and appended its log through a hard link to a
// root-owned file elsewhere, changing its mode.
#include <gtest/gtest.h>

#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "platform/file.h"

using namespace velnord;
namespace fs = std::filesystem;

namespace {

class FileRules : public ::testing::Test {
protected:
    void SetUp() override
    {
        m_dir = fs::temp_directory_path() / ("velnor-file-" + std::to_string(::getpid()) + "-" +
                                             ::testing::UnitTest::GetInstance()->current_test_info()->name());
        fs::remove_all(m_dir);
        fs::create_directories(m_dir);
    }
    void TearDown() override { fs::remove_all(m_dir); }

    fs::path write(const std::string& name, const std::string& text,
                   fs::perms perms = fs::perms::owner_read | fs::perms::owner_write)
    {
        std::ofstream(m_dir / name) << text;
        fs::permissions(m_dir / name, perms);
        return m_dir / name;
    }
    static std::string text(const fs::path& path)
    {
        std::ifstream in(path);
        std::stringstream ss;
        ss << in.rdbuf();
        return ss.str();
    }

    fs::path m_dir;
};

TEST_F(FileRules, AHardLinkIsNeitherReadNorAppendedToAndStaysUntouched)
{
    const auto elsewhere =
        write("elsewhere", "secret\n",
              fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read | fs::perms::others_read);
    fs::create_hard_link(elsewhere, m_dir / "config.ini");
    fs::create_hard_link(elsewhere, m_dir / "velnord.log");

    auto read = platform::ReadRegularFile((m_dir / "config.ini").string());
    ASSERT_FALSE(read);
    EXPECT_EQ(read.GetError().Code(), platform::FileErrc::HardLinked);
    EXPECT_EQ(read.GetError().Text(), "open " + (m_dir / "config.ini").string() + ": more than one link to the file");

    auto appended = platform::OpenForAppend((m_dir / "velnord.log").string(), 0600);
    ASSERT_FALSE(appended);
    EXPECT_EQ(appended.GetError().Code(), platform::FileErrc::HardLinked);
    EXPECT_EQ(text(elsewhere), "secret\n");
    EXPECT_EQ(fs::status(elsewhere).permissions() & fs::perms::all,
              fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read | fs::perms::others_read);

    // A single link of our own is fine.
    const auto own = write("own.ini", "{}");
    EXPECT_EQ(platform::ReadRegularFile(own.string()).Value(), "{}");
    EXPECT_TRUE(platform::OpenForAppend((m_dir / "fresh.log").string(), 0600));
}

TEST_F(FileRules, AFileOfAnotherUserIsRefused)
{
    if (::geteuid() != 0) GTEST_SKIP() << "needs root to give a file away";
    const struct passwd* nobody = ::getpwnam("nobody");
    ASSERT_NE(nobody, nullptr);
    const auto theirs = write("config.ini", R"({"is_enabled":false})");
    const auto log = write("velnord.log", "their line\n");
    ASSERT_EQ(::chown(theirs.c_str(), nobody->pw_uid, nobody->pw_gid), 0);
    ASSERT_EQ(::chown(log.c_str(), nobody->pw_uid, nobody->pw_gid), 0);

    auto read = platform::ReadRegularFile(theirs.string());
    ASSERT_FALSE(read);
    EXPECT_EQ(read.GetError().Code(), platform::FileErrc::ForeignOwner);
    auto appended = platform::OpenForAppend(log.string(), 0600);
    ASSERT_FALSE(appended);
    EXPECT_EQ(appended.GetError().Code(), platform::FileErrc::ForeignOwner);
    EXPECT_EQ(text(log), "their line\n");
}

// Written files take the owner, group and mode asked for on the descriptor, before they take the
// path; a link at the path is replaced.
TEST_F(FileRules, AtomicWritesSetOwnerAndModeBeforeTheRename)
{
    const auto elsewhere = write("elsewhere", "keep");
    fs::create_symlink(elsewhere, m_dir / "control.token");
    const auto path = (m_dir / "control.token").string();
    ASSERT_TRUE(
        platform::WriteFileAtomically(path, "token\n", {.mode = 0440, .owner = ::geteuid(), .group = ::getegid()}));
    struct stat st {};
    ASSERT_EQ(::lstat(path.c_str(), &st), 0);
    EXPECT_TRUE(S_ISREG(st.st_mode));
    EXPECT_EQ(st.st_mode & 07777, 0440u);
    EXPECT_EQ(text(elsewhere), "keep");
    if (::geteuid() != 0) return;
    const struct passwd* nobody = ::getpwnam("nobody");
    ASSERT_TRUE(platform::WriteFileAtomically(path, "token\n",
                                              {.mode = 0400, .owner = nobody->pw_uid, .group = nobody->pw_gid}));
    ASSERT_EQ(::lstat(path.c_str(), &st), 0);
    EXPECT_EQ(st.st_uid, nobody->pw_uid);
    EXPECT_EQ(st.st_mode & 07777, 0400u);
}

} // namespace
