/*
 * Builds network namespaces with NetnsFixture, runs programs inside them and checks what remains
 * once the fixture is destroyed. Names returned by addNamespace are the handles for the other
 * calls: run hands back the result, check returns the output and throws on failure, and spawn
 * leaves a process running that ends with the fixture. Cleanup hangs on the destructor, so tests
 * that inspect it put the fixture in an inner scope or function and keep names and process ids
 * outside. The namespace tests need root, the closing runCommand test does not.
 */
#include "support/Netns.h"

#include <gtest/gtest-spi.h>
#include <gtest/gtest.h>
#include <signal.h>

#include <filesystem>
#include <fstream>
#include <thread>

namespace hv::test {
namespace {

using namespace std::chrono_literals;

// Zombies count as gone: whoever inherits an orphan reaps it in its own time.
bool alive(pid_t pid) {
    std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
    std::string text((std::istreambuf_iterator<char>(stat)), std::istreambuf_iterator<char>());
    // The stat line reads like "42 (sleep) S 1", with the state letter two places after the
    // closing bracket. The search runs from the end because a program name may itself contain
    // brackets and spaces. A process that no longer exists gives empty text and counts as gone.
    const auto close = text.rfind(") ");
    return close != std::string::npos && text[close + 2] != 'Z';
}

class NetnsTest : public ::testing::Test {
  protected:
    void SetUp() override { requireRoot(); }
};

TEST_F(NetnsTest, NamespacesAndTheirProcessesAreGoneAfterTheFixture) {
    std::vector<std::string> names;
    pid_t escaped = 0;
    {
        NetnsFixture net;
        names.push_back(net.addNamespace("Client Side!"));
        names.push_back(net.addNamespace("srv"));
        net.link({names[0], "192.0.2.1/24", ""}, {names[1], "192.0.2.2/24", ""});
        net.writeEtcFile(names[0], "hosts", "192.0.2.2 api.hv.test\n");
        // A daemon-style child that leaves the process group still dies with its namespace.
        BackgroundProcess& daemon = net.spawn(names[1], {"setsid", "-f", "sleep", "300"});
        // setsid -f forks and its parent exits at once, so wait returns 0 while the sleep runs on
        // under another process id. That id is therefore looked up through the namespace.
        EXPECT_EQ(daemon.wait(5s), 0);
        const CommandResult inside = runCommand({"ip", "netns", "pids", names[1]});
        ASSERT_TRUE(inside.ok()) << inside.describe();
        escaped = std::atoi(inside.out.c_str());
        ASSERT_GT(escaped, 0) << "the detached sleep should be in the namespace";
        for (const auto& name : names) {
            EXPECT_EQ(name.rfind("hvt-", 0), 0u) << name;
            EXPECT_TRUE(netnsExists(name));
        }
        EXPECT_NE(names[0].find("-client-side-"), std::string::npos) << names[0];
    }
    for (const auto& name : names) {
        EXPECT_FALSE(netnsExists(name)) << name;
        EXPECT_FALSE(std::filesystem::exists("/etc/netns/" + name)) << name;
    }
    // Polls for up to a second, 100 times 10 ms, because a killed process may take a moment to go.
    for (int i = 0; i < 100 && alive(escaped); ++i) std::this_thread::sleep_for(10ms);
    EXPECT_FALSE(alive(escaped)) << "process " << escaped << " survived its namespace";
}

// Global because the statement inside EXPECT_FATAL_FAILURE cannot use local variables of the test.
std::string madeBeforeFailure;

// A failed ASSERT returns from this function, which destroys net, so the namespace must be gone by
// the time the caller looks.
void makeNamespaceThenFailAnAssertion() {
    NetnsFixture net;
    madeBeforeFailure = net.addNamespace("doomed");
    ASSERT_EQ(1, 2) << "deliberate";
}

TEST_F(NetnsTest, CleansUpAfterAFailedAssertion) {
    EXPECT_FATAL_FAILURE(makeNamespaceThenFailAnAssertion(), "deliberate");
    ASSERT_FALSE(madeBeforeFailure.empty());
    EXPECT_FALSE(netnsExists(madeBeforeFailure));
}

TEST_F(NetnsTest, LinkedNamespacesReachEachOtherAndNothingElse) {
    NetnsFixture net;
    const std::string cli = net.addNamespace("cli");
    const std::string srv = net.addNamespace("srv");
    const Veth veth = net.link({cli, "198.51.100.1/24", "en0"}, {srv, "198.51.100.2/24", ""});
    EXPECT_EQ(veth.a, "en0");
    const std::string dead = net.linkToNothing({cli, "203.0.113.1/24", "utun5"});
    EXPECT_EQ(dead, "utun5");

    const CommandResult ping = net.run(cli, {"ping", "-c", "1", "-W", "2", "198.51.100.2"});
    EXPECT_TRUE(ping.ok()) << ping.describe();
    const CommandResult nowhere = net.run(cli, {"ping", "-c", "1", "-W", "1", "203.0.113.2"});
    EXPECT_FALSE(nowhere.ok()) << nowhere.describe();

    // The namespace sees only its own interfaces, the caller's are not touched.
    const std::string links = net.check(cli, {"ip", "-o", "link", "show"});
    // A veth interface is listed as its name, an @ sign and its peer, hence the search for en0@.
    EXPECT_NE(links.find("en0@"), std::string::npos) << links;
    EXPECT_NE(links.find("utun5@"), std::string::npos) << links;
    EXPECT_EQ(runCommand({"ip", "link", "show", "en0"}).out.find("veth"), std::string::npos);
    EXPECT_THROW(net.check(cli, {"ip", "link", "show", "no-such-if"}), std::runtime_error);
}

TEST_F(NetnsTest, RunPassesArgumentsVerbatimAndSeesEtcOverlay) {
    NetnsFixture net;
    const std::string ns = net.addNamespace("args");
    net.writeEtcFile(ns, "hosts", "192.0.2.9 api.hv.test\n");
    // printf repeats its format for each argument, so the bars show where one ends. A shell in
    // between would have expanded $HOME and split at the semicolon.
    const CommandResult echo = net.run(ns, {"printf", "%s|", "a b", "$HOME", ";rm -rf /"});
    ASSERT_TRUE(echo.ok()) << echo.describe();
    EXPECT_EQ(echo.out, "a b|$HOME|;rm -rf /|");
    EXPECT_EQ(net.check(ns, {"getent", "hosts", "api.hv.test"}).substr(0, 9), "192.0.2.9");
    CommandOptions withInput;
    withInput.input = "through stdin";
    const CommandResult input = net.run(ns, {"cat"}, withInput);
    EXPECT_EQ(input.out, "through stdin");
}

TEST_F(NetnsTest, SpawnedProcessHasPrivateTmpfsAndIsStoppedAtTheEnd) {
    pid_t pid = 0;
    {
        NetnsFixture net;
        const std::string ns = net.addNamespace("peer");
        net.link({ns, "192.0.2.1/24", "wgpeer"}, {ns, "", ""});
        const std::string marker = "/run/hv-kit-marker-" + std::to_string(::getpid());
        SpawnOptions privateRun;
        privateRun.tmpfsDirs = {"/run"};
        BackgroundProcess& peer = net.spawn(
            ns,
            {"sh", "-c",
             "touch \"$1\" && ls /run && cat /sys/class/net/wgpeer/mtu && echo ready && exec sleep 300", "sh",
             marker},
            privateRun);
        // The commands are chained with &&, so ready appears only after the marker, the listing
        // and the MTU have succeeded. exec then turns the shell into sleep under the same process
        // id.
        ASSERT_TRUE(peer.waitForOutput("ready", 5s)) << peer.output();
        // ip netns keeps its entries in /run/netns, so a private /run must not list that name.
        EXPECT_EQ(peer.output().find("netns"), std::string::npos)
            << "the host's /run leaked in: " << peer.output();
        EXPECT_NE(peer.output().find("1500"), std::string::npos) << "namespace /sys not mounted";
        EXPECT_FALSE(std::filesystem::exists(marker)) << "tmpfs on /run did not stay private";
        EXPECT_TRUE(peer.running());
        pid = peer.pid();
    }
    // No polling, unlike for the detached child above: this process must be dead as soon as the
    // fixture is gone.
    EXPECT_FALSE(alive(pid));
}

TEST_F(NetnsTest, SpawnReportsAProgramThatCannotStart) {
    NetnsFixture net;
    const std::string ns = net.addNamespace("missing");
    BackgroundProcess& missing = net.spawn(ns, {"hv-no-such-program"});
    EXPECT_EQ(missing.wait(5s), 127);
    EXPECT_NE(missing.output().find("hv-no-such-program"), std::string::npos) << missing.output();
}

TEST(RunCommandTest, TimesOutAndReportsMissingPrograms) {
    const auto started = std::chrono::steady_clock::now();
    CommandOptions brief;
    brief.timeout = 200ms;
    const CommandResult slow = runCommand({"sleep", "5"}, brief);
    EXPECT_TRUE(slow.timedOut);
    EXPECT_LT(std::chrono::steady_clock::now() - started, 2s);

    const CommandResult missing = runCommand({"hv-no-such-program"});
    EXPECT_EQ(missing.exitCode, 127);

    // A background child holding stdout open does not keep runCommand waiting.
    const CommandResult detached = runCommand({"sh", "-c", "sleep 3 & echo started"});
    EXPECT_EQ(detached.out, "started\n");
    EXPECT_FALSE(detached.timedOut);
    // The clock started before the first command, so this limit covers all three. Waiting for the
    // 3 second sleep would exceed it.
    EXPECT_LT(std::chrono::steady_clock::now() - started, 2500ms);
}

}  // namespace
}  // namespace hv::test
