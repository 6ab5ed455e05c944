#include "helper/HVHelper.h"

#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <fstream>
#include <future>

#include "helper/RemoteLogSink.h"
#include "ipc/HelperToolProtocol.h"
#include "log/Log.h"
#include "support/FakeTools.h"
#include "support/ReportRecorder.h"
#include "support/TempDir.h"

namespace hv::helper {
namespace {

using ::testing::Contains;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::IsEmpty;
using ::testing::Not;

using Recorder = hv::test::ReportRecorder;

// A tunnel driver that reports like the real one and records what it was asked.
class FakeTunnel : public HelperVPNProtocol {
  public:
    void setHelper(VPNObserver* helper) override { helper_ = helper; }
    void startVpn(const VPNSettings& settings) override {
        started.push_back(settings);
        helper_->vpnStarting();
        helper_->vpnStarted(std::nullopt);
    }
    void stopVpn() override {
        ++stops;
        if (onStop) onStop();
        helper_->vpnStopping();
        helper_->vpnStopped();
    }
    std::string tunnelInterface() const override {
        std::lock_guard lock(mutex_);
        return interface_;
    }
    void setInterface(std::string name) {
        std::lock_guard lock(mutex_);
        interface_ = std::move(name);
    }
    VPNObserver* helper() const { return helper_; }

    std::vector<VPNSettings> started;
    std::atomic<int> stops{0};
    // Runs at each stop, before its reports.
    std::function<void()> onStop;

  private:
    VPNObserver* helper_ = nullptr;
    mutable std::mutex mutex_;
    std::string interface_;
};

struct Client {
    std::shared_ptr<Recorder> recorder = std::make_shared<Recorder>();
    std::unique_ptr<ipc::HelperConnection> connection;

    explicit Client(const std::filesystem::path& socket) {
        auto connected = ipc::HelperConnection::connect(socket, recorder);
        if (auto* error = std::get_if<std::string>(&connected)) throw std::runtime_error(*error);
        connection = std::move(std::get<0>(connected));
        // The answer shows the helper has accepted the connection.
        EXPECT_EQ(version(), "29");
        recorder->take();
    }
    std::optional<std::string> version() {
        std::promise<std::optional<std::string>> answer;
        connection->getVersionWithCompletion([&](std::optional<std::string> v) { answer.set_value(v); });
        auto future = answer.get_future();
        if (future.wait_for(std::chrono::seconds(5)) != std::future_status::ready) return "timeout";
        return future.get();
    }
};

const std::string validSettingsJson = "{\"subnet\":0,\"prefix\":\"0.0.0.0\",\"serverKey\":\"" +
                                      std::string(64, 'a') + "\",\"privateKey\":\"" + std::string(64, 'b') +
                                      "\",\"serverIp\":\"203.0.113.7\",\"serverPort\":51820,\"peerIp\":\"10."
                                      "8.0.2/32\",\"dnsServers\":[\"10.8.0.1\"]}";

// The service in this process, on a socket in a temp folder, with this test program as its allowed client.
class HVHelperTest : public ::testing::Test {
  protected:
    void SetUp() override {
        if (::geteuid() != 0) GTEST_SKIP() << "the client check needs a root-owned client and root";
        ASSERT_NO_FATAL_FAILURE(start(std::chrono::milliseconds(50)));
    }
    // A new helper in place of the one there, checking whether to end every `checkInterval`.
    void start(std::chrono::milliseconds checkInterval) {
        helper_.reset();
        HVHelper::Configuration configuration;
        configuration.socketPath = dir_ / "helper.sock";
        configuration.clientPolicy.allowedClient = std::filesystem::read_symlink("/proc/self/exe");
        configuration.shouldQuitCheckInterval = checkInterval;
        // No tunnel here: the default route goes through a gateway, so the MTU operations find no interface.
        configuration.tools.ip =
            tools_.output("ip", "default via 192.0.2.1 dev eth0 proto dhcp metric 100\n");
        configuration.ping = tools_.output("ping", "");
        // nft keeps no script file: the fake appends each one it is given to a file of the test.
        configuration.killSwitch.nft = tools_.script("nft", "cat \"$2\" >> " + (dir_ / "nft.log").string());
        configuration.localLog = [this](const std::string& line) {
            std::lock_guard lock(localMutex_);
            localLines_.push_back(line);
        };
        auto tunnel = std::make_unique<FakeTunnel>();
        tunnel_ = tunnel.get();
        helper_ = std::make_shared<HVHelper>(configuration, std::move(tunnel));
        ASSERT_EQ(helper_->resume(), std::nullopt);
    }
    void TearDown() override { helper_.reset(); }

    std::filesystem::path socket() const { return dir_ / "helper.sock"; }

    std::vector<std::string> localLines() {
        std::lock_guard lock(localMutex_);
        return localLines_;
    }

    hv::test::TempDir dir_;
    hv::test::FakeTools tools_;
    std::mutex localMutex_;
    std::vector<std::string> localLines_;
    FakeTunnel* tunnel_ = nullptr;
    std::shared_ptr<HVHelper> helper_;
};

TEST_F(HVHelperTest, ReportsGoToTheLastAcceptedConnectionAndMoveBackWhenItLeaves) {
    Client first(socket());
    auto second = std::make_unique<Client>(socket());
    // The second client's acceptance was reported to the first (those lines may still be on their way), then
    // the first went quiet.
    EXPECT_THAT(first.recorder->takeUntil("logVerbose:for PID: "),
                Contains("logVerbose:for PID: " + std::to_string(::getpid())));

    tunnel_->helper()->vpnTunnelDead();
    EXPECT_THAT(second->recorder->takeUntil("vpnTunnelDead"),
                ElementsAre("logVerbose:vpnTunnelDead()", "vpnTunnelDead"));
    EXPECT_THAT(first.recorder->take(), IsEmpty());

    second.reset();
    EXPECT_THAT(first.recorder->takeUntil("logVerbose:XPCConnection: is invalidating"),
                ElementsAre("logVerbose:XPCConnection: is invalidating"));
    tunnel_->helper()->vpnTunnelRevived();
    EXPECT_THAT(first.recorder->takeUntil("vpnTunnelRevived"),
                ElementsAre("logVerbose:vpnTunnelRevived()", "vpnTunnelRevived"));
}

TEST_F(HVHelperTest, StartsAValidRecordAndAnswersABadOneWithAReason) {
    Client client(socket());
    client.connection->startVpnWith(validSettingsJson);
    EXPECT_THAT(client.recorder->takeUntil("vpnStartedWithFailReason:<none>"),
                ElementsAre("logVerbose:startVpn(with:)", "logVerbose:vpnStarting()", "vpnStarting",
                            "logVerbose:vpnStarted(failReason:)", "vpnStartedWithFailReason:<none>"));
    ASSERT_EQ(tunnel_->started.size(), 1u);
    EXPECT_EQ(tunnel_->started[0].serverPort, 51820u);

    struct Case {
        std::string data;
        std::string reason;
    };
    for (const auto& c :
         {Case{"not json", "not valid JSON"}, Case{"{\"subnet\":0}", "member \"prefix\" is missing"},
          Case{std::string(validSettingsJson).replace(validSettingsJson.find("51820"), 5, "0"),
               "serverPort is not from 1 to 65535"}}) {
        SCOPED_TRACE(c.data);
        client.connection->startVpnWith(c.data);
        const auto lines = client.recorder->takeUntil("vpnStartedWithFailReason:");
        ASSERT_EQ(lines.size(), 4u);
        EXPECT_EQ(lines[0], "logVerbose:startVpn(with:)");
        EXPECT_EQ(lines[1], "logError:Fatal. Unable to decode VPN configuration");
        EXPECT_EQ(lines[2], "logVerbose:vpnStarted(failReason:)");
        EXPECT_THAT(lines[3],
                    HasSubstr("vpnStartedWithFailReason:Fatal. Unable to decode VPN configuration: "));
        EXPECT_THAT(lines[3], HasSubstr(c.reason));
    }
    EXPECT_EQ(tunnel_->started.size(), 1u);
}

TEST_F(HVHelperTest, StopAndTheMtuSelectorsAnswerTheirFailureValuesWithoutATunnel) {
    Client client(socket());
    client.connection->stopVpn();
    EXPECT_THAT(client.recorder->takeUntil("vpnStopped"),
                ElementsAre("logVerbose:stopVpn()", "logVerbose:vpnStopping()", "vpnStopping",
                            "logVerbose:vpnStopped()", "vpnStopped"));
    client.connection->setMTUWithWireguard(true, 1400);
    EXPECT_THAT(client.recorder->takeUntil("setMTUResponse:false"), Contains("setMTUResponse:false"));
    client.connection->getMTU();
    EXPECT_THAT(client.recorder->takeUntil("getMTUResponse:<none>"), Contains("getMTUResponse:<none>"));
    client.connection->startMTUTestWithServerIp("203.0.113.7", 9000, 576);
    EXPECT_THAT(client.recorder->takeUntil("mtuTestFinished:<none>"), Contains("mtuTestFinished:<none>"));
    // Nothing was read, set or probed.
    EXPECT_THAT(tools_.calls("ip"), IsEmpty());
    EXPECT_THAT(tools_.calls("ping"), IsEmpty());
    client.connection->stopMTUTest();
    EXPECT_THAT(client.recorder->takeUntil("logVerbose:stopMTUTest()"),
                ElementsAre("logVerbose:stopMTUTest()"));
}

TEST_F(HVHelperTest, MtuSelectorsActOnTheTunnelDeviceOnly) {
    // Another interface holds a default route without a gateway; the selectors leave it alone.
    tools_.script("ip", R"(case "$*" in
  "-4 route show default") echo "default dev ppp0 scope link" ;;
  "link show dev ppp0") echo "9: ppp0: <POINTOPOINT,UP,LOWER_UP> mtu 1500 qdisc fq_codel state UNKNOWN" ;;
esac)");
    {
        Client client(socket());
        client.connection->setMTUWithWireguard(true, 68);
        EXPECT_THAT(client.recorder->takeUntil("setMTUResponse:"), Contains("setMTUResponse:false"));
        client.connection->getMTU();
        EXPECT_THAT(client.recorder->takeUntil("getMTUResponse:"), Contains("getMTUResponse:<none>"));
        EXPECT_THAT(tools_.calls("ip"), IsEmpty());
    }

    // The tunnel's own device, utun3, whose MTU is 1280: sizes outside 576 to 9000 are refused unrun.
    tunnel_->setInterface("utun3");
    {
        Client client(socket());
        for (const std::uint64_t size : {68ull, 575ull, 9001ull}) {
            client.connection->setMTUWithWireguard(true, size);
            EXPECT_THAT(client.recorder->takeUntil("setMTUResponse:"), Contains("setMTUResponse:false"))
                << size;
        }
        EXPECT_THAT(tools_.calls("ip"), IsEmpty());
    }
    tools_.script("ip", R"(case "$*" in
  "link show dev utun3") echo "9: utun3: <POINTOPOINT,UP,LOWER_UP> mtu 1280 qdisc fq_codel state UNKNOWN" ;;
  "link set dev utun3 mtu 1280") [ -e "$0.once" ] || { touch "$0.once"; exit 2; } ;;
esac)");
    // Payloads of up to 1400 bytes get through.
    tools_.script("ping", R"(while [ $# -gt 1 ]; do [ "$1" = -s ] && size=$2; shift; done
[ "$size" -le 1400 ])");
    Client client(socket());

    client.connection->getMTU();
    EXPECT_THAT(client.recorder->takeUntil("getMTUResponse:"), Contains("getMTUResponse:1280"));
    client.connection->setMTUWithWireguard(false, 1300);
    EXPECT_THAT(client.recorder->takeUntil("setMTUResponse:"), Contains("setMTUResponse:true"));
    EXPECT_THAT(tools_.calls("ip").back(), ElementsAre("link", "set", "dev", "utun3", "mtu", "1300"));

    // The bounds passed are not used: 1000 to 1420 is searched, with the interface at 1420 meanwhile.
    client.connection->startMTUTestWithServerIp("203.0.113.7", 9000, 576);
    EXPECT_THAT(client.recorder->takeUntil("mtuTestFinished:", std::chrono::seconds(20)),
                Contains("mtuTestFinished:1400"));
    const auto pings = tools_.calls("ping");
    ASSERT_EQ(pings.size(), 9u);
    EXPECT_THAT(pings.front(),
                ElementsAre("-c", "1", "-W", "1", "-I", "utun3", "-M", "do", "-s", "1210", "203.0.113.7"));
    const auto ip = tools_.calls("ip");
    EXPECT_THAT(ip, Contains(ElementsAre("link", "set", "dev", "utun3", "mtu", "1420")));
    // Putting the MTU back failed once and was tried again.
    ASSERT_GE(ip.size(), 2u);
    EXPECT_THAT(ip[ip.size() - 2], ElementsAre("link", "set", "dev", "utun3", "mtu", "1280"));
    EXPECT_THAT(ip.back(), ElementsAre("link", "set", "dev", "utun3", "mtu", "1280"));
}

TEST_F(HVHelperTest, ShouldQuitFollowsClientsAndTunnelEvents) {
    EXPECT_FALSE(helper_->shouldQuit());
    auto client = std::make_unique<Client>(socket());
    client.reset();
    for (int i = 0; i < 500 && helper_->connectionCount() > 0; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    EXPECT_TRUE(helper_->shouldQuit());

    // A tunnel event after the last client left keeps the helper running, until the tunnel stops.
    tunnel_->helper()->vpnTunnelDead();
    EXPECT_FALSE(helper_->shouldQuit());
    tunnel_->helper()->vpnStopped();
    EXPECT_TRUE(helper_->shouldQuit());
    tunnel_->helper()->vpnStarting();
    EXPECT_FALSE(helper_->shouldQuit());
    tunnel_->helper()->vpnTunnelKilled();
    EXPECT_TRUE(helper_->shouldQuit());
}

// The kill switch: only address lists reach nft; while it blocks, a tunnel stop does not end the helper; the
// end of the main loop lifts it.
TEST_F(HVHelperTest, KillSwitchBlocksUntilLiftedAndKeepsTheHelperMeanwhile) {
    const auto nftLog = [this] {
        std::ifstream in(dir_ / "nft.log");
        return std::string(std::istreambuf_iterator<char>(in), {});
    };
    const auto setKillSwitch = [](Client& client, bool active, const std::string& servers) {
        std::promise<std::optional<ipc::Argument>> answer;
        client.connection->request(ipc::selector::setKillSwitch, {active, servers},
                                   [&](std::optional<ipc::Argument> a) { answer.set_value(std::move(a)); });
        auto reply = answer.get_future().get();
        if (!reply) return std::string("no reply");
        const auto* error = std::get_if<std::string>(&*reply);
        return error ? *error : std::string();
    };
    auto exit = std::async(std::launch::async, [this] { return helper_->run(); });
    {
        Client client(socket());
        EXPECT_THAT(setKillSwitch(client, true, "[\"10.0.0.1 accept; flush ruleset\"]"),
                    HasSubstr("refused"));
        EXPECT_EQ(nftLog(), "") << "a refused list never reaches nft";

        EXPECT_EQ(setKillSwitch(client, true, "[\"192.0.2.7\",\"2001:db8::7\"]"), "");
        EXPECT_THAT(nftLog(), HasSubstr("table inet halvane_killswitch {"));
        EXPECT_THAT(nftLog(), HasSubstr("elements = { 192.0.2.7 }"));
        EXPECT_THAT(nftLog(), HasSubstr("elements = { 2001:db8::7 }"));
        EXPECT_THAT(nftLog(), HasSubstr("policy drop;"));

        // A tunnel stop leaves nothing to do but the block: the helper waits until it is lifted.
        tunnel_->helper()->vpnStopped();
        EXPECT_FALSE(helper_->shouldQuit());
        EXPECT_EQ(setKillSwitch(client, false, "[]"), "");
        EXPECT_TRUE(helper_->shouldQuit());
        EXPECT_THAT(nftLog(), testing::EndsWith("delete table inet halvane_killswitch\n"));

        tunnel_->helper()->vpnStarting();
        EXPECT_EQ(setKillSwitch(client, true, "[\"192.0.2.7\"]"), "");
        std::filesystem::remove(dir_ / "nft.log");
    }
    // The last client left with the block in place: the helper ends and lifts it.
    ASSERT_EQ(exit.wait_for(std::chrono::seconds(5)), std::future_status::ready);
    EXPECT_EQ(nftLog(), "table inet halvane_killswitch\ndelete table inet halvane_killswitch\n");
}

TEST_F(HVHelperTest, RunEndsAfterTheLastClientLeavesAndStopsTheTunnel) {
    auto exit = std::async(std::launch::async, [this] { return helper_->run(); });
    {
        Client client(socket());
        client.connection->startVpnWith(validSettingsJson);
        client.recorder->takeUntil("vpnStartedWithFailReason:<none>");
        EXPECT_EQ(exit.wait_for(std::chrono::milliseconds(200)), std::future_status::timeout);
    }
    ASSERT_EQ(exit.wait_for(std::chrono::seconds(5)), std::future_status::ready);
    EXPECT_EQ(exit.get(), 0);
    EXPECT_EQ(tunnel_->stops.load(), 1);
}

// A tunnel stop lets the helper end, but not while its client is still asking: what the client sends right
// after the stop (the kill switch after the last failed server) must find the helper there.
TEST_F(HVHelperTest, RunEndsOnlyAfterAQuietSpellWhileAClientAsks) {
    // A quiet spell well above a request's round trip on a loaded machine (50 ms was not, in a parallel run).
    ASSERT_NO_FATAL_FAILURE(start(std::chrono::milliseconds(250)));
    auto exit = std::async(std::launch::async, [this] { return helper_->run(); });
    Client client(socket());
    tunnel_->helper()->vpnStopped();
    ASSERT_TRUE(helper_->shouldQuit());
    for (int i = 0; i < 15; ++i) {
        EXPECT_EQ(client.version(), "29");
        ASSERT_EQ(exit.wait_for(std::chrono::milliseconds(20)), std::future_status::timeout)
            << "request " << i;
    }
    ASSERT_EQ(exit.wait_for(std::chrono::seconds(5)), std::future_status::ready);
    EXPECT_EQ(exit.get(), 0);
}

// A switch's start that reaches an idle helper once it has decided to end (here while it stops the tunnel on
// its way out) is not taken up by a process about to go, leaving the client waiting for a tunnel that ends
// with it: it is refused, and the connection ends unanswered, so the client asks the helper started next.
TEST_F(HVHelperTest, AStartThatReachesTheHelperWhileItEndsIsRefusedNotHalfServed) {
    std::promise<void> ending;
    std::promise<void> sent;
    auto sentFuture = sent.get_future().share();
    tunnel_->onStop = [&ending, sentFuture] {
        ending.set_value();
        sentFuture.wait_for(std::chrono::seconds(5));
    };
    auto exit = std::async(std::launch::async, [this] { return helper_->run(); });
    Client client(socket());
    // The tunnel of the switch's first half has stopped: the helper is idle.
    tunnel_->helper()->vpnStopped();
    client.recorder->take();
    ASSERT_EQ(ending.get_future().wait_for(std::chrono::seconds(5)), std::future_status::ready);

    client.connection->startVpnWith(validSettingsJson);
    bool ended = false;
    for (int i = 0; i < 100 && !ended; ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
        ended = !client.connection->isValid();
    }
    sent.set_value();
    ASSERT_EQ(exit.wait_for(std::chrono::seconds(5)), std::future_status::ready);
    EXPECT_TRUE(ended) << "the connection of a refused start ends at once";
    EXPECT_TRUE(tunnel_->started.empty()) << "a start taken up by a helper on its way out";
    EXPECT_THAT(client.recorder->take(), Not(Contains(HasSubstr("vpnStart"))));
}

TEST_F(HVHelperTest, LogLinesOfTheProcessGoToTheLastClient) {
    auto sink = std::make_shared<RemoteLogSink>(helper_);
    log::addSink(sink);
    Client client(socket());
    HV_LOG_INFO("route set");
    HV_LOG_WARNING("route odd");
    HV_LOG_DEBUG("route read");
    log::removeSink(sink);
    EXPECT_THAT(client.recorder->takeUntil("logDebug:route read"),
                ElementsAre("logInfo:route set", "logError:route odd", "logDebug:route read"));
}

// Connects to the helper `count` times from a child process running as nobody, which the check refuses.
void refusedConnections(const std::filesystem::path& socket, int count) {
    const pid_t child = ::fork();
    if (child == 0) {
        if (::setresgid(65534, 65534, 65534) != 0 || ::setresuid(65534, 65534, 65534) != 0) ::_exit(2);
        for (int i = 0; i < count; ++i) {
            const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
            sockaddr_un address{};
            address.sun_family = AF_UNIX;
            std::strncpy(address.sun_path, socket.c_str(), sizeof address.sun_path - 1);
            if (::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0) {
                char byte;
                [[maybe_unused]] auto n = ::read(fd, &byte, 1);  // until the helper closes it
            }
            ::close(fd);
        }
        ::_exit(0);
    }
    int status = 0;
    ::waitpid(child, &status, 0);
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
}

TEST_F(HVHelperTest, RefusedConnectionsCostTheAcceptedClientNothing) {
    // Others must reach the socket for the check to refuse them.
    ::chmod(dir_.path().c_str(), 0755);
    ::chmod(socket().c_str(), 0666);
    Client client(socket());
    refusedConnections(socket(), 300);
    EXPECT_EQ(client.version(), "29") << "the accepted client is still served";
    EXPECT_THAT(client.recorder->take(), ElementsAre("logVerbose:getVersion(completion:)"))
        << "no line of a refusal reached it";
    EXPECT_EQ(helper_->connectionCount(), 1u);
    EXPECT_FALSE(helper_->shouldQuit());
    // Noted in the helper's own log, thinned out.
    const auto local = localLines();
    ASSERT_FALSE(local.empty());
    EXPECT_LE(local.size(), 5u);
    EXPECT_THAT(local[0], HasSubstr("XPCConnection: failed validation check"));
}

TEST_F(HVHelperTest, NoClientIsAcceptedOnceTheMainLoopHasEnded) {
    auto exit = std::async(std::launch::async, [this] { return helper_->run(); });
    { Client client(socket()); }
    ASSERT_EQ(exit.wait_for(std::chrono::seconds(5)), std::future_status::ready);
    // The process is still there (ending), but a start sent now must find no helper to half-serve it.
    auto connected = ipc::HelperConnection::connect(socket(), std::make_shared<Recorder>());
    if (auto* connection = std::get_if<0>(&connected)) {
        std::promise<std::optional<std::string>> answer;
        (*connection)->getVersionWithCompletion([&](std::optional<std::string> v) { answer.set_value(v); });
        auto future = answer.get_future();
        EXPECT_NE(future.wait_for(std::chrono::seconds(1)), std::future_status::ready)
            << "served after the end";
    }
}

TEST(HVHelperSocketTest, RefusesASocketFolderOthersCanWrite) {
    hv::test::TempDir dir;
    ::chmod(dir.path().c_str(), 0777);
    HVHelper::Configuration configuration;
    configuration.socketPath = dir / "helper.sock";
    auto helper = std::make_shared<HVHelper>(configuration, nullptr);
    const auto error = helper->resume();
    ASSERT_TRUE(error);
    EXPECT_THAT(*error, HasSubstr("writable by nobody else"));
    EXPECT_FALSE(std::filesystem::exists(dir / "helper.sock"));
}

}  // namespace
}  // namespace hv::helper
