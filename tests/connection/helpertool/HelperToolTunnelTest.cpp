// A WireGuard tunnel through the helper client: the real helper in the client namespace of a real
// wireguard-go peer, driven through HelperTool, its events reaching the target on the main queue.
#include <unistd.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <thread>

#include "connection/HelperTool.h"
#include "helper/tunnel/TunnelPeer.h"
#include "ipc/VPNSettings.h"
#include "platform/RunLoop.h"
#include "support/BackgroundProcess.h"
#include "support/TempDir.h"

namespace hv::connection {
namespace {

using namespace std::chrono_literals;
using ::testing::ElementsAre;
namespace fs = std::filesystem;

// Every event goes into one list as text, so a test can check the order across different kinds of
// event and not only how often each came. A failed start shows up as its reason in the "started:"
// entry.
class OrderedTarget : public HelperEventTarget {
  public:
    explicit OrderedTarget(RunLoop& loop) : loop_(loop) {}
    void vpnStarting() override { add("starting"); }
    void vpnStarted(const std::optional<std::string>& failReason) override {
        add("started:" + failReason.value_or("<none>"));
    }
    void vpnStopping() override { add("stopping"); }
    void vpnStopped() override { add("stopped"); }
    void vpnTunnelDead() override { add("dead"); }
    void vpnTunnelRevived() override { add("revived"); }
    void vpnTunnelKilled() override { add("killed"); }

    std::vector<std::string> events;
    // Turns false at the first event that arrives off the loop's thread and stays false, since
    // each later result is and-ed with it.
    bool allOnMain = true;

  private:
    void add(std::string event) {
        allOnMain = allOnMain && loop_.isCurrent();
        events.push_back(std::move(event));
    }
    RunLoop& loop_;
};

TEST(HelperToolTunnelTest, StartAndStopThroughTheHelperReachTheTargetInOrder) {
    if (!hv::test::requireRoot() || !hv::test::requireTool("wireguard-go") ||
        !hv::test::requireTool("ping")) {
        return;
    }
    hv::test::TempDir dir;
    helper::test::TunnelPeer peer;
    std::ofstream(dir / "resolv.conf") << "nameserver 192.0.2.53\n";
    const fs::path socket = dir / "helper.sock";
    // The link is resolved here, in the test's own process, because /proc/self/exe read by the
    // helper would name the helper's program instead of this one.
    hv::test::BackgroundProcess helper(
        {HV_HELPER_EXE, "--socket", socket.string(), "--client", fs::read_symlink("/proc/self/exe").string(),
         "--state", (dir / "state/defaults.json").string(), "--resolv-conf", (dir / "resolv.conf").string()},
        hv::test::SpawnOptions{peer.client, {}, {}});
    // Waits up to 2.5 seconds (500 times 5 ms) for the socket file, as the helper starts in
    // parallel and connecting earlier would find nothing there.
    for (int i = 0; i < 500 && !fs::exists(socket); ++i) std::this_thread::sleep_for(5ms);
    ASSERT_TRUE(fs::exists(socket)) << helper.output();

    RunLoop loop;
    OrderedTarget target(loop);
    // Declared after the loop and the target, so it is destroyed before them; it holds a pointer
    // to the one and a lookup that refers to the other.
    HelperTool tool({.socketPath = socket, .bundleDirectory = dir / "bundle", .queue = &loop});
    tool.callback().setTargetLookup([&] { return &target; });

    tool.proxy()->startVpnWith(ipc::encodeVPNSettings(peer.settings()));
    ASSERT_TRUE(loop.runUntil([&] { return target.events.size() >= 2; }, 20s)) << helper.output();
    EXPECT_THAT(target.events, ElementsAre("starting", "started:<none>"));
    bool crossed = false;
    // Up to five single pings, each waiting one second at most; the first reply ends the loop, so
    // a packet lost early on does not fail the test.
    for (int i = 0; i < 5 && !crossed; ++i) {
        crossed =
            peer.net
                .run(peer.client, {"ping", "-c", "1", "-W", "1", helper::test::TunnelPeer::serverTunnelIp})
                .ok();
    }
    EXPECT_TRUE(crossed) << "no ping through the tunnel";

    tool.proxy()->stopVpn();
    // The list still holds the two start events, so a size of four means both stop events have
    // come.
    ASSERT_TRUE(loop.runUntil([&] { return target.events.size() >= 4; }, 20s)) << helper.output();
    EXPECT_THAT(target.events, ElementsAre("starting", "started:<none>", "stopping", "stopped"));
    EXPECT_TRUE(target.allOnMain);
    // The helper ends after a stop; the next call finds it gone and fails through the error handler.
    EXPECT_EQ(helper.wait(8s), 0) << helper.output();
}

}  // namespace
}  // namespace hv::connection
