// Starting charon when no IPsec daemon answers, with stand-in programs for charon: nothing is started while a
// daemon answers, a missing or failing charon is reported, and the charon started is stopped with the helper.
#include <signal.h>
#include <sys/stat.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <thread>

#include "helper/CharonLauncher.h"
#include "support/TempDir.h"

namespace hv::helper {
namespace {

using namespace std::chrono_literals;
using ::testing::HasSubstr;
namespace fs = std::filesystem;

// Answers once `answers` says so; every other call succeeds.
class SilentDaemon : public IpsecDaemon {
  public:
    // Asked anew at every probe, so the answer can change while the launcher is waiting for the
    // charon it started. By default nothing ever answers.
    std::function<bool()> answers = [] { return false; };
    // As in the other calls here, nullopt means success and a text is the error.
    std::optional<std::string> probe() override {
        if (answers()) return std::nullopt;
        return "connect /var/run/charon.vici: No such file or directory";
    }
    std::optional<std::string> load(const Ikev2Tunnel&) override { return std::nullopt; }
    std::optional<std::string> initiate(const std::string&, Duration) override { return std::nullopt; }
    std::optional<std::string> terminate(const std::string&, Duration) override { return std::nullopt; }
    bool isEstablished(const std::string&) override { return false; }
    std::optional<std::string> watch(EventHandler) override { return std::nullopt; }
    void stopWatching() override {}
};

// Each test has a temporary folder of its own for the program, socket, configuration and log, so
// nothing of the machine's strongSwan is touched.
class CharonLauncherTest : public ::testing::Test {
  protected:
    // A stand-in for charon: a shell script of `body`.
    fs::path program(const std::string& body) {
        const fs::path path = dir_ / "charon";
        // The temporary stream closes the file at the end of this statement, before the script is
        // made executable and run. Each call replaces the earlier script, as the path is fixed.
        std::ofstream(path) << "#!/bin/sh\n" << body << "\n";
        ::chmod(path.c_str(), 0755);
        return path;
    }
    CharonLauncher::Options options(const fs::path& charon) {
        CharonLauncher::Options o;
        o.daemon = daemon_;
        o.charon = charon;
        o.socket = dir_ / "charon.vici";
        o.configurationFile = dir_ / "strongswan.conf";
        o.logFile = dir_ / "charon.log";
        o.nameServerFile = dir_ / "nameservers";
        // Bounds the wait in the case where the program runs but never answers.
        o.startTimeout = 3s;
        return o;
    }
    bool exists(const std::string& name) const { return fs::exists(dir_ / name); }

    hv::test::TempDir dir_;
    // Shared with the launcher through the options, so a test can change its answers at any time.
    std::shared_ptr<SilentDaemon> daemon_ = std::make_shared<SilentDaemon>();
};

TEST_F(CharonLauncherTest, ReportsWhyNoDaemonCouldBeHad) {
    struct Case {
        const char* what;
        // A function, because two cases write their script to the same path: built with the table,
        // the later one would replace the earlier.
        std::function<fs::path()> charon;
        const char* error;
    } cases[] = {
        {"not installed", [&] { return dir_ / "missing"; }, "is not installed"},
        {"ends at once", [&] { return program("exit 1"); }, "charon ended at its start"},
        {"never answers", [&] { return program("exec sleep 30"); }, "charon does not answer after its start"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        CharonLauncher launcher(options(c.charon()));
        const auto failed = launcher.probe();
        ASSERT_TRUE(failed);
        EXPECT_THAT(*failed, HasSubstr(c.error));
        EXPECT_TRUE(launcher.load({}).has_value()) << "a tunnel is not loaded without a daemon";
    }
}

TEST_F(CharonLauncherTest, AnsweringDaemonIsUsedAsItIs) {
    daemon_->answers = [] { return true; };
    CharonLauncher launcher(options(program("touch \"$0.started\"; exec sleep 30")));
    EXPECT_FALSE(launcher.probe());
    // Handed on to the daemon, which accepts it even though the tunnel is empty.
    EXPECT_FALSE(launcher.load({}));
    // Gives a charon started by mistake time to leave its mark; without the pause the check could
    // pass too early.
    std::this_thread::sleep_for(200ms);
    EXPECT_FALSE(exists("charon.started"));
    EXPECT_EQ(launcher.pushedNameServers(), std::nullopt) << "the machine's charon handles them itself";
}

TEST_F(CharonLauncherTest, StartsCharonWithItsConfigurationOnceAndStopsItWithTheHelper) {
    // The stand-in "answers" once it runs, keeps the configuration it was given and its pid.
    daemon_->answers = [this] { return exists("pid"); };
    // The order counts: the pid file is what makes the daemon answer, so the start mark and the
    // configuration copy come before it. It is written under another name and then moved, so it
    // never appears half written. exec keeps the shell's pid for sleep, so the recorded pid is the
    // process the launcher has to stop.
    const auto charon = program(
        "echo >> \"$0.starts\"; cp \"$STRONGSWAN_CONF\" \"$0.conf\"; "
        "echo $$ > \"$0.pid.new\"; "
        "mv \"$0.pid.new\" \"$(dirname \"$0\")/pid\"; exec sleep 30");
    // Declared outside the block so that the process can still be looked up after the launcher is
    // destroyed at its end.
    pid_t pid = 0;
    // What an earlier charon listed.
    std::ofstream(dir_ / "nameservers") << "nameserver 203.0.113.9   # by strongSwan\n";
    {
        CharonLauncher launcher(options(charon));
        EXPECT_FALSE(launcher.probe());
        EXPECT_FALSE(launcher.load({}));
        EXPECT_FALSE(launcher.watch([](const std::string&, bool) {}));
        std::ifstream starts(dir_ / "charon.starts");
        // Each start appends one empty line, so a single newline shows that probe, load and watch
        // shared one charon.
        EXPECT_EQ(std::count(std::istreambuf_iterator<char>(starts), {}, '\n'), 1);
        std::ifstream(dir_ / "pid") >> pid;
        // Must stop the test otherwise: kill with 0 or a negative number addresses process groups
        // instead of one process.
        ASSERT_GT(pid, 0);
        // Signal 0 delivers nothing and only tells whether the process exists.
        EXPECT_EQ(::kill(pid, 0), 0);

        std::ifstream in(dir_ / "charon.conf");
        const std::string conf((std::istreambuf_iterator<char>(in)), {});
        EXPECT_THAT(conf, HasSubstr("socket = unix://" + (dir_ / "charon.vici").string()));
        EXPECT_THAT(conf, HasSubstr("kernel-libipsec"));
        EXPECT_THAT(conf, HasSubstr("eap-mschapv2"));
        EXPECT_THAT(conf, HasSubstr("resolve { file = " + (dir_ / "nameservers").string() + " }"));
        // Other users get no access to the configuration, not even to read it.
        EXPECT_EQ(fs::status(dir_ / "strongswan.conf").permissions() & fs::perms::others_all,
                  fs::perms::none);

        // The servers charon lists as the tunnel comes up, and nothing else of the file.
        EXPECT_EQ(launcher.pushedNameServers(), std::vector<std::string>{}) << "emptied at the start";
        // Opening the stream empties the file first, so these lines replace its content. Of the
        // five, the repeated address, the one that is no address and the search line are dropped,
        // and the two left keep their order.
        std::ofstream(dir_ / "nameservers") << "nameserver 198.51.100.53   # by strongSwan\n"
                                               "nameserver 2001:db8::53   # by strongSwan\n"
                                               "nameserver 198.51.100.53   # by strongSwan\n"
                                               "nameserver evil;rm   # by strongSwan\n"
                                               "search corp.example\n";
        EXPECT_EQ(launcher.pushedNameServers(), (std::vector<std::string>{"198.51.100.53", "2001:db8::53"}));
    }
    // Reaped by the launcher: the pid is gone.
    EXPECT_NE(::kill(pid, 0), 0);
}

}  // namespace
}  // namespace hv::helper
