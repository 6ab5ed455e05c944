// IKEv2 for a user who is not root: the helper in the client namespace relays to charon, the machine's
// (Debian's own configuration) or, where none answers, one the helper starts; a strongSwan responder runs in
// another namespace; the stand-in application runs as an unprivileged member of the helper's group. Leak
// protection is checked by traffic and by the nftables counter.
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
    // Where the machine's charon puts the tunnel's name servers.
    fs::path resolvConf;
    hv::test::BackgroundProcess* process = nullptr;

    // The responder with a configuration of the test's; or (machine) charon as Debian configures it (its
    // plugins, retransmits and resolver handling) with three changes: its control socket and resolver file
    // in `dir`, and kernel-libipsec, because this kernel has no IPsec transforms.
    void start(hv::test::NetnsFixture& fixture, const std::string& ns, const fs::path& dir,
               bool machine = false) {
        socket = dir / "charon.vici";
        resolvConf = dir / "resolv.conf";
        if (machine) {
            writeText(
                dir / "strongswan.conf",
                "include /etc/strongswan.conf\ncharon {\n  plugins {\n    kernel-libipsec { load = 2 }\n"
                "    vici { socket = unix://" +
                    socket.string() + " }\n    resolve { file = " + resolvConf.string() +
                    " }\n  }\n  filelog { stderr { default = 1 } }\n}\n");
        } else {
            writeText(
                dir / "strongswan.conf",
                "charon {\n  load_modular = no\n"
                "  load = random nonce x509 revocation constraints pubkey pkcs1 pkcs8 pem openssl "
                "curve25519 kernel-libipsec kernel-netlink socket-default vici eap-md5 eap-identity sha1 "
                "sha2 hmac kdf gcm aes updown attr\n  plugins { vici { socket = unix://" +
                    socket.string() + " } }\n  filelog { stderr { default = 1 } }\n}\n");
        }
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
pools { pool { addrs = 10.9.0.0/24
                dns = 198.18.0.1 } }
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
    fs::path resolvConf() const { return dir_ / "resolv.conf"; }

    // The helper with the machine's charon, or (charonOfItsOwn) where none runs: then it has a /run of its
    // own, looks for charon's control socket where it always is, and trusts the test's certificate authority
    // from strongSwan's folder of them (the namespace's own /etc/swanctl), as the run's peer has it trusted;
    // and its resolver file is a mount point, as the helper's systemd unit binds /etc/resolv.conf into its
    // sandbox (it cannot be removed or renamed over).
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
                                         resolvConf().string()};
        hv::test::SpawnOptions spawn{cli_, {}, {}};
        if (charonOfItsOwn) {
            spawn.tmpfsDirs = {"/run"};
            if (!fs::exists(resolvConf())) writeText(resolvConf(), "");
            argv.insert(argv.begin(),
                        {"sh", "-c", "mount --bind \"$0\" \"$0\" && exec \"$@\"", resolvConf().string()});
            fs::create_directories("/etc/netns/" + cli_ + "/swanctl/x509ca");
            net_.writeEtcFile(cli_, "swanctl/x509ca/run-peer.pem", text(dir_ / "ca.pem"));
        } else {
            if (!initiator_.process) initiator_.start(net_, cli_, dir_ / "client", true);
            argv.insert(argv.end(),
                        {"--vici", initiator_.socket.string(), "--ikev2-ca", (dir_ / "ca.pem").string()});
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
    std::string swanctl(const CharonPeer& charon, const std::string& what) {
        return hv::test::runCommand({"swanctl", what, "--uri", "unix://" + charon.socket.string()}).out;
    }
    static bool eventually(const std::function<bool()>& done) {
        for (int i = 0; i < 100; ++i) {
            if (done()) return true;
            std::this_thread::sleep_for(100ms);
        }
        return done();
    }
    static std::string text(const fs::path& file) {
        std::ifstream in(file);
        return std::string(std::istreambuf_iterator<char>(in), {});
    }
    // Seconds the application took to see the tunnel lost after the server fell silent (its charon stopped).
    int silentServer(hv::test::BackgroundProcess& app, const fs::path& release) {
        ::kill(-responder_.process->pid(), SIGSTOP);
        std::ofstream(release) << "";
        const bool seen = app.waitForOutput(" after ", 130s);
        ::kill(-responder_.process->pid(), SIGCONT);
        const auto out = app.output();
        const auto at = out.find("lost after ");
        int seconds = -1;
        if (seen && at != std::string::npos) std::sscanf(out.c_str() + at, "lost after %d", &seconds);
        return seconds;
    }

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

// Where the machine runs charon, the helper uses it as it is: the machine's retransmits (six sends over
// nearly three minutes) and resolver handling. A silent server is still found in about half a minute; the
// machine's charon keeps running with nothing of the tunnel left in it.
TEST_F(Ikev2RelayNetnsTest, TheMachinesCharonCarriesTheTunnelAndASilentServerIsFoundInTime) {
    if (!ready_) return;
    auto helper = startHelper();
    const fs::path release = dir_ / "release";
    const fs::path done = dir_ / "done";
    auto app =
        application(true, false,
                    {"connect", "until=" + release.string(), "lost", "until=" + done.string(), "disconnect"});
    ASSERT_TRUE(app->waitForOutput("connected", 40s)) << app->output() << helper->output();
    ASSERT_THAT(app->output(), Not(HasSubstr("not connected"))) << initiator_.process->output();
    EXPECT_TRUE(ping(kBehindServer)) << "no traffic through the tunnel";
    EXPECT_FALSE(ping(kOnTheLink)) << "a packet left outside the tunnel";
    EXPECT_THAT(swanctl(initiator_, "--list-sas"), HasSubstr("halvane-ikev2")) << "not the machine's charon";
    EXPECT_THAT(text(initiator_.resolvConf), HasSubstr("nameserver 198.18.0.1"))
        << "the machine's charon puts the tunnel's name server in place";
    const auto stats = swanctl(initiator_, "--stats");
    EXPECT_THAT(stats, HasSubstr(" kernel-netlink "));
    EXPECT_THAT(stats, HasSubstr(" resolve "));

    const int seconds = silentServer(*app, release);
    std::printf("the silent server was found after %d s\n", seconds);
    EXPECT_GE(seconds, 0) << app->output() << initiator_.process->output();
    EXPECT_LE(seconds, 60) << "a dead-peer check with the machine's retransmits takes nearly three minutes";
    EXPECT_THAT(app->output(),
                HasSubstr("helper error: IKEv2: the server of halvane-ikev2 has not answered"));

    // Lost, the tunnel keeps its leak protection while on-demand tries again; the stop takes both down (the
    // application, already disconnected, does not wait for it).
    std::ofstream(done) << "";
    ASSERT_TRUE(app->waitForOutput("disconnected", 40s)) << app->output();
    EXPECT_TRUE(eventually([&] { return leakTable().empty(); })) << leakTable();
    EXPECT_TRUE(ping(kOnTheLink));
    EXPECT_TRUE(eventually([&] {
        return swanctl(initiator_, "--list-conns").find("halvane-ikev2") == std::string::npos;
    })) << swanctl(initiator_, "--list-conns");
    EXPECT_THAT(swanctl(initiator_, "--list-sas"), Not(HasSubstr("halvane-ikev2")));
    EXPECT_THAT(text(initiator_.resolvConf), Not(HasSubstr("198.18.0.1")));
    EXPECT_TRUE(initiator_.process->running()) << "the machine's charon keeps running";
}

// The machine's charon outlives the helper: an application killed while connected leaves the helper without a
// client, and the helper ending takes the tunnel out of that charon.
TEST_F(Ikev2RelayNetnsTest, TheHelperEndingTakesItsTunnelOutOfTheMachinesCharon) {
    if (!ready_) return;
    auto helper = startHelper();
    auto app = application(true, false, {"connect", "hold=60000"});
    ASSERT_TRUE(app->waitForOutput("connected", 40s)) << app->output() << helper->output();
    ASSERT_THAT(swanctl(initiator_, "--list-sas"), HasSubstr("halvane-ikev2"));
    ::kill(app->pid(), SIGKILL);
    app->stop();
    EXPECT_TRUE(helper->wait(20s).has_value()) << "the helper did not end after its last client";
    EXPECT_THAT(swanctl(initiator_, "--list-sas"), Not(HasSubstr("halvane-ikev2")));
    EXPECT_THAT(swanctl(initiator_, "--list-conns"), Not(HasSubstr("halvane-ikev2")));
    EXPECT_EQ(leakTable(), "");
    EXPECT_TRUE(ping(kOnTheLink));
    EXPECT_FALSE(ping(kBehindServer));
    EXPECT_TRUE(initiator_.process->running());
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

// The user stops while the server holds the exchange (it got the authentication request, and its answers
// are dropped): the attempt ends at once, not after charon's last retransmission, and leaves no SA, no
// connection and no rules behind.
TEST_F(Ikev2RelayNetnsTest, AStopDuringTheExchangeEndsItAtOnce) {
    if (!ready_) return;
    auto helper = startHelper();
    net_.check(srv_, {"nft",
                      "add table inet silence; add chain inet silence out { type filter hook output "
                      "priority 0; }; add rule inet silence out udp sport 4500 drop"});
    const fs::path release = dir_ / "release";
    auto app = application(true, false, {"start", "until=" + release.string(), "disconnect", "hold=2000"});
    ASSERT_TRUE(app->waitForOutput("starting", 10s)) << app->output() << helper->output();
    ASSERT_TRUE(responder_.process->waitForOutput("IKE_AUTH request", 20s))
        << responder_.process->output() << app->output();
    std::ofstream(release) << "";
    ASSERT_TRUE(app->waitForOutput(" ms\n", 30s)) << app->output();
    const auto out = app->output();
    long long took = -1;
    if (const auto at = out.find("disconnected in "); at != std::string::npos) {
        took = std::stoll(out.substr(at + 16));
    }
    EXPECT_GE(took, 0) << out << initiator_.process->output();
    EXPECT_LT(took, 5000) << "the exchange ran on after the stop\n" << initiator_.process->output();
    const auto uri = "unix://" + initiator_.socket.string();
    EXPECT_THAT(hv::test::runCommand({"swanctl", "--list-sas", "--uri", uri}).out, Not(HasSubstr("halvane")));
    EXPECT_THAT(hv::test::runCommand({"swanctl", "--list-conns", "--uri", uri}).out,
                Not(HasSubstr("halvane")));
    EXPECT_EQ(leakTable(), "");
    EXPECT_TRUE(ping(kOnTheLink));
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

// The helper's charon leaves the machine's resolver file alone; the helper puts the server's name server in
// place while the tunnel is up (the user's options kept), and the user's file comes back byte for byte.
TEST_F(Ikev2RelayNetnsTest, HelperStartsCharonWhereNoneRunsAndStopsItWhenItEnds) {
    if (!ready_) return;
    const std::string users = "# from the router\nnameserver 192.0.2.1\nsearch lan.test\noptions edns0\n";
    writeText(resolvConf(), users);
    auto helper = startHelper(true);
    const auto charonLog = [&] {
        std::ifstream in("/proc/" + std::to_string(helper->pid()) + "/root/run/charon.halvane.log");
        return std::string(std::istreambuf_iterator<char>(in), {});
    };
    const fs::path release = dir_ / "release";
    const fs::path done = dir_ / "done";
    auto app =
        application(false, false,
                    {"connect", "until=" + release.string(), "lost", "until=" + done.string(), "disconnect"});
    ASSERT_TRUE(app->waitForOutput("connected", 40s)) << app->output() << helper->output() << charonLog();
    ASSERT_THAT(app->output(), Not(HasSubstr("not connected"))) << charonLog();
    EXPECT_TRUE(ping(kBehindServer)) << "no traffic through the tunnel";
    pid_t charon = 0;
    std::ifstream("/proc/" + std::to_string(helper->pid()) + "/root/run/charon.pid") >> charon;
    EXPECT_GT(charon, 0) << "charon runs in the helper's /run";
    // The name servers go in place once the daemon has answered the initiation, which may come a moment
    // after the tunnel's "up" event that the application reports.
    EXPECT_TRUE(eventually([&] {
        return text(resolvConf()).find("\nnameserver 198.18.0.1\n") != std::string::npos;
    })) << text(resolvConf())
        << charonLog();
    EXPECT_THAT(text(resolvConf()), HasSubstr("\noptions edns0\n"));
    EXPECT_THAT(text(resolvConf()), Not(HasSubstr("192.0.2.1")));

    // The helper's charon gives a dead-peer check up after about 16 s of silence.
    const int seconds = silentServer(*app, release);
    std::printf("the silent server was found after %d s\n", seconds);
    EXPECT_GE(seconds, 0) << app->output() << charonLog();
    EXPECT_LE(seconds, 60);

    std::ofstream(done) << "";
    ASSERT_TRUE(app->waitForOutput("disconnected", 40s)) << app->output();
    EXPECT_TRUE(eventually([&] { return text(resolvConf()) == users; })) << text(resolvConf());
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
