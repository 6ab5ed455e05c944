// The popover end to end on a real X server (Xvfb), as the run command sets the machine up: the router and
// the real sign-in, main and panel screens with the real shell, settings, connection manager, VPN core,
// probes and helper; the API on the service emulator, whose servers all point at the run command's local
// WireGuard server (tools/run-peers/wireguard-peer.sh). Signs the demo account in by typing, connects with
// the switch (the ring turns), watches the panel's bytes rise while traffic crosses the tunnel, disconnects;
// a screenshot of each state goes to <build>/screenshots/.
//
// The program plays a whole machine: before any thread starts, main() moves it into a network namespace of
// its own whose uplink is a link to a second namespace (the gateway, standing for the internet too), and sets
// the WireGuard server up there. The helper and every thread the test starts inherit that namespace; this
// machine's own network is never touched.
#include <fcntl.h>
#include <sched.h>
#include <unistd.h>

#include <QLineEdit>
#include <QTest>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <optional>

#include "api/model/Caches.h"
#include "connection/BandwidthMonitor.h"
#include "foundation/AppNotificationName.h"
#include "foundation/CacheLocationResolver.h"
#include "support/BackgroundProcess.h"
#include "support/Netns.h"
#include "support/RunCommand.h"
#include "support/qt/PixelProbe.h"
#include "support/qt/Screenshot.h"
#include "ui/account/AccountScreens.h"
#include "ui/account/LoginSignupViewController.h"
#include "ui/controls/ConnectionPowerView.h"
#include "ui/controls/HV8YellowButton.h"
#include "ui/controls/LoginUserInputField.h"
#include "ui/main/MainContainerViewController.h"
#include "ui/main/MainFixture.h"
#include "ui/main/MainViewController.h"

namespace hv::ui::test {
namespace {

namespace fs = std::filesystem;
using vpncore::VpnConnectionStatus;

// The machine of the run: this process's network namespace, its gateway and the local WireGuard server.
class PeerMachine {
  public:
    static constexpr const char* gatewayAddress = "203.0.113.1";
    // A host beyond the gateway, "on the internet".
    static constexpr const char* internetHost = "198.51.100.1";

    // Must run while the process has only its main thread.
    PeerMachine() {
        if (::geteuid() != 0) {
            whyNot_ = "needs root (network namespaces and the helper)";
            return;
        }
        for (const char* tool : {"ip", "wireguard-go", "wg", "nft", "openssl"}) {
            if (!hv::test::findTool(tool)) {
                whyNot_ = std::string("needs the tool `") + tool + "`";
                return;
            }
        }
        if (std::distance(fs::directory_iterator("/proc/self/task"), fs::directory_iterator()) != 1) {
            whyNot_ = "threads started before the machine's namespace could be entered";
            return;
        }
        try {
            namespaces_ = std::make_unique<hv::test::NetnsFixture>();
            const auto machine = namespaces_->addNamespace("machine");
            const auto gateway = namespaces_->addNamespace("gateway");
            namespaces_->link({machine, "203.0.113.2/24", "up0"},
                              {gateway, std::string(gatewayAddress) + "/24", "gw0"});
            namespaces_->check(machine, {"ip", "route", "add", "default", "via", gatewayAddress});
            namespaces_->check(gateway,
                               {"ip", "addr", "add", std::string(internetHost) + "/32", "dev", "lo"});
            original_ = ::open("/proc/self/ns/net", O_RDONLY | O_CLOEXEC);
            const int inside = ::open(("/run/netns/" + machine).c_str(), O_RDONLY | O_CLOEXEC);
            const bool entered = inside >= 0 && ::setns(inside, CLONE_NEWNET) == 0;
            if (inside >= 0) ::close(inside);
            if (!entered) {
                whyNot_ = "could not enter the machine's namespace";
                return;
            }
        } catch (const std::exception& e) {
            whyNot_ = e.what();
            return;
        }
        // The peer's certificate authority goes into a bundle of the test's own, not the system's.
        const auto up = hv::test::runCommand(
            {"env", "HV_PEER_TRUST_BUNDLE=" + (work_.path() / "trust-bundle.pem").string(),
             HV_RUN_PEERS_DIR "/wireguard-peer.sh", "up", peerDir().string()},
            {std::chrono::seconds(60), {}});
        peerUp_ = true;
        if (!up.ok()) whyNot_ = "the WireGuard server did not come up: " + up.describe();
    }
    ~PeerMachine() {
        if (peerUp_)
            hv::test::runCommand({HV_RUN_PEERS_DIR "/wireguard-peer.sh", "down", peerDir().string()});
        // Back home before the namespaces (and whatever is still inside them) go.
        if (original_ >= 0) {
            ::setns(original_, CLONE_NEWNET);
            ::close(original_);
        }
    }
    PeerMachine(const PeerMachine&) = delete;
    PeerMachine& operator=(const PeerMachine&) = delete;

    static PeerMachine*& current() {
        static PeerMachine* machine = nullptr;
        return machine;
    }
    const std::optional<std::string>& whyNot() const { return whyNot_; }
    fs::path peerDir() const { return work_.path() / "peer"; }
    // The address the peer chose for its server.
    std::string serverAddress() const {
        std::string address;
        std::ifstream(peerDir() / "server-address") >> address;
        return address;
    }

  private:
    hv::test::TempDir work_;
    std::unique_ptr<hv::test::NetnsFixture> namespaces_;
    int original_ = -1;
    bool peerUp_ = false;
    std::optional<std::string> whyNot_;
};

MainFixture::Options peerOptions() {
    MainFixture::Options options;
    options.serverDnsName = "localhost";  // where the key registration answers
    options.serverIp = PeerMachine::current()->serverAddress();
    options.extraTrust = PeerMachine::current()->peerDir() / "addkey.pem";
    options.helperSocket = PeerMachine::current()->peerDir().parent_path() / "helper.sock";
    options.helperBundle = fs::path(HV_HELPER_EXE).parent_path();
    return options;
}

class MainFlowScreenshotTest : public MainFixture {
  protected:
    static void SetUpTestSuite() {
        if (PeerMachine::current()->whyNot()) {
            reason = *PeerMachine::current()->whyNot();
            return;
        }
        QString whyNot;
        available = hv::test::XvfbDisplay::start(&whyNot);
        reason = whyNot.toStdString();
    }

    MainFlowScreenshotTest() : MainFixture(available ? peerOptions() : Options{}) {}

    void SetUp() override {
        if (!available) GTEST_SKIP() << reason;
        // The helper as the system runs it, accepting this program as its client; its WireGuard control
        // sockets stay in a folder of its own.
        const fs::path socket = peerOptions().helperSocket;
        std::ofstream(dir_ / "resolv.conf") << "nameserver 192.0.2.53\n";
        hv::test::SpawnOptions spawn;
        spawn.tmpfsDirs = {"/var/run/wireguard"};
        helper_ = std::make_unique<hv::test::BackgroundProcess>(
            std::vector<std::string>{HV_HELPER_EXE, "--socket", socket.string(), "--client",
                                     fs::read_symlink("/proc/self/exe").string(), "--state",
                                     (dir_ / "helper-state.json").string(), "--resolv-conf",
                                     (dir_ / "resolv.conf").string()},
            spawn);
        ASSERT_TRUE(runUntil([&] { return fs::exists(socket) || !helper_->running(); }));
        ASSERT_TRUE(fs::exists(socket)) << helper_->output();
        defaults_->set("selectedProtocol", "wireguard");
        registerAccountScreens(ScreenFactory::shared());
        // The panel finds the connected server where the application delegate cached it.
        sharedLocations_ = std::make_unique<CacheLocationResolver>(
            api::Caches::shared(),
            [this]() -> const DedicatedIPList& { return settings_->dedicatedIPs().dedicatedIPs(); });
        settings_->setLocationResolver(sharedLocations_.get());
        context_.locations = sharedLocations_.get();
    }
    void TearDown() override {
        // The application's side goes first, as when it quits; then the helper.
        delegate_.reset();
        manager_.reset();
        helperTool_.reset();
        if (helper_) helper_->stop();
        fs::remove(peerOptions().helperSocket);
    }

    static inline bool available = false;
    static inline std::string reason;
    std::unique_ptr<hv::test::BackgroundProcess> helper_;
    std::unique_ptr<CacheLocationResolver> sharedLocations_;
};

TEST_F(MainFlowScreenshotTest, SignInConnectWatchTheBytesAndDisconnect) {
    ASSERT_EQ(QGuiApplication::platformName(), "xcb");
    api_->setCachedUser(std::nullopt);
    MainContainerViewController router(context_);
    router.setWindowTitle("Halvane VPN");
    router.resize(340, 500);
    router.show();
    ASSERT_TRUE(runUntil([&] { return router.currentStoryboardID() == "LoginSignup.LoginView"; }));
    auto* login = dynamic_cast<LoginSignupViewController*>(router.currentViewController());
    ASSERT_NE(login, nullptr);

    // Sign in with the demo account as a person would: type, then press the button.
    QTest::keyClicks(login->userNameField()->normalTextField(), "demo@halvane.test");
    QTest::keyClicks(login->passwordFieldBottom()->normalTextField(), "demo-password");
    ASSERT_TRUE(login->actionButton()->isEnabled());
    const QImage signedOut = hv::test::screenshot(router, "main-0-signed-out");
    ASSERT_FALSE(signedOut.isNull());
    QTest::mouseClick(login->actionButton(), Qt::LeftButton, {}, login->actionButton()->rect().center());
    ASSERT_TRUE(runUntil([&] { return router.currentStoryboardID() == "Main.MainView"; }, 20000));
    ASSERT_TRUE(api_->user());
    auto* screen = dynamic_cast<MainViewController*>(router.currentViewController());
    ASSERT_NE(screen, nullptr);
    // The kernel's counters of the tunnel interface, sampled every second.
    auto monitor = connection::BandwidthMonitor::create({&queue_, &center_, defaults_.get(), nullptr});
    screen->connectedLocationView->setBandwidthMonitor(monitor);
    hv::test::screenshot(router, "main-1-disconnected");
    EXPECT_EQ(screen->connectionSwitch->buttonState(), ConnectionButtonState::off);
    EXPECT_GT(hv::test::countPixelsNear(router.grab().toImage(), ConnectionPowerView::blueColor(), {}, 8),
              100);

    // Press the switch where a person would: its centre. The probes find no answer on UDP 500 (the server
    // speaks WireGuard only), so the candidates are tried in turn: the key is registered and the helper
    // brings the tunnel up.
    const auto pressed = std::chrono::steady_clock::now();
    QTest::mouseClick(screen->connectionSwitch, Qt::LeftButton, {},
                      screen->connectionSwitch->rect().center());
    ASSERT_TRUE(
        runUntil([&] { return screen->connectionSwitch->buttonState() == ConnectionButtonState::activity; }));
    hv::test::screenshot(router, "main-2-connecting", 400);
    // The ring turns: frames grabbed a little apart are not all alike.
    std::vector<QImage> shots;
    for (int i = 0; i < 10 && shots.size() < 2 &&
                    screen->connectionSwitch->buttonState() == ConnectionButtonState::activity;
         ++i) {
        const QImage frame = router.grab().toImage();
        if (shots.empty() || frame != shots.front()) shots.push_back(frame);
        settle(150);
    }
    EXPECT_EQ(shots.size(), 2u) << "the ring animates";

    ASSERT_TRUE(runUntil([&] { return manager_->vpnStatus() == VpnConnectionStatus::connected; }, 40000))
        << helper_->output();
    std::cout << "connected "
              << std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() -
                                                                       pressed)
                     .count()
              << " ms after the press\n";
    ASSERT_TRUE(
        runUntil([&] { return screen->connectionSwitch->buttonState() == ConnectionButtonState::on; }));
    ASSERT_TRUE(runUntil([&] { return screen->connectedLocationView->isVisible(); }));
    // Traffic of the machine to the internet crosses the tunnel, and the server sends it on through the
    // machine's own uplink.
    EXPECT_NE(hv::test::runCommand({"ip", "route", "get", PeerMachine::internetHost}).out.find("dev utun"),
              std::string::npos);
    const auto ping = hv::test::runCommand({"ping", "-c", "1", "-W", "3", PeerMachine::internetHost});
    EXPECT_TRUE(ping.ok()) << ping.describe();
    hv::test::BackgroundProcess traffic({"ping", "-i", "0.2", "-s", "1200", PeerMachine::internetHost});
    const auto downText = [&] {
        return screen->connectedLocationView->downStreamView->titleTextField->text();
    };
    settle(1500);
    const QString firstBytes = downText();
    hv::test::screenshot(router, "main-3-connected", 2500);
    EXPECT_NE(downText(), firstBytes) << "bytes rise";
    EXPECT_FALSE(screen->connectedLocationView->countryNameLabel->text().isEmpty());
    EXPECT_GT(hv::test::countPixelsNear(router.grab().toImage(), ConnectionPowerView::yellowColor(), {}, 8),
              100);
    traffic.stop();

    // Press again: disconnected, the picker is back and the tunnel is gone.
    QTest::mouseClick(screen->connectionSwitch, Qt::LeftButton, {},
                      screen->connectionSwitch->rect().center());
    ASSERT_TRUE(runUntil([&] { return manager_->vpnStatus() == VpnConnectionStatus::disconnected; }, 15000));
    ASSERT_TRUE(
        runUntil([&] { return screen->connectionSwitch->buttonState() == ConnectionButtonState::off; }));
    ASSERT_TRUE(runUntil([&] { return screen->selectLocationView->isVisible(); }));
    hv::test::screenshot(router, "main-4-disconnected-again", 2500);
    EXPECT_GT(hv::test::countPixelsNear(router.grab().toImage(), ConnectionPowerView::blueColor(), {}, 8),
              100)
        << "the switch is off again";
    EXPECT_TRUE(runUntil(
        [] {
            return hv::test::runCommand({"ip", "route", "get", PeerMachine::internetHost})
                       .out.find("dev utun") == std::string::npos;
        },
        5000));
}

}  // namespace
}  // namespace hv::ui::test

int main(int argc, char** argv) {
    ::testing::InitGoogleTest(&argc, argv);
    hv::ui::test::PeerMachine machine;
    hv::ui::test::PeerMachine::current() = &machine;
    return RUN_ALL_TESTS();
}
