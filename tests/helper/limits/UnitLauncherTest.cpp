// unit-launcher with a probe in the helper's place: the probe reports, from inside, which of the service
// unit's limits hold. Run in a network namespace of its own, so that what the probe may touch is private.
#include <grp.h>
#include <sys/stat.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <regex>
#include <set>
#include <sstream>

#include "support/RunCommand.h"
#include "support/TempDir.h"

namespace {

namespace fs = std::filesystem;
using ::testing::HasSubstr;
using ::testing::IsSubsetOf;
using ::testing::StartsWith;

// Each test builds its arguments with standardArguments(), runs them through launch() and reads
// the captured output with reports(). The files a run works on are all in dir_, which is new for
// every test since the fixture object is.
class UnitLauncherTest : public ::testing::Test {
  protected:
    void SetUp() override {
        // GTEST_SKIP returns from SetUp and keeps the test body from running.
        if (::geteuid() != 0) GTEST_SKIP() << "needs root";
        if (!hv::test::requireTool("unshare") || !hv::test::requireTool("systemd-analyze")) return;
        // The temporary stream closes at the end of this statement, so the file is complete on
        // disk before a test launches anything.
        std::ofstream(resolvConf()) << "nameserver 192.0.2.53\n";
    }

    fs::path socket() const { return dir_ / "helper.sock"; }
    // The "state" folder itself is not made here; the refusal test relies on its absence.
    fs::path state() const { return dir_ / "state/defaults.json"; }
    fs::path resolvConf() const { return dir_ / "resolv.conf"; }

    hv::test::CommandResult launch(const std::vector<std::string>& helperArguments,
                                   const std::string& unit = HV_SERVICE_UNIT) {
        // env reads NAME=value words up to the first word without "=", so both assignments must
        // stand before the program. The macro HV_HELPER_EXE is the program started, while the
        // environment variable of the same name carries the probe's path.
        std::vector<std::string> argv = {"unshare",
                                         "-n",
                                         "env",
                                         std::string("HV_HELPER_EXE=") + HV_LIMITS_PROBE,
                                         "HV_HELPER_UNIT=" + unit,
                                         HV_HELPER_EXE};
        argv.insert(argv.end(), helperArguments.begin(), helperArguments.end());
        return hv::test::runCommand(argv);
    }
    // Each value directly follows its option, and the refusal test counts on that when it cuts out
    // a pair.
    std::vector<std::string> standardArguments() const {
        return {
            "--socket", socket().string(), "--client",       "/usr/bin/halvane-vpn", "--client-group",
            "nogroup",  "--state",         state().string(), "--resolv-conf",        resolvConf().string()};
    }

    // The probe's "name value" lines.
    static std::map<std::string, std::string> reports(const std::string& out) {
        std::map<std::string, std::string> result;
        std::istringstream lines(out);
        for (std::string line; std::getline(lines, line);) {
            // Only the first space splits, so a value may hold spaces itself: "listen 1 True"
            // gives "listen" and "1 True". A name that comes twice keeps its last value.
            const auto space = line.find(' ');
            result[line.substr(0, space)] = space == std::string::npos ? "" : line.substr(space + 1);
        }
        return result;
    }

    hv::test::TempDir dir_;
};

// The folder of /home that stays visible to a helper run from below it: the first one of `path` there.
std::string keptHomeFolder(const std::filesystem::path& path) {
    // The comparison is purely textual: "/home/a/b/probe" gives "a/b/probe" and so "a", while
    // "/opt/probe" gives "../opt/probe" and so an empty string.
    const auto relative = path.lexically_relative("/home");
    if (relative.empty() || *relative.begin() == "..") return "";
    return relative.begin()->string();
}

TEST_F(UnitLauncherTest, TheProcessHasTheUnitsCapabilitiesPathsDevicesAndSystemCallsOnly) {
    const auto ran = launch(standardArguments());
    ASSERT_TRUE(ran.ok()) << ran.describe();
    auto seen = reports(ran.out);

    // CAP_NET_BIND_SERVICE (10), CAP_NET_ADMIN (12), CAP_NET_RAW (13), CAP_SYS_PTRACE (19).
    const std::string capabilities = "0000000000083400";
    // The error text is compared along with the "no", so an attempt that fails for some other
    // reason, such as a missing file, does not count as the expected limit.
    const std::string readOnly = "no:Read-only file system";
    const std::string refused = "no:Operation not permitted";
    const std::map<std::string, std::string> expected = {
        {"CapBnd", capabilities},
        {"CapEff", capabilities},
        {"CapInh", "0000000000000000"},
        {"CapAmb", "0000000000000000"},
        {"NoNewPrivs", "1"},
        {"Seccomp", "2"},
        {"umask", "0077"},
        {"listen", "1 True"},
        {"fd3", "socket"},
        {"write-usr", readOnly},
        {"write-etc", readOnly},
        {"write-var-lib", readOnly},
        {"write-run", "yes"},
        {"write-tmp", "yes"},
        {"write-state", "yes"},
        {"write-resolv-conf", "yes"},
        {"write-beside-resolv-conf", readOnly},
        {"write-proc-sys-net", "yes"},
        {"write-proc-sys-kernel", readOnly},
        {"state-folder", "0700"},
        {"tun", "yes"},
        // Hidden, but for the folder the probe is run from when it is there (a clone under /home).
        {"home", keptHomeFolder(HV_LIMITS_PROBE)},
        {"socket-AF_INET", "yes"},
        {"socket-AF_INET6", "yes"},
        {"socket-AF_UNIX", "yes"},
        {"socket-AF_NETLINK", "yes"},
        {"socket-AF_PACKET", "no:Address family not supported by protocol"},
        {"mmap-w", "yes"},
        {"mmap-wx", refused},
        {"unshare-net", refused},
        {"setaffinity", refused},
        {"chmod-setuid", refused},
    };
    // A name the probe did not report reads as an empty string here, which is why `seen` cannot be
    // const. EXPECT lets one run show every mismatch.
    for (const auto& [name, value] : expected) EXPECT_EQ(seen[name], value) << name << "\n" << ran.out;
    // A private /tmp, with only the folder the helper was given, and the one it is run from when that is
    // there (a clone under /tmp).
    if (dir_.path().parent_path() == "/tmp") {
        // The set sorts the names and merges equal ones, so the joined text below has one definite
        // form to compare with the probe's listing.
        std::set<std::string> kept = {dir_.path().filename().string()};
        // Symbolic links are resolved first, so a probe reached through a link is judged by where
        // it really lies.
        const auto probe = fs::weakly_canonical(HV_LIMITS_PROBE).lexically_relative("/tmp");
        if (!probe.empty() && *probe.begin() != "..") kept.insert(probe.begin()->string());
        std::string listed;
        for (const auto& name : kept) listed += (listed.empty() ? "" : " ") + name;
        EXPECT_EQ(seen["tmp"], listed);
    }

    std::set<std::string> devices;
    std::istringstream listed(seen["devices"]);
    for (std::string name; listed >> name;) devices.insert(name);
    // A subset, not an equal set: a listed device may be absent, but a name outside the list
    // fails.
    EXPECT_THAT(devices,
                IsSubsetOf(std::set<std::string>{"fd", "full", "log", "net", "null", "random", "shm",
                                                 "stderr", "stdin", "stdout", "tty", "urandom", "zero"}));

    // The socket as the socket unit makes it, with the test's group in place of the unit's.
    struct stat info {};
    ASSERT_EQ(::stat(socket().c_str(), &info), 0);
    EXPECT_TRUE(S_ISSOCK(info.st_mode));
    // The mask drops the file type and keeps the setuid, setgid and sticky bits, so a stray one of
    // those fails too: 0140660 becomes 0660.
    EXPECT_EQ(info.st_mode & 07777, 0660u);
    EXPECT_EQ(info.st_uid, 0u);
    EXPECT_EQ(info.st_gid, ::getgrnam("nogroup")->gr_gid);
}

TEST_F(UnitLauncherTest, TheBoundingSetFollowsTheUnitFile) {
    const fs::path unitFolder = dir_ / "units";
    fs::create_directories(unitFolder);
    std::ifstream in(HV_SERVICE_UNIT);
    std::stringstream text;
    text << in.rdbuf();
    const auto unit = unitFolder / fs::path(HV_SERVICE_UNIT).filename();
    // Changes a copy of the path, from "x.service" to "x.socket", so the edited service unit gets
    // its socket unit beside it under the matching name.
    const auto socketUnit = fs::path(HV_SERVICE_UNIT).replace_extension(".socket");
    fs::copy_file(socketUnit, unitFolder / socketUnit.filename());
    // The space is removed together with the name, leaving the rest of the list evenly spaced;
    // every occurrence in the file that follows a space goes.
    std::ofstream(unit) << std::regex_replace(text.str(), std::regex(" CAP_SYS_PTRACE"), "");

    const auto ran = launch(standardArguments(), unit.string());
    ASSERT_TRUE(ran.ok()) << ran.describe();
    // Without bit 19 (0x80000), 0x83400 becomes 0x3400, which is 0x400 + 0x1000 + 0x2000.
    EXPECT_EQ(reports(ran.out)["CapBnd"], "0000000000003400");
}

TEST_F(UnitLauncherTest, RefusesToRunWithoutASocketAndStateFolderOfItsOwn) {
    for (const char* left : {"--socket", "--state"}) {
        auto arguments = standardArguments();
        const auto at = std::find(arguments.begin(), arguments.end(), left);
        // Takes out the option and its value, leaving the other pairs whole, so each round lacks
        // exactly one required option.
        arguments.erase(at, at + 2);
        const auto ran = launch(arguments);
        EXPECT_EQ(ran.exitCode, 125) << left << ": " << ran.describe();
        EXPECT_THAT(ran.err, HasSubstr("needs --socket and --state")) << left;
        // The probe's reports go to standard output, so an empty one shows that it printed nothing
        // before the refusal.
        EXPECT_EQ(ran.out, "") << left;
    }
    // In the round without "--socket" the state path was still given, so this also shows that the
    // refusal comes before the folder is made.
    EXPECT_FALSE(fs::exists(dir_ / "state"));
}

}  // namespace
