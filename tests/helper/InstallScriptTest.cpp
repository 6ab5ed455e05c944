// The helper's install script, run into a temp DESTDIR that holds the package's files: it enables the
// package's socket and copies nothing. The steps that change the machine itself (the group, starting the
// socket) are not run here.
#include <unistd.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <set>

#include "support/RunCommand.h"
#include "support/TempDir.h"

namespace hv::test {
namespace {

using ::testing::HasSubstr;
namespace fs = std::filesystem;

const std::string helperName = "com.halvanelabs.halvanemac.HVHelper";

// Every path below root, links included, relative to it. Lexically: a link's absolute target names this
// machine's file, which exists where the package is installed here.
std::set<std::string> filesBelow(const fs::path& root) {
    std::set<std::string> found;
    if (!fs::exists(root)) return found;
    for (const auto& entry : fs::recursive_directory_iterator(root)) {
        found.insert(entry.path().lexically_relative(root).string());
    }
    return found;
}

class InstallScriptTest : public ::testing::Test {
  protected:
    void SetUp() override {
        if (::geteuid() != 0) GTEST_SKIP() << "the script must run as root";
    }

    // What the package puts where the script looks: the helper and its two units.
    void installPackageFiles(bool withSocket = true) {
        fs::create_directories(root_ / "usr/libexec/halvane");
        fs::create_directories(root_ / "usr/lib/systemd/system");
        fs::copy_file(HV_HELPER_EXE, root_ / "usr/libexec/halvane" / helperName);
        for (const std::string unit : {".service", ".socket"}) {
            if (unit == ".socket" && !withSocket) continue;
            fs::copy_file(fs::path(HV_SYSTEMD_UNITS) / (helperName + unit),
                          root_ / "usr/lib/systemd/system" / (helperName + unit));
        }
    }

    // The script as a copy in a folder open to everyone: a case runs it as another user, who may not reach
    // the clone (a clone in /root, say).
    fs::path openScript() {
        const auto folder = openDir_ / "dist";
        const auto script = folder / fs::path(HV_INSTALL_SCRIPT).filename();
        if (!fs::exists(script)) {
            fs::create_directories(folder);
            fs::permissions(openDir_.path(), fs::perms(0755));
            fs::permissions(folder, fs::perms(0755));
            fs::copy_file(HV_INSTALL_SCRIPT, script);
            fs::permissions(script, fs::perms(0755));
        }
        return script;
    }

    CommandResult install(const std::string& destdir, std::vector<std::string> arguments = {},
                          std::vector<std::string> prefix = {}) {
        prefix.insert(prefix.end(), {"env", "DESTDIR=" + destdir, openScript().string()});
        prefix.insert(prefix.end(), arguments.begin(), arguments.end());
        return runCommand(prefix);
    }

    TempDir dir_;
    TempDir openDir_;
    const fs::path root_ = dir_ / "root";
};

TEST_F(InstallScriptTest, EnablesThePackagesSocketAndCopiesNothing) {
    installPackageFiles();
    const auto before = filesBelow(root_);
    // An application started before an upgrade still names files of its own: they are not taken.
    const auto result = install(root_.string(), {"--helper", (dir_ / "other").string(), "--units", "/tmp"});
    ASSERT_TRUE(result.ok()) << result.describe();
    EXPECT_THAT(result.out, HasSubstr("group halvane not checked"));
    EXPECT_THAT(result.out, HasSubstr("enabled " + helperName + ".socket below"));

    // The socket's enablement is all that is new; the service is started by the socket only.
    const std::string wants = "etc/systemd/system/sockets.target.wants/" + helperName + ".socket";
    ASSERT_TRUE(fs::is_symlink(root_ / wants));
    EXPECT_EQ(fs::read_symlink(root_ / wants), "/usr/lib/systemd/system/" + helperName + ".socket");
    auto expected = before;
    expected.insert(
        {"etc", "etc/systemd", "etc/systemd/system", "etc/systemd/system/sockets.target.wants", wants});
    EXPECT_EQ(filesBelow(root_), expected);

    const auto again = install(root_.string());
    EXPECT_TRUE(again.ok()) << again.describe();
    EXPECT_EQ(filesBelow(root_), expected);
}

TEST_F(InstallScriptTest, RefusesWithoutThePackagesFilesAndChangesNothing) {
    struct Case {
        std::string name;
        bool helper;
        bool socket;
        std::string destdir;
        std::vector<std::string> arguments;
        std::vector<std::string> prefix;
        int exitCode;
        std::string reason;
    };
    const auto root = root_.string();
    for (const auto& c : {
             Case{"no package", false, false, root, {}, {}, 1, "no helper executable"},
             Case{"socket unit missing", true, false, root, {}, {}, 1, "no unit"},
             Case{"relative DESTDIR", true, true, "root", {}, {}, 1, "absolute"},
             Case{"unknown option", true, true, root, {"--force"}, {}, 2, "usage"},
             Case{"not root",
                  true,
                  true,
                  root,
                  {},
                  {"setpriv", "--reuid=65534", "--regid=65534", "--clear-groups"},
                  1,
                  "must run as root"},
         }) {
        SCOPED_TRACE(c.name);
        fs::remove_all(root_);
        if (c.helper) installPackageFiles(c.socket);
        const auto before = filesBelow(root_);
        const auto result = install(c.destdir, c.arguments, c.prefix);
        EXPECT_EQ(result.exitCode, c.exitCode) << result.describe();
        EXPECT_THAT(result.err, HasSubstr(c.reason)) << result.describe();
        EXPECT_EQ(filesBelow(root_), before);
    }
}

}  // namespace
}  // namespace hv::test
