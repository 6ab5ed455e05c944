// The helper executable on a socket in a temp folder, driven by the stand-in client program.
#include <sys/stat.h>
#include <unistd.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <thread>

#include "support/BackgroundProcess.h"
#include "support/RunCommand.h"
#include "support/TempDir.h"

namespace hv::test {
namespace {

using ::testing::HasSubstr;
using ::testing::Not;
namespace fs = std::filesystem;

constexpr const char* clientGroup = "4242";

// A copy of the stand-in client at `path`, with the given mode.
void installClient(const fs::path& path, mode_t mode) {
    fs::create_directories(path.parent_path());
    ::chmod(path.parent_path().c_str(), 0755);
    fs::copy_file(HV_TEST_CLIENT, path, fs::copy_options::overwrite_existing);
    ::chmod(path.c_str(), mode);
}

class HelperProcessTest : public ::testing::Test {
  protected:
    void SetUp() override {
        if (::geteuid() != 0) GTEST_SKIP() << "the helper runs as root";
        if (!requireTool("setpriv")) return;
        // Unprivileged clients must reach the socket and the client copies; the check alone refuses them.
        ::chmod(dir_.path().c_str(), 0755);
        installClient(app(), 0755);
    }

    fs::path app() const { return dir_ / "app/halvane-vpn"; }
    fs::path socket() const { return dir_ / "helper.sock"; }

    std::unique_ptr<BackgroundProcess> startHelper(const fs::path& allowed) {
        auto helper = std::make_unique<BackgroundProcess>(std::vector<std::string>{
            HV_HELPER_EXE, "--socket", socket().string(), "--client", allowed.string(), "--client-group",
            clientGroup, "--state", (dir_ / "state/defaults.json").string(), "--resolv-conf",
            (dir_ / "resolv.conf").string()});
        // The socket is there from its bind; the helper then gives it its group and mode. Opened to everyone
        // only after that, or the helper's 0660 replaces the test's 0666.
        const auto helpersOwn = [&] {
            struct stat info {};
            return ::stat(socket().c_str(), &info) == 0 && (info.st_mode & 07777) == 0660;
        };
        // A helper's start takes a few milliseconds, and seconds on a crowded machine.
        for (int i = 0; i < 5000 && !helpersOwn(); ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        EXPECT_TRUE(helpersOwn()) << helper->output();
        ::chmod(socket().c_str(), 0666);
        return helper;
    }

    CommandResult client(std::vector<std::string> prefix, const fs::path& program,
                         std::vector<std::string> steps) {
        prefix.push_back(program.string());
        prefix.push_back(socket().string());
        prefix.insert(prefix.end(), steps.begin(), steps.end());
        return runCommand(prefix, {std::chrono::milliseconds(10000), {}});
    }

    TempDir dir_;
};

TEST_F(HelperProcessTest, AcceptsOnlyTheInstalledClientRunByRootOrTheClientGroup) {
    auto helper = startHelper(app());
    // An accepted client that stays, to keep the helper running and to receive its log lines.
    BackgroundProcess observer({app().string(), socket().string(), "version", "sleep=4000"});
    ASSERT_TRUE(observer.waitForOutput("version: 29", std::chrono::seconds(5))) << observer.output();

    const fs::path elsewhere = dir_ / "elsewhere/halvane-vpn";
    installClient(elsewhere, 0755);
    const std::vector<std::string> nobody = {"setpriv", "--reuid=65534", "--regid=65534", "--clear-groups"};
    const std::vector<std::string> member = {"setpriv", "--reuid=65534",
                                             std::string("--regid=") + clientGroup, "--clear-groups"};
    struct Case {
        std::string name;
        std::vector<std::string> prefix;
        fs::path program;
        std::string answer;
    };
    for (const auto& c : {Case{"root running the installed client", {}, app(), "version: 29"},
                          Case{"a member of the client group", member, app(), "version: 29"},
                          Case{"the same program from another path", {}, elsewhere, "version: none"},
                          Case{"an unprivileged user", nobody, app(), "version: none"}}) {
        SCOPED_TRACE(c.name);
        const auto result = client(c.prefix, c.program, {"version"});
        EXPECT_THAT(result.out, HasSubstr(c.answer)) << result.describe();
    }
    observer.wait(std::chrono::seconds(6));
    const std::string seen = observer.output();
    EXPECT_THAT(seen, HasSubstr("logVerbose: listener(_:shouldAcceptNewConnection:)"));
    // Refusals stay in the helper's own log: they cost the accepted client nothing.
    EXPECT_THAT(seen, Not(HasSubstr("failed validation check")));
    EXPECT_THAT(seen, Not(HasSubstr("Code signing check failed")));
    EXPECT_EQ(helper->wait(std::chrono::seconds(8)), 0);
    EXPECT_THAT(helper->output(), HasSubstr("XPCConnection: failed validation check"));
}

TEST_F(HelperProcessTest, RefusesAClientFileOthersCanWriteAndEndsWithoutClients) {
    const fs::path writable = dir_ / "writable/halvane-vpn";
    installClient(writable, 0757);
    auto helper = startHelper(writable);
    const auto result = client({}, writable, {"version"});
    EXPECT_THAT(result.out, HasSubstr("version: none")) << result.describe();
    // Refused with nobody left: the helper ends within a slice.
    EXPECT_EQ(helper->wait(std::chrono::seconds(7)), 0);
}

TEST_F(HelperProcessTest, AnswersVersion29AndExitsWithinASliceAfterTheLastClient) {
    auto helper = startHelper(app());
    const auto result = client({}, app(), {"version", "stop"});
    EXPECT_THAT(result.out, HasSubstr("version: 29")) << result.describe();
    const auto left = std::chrono::steady_clock::now();
    EXPECT_EQ(helper->wait(std::chrono::seconds(8)), 0) << helper->output();
    EXPECT_LT(std::chrono::steady_clock::now() - left, std::chrono::milliseconds(5600));
    EXPECT_FALSE(fs::exists(socket()) && helper->running());
}

TEST_F(HelperProcessTest, RefusesToStartOnASocketFolderOthersCanWrite) {
    // The helper's own socket folder must be root's: a folder others can write is refused at start.
    ::chmod(dir_.path().c_str(), 0777);
    TempDir stateDir;
    BackgroundProcess helper({HV_HELPER_EXE, "--socket", socket().string(), "--client", app().string(),
                              "--state", (stateDir / "state/defaults.json").string()});
    EXPECT_EQ(helper.wait(std::chrono::seconds(5)), 1);
    EXPECT_THAT(helper.output(), HasSubstr("writable by nobody else"));
}

TEST_F(HelperProcessTest, RefusesToStartOnAStateFolderOthersCanWrite) {
    // What the state file says is acted on as root: a file others could have planted is not read at all.
    TempDir stateDir;
    fs::create_directories(stateDir / "state");
    ::chmod((stateDir / "state").c_str(), 0777);
    BackgroundProcess helper({HV_HELPER_EXE, "--socket", socket().string(), "--client", app().string(),
                              "--state", (stateDir / "state/defaults.json").string()});
    EXPECT_EQ(helper.wait(std::chrono::seconds(5)), 1);
    EXPECT_THAT(helper.output(), HasSubstr("only root can use"));
    EXPECT_FALSE(fs::exists(socket()));
}

}  // namespace
}  // namespace hv::test
