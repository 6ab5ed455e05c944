// IKEv2 for a user who is not root: the helper in the client namespace relays to its charon
// (kernel-libipsec), a strongSwan responder in another namespace; the stand-in application runs as an
// unprivileged member of the helper's group. Leak protection is checked by traffic and by the nftables
// counter.
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <fstream>
#include <thread>

#include "support/BackgroundProcess.h"
#include "support/Netns.h"
#include "support/RunCommand.h"
#include "support/TempDir.h"
#include "support/TestPki.h"

namespace hv::helper {
namespace {

using namespace std::chrono_literals;
using ::testing::HasSubstr;
using ::testing::Not;
namespace fs = std::filesystem;

constexpr const char* kCharon = "/usr/lib/ipsec/charon";
constexpr const char* kGroup = "4242";
// Reached only through the tunnel; and an address on the client's own link, outside the tunnel.
constexpr const char* kBehindServer = "198.51.100.1";
constexpr const char* kOnTheLink = "192.0.2.10";

void writeText(const fs::path& path, const std::string& text) {
    fs::create_directories(path.parent_path());
    std::ofstream(path) << text;
}

struct CharonPeer {
    fs::path socket;
    hv::test::BackgroundProcess* process = nullptr;

    void start(hv::test::NetnsFixture& fixture, const std::string& ns, const fs::path& dir) {
        socket = dir / "charon.vici";
        writeText(
            dir / "strongswan.conf",
            "charon {\n  load_modular = no\n"
            "  load = random nonce x509 revocation constraints pubkey pkcs1 pkcs8 pem openssl curve25519 "
            "kernel-libipsec kernel-netlink socket-default vici eap-md5 eap-identity sha1 sha2 hmac kdf "
            "gcm aes updown attr\n  plugins { vici { socket = unix://" +
                socket.string() + " } }\n  filelog { stderr { default = 1 } }\n}\n");
        hv::test::SpawnOptions options;
        options.tmpfsDirs = {"/run"};
        options.env = {"STRONGSWAN_CONF=" + (dir / "strongswan.conf").string()};
        process = &fixture.spawn(ns, {kCharon}, options);
        for (int i = 0; i < 100 && !fs::exists(socket); ++i) std::this_thread::sleep_for(50ms);
        if (!fs::exists(socket)) throw std::runtime_error("charon did not start: " + process->output());
    }
};

class Ikev2RelayNetnsTest : public ::testing::Test {
  protected:
    void SetUp() override {
        if (!hv::test::requireRoot() || !hv::test::requireTool("swanctl") || !hv::test::requireTool("nft") ||
            !hv::test::requireTool("setpriv")) {
            return;
        }
        if (!fs::exists(kCharon)) GTEST_SKIP() << kCharon << " is not installed";
        ready_ = true;
        ::chmod(dir_.path().c_str(), 0755);
        srv_ = net_.addNamespace("srv");
        cli_ = net_.addNamespace("cli");
        net_.link({srv_, "192.0.2.1/24", ""}, {cli_, "192.0.2.2/24", ""});
        net_.check(srv_, {"ip", "addr", "add", kBehindServer + std::string("/32"), "dev", "lo"});
        net_.check(srv_, {"sh", "-c",
                          "ip addr add 192.0.2.10/24 dev $(ip -o link show type veth | "
                          "cut -d: -f2 | cut -d@ -f1 | tr -d ' ')"});

        const auto leaf = pki_.leaf("vpn", {{"vpn.test"}, {}, "", hv::test::Issuer::Root});
        const fs::path server = dir_ / "server";
        fs::create_directories(server / "x509");
        fs::create_directories(server / "private");
        fs::copy_file(leaf.cert, server / "x509/server.pem");
        fs::copy_file(leaf.key, server / "private/server.key");
        writeText(server / "swanctl.conf", R"(connections {
  rw {
    version = 2
    local_addrs = 192.0.2.1
    proposals = aes256-sha256-modp2048
    pools = pool
    local { auth = pubkey
            certs = server.pem
            id = vpn.test }
    remote { auth = eap-md5
             eap_id = %any }
    children { rw { local_ts = 198.51.100.1/32
                    esp_proposals = aes256-sha256-modp2048 } }
  }
}
pools { pool { addrs = 10.9.0.0/24 } }
secrets { eap-user { id = account-token
                     secret = token-secret } }
)");
        responder_.start(net_, srv_, server);
        const auto loaded = hv::test::runCommand({"swanctl", "--load-all", "--noprompt", "-f",
                                                  (server / "swanctl.conf").string(), "--uri",
                                                  "unix://" + responder_.socket.string()});
        ASSERT_TRUE(loaded.ok()) << loaded.describe() << loaded.out;
        fs::copy_file(pki_.root().cert, dir_ / "ca.pem");
        ::chmod((dir_ / "ca.pem").c_str(), 0644);

        // The stand-in application, installed where the helper's check expects it, and its own folder.
        fs::create_directories(app().parent_path());
        ::chmod(app().parent_path().c_str(), 0755);
        fs::copy_file(HV_RELAY_CLIENT, app());
        ::chmod(app().c_str(), 0755);
        fs::create_directories(home());
        ::chown(home().c_str(), 65534, 65534);
    }

    fs::path app() const { return dir_ / "app/halvane-vpn"; }
    fs::path home() const { return dir_ / "home"; }
    fs::path socket() const { return dir_ / "helper.sock"; }

    // The helper with the test's charon, or (charonOfItsOwn) where none runs: then it has a /run of its own
    // and looks for charon's control socket where it always is.
    std::unique_ptr<hv::test::BackgroundProcess> startHelper(bool charonOfItsOwn = false) {
        fs::remove(socket());
        std::vector<std::string> argv = {HV_HELPER_EXE,
                                         "--socket",
                                         socket().string(),
                                         "--client",
                                         app().string(),
                                         "--client-group",
                                         kGroup,
                                         "--state",
                                         (dir_ / "state/defaults.json").string(),
                                         "--resolv-conf",
                                         (dir_ / "resolv.conf").string(),
                                         "--ikev2-ca",
                                         (dir_ / "ca.pem").string()};
        hv::test::SpawnOptions spawn{cli_, {}, {}};
        if (charonOfItsOwn) {
            spawn.tmpfsDirs = {"/run"};
        } else {
            if (!initiator_.process) initiator_.start(net_, cli_, dir_ / "client");
            argv.insert(argv.end(), {"--vici", initiator_.socket.string()});
        }
        auto helper = std::make_unique<hv::test::BackgroundProcess>(argv, spawn);
        for (int i = 0; i < 500 && !fs::exists(socket()); ++i) std::this_thread::sleep_for(5ms);
        EXPECT_TRUE(fs::exists(socket())) << helper->output();
        return helper;
    }

    // The application as an unprivileged member of the helper's group.
    std::unique_ptr<hv::test::BackgroundProcess> application(bool leak, bool local,
                                                             const std::vector<std::string>& steps) {
        std::vector<std::string> argv = {"setpriv",        "--reuid=65534", std::string("--regid=") + kGroup,
                                         "--clear-groups", app().string(),  socket().string(),
                                         home().string(),  "192.0.2.1",     "vpn.test",
                                         "account-token",  "token-secret",  leak ? "1" : "0",
                                         local ? "1" : "0"};
        argv.insert(argv.end(), steps.begin(), steps.end());
        return std::make_unique<hv::test::BackgroundProcess>(argv);
    }

    bool ping(const std::string& address) {
        return net_.run(cli_, {"ping", "-c", "1", "-W", "1", address}).ok();
    }
    std::string leakTable() { return net_.run(cli_, {"nft", "list", "table", "inet", "halvane_leak"}).out; }

    bool ready_ = false;
    hv::test::TempDir dir_;
    hv::test::TestPki pki_;
    hv::test::NetnsFixture net_;
    std::string srv_, cli_;
    CharonPeer responder_, initiator_;
};

TEST_F(Ikev2RelayNetnsTest, ConnectsCarriesTrafficAndDisconnectsWithLeakProtection) {
    if (!ready_) return;
    auto helper = startHelper();
    ASSERT_TRUE(ping(kOnTheLink)) << "the link address answers before";
    const fs::path release = dir_ / "release";
    auto app = application(true, false, {"connect", "until=" + release.string(), "disconnect", "hostile"});
    ASSERT_TRUE(app->waitForOutput("connected", 40s)) << app->output() << helper->output();
    ASSERT_THAT(app->output(), Not(HasSubstr("not connected"))) << initiator_.process->output();

    EXPECT_TRUE(ping(kBehindServer)) << "no traffic through the tunnel";
    EXPECT_FALSE(ping(kOnTheLink)) << "a packet left outside the tunnel";
    EXPECT_THAT(leakTable(), testing::ContainsRegex("counter packets [1-9]"));
    EXPECT_THAT(net_.run(cli_, {"ip", "link", "show", "dev", "ipsec0"}).out, HasSubstr("mtu 1300"));

    std::ofstream(release) << "";
    ASSERT_TRUE(app->waitForOutput("hostile tunnel:", 30s)) << app->output();
    EXPECT_THAT(app->output(), HasSubstr("disconnected"));
    EXPECT_EQ(leakTable(), "");
    EXPECT_TRUE(ping(kOnTheLink)) << "the link address answers again after the stop";
    EXPECT_FALSE(ping(kBehindServer));

    // Hostile calls: refused, answered and logged, and nothing reaches charon.
    app->wait(5s);
    const auto out = app->output();
    EXPECT_THAT(out, HasSubstr("hostile name: refused: a tunnel name of the client's choosing"));
    EXPECT_THAT(out, HasSubstr("hostile tunnel: refused: a tunnel: refused field updown"));
    EXPECT_THAT(out, HasSubstr("helper error: IKEv2 relay: refused a tunnel: refused field updown"));
    EXPECT_THAT(
        hv::test::runCommand({"swanctl", "--list-conns", "--uri", "unix://" + initiator_.socket.string()})
            .out,
        Not(HasSubstr("other")));
}

TEST_F(Ikev2RelayNetnsTest, ExcludedLocalNetworksStayReachable) {
    if (!ready_) return;
    auto helper = startHelper();
    const fs::path release = dir_ / "release";
    auto app = application(true, true, {"connect", "until=" + release.string(), "disconnect"});
    ASSERT_TRUE(app->waitForOutput("connected", 40s)) << app->output() << helper->output();
    EXPECT_TRUE(ping(kBehindServer));
    EXPECT_TRUE(ping(kOnTheLink)) << "the local network is excluded from the protection";
    EXPECT_THAT(leakTable(), HasSubstr("192.0.2.0/24"));
    std::ofstream(release) << "";
    EXPECT_TRUE(app->waitForOutput("disconnected", 20s)) << app->output();
    EXPECT_EQ(leakTable(), "");
}

TEST_F(Ikev2RelayNetnsTest, SleepTakesTheTunnelAndItsRulesDown) {
    if (!ready_) return;
    auto helper = startHelper();
    const fs::path release = dir_ / "release";
    auto app = application(true, false, {"connect", "until=" + release.string(), "sleep", "hold=60000"});
    ASSERT_TRUE(app->waitForOutput("connected", 40s)) << app->output() << helper->output();
    ASSERT_TRUE(ping(kBehindServer)) << "no traffic through the tunnel";
    std::ofstream(release) << "";
    ASSERT_TRUE(app->waitForOutput("asleep, ", 20s)) << app->output();
    EXPECT_THAT(app->output(), HasSubstr("asleep, disconnected"));
    EXPECT_EQ(leakTable(), "");
    EXPECT_FALSE(ping(kBehindServer)) << "the tunnel is still up";
    EXPECT_TRUE(ping(kOnTheLink));
    EXPECT_THAT(
        hv::test::runCommand({"swanctl", "--list-sas", "--uri", "unix://" + initiator_.socket.string()}).out,
        Not(HasSubstr("halvane-ikev2")));
}

TEST_F(Ikev2RelayNetnsTest, RulesLeftByAKilledHelperGoWhenItStartsAgain) {
    if (!ready_) return;
    auto helper = startHelper();
    auto app = application(true, false, {"connect", "hold=60000"});
    ASSERT_TRUE(app->waitForOutput("connected", 40s)) << app->output() << helper->output();
    ASSERT_THAT(leakTable(), HasSubstr("halvane_leak"));
    ::kill(helper->pid(), SIGKILL);
    helper->stop();
    app->stop();
    EXPECT_FALSE(ping(kOnTheLink)) << "the killed helper's rules still hold";
    helper = startHelper();
    EXPECT_EQ(leakTable(), "");
    EXPECT_TRUE(ping(kOnTheLink));
}

TEST_F(Ikev2RelayNetnsTest, HelperStartsCharonWhereNoneRunsAndStopsItWhenItEnds) {
    if (!ready_) return;
    auto helper = startHelper(true);
    const auto charonLog = [&] {
        std::ifstream in("/proc/" + std::to_string(helper->pid()) + "/root/run/charon.halvane.log");
        return std::string(std::istreambuf_iterator<char>(in), {});
    };
    const fs::path release = dir_ / "release";
    auto app = application(false, false, {"connect", "until=" + release.string(), "disconnect"});
    ASSERT_TRUE(app->waitForOutput("connected", 40s)) << app->output() << helper->output() << charonLog();
    ASSERT_THAT(app->output(), Not(HasSubstr("not connected"))) << charonLog();
    EXPECT_TRUE(ping(kBehindServer)) << "no traffic through the tunnel";
    pid_t charon = 0;
    std::ifstream("/proc/" + std::to_string(helper->pid()) + "/root/run/charon.pid") >> charon;
    EXPECT_GT(charon, 0) << "charon runs in the helper's /run";

    std::ofstream(release) << "";
    ASSERT_TRUE(app->waitForOutput("disconnected", 30s)) << app->output();
    app->wait(5s);
    // Its last client gone, the helper ends, and the charon it started with it.
    if (!helper->wait(10s)) helper->stop();
    if (charon > 0) {
        EXPECT_NE(::kill(charon, 0), 0) << "charon outlived the helper";
    }
    EXPECT_FALSE(net_.run(cli_, {"ip", "link", "show", "dev", "ipsec0"}).ok());
}

}  // namespace
}  // namespace hv::helper
