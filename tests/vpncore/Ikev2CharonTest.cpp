// IKEv2 end to end: our charon (kernel-libipsec) in one namespace, a strongSwan responder in another,
// driven through VpnCore. The responder asks for EAP-MD5: Debian 12's current strongSwan packages no longer
// ship the EAP-MSCHAPv2 plugin (nor md4/des), and the client takes whichever EAP method the server asks for.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <fstream>
#include <thread>

#include "foundation/Keychain.h"
#include "platform/RunLoop.h"
#include "platform/secret/FileSecretStore.h"
#include "platform/systemvpn/ViciIpsecDaemon.h"
#include "support/Netns.h"
#include "support/TestPki.h"
#include "vpncore/RecordingDelegate.h"
#include "vpncore/TestServer.h"
#include "vpncore/VpnCore.h"

namespace hv::vpncore {
namespace {

using namespace std::chrono_literals;
using ::testing::ElementsAre;

// Both ends run this same program, and the tests are skipped where it isn't installed.
constexpr const char* kCharon = "/usr/lib/ipsec/charon";
// The service name under which the tests store the password. VpnCore gets the same name, so both
// look in the same place.
const std::string kTokenService = "com.halvanelabs.halvanemac.token";

void writeText(const std::filesystem::path& path, const std::string& text) {
    std::filesystem::create_directories(path.parent_path());
    std::ofstream(path) << text;
}

// One charon with its own configuration folder and VICI socket, running in a namespace with its own /run.
struct CharonPeer {
    std::filesystem::path dir;
    std::filesystem::path socket;
    // Owned by the fixture that spawned it. It is kept here for its output, which explains a
    // failed start or connection.
    hv::test::BackgroundProcess* process = nullptr;

    // Writes the configuration, starts the daemon in the given namespace and returns once its
    // control socket exists. It throws with the daemon's output if that doesn't happen.
    void start(hv::test::NetnsFixture& fixture, const std::string& ns, const std::filesystem::path& folder) {
        dir = folder;
        // Each peer's socket is in its own folder, so commands for one can't reach the other.
        socket = dir / "charon.vici";
        // Modular loading is off, so the daemon loads just the plugins named in this list. A
        // feature a test needs, such as another EAP method, has to be added here. The log goes to
        // stderr so that it lands in the captured output.
        writeText(dir / "strongswan.conf",
                  "charon {\n  load_modular = no\n"
                  "  load = random nonce x509 revocation constraints pubkey pkcs1 pkcs8 "
                  "pem openssl curve25519 kernel-libipsec kernel-netlink socket-default "
                  "vici eap-md5 eap-identity sha1 sha2 hmac kdf gcm aes "
                  "updown attr\n"
                  "  plugins { vici { socket = unix://" +
                      socket.string() +
                      " } }\n"
                      "  filelog { stderr { default = 1 } }\n}\n");
        hv::test::SpawnOptions options;
        // A private /run keeps the two daemons from meeting in each other's runtime files, such as
        // the pid file.
        options.tmpfsDirs = {"/run"};
        options.env = {"STRONGSWAN_CONF=" + (dir / "strongswan.conf").string()};
        process = &fixture.spawn(ns, {kCharon}, options);
        // Up to 100 waits of 50 ms, so about five seconds. A swanctl call made before the socket
        // exists would fail.
        for (int i = 0; i < 100 && !std::filesystem::exists(socket); ++i) std::this_thread::sleep_for(50ms);
        if (!std::filesystem::exists(socket))
            throw std::runtime_error("charon did not start: " + process->output());
    }

    // Puts the program's name in front and this peer's socket at the end, so callers give only the
    // command itself. A Unix socket is found by its path, so this needn't run inside the peer's
    // network namespace.
    hv::test::CommandResult swanctl(std::vector<std::string> args) {
        args.insert(args.begin(), "swanctl");
        args.insert(args.end(), {"--uri", "unix://" + socket.string()});
        return hv::test::runCommand(args);
    }
};

class Ikev2CharonTest : public ::testing::Test {
  protected:
    // Builds the whole path in order: two linked namespaces, a responder with its certificate and
    // connection loaded, a bare initiator daemon, and a VpnCore that drives that initiator.
    void SetUp() override {
        if (!hv::test::requireRoot() || !hv::test::requireTool("swanctl")) return;
        if (!std::filesystem::exists(kCharon)) GTEST_SKIP() << kCharon << " is not installed";
        // Installed before the VPN objects are made, because their results are delivered while the
        // test runs this loop.
        MainQueue::install(&loop_);
        srv_ = fixture_.addNamespace("srv");
        cli_ = fixture_.addNamespace("cli");
        // IPv4 only: a link-local IPv6 address that comes up late (a slow machine's duplicate address check)
        // makes charon send its peer an address update, which holds back the exchange that would notice the
        // responder's loss below past the case's bound.
        for (const auto& ns : {srv_, cli_}) {
            fixture_.check(ns, {"sysctl", "-qw", "net.ipv6.conf.all.disable_ipv6=1",
                                "net.ipv6.conf.default.disable_ipv6=1"});
        }
        fixture_.link({srv_, "192.0.2.1/24", ""}, {cli_, "192.0.2.2/24", ""});
        // A host behind the responder, reached only through the tunnel.
        fixture_.check(srv_, {"ip", "addr", "add", "198.51.100.1/32", "dev", "lo"});

        // The name in the certificate has to match both the id in the responder's configuration
        // and the host the client connects to.
        const auto leaf = pki_.leaf("vpn", {{"vpn.test"}, {}, "", hv::test::Issuer::Root});
        const auto server = dir_ / "server";
        // swanctl looks for certificates and keys in folders with these names beside its
        // configuration.
        std::filesystem::create_directories(server / "x509");
        std::filesystem::create_directories(server / "private");
        std::filesystem::copy_file(leaf.cert, server / "x509" / "server.pem");
        std::filesystem::copy_file(leaf.key, server / "private" / "server.key");
        // The responder's side of the connection. Its traffic selector covers every address, so
        // the host on its loopback is reachable through the tunnel. The account name and secret
        // are the ones the tests use, and a change here has to be made there too.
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
    children { rw { local_ts = 0.0.0.0/0
                    esp_proposals = aes256-sha256-modp2048 } }
  }
}
pools { pool { addrs = 10.9.0.0/24 } }
secrets { eap-user { id = account-token
                     secret = token-secret } }
)");
        responder_.start(fixture_, srv_, server);
        // The daemon starts without any connection. This hands it the file, so it can run only
        // after the control socket is there.
        const auto loaded =
            responder_.swanctl({"--load-all", "--noprompt", "-f", (server / "swanctl.conf").string()});
        ASSERT_TRUE(loaded.ok()) << loaded.describe() << loaded.out;
        // The initiator gets no connection file: what it knows comes from the code under test.
        initiator_.start(fixture_, cli_, dir_ / "client");

        // The store is shared by the whole process, so it is pointed at a temporary file here and
        // taken away again in TearDown.
        SecretStore::setShared(std::make_shared<FileSecretStore>(dir_ / "secrets.json"));
        ViciIpsecDaemon::Options daemon;
        daemon.socket = initiator_.socket;
        // The client has to accept the test's own root, or the responder's certificate would be
        // refused.
        daemon.trustAnchors = {pki_.root().cert};
        SystemVpnConfiguration::Options options;
        options.profilePath = dir_ / "ikev2-profile.json";
        options.daemon = std::make_shared<ViciIpsecDaemon>(daemon);
        // Short, so the reconnection test doesn't wait long. The quiet period after a disconnect
        // is chosen to be longer than this.
        options.onDemandRetryInterval = 1s;
        systemVpn_ = std::make_shared<SystemVpnConfiguration>(options);
        core_ = std::make_unique<VpnCore>(kTokenService, VpnCore::Dependencies{nullptr, systemVpn_, 10ms});
        core_->setDelegate(&delegate_);
        // Start-up reports to the delegate as well. Waiting for that and clearing the list lets
        // each test compare the full list of events from its own first step.
        loop_.runUntil([&] { return delegate_.count("initialized") == 1; }, 5s);
        delegate_.events.clear();
        server_->host = "vpn.test";
        // The responder's end of the link, while the name above is what the certificate is checked
        // against.
        server_->address = "192.0.2.1";
    }

    void TearDown() override {
        // The core goes first because it uses the VPN configuration, and both go before the secret
        // store and the main queue. Doing it here also matters because the delegate is declared
        // after the core and would be destroyed before it.
        core_.reset();
        systemVpn_.reset();
        SecretStore::setShared(nullptr);
        MainQueue::install(nullptr);
    }

    // The reference points at the stored password; the password itself isn't passed. The outcome
    // appears among the delegate's events as an entry that starts with "done".
    void connect(std::optional<std::string> reference) {
        core_->connect(server_, VPNProtocol::ikev2, "account-token", std::move(reference), std::nullopt, {},
                       delegate_.startCompletion("done"));
    }
    bool waitFor(VpnConnectionStatus status, Duration timeout = 20s) {
        // The status is read between turns of the loop, so this also delivers the events the tests
        // compare afterwards.
        return loop_.runUntil([&] { return core_->vpnStatus() == status; }, timeout);
    }
    // One packet with two seconds to answer. The address is on the responder's loopback and the
    // client has no other route to it, so an answer proves that the tunnel carries traffic.
    bool pingThroughTunnel() {
        return fixture_.run(cli_, {"ping", "-c", "1", "-W", "2", "198.51.100.1"}).ok();
    }

    RunLoop loop_;
    hv::test::TempDir dir_;
    hv::test::TestPki pki_;
    hv::test::NetnsFixture fixture_;
    std::string srv_, cli_;
    CharonPeer responder_, initiator_;
    std::shared_ptr<SystemVpnConfiguration> systemVpn_;
    std::unique_ptr<VpnCore> core_;
    test::RecordingDelegate delegate_;
    std::shared_ptr<test::TestServer> server_ = std::make_shared<test::TestServer>();
};

TEST_F(Ikev2CharonTest, ConnectsCarriesTrafficReinitiatesOnDemandAndDisconnects) {
    Keychain::setPassword(kTokenService, "account-token", "token-secret");
    connect(Keychain::persistentReference(kTokenService, "account-token"));
    ASSERT_TRUE(waitFor(VpnConnectionStatus::connected)) << initiator_.process->output();
    // The exact order is checked: the request completes after connecting is announced and before
    // connected is.
    EXPECT_THAT(delegate_.events, ElementsAre("status:connecting", "done:ok", "status:connected"));
    EXPECT_EQ(core_->connectedServer(), server_);
    EXPECT_TRUE(pingThroughTunnel());

    // The responder drops the SA: on-demand brings the tunnel back.
    delegate_.events.clear();
    // Ended from the far side, so the client sees a loss it didn't ask for.
    ASSERT_TRUE(responder_.swanctl({"--terminate", "--ike", "rw", "--force"}).ok());
    // Waits for a new event instead of the status, which may still read connected just after the
    // loss and would end the wait before anything had happened.
    ASSERT_TRUE(loop_.runUntil([&] { return delegate_.count("status:connected") == 1; }, 20s))
        << initiator_.process->output();
    EXPECT_THAT(delegate_.events,
                ElementsAre("status:disconnected", "status:connecting", "status:connected"));
    EXPECT_TRUE(pingThroughTunnel());

    delegate_.events.clear();
    core_->disconnect(delegate_.stopCompletion("stop"));
    ASSERT_TRUE(waitFor(VpnConnectionStatus::disconnected));
    EXPECT_THAT(delegate_.events, ElementsAre("status:disconnecting", "stop:ok", "status:disconnected"));
    EXPECT_FALSE(pingThroughTunnel());
    // The responder must have let go too, not just the client.
    EXPECT_EQ(responder_.swanctl({"--list-sas"}).out.find("ESTABLISHED"), std::string::npos);
    // Nothing comes back by itself after a disconnect.
    loop_.runFor(2s);
    // Two seconds is twice the retry interval, so an on-demand attempt that was still armed would
    // have shown itself.
    EXPECT_EQ(core_->vpnStatus(), VpnConnectionStatus::disconnected);
}

TEST_F(Ikev2CharonTest, WrongPasswordFailsTheRequest) {
    // The account exists on the responder but the secret differs, so the exchange gets as far as
    // authentication and fails there.
    Keychain::setPassword(kTokenService, "account-token", "wrong");
    connect(Keychain::persistentReference(kTokenService, "account-token"));
    // Waits for any end of the request, so an unexpected success shows up in the comparison below
    // and not as a timeout.
    ASSERT_TRUE(loop_.runUntil([&] { return delegate_.count("done:") == 1; }, 30s));
    // The request ends first, then the owner hears the attempt's way down.
    EXPECT_THAT(delegate_.events,
                ElementsAre("status:connecting", testing::StartsWith("done:failed:TunnelStartFailed:"),
                            "status:disconnected"));
    core_->disconnect(nullptr);
    loop_.runFor(200ms);
}

TEST_F(Ikev2CharonTest, MissingKeychainItemLeavesTheProfileAlone) {
    // Nothing was stored in this test, so the reference is asked for an item that doesn't exist.
    connect(SecretStore::persistentReference(kTokenService, "account-token"));
    ASSERT_TRUE(loop_.runUntil([&] { return delegate_.count("done:") == 1; }, 5s));
    // The request fails before any status is announced: there is no connecting event ahead of it.
    EXPECT_THAT(delegate_.events, ElementsAre("done:failed:NoUserSet:"));
    // Neither the profile on disk nor the daemon may have been touched, since the password is
    // looked up before either is written.
    EXPECT_FALSE(std::filesystem::exists(systemVpn_->profilePath()));
    EXPECT_EQ(initiator_.swanctl({"--list-conns"}).out, "");
}

}  // namespace
}  // namespace hv::vpncore
