// The tunnel's DNS with a real systemd-resolved in the client namespace (unpacked, never installed, on a
// private system bus): no query may leave through the physical link while the tunnel is up, and the link's
// own settings come back at the stop.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <fstream>
#include <regex>
#include <thread>

#include "helper/ResolvedDnsBackend.h"
#include "helper/Wireguard.h"
#include "helper/tunnel/RecordingObserver.h"
#include "helper/tunnel/ScopedNetns.h"
#include "helper/tunnel/TunnelPeer.h"
#include "platform/UserDefaults.h"
#include "support/FakeTools.h"
#include "support/RunCommand.h"
#include "support/TempDir.h"

namespace hv::helper {
namespace {

using namespace std::chrono_literals;

// SetUp hands this directory to the preparation command, then expects bus.conf and an unpacked
// tree under root/ in it.
const char* const kPeerDir = "/var/tmp/hv-test-peers/systemd-resolved";

// Runs resolved beside the tunnel's client and counts DNS packets with nft rules on the client's
// output. SetUp goes strictly in order: the peer's namespaces, the daemon, its pid, the resolvectl
// wrapper that needs that pid, then the link's settings and the counters.
class ResolvedLeakTest : public ::testing::Test {
  protected:
    void SetUp() override {
        // Returning here leaves peer_ null, which the test body checks before it does anything.
        if (!hv::test::requireRoot() || !hv::test::requireTool("wireguard-go") ||
            !hv::test::requireTool("nft") || !hv::test::requireTool("dbus-daemon") ||
            !hv::test::requireTool("nsenter")) {
            return;
        }
        const auto prepared = hv::test::runCommand({HV_RESOLVED_PEER, kPeerDir}, {120s, {}});
        // Exit code 77 means the peer cannot be had on this machine and skips the test; other
        // failures fail it.
        if (prepared.exitCode == 77) GTEST_SKIP() << "systemd-resolved cannot be downloaded or run here";
        ASSERT_TRUE(prepared.ok()) << prepared.describe();

        peer_ = std::make_unique<test::TunnelPeer>();
        // resolved reads the machine's resolver file as its global servers: give it none.
        peer_->net.writeEtcFile(peer_->client, "resolv.conf", "");
        const std::string dir = kPeerDir;
        // The bus has to be started before resolved, which is reached through it. The exec puts
        // resolved in the shell's place, so no sh stays around it.
        peer_->net.spawn(
            peer_->client,
            {"sh", "-c",
             "mkdir -p /run/dbus /run/systemd/resolve && chown systemd-resolve: /run/systemd/resolve && "
             "dbus-daemon --config-file=" +
                 dir + "/bus.conf --fork --nopidfile && exec " + dir + "/root/lib/systemd/systemd-resolved"},
            {"", {"/run"}, {}});
        // Looks for the daemon by name among the namespace's processes, up to 300 times with 10 ms
        // between tries.
        for (int i = 0; i < 300 && resolvedPid_ <= 0; ++i) {
            std::this_thread::sleep_for(10ms);
            std::istringstream pids(hv::test::runCommand({"ip", "netns", "pids", peer_->client}).out);
            for (pid_t pid; pids >> pid;) {
                std::ifstream comm("/proc/" + std::to_string(pid) + "/comm");
                std::string name;
                // The kernel keeps only 15 characters of a process name, so the 16 of
                // "systemd-resolved" read back without the final "d". A process that has gone
                // meanwhile gives no name and is passed over.
                if (comm >> name && name == "systemd-resolve") resolvedPid_ = pid;
            }
        }
        ASSERT_GT(resolvedPid_, 0) << "systemd-resolved did not start";
        // The wrapper enters the daemon's mount and network namespaces, so resolvectl finds the
        // private bus instead of the machine's own. The test gives the same script to the DNS
        // backend, so the tunnel configures this daemon as well.
        resolvectl_ = tools_.script("resolvectl", "exec nsenter -t " + std::to_string(resolvedPid_) +
                                                      " -m -n " + dir + "/root/usr/bin/resolvectl \"$@\"");
        bool ready = false;
        // A running process may not answer on the bus yet, so a harmless query is repeated until
        // it succeeds.
        for (int i = 0; i < 200 && !ready; ++i) {
            ready = resolvectl({"dns"}).ok();
            if (!ready) std::this_thread::sleep_for(20ms);
        }
        ASSERT_TRUE(ready) << "resolved does not answer";
        // The user's link: a server on the physical network and a search domain of its own.
        ASSERT_TRUE(resolvectl({"dns", peer_->clientVeth, test::TunnelPeer::serverIp}).ok());
        ASSERT_TRUE(resolvectl({"domain", peer_->clientVeth, "lan"}).ok());
        // The rules only count and the chain accepts everything, so measuring does not change
        // where queries go.
        peer_->net.check(peer_->client, {"nft", "add table inet leak"});
        peer_->net.check(
            peer_->client,
            {"nft", "add chain inet leak out { type filter hook output priority 0; policy accept; }"});
        peer_->net.check(peer_->client, {"nft", "add rule inet leak out oifname " + peer_->clientVeth +
                                                    " meta l4proto { tcp, udp } th dport 53 counter"});
        // The name is matched by pattern as each packet leaves, so the rule can be added before a
        // tunnel interface exists. It must stay second: dnsPackets tells the counters apart by
        // their order.
        peer_->net.check(
            peer_->client,
            {"nft", "add rule inet leak out oifname utun* meta l4proto { tcp, udp } th dport 53 counter"});
    }
    void TearDown() override {
        if (tunnel_) {
            test::ScopedNetns inside(peer_->client);
            tunnel_.reset();
        }
    }

    hv::test::CommandResult resolvectl(const std::vector<std::string>& arguments) {
        std::vector<std::string> argv = {resolvectl_.string()};
        argv.insert(argv.end(), arguments.begin(), arguments.end());
        return hv::test::runCommand(argv, {15s, {}});
    }
    // Packets to port 53 counted so far: {through the physical link, through the tunnel}.
    std::pair<long, long> dnsPackets() {
        const auto table = peer_->net.check(peer_->client, {"nft", "list", "table", "inet", "leak"});
        std::vector<long> counts;
        const std::regex packets("packets ([0-9]+)");
        // A rule listed with "counter packets 3 bytes 180" yields 3.
        for (auto it = std::sregex_iterator(table.begin(), table.end(), packets);
             it != std::sregex_iterator(); ++it) {
            counts.push_back(std::stol((*it)[1]));
        }
        // Any other number of counters gives -1 for both. If that happens before and after the
        // queries, the test still fails, since -1 is not greater than -1.
        return counts.size() == 2 ? std::pair{counts[0], counts[1]} : std::pair{-1L, -1L};
    }

    hv::test::TempDir dir_;
    hv::test::FakeTools tools_;
    std::filesystem::path resolvectl_;
    // Stays -1 until the daemon is found.
    pid_t resolvedPid_ = -1;
    std::unique_ptr<test::TunnelPeer> peer_;
    test::RecordingObserver observer_;
    NotificationCenter center_;
    std::unique_ptr<Wireguard> tunnel_;
};

TEST_F(ResolvedLeakTest, NoQueryLeavesThroughThePhysicalLinkAndTheLinkComesBack) {
    if (!peer_) return;
    // Without a link name resolvectl lists all links, so the comparison at the end also requires
    // that no entry of the tunnel is left behind.
    const auto dnsBefore = resolvectl({"dns"}).out;
    const auto domainsBefore = resolvectl({"domain"}).out;
    UserDefaults state(dir_ / "state" / "defaults.json");
    ResolvedDnsBackend backend(resolvectl_);
    {
        // The tunnel is built and started inside the client namespace. The resolvectl calls need
        // no such scope, as their wrapper enters the namespace itself.
        test::ScopedNetns inside(peer_->client);
        tunnel_ = std::make_unique<Wireguard>(state, backend, WireguardOptions{}, center_);
        tunnel_->setHelper(&observer_);
        tunnel_->startVpn(peer_->settings());
    }
    ASSERT_EQ(observer_.events(), (std::vector<std::string>{"vpnStarting", "vpnStarted"}));
    const auto name = tunnel_->interfaceName();
    EXPECT_THAT(resolvectl({"dns", name}).out, ::testing::HasSubstr(test::TunnelPeer::serverTunnelIp));
    // "~." is a routing-only domain for the root: it draws lookups of all names to this link
    // without serving as a search suffix.
    EXPECT_THAT(resolvectl({"domain", name}).out, ::testing::HasSubstr("~."));

    // Taken once the tunnel is up, so earlier queries do not count.
    const auto before = dnsPackets();
    // A plain name, and one under the physical link's own search domain.
    resolvectl({"query", "--cache=no", "example.com"});
    // The harder case: resolved prefers the link with the most specific matching domain, and "lan"
    // is more specific than "~.". The cache is bypassed because a cached answer would send no
    // packet; whether the lookup succeeds does not matter here.
    resolvectl({"query", "--cache=no", "printer.lan"});
    const auto after = dnsPackets();
    EXPECT_EQ(after.first, before.first) << "queries left through " << peer_->clientVeth;
    EXPECT_GT(after.second, before.second) << "no query went through the tunnel";

    {
        test::ScopedNetns inside(peer_->client);
        tunnel_->stopVpn();
    }
    EXPECT_EQ(resolvectl({"dns"}).out, dnsBefore);
    EXPECT_EQ(resolvectl({"domain"}).out, domainsBefore);
}

}  // namespace
}  // namespace hv::helper
