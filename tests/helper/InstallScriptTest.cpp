// The helper's install script, run into a temp DESTDIR: what it places where, with which owner and mode.
// The steps that change the machine itself (the group, enabling the socket) are not run here.
#include <sys/stat.h>
#include <unistd.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "support/RunCommand.h"
#include "support/TempDir.h"

namespace hv::test {
namespace {

using ::testing::HasSubstr;
namespace fs = std::filesystem;

constexpr const char* helperName = "com.halvanelabs.halvanemac.HVHelper";

std::string contents(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

class InstallScriptTest : public ::testing::Test {
  protected:
    void SetUp() override {
        if (::geteuid() != 0) GTEST_SKIP() << "the script installs files owned by root";
    }

    CommandResult install(const std::string& destdir, const fs::path& helper = HV_HELPER_EXE,
                          const fs::path& units = HV_SYSTEMD_UNITS, std::vector<std::string> prefix = {}) {
        prefix.insert(prefix.end(), {"env", "DESTDIR=" + destdir, HV_INSTALL_SCRIPT, "--helper",
                                     helper.string(), "--units", units.string()});
        return runCommand(prefix);
    }

    TempDir dir_;
    const fs::path root_ = dir_ / "root";
};

TEST_F(InstallScriptTest, PlacesTheHelperAndItsUnitsOwnedByRoot) {
    // An older helper is replaced by the new one.
    fs::create_directories(root_ / "usr/libexec/halvane");
    std::ofstream(root_ / "usr/libexec/halvane" / helperName) << "old";
    const auto result = install(root_.string());
    ASSERT_TRUE(result.ok()) << result.describe();
    EXPECT_THAT(result.out, HasSubstr("group halvane not checked"));
    EXPECT_THAT(result.out, HasSubstr("not enabled"));

    struct Expected {
        fs::path installed;
        fs::path source;
        mode_t mode;
    };
    const fs::path units = root_ / "etc/systemd/system";
    for (const auto& e :
         {Expected{root_ / "usr/libexec/halvane" / helperName, HV_HELPER_EXE, 0755},
          Expected{units / (std::string(helperName) + ".socket"),
                   fs::path(HV_SYSTEMD_UNITS) / (std::string(helperName) + ".socket"), 0644},
          Expected{units / (std::string(helperName) + ".service"),
                   fs::path(HV_SYSTEMD_UNITS) / (std::string(helperName) + ".service"), 0644}}) {
        SCOPED_TRACE(e.installed);
        struct stat info {};
        ASSERT_EQ(::lstat(e.installed.c_str(), &info), 0);
        EXPECT_TRUE(S_ISREG(info.st_mode));
        EXPECT_EQ(info.st_mode & 07777, e.mode);
        EXPECT_EQ(info.st_uid, 0u);
        EXPECT_EQ(info.st_gid, 0u);
        EXPECT_EQ(contents(e.installed), contents(e.source));
        EXPECT_FALSE(fs::exists(e.installed.string() + ".new"));
    }
    // The service starts the helper where the script put it.
    EXPECT_THAT(contents(units / (std::string(helperName) + ".service")),
                HasSubstr("\nExecStart=/usr/libexec/halvane/" + std::string(helperName) + " "));

    const auto again = install(root_.string());
    EXPECT_TRUE(again.ok()) << again.describe();
}

TEST_F(InstallScriptTest, RefusesWhatItCannotInstallAndPlacesNothing) {
    const fs::path someUnits = dir_ / "units";
    fs::create_directories(someUnits);
    fs::copy_file(fs::path(HV_SYSTEMD_UNITS) / (std::string(helperName) + ".service"),
                  someUnits / (std::string(helperName) + ".service"));
    struct Case {
        std::string name;
        std::string destdir;
        fs::path helper;
        fs::path units;
        std::vector<std::string> prefix;
        std::string reason;
    };
    for (const auto& c : {
             Case{"missing helper",
                  root_.string(),
                  dir_ / "nothing",
                  HV_SYSTEMD_UNITS,
                  {},
                  "no helper executable"},
             Case{"missing socket unit", root_.string(), HV_HELPER_EXE, someUnits, {}, "no unit"},
             Case{"relative DESTDIR", "root", HV_HELPER_EXE, HV_SYSTEMD_UNITS, {}, "absolute"},
             Case{"not root",
                  root_.string(),
                  HV_HELPER_EXE,
                  HV_SYSTEMD_UNITS,
                  {"setpriv", "--reuid=65534", "--regid=65534", "--clear-groups"},
                  "must run as root"},
         }) {
        SCOPED_TRACE(c.name);
        const auto result = install(c.destdir, c.helper, c.units, c.prefix);
        EXPECT_NE(result.exitCode, 0);
        EXPECT_THAT(result.err, HasSubstr(c.reason)) << result.describe();
        EXPECT_FALSE(fs::exists(root_));
    }
}

}  // namespace
}  // namespace hv::test
