// Installation as pkexec runs it: the install script with the environment pkexec gives, into a temp root
// with the package's files and account files of its own; and the restart through sg that gives the
// application the new group without a new login.
#include <grp.h>
#include <unistd.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "connection/HelperTool.h"
#include "support/RunCommand.h"
#include "support/TempDir.h"

namespace hv::connection {
namespace {

using ::testing::HasSubstr;
using ::testing::Not;
namespace fs = std::filesystem;

std::string contents(const fs::path& path) {
    std::ifstream in(path);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

class InstallHelperTest : public ::testing::Test {
  protected:
    void SetUp() override {
        if (::geteuid() != 0) GTEST_SKIP() << "the script installs files owned by root";
        fs::create_directories(root_ / "etc");
        std::ofstream(root_ / "etc/passwd") << "root:x:0:0:root:/root:/bin/sh\n"
                                               "alice:x:4321:4321::/home/alice:/bin/sh\n";
        std::ofstream(root_ / "etc/group") << "root:x:0:\nalice:x:4321:\n";
        // The package's files: the helper and its units, where the package puts them.
        fs::create_directories(root_ / "usr/libexec/halvane");
        fs::create_directories(root_ / "usr/lib/systemd/system");
        fs::copy_file(HV_HELPER_EXE, root_ / "usr/libexec/halvane" / HelperTool::label);
        for (const char* unit : {".socket", ".service"}) {
            const std::string name = std::string(HelperTool::label) + unit;
            fs::copy_file(fs::path(HV_SYSTEMD_UNITS) / name, root_ / "usr/lib/systemd/system" / name);
        }
    }

    // The script with the environment pkexec gives it: a fixed PATH, root's identity, PKEXEC_UID.
    hv::test::CommandResult install(const std::string& pkexecUid) {
        return hv::test::runCommand({"env", "-i", "PATH=/usr/sbin:/usr/bin:/sbin:/bin", "SHELL=/bin/sh",
                                     "USER=root", "LOGNAME=root", "HOME=/root", "PKEXEC_UID=" + pkexecUid,
                                     "DESTDIR=" + root_.string(), HV_INSTALL_SCRIPT});
    }

    // The machine's account files with alice (4321) and the given helper group lines in place of their own
    // (this machine may have a helper group already), as dir_/passwd, dir_/group and dir_/gshadow.
    void writeAccountFiles(const std::string& groupLine, const std::string& gshadowLine) {
        const auto copy = [&](const char* from, const fs::path& to, const std::string& added) {
            std::ifstream in(from);
            std::ofstream out(to, std::ios::trunc);
            for (std::string line; std::getline(in, line);) {
                if (line.rfind("halvane:", 0) != 0 && line.rfind("alice:", 0) != 0) out << line << "\n";
            }
            out << added;
            out.close();
            fs::permissions(to, fs::perms(0644));
        };
        copy("/etc/passwd", dir_ / "passwd", "alice:x:4321:4321::/nonexistent:/bin/sh\n");
        copy("/etc/group", dir_ / "group", groupLine);
        copy("/etc/gshadow", dir_ / "gshadow", gshadowLine);
        fs::permissions(dir_ / "gshadow", fs::perms(0600));
    }

    // argv run as alice with the account files, in a mount namespace of its own.
    std::vector<std::string> asAlice(const std::string& groups, const std::vector<std::string>& argv) {
        std::vector<std::string> command = {
            "unshare",
            "-m",
            "sh",
            "-c",
            "mount --bind \"$1\" /etc/passwd && mount --bind \"$2\" /etc/group && "
            "mount --bind \"$3\" /etc/gshadow && shift 3 && exec setpriv --reuid=4321 --regid=4321 \"$@\"",
            "sh",
            (dir_ / "passwd").string(),
            (dir_ / "group").string(),
            (dir_ / "gshadow").string(),
            groups};
        command.insert(command.end(), argv.begin(), argv.end());
        return command;
    }

    hv::test::TempDir dir_;
    const fs::path root_ = dir_ / "root";
};

TEST_F(InstallHelperTest, EnablesTheHelperMakesTheGroupAndAddsTheUserWhoAsked) {
    const auto result = install("4321");
    ASSERT_TRUE(result.ok()) << result.describe();
    EXPECT_THAT(result.out, HasSubstr("added alice to group halvane"));
    EXPECT_THAT(contents(root_ / "etc/group"), testing::ContainsRegex("\nhalvane:x:[0-9]+:alice\n"));
    const std::string socket = std::string(HelperTool::label) + ".socket";
    EXPECT_EQ(fs::read_symlink(root_ / "etc/systemd/system/sockets.target.wants" / socket),
              "/usr/lib/systemd/system/" + socket);
    // Nothing is copied: the units stay the package's alone.
    for (const char* unit : {".socket", ".service"}) {
        EXPECT_FALSE(fs::exists(root_ / "etc/systemd/system" / (std::string(HelperTool::label) + unit)))
            << unit;
    }

    // Again, by root itself: nothing changes in the group.
    const auto group = contents(root_ / "etc/group");
    const auto again = install("0");
    ASSERT_TRUE(again.ok()) << again.describe();
    EXPECT_THAT(again.out, Not(HasSubstr("created group")));
    EXPECT_EQ(contents(root_ / "etc/group"), group);
}

TEST_F(InstallHelperTest, RefusesAUserItCannotName) {
    for (const std::string uid : {"999", "12a"}) {
        SCOPED_TRACE(uid);
        const auto result = install(uid);
        EXPECT_EQ(result.exitCode, 1) << result.describe();
        EXPECT_THAT(result.err, HasSubstr(uid));
        EXPECT_FALSE(fs::exists(root_ / "etc/systemd"));
    }
}

TEST_F(InstallHelperTest, TheRestartThroughSgGivesAMemberTheGroupWithoutANewLogin) {
    if (!hv::test::requireTool("unshare") || !hv::test::requireTool("setpriv")) return;
    EXPECT_FALSE(HelperTool::needsGroupRelaunch()) << "root needs no group";
    // The member's account files replace the machine's in a mount namespace of the command's own.
    writeAccountFiles("halvane:x:4242:alice\n", "halvane:!::alice\n");
    const auto result = hv::test::runCommand(asAlice(
        "--clear-groups", HelperTool::groupRelaunchCommand(
                              {"sh", "-c", "id -G; echo \"$0\"; echo \"$HALVANE_GROUP_RELAUNCH\"", "it's"})));
    ASSERT_TRUE(result.ok()) << result.describe();
    EXPECT_EQ(result.out, "4242\nit's\n1\n");
}

// Run by the test below as another user, with this program's own arguments: restarts itself through sg
// when it should, then tells whether it has the helper's group.
TEST(GroupRelaunchProbe, DISABLED_Report) {
    HelperTool::relaunchWithGroupIfNeeded();
    const group* entry = ::getgrnam(HelperTool::clientGroup);
    std::vector<gid_t> groups(256);
    groups.resize(static_cast<std::size_t>(std::max(::getgroups(256, groups.data()), 0)));
    groups.push_back(::getgid());
    const bool has = entry && std::find(groups.begin(), groups.end(), entry->gr_gid) != groups.end();
    const char* marker = std::getenv(HelperTool::groupRelaunchMarker);
    std::printf("probe: group %s, restarted %s\n", has ? "yes" : "no", marker ? marker : "no");
}

TEST_F(InstallHelperTest, TheApplicationRestartsThroughSgOnlyWhenTheGroupIsListedButMissing) {
    if (!hv::test::requireTool("unshare") || !hv::test::requireTool("setpriv")) return;
    // The probe is this program, run as alice.
    if (!hv::test::requireReachableByOthers(fs::read_symlink("/proc/self/exe").string())) return;
    struct Case {
        std::string name;
        std::string groupLine;
        std::string gshadowLine;
        std::string groups;  // setpriv's supplementary groups
        std::string report;
    };
    for (const auto& c : {
             Case{"a member without the group restarts and has it", "halvane:x:4242:alice\n",
                  "halvane:!::alice\n", "--clear-groups", "probe: group yes, restarted 1\n"},
             Case{"a member who has it already goes on", "halvane:x:4242:alice\n", "halvane:!::alice\n",
                  "--groups=4242", "probe: group yes, restarted no\n"},
             Case{"a user outside the group goes on without it", "halvane:x:4242:bob\n", "halvane:!::bob\n",
                  "--clear-groups", "probe: group no, restarted no\n"},
             Case{"no helper group yet", "", "", "--clear-groups", "probe: group no, restarted no\n"},
             // sg would ask for a password: the application goes on rather than end at the prompt.
             Case{"a member whom sg does not see as one goes on without it", "halvane:x:4242:alice\n",
                  "halvane:!::\n", "--clear-groups", "probe: group no, restarted no\n"},
         }) {
        SCOPED_TRACE(c.name);
        writeAccountFiles(c.groupLine, c.gshadowLine);
        const auto result =
            hv::test::runCommand(asAlice(c.groups, {fs::read_symlink("/proc/self/exe").string(),
                                                    "--gtest_filter=GroupRelaunchProbe.DISABLED_Report",
                                                    "--gtest_also_run_disabled_tests"}));
        ASSERT_TRUE(result.ok()) << result.describe() << result.out;
        EXPECT_THAT(result.out, HasSubstr(c.report)) << result.out;
    }
}

}  // namespace
}  // namespace hv::connection
