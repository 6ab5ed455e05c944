// The relay's checks without peers: what a client may load and call, what reaches the daemon, and the
// leak-protection rules.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <condition_variable>
#include <fstream>
#include <future>
#include <thread>

#include <nlohmann/json.hpp>

#include "helper/Ikev2Relay.h"
#include "helper/LeakProtection.h"
#include "helper/ResolvConfDnsBackend.h"
#include "ipc/Ikev2Relay.h"
#include "platform/AtomicFile.h"
#include "platform/UserDefaults.h"
#include "support/FakeTools.h"
#include "support/LogCapture.h"
#include "support/TempDir.h"

namespace hv::helper {
namespace {

using ::testing::Contains;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using Json = nlohmann::json;

// Records the calls that reach it; everything succeeds.
class RecordingDaemon : public IpsecDaemon {
  public:
    // The stopWatching and isEstablished overrides record nothing, so the expected lists in the
    // tests name probes, loads, initiations, terminations and watches only.
    std::optional<std::string> probe() override { return add("probe"); }
    std::optional<std::string> load(const Ikev2Tunnel& tunnel) override { return add("load:" + tunnel.name); }
    std::optional<std::string> initiate(const std::string& name, Duration) override {
        return add("initiate:" + name);
    }
    std::optional<std::string> terminate(const std::string& name, Duration) override {
        return add("terminate:" + name);
    }
    bool isEstablished(const std::string&) override { return true; }
    // Sleeps before it records and outside the mutex, so a slow watch leaves other calls free to
    // be recorded meanwhile and its own entry appears only when it ends.
    std::optional<std::string> watch(EventHandler) override {
        std::this_thread::sleep_for(watchTakes);
        return add("watch");
    }
    void stopWatching() override {}

    // Read without the lock, so it has to be set before the relay makes its first call.
    Duration watchTakes{0};

    // Hands out a copy taken under the lock, because relay threads may still be adding entries
    // while the test compares.
    std::vector<std::string> calls() {
        std::lock_guard lock(mutex_);
        return calls_;
    }

  private:
    // Returns an empty optional, which stands for success throughout this interface; a string
    // would be the error. Entries keep the order in which the calls took the lock.
    std::optional<std::string> add(std::string call) {
        std::lock_guard lock(mutex_);
        calls_.push_back(std::move(call));
        return std::nullopt;
    }
    std::mutex mutex_;
    std::vector<std::string> calls_;
};

// Its initiations wait until the test ends them, each with a failure (the daemon's time-out).
class GatedDaemon : public RecordingDaemon {
  public:
    // Does not call the base class, so an initiation here leaves no entry in calls().
    std::optional<std::string> initiate(const std::string&, Duration) override {
        std::unique_lock lock(gate_);
        // Each initiation takes a ticket and waits until more have been ended than its number. The
        // first holds 0 and goes on when ended_ reaches 1, the second holds 1 and needs 2, so they
        // end in the order they began.
        const int mine = started_++;
        changed_.notify_all();
        changed_.wait(lock, [&] { return ended_ > mine; });
        return "timed out";
    }
    // Counts from the daemon's construction, not from the last wait: 2 means a second initiation
    // has begun, whether or not the first has ended.
    void waitForInitiations(int count) {
        std::unique_lock lock(gate_);
        changed_.wait(lock, [&] { return started_ >= count; });
    }
    // The end is counted rather than just signalled, so one given before its initiation starts
    // waiting is not lost.
    void endNextInitiation() {
        std::lock_guard lock(gate_);
        ++ended_;
        changed_.notify_all();
    }

  private:
    std::mutex gate_;
    std::condition_variable changed_;
    int started_ = 0;
    int ended_ = 0;
};

// Goes through the real encoder and back to JSON, so a test can spoil one field while the others
// keep the names and types a client would send.
Json validTunnel() {
    Ikev2Tunnel tunnel;
    tunnel.name = ipc::ikev2TunnelName;
    tunnel.serverAddress = "192.0.2.1";
    tunnel.remoteIdentifier = "vpn.example.org";
    tunnel.localIdentifier = "6F1C2A3B-0000-4000-8000-000000000001";
    tunnel.eapIdentity = "account-token";
    // Quotes inside the secret show that encoding and decoding give it back unchanged.
    tunnel.eapSecret = "s3cret \"with\" quotes";
    tunnel.ikeProposal = "aes256-sha256-modp2048";
    tunnel.espProposal = "aes256-sha256-modp2048";
    tunnel.dpdDelaySeconds = 60;
    tunnel.includeAllNetworks = true;
    tunnel.mtu = 1400;
    return Json::parse(ipc::encodeIkev2Tunnel(tunnel));
}

// Turns a call that answers through a callback into one that blocks, whichever thread the reply
// comes on. It has no time-out, so a reply that never comes hangs the test, and a second reply
// would make the promise throw. The promise lives on this stack frame, which is why the wait has
// to come before the return.
std::optional<std::string> await(const std::function<void(ipc::Ikev2RelayProtocol::Reply)>& call) {
    std::promise<std::optional<std::string>> answer;
    call([&](std::optional<std::string> error) { answer.set_value(error); });
    return answer.get_future().get();
}

TEST(Ikev2RelayTest, ALoadedTunnelIsCheckedFieldByField) {
    const auto decoded = ipc::decodeIkev2Tunnel(validTunnel().dump());
    ASSERT_TRUE(std::holds_alternative<Ikev2Tunnel>(decoded)) << std::get<std::string>(decoded);
    EXPECT_EQ(std::get<Ikev2Tunnel>(decoded).eapSecret, "s3cret \"with\" quotes");
    EXPECT_EQ(std::get<Ikev2Tunnel>(decoded).mtu, 1400);

    struct Case {
        std::string name;
        std::function<void(Json&)> change;
        std::string field;
    };
    // Each case spoils one field of an otherwise valid tunnel, so the refusal can come from that
    // field alone. The first adds a field the encoder does not write, the others give a known
    // field a bad value or type.
    for (const auto& c : {
             Case{"an updown script", [](Json& j) { j["updown"] = "/tmp/evil.sh"; }, "updown"},
             Case{"another connection", [](Json& j) { j["name"] = "corp-vpn"; }, "name"},
             Case{"a host name as the server", [](Json& j) { j["serverAddress"] = "vpn.example.org"; },
                  "serverAddress"},
             Case{"an identity that ends a section", [](Json& j) { j["remoteIdentifier"] = "x } y"; },
                  "remoteIdentifier"},
             Case{"an identity with a line break", [](Json& j) { j["eapIdentity"] = "a\nb"; }, "eapIdentity"},
             Case{"an empty local identity", [](Json& j) { j["localIdentifier"] = ""; }, "localIdentifier"},
             Case{"a proposal with a blank", [](Json& j) { j["ikeProposal"] = "aes256 sha1"; },
                  "ikeProposal"},
             Case{"a secret with a NUL", [](Json& j) { j["eapSecret"] = std::string("a\0b", 3); },
                  "eapSecret"},
             Case{"an MTU below IPv4's minimum", [](Json& j) { j["mtu"] = 100; }, "mtu"},
             Case{"a negative DPD delay", [](Json& j) { j["dpdDelaySeconds"] = -1; }, "dpdDelaySeconds"},
             Case{"a switch as text", [](Json& j) { j["includeAllNetworks"] = "yes"; }, "includeAllNetworks"},
         }) {
        SCOPED_TRACE(c.name);
        // A fresh tunnel for each round, or the fault of one case would carry over and hide that
        // of the next.
        Json tunnel = validTunnel();
        c.change(tunnel);
        const auto refused = ipc::decodeIkev2Tunnel(tunnel.dump());
        ASSERT_TRUE(std::holds_alternative<std::string>(refused));
        // Compares the whole message: it names the field and leaves out the refused value, which
        // for eapSecret would put a secret into the answer.
        EXPECT_EQ(std::get<std::string>(refused), "refused field " + c.field);
    }
}

TEST(Ikev2RelayTest, HostileCallsAreRefusedLoggedAndNeverReachTheDaemon) {
    auto daemon = std::make_shared<RecordingDaemon>();
    Ikev2Relay::Options options;
    options.daemon = daemon;
    auto relay = std::make_shared<Ikev2Relay>(std::move(options));
    // Has to exist before the first refused call, since the log lines checked further down come
    // from those calls.
    hv::test::LogCapture capture;
    Json hostile = validTunnel();
    hostile["updown"] = "/tmp/evil.sh";
    EXPECT_EQ(await([&](auto reply) { relay->load(hostile.dump(), reply); }),
              "refused: a tunnel: refused field updown");
    EXPECT_EQ(await([&](auto reply) { relay->initiate("corp-vpn", 1000, reply); }),
              "refused: a tunnel name of the client's choosing");
    // Zero and an hour (3600000 ms) lie on either side of the accepted range; the 1000 ms used
    // elsewhere lies inside it.
    EXPECT_EQ(await([&](auto reply) { relay->terminate(ipc::ikev2TunnelName, 0, reply); }),
              "refused: a time-out out of range");
    EXPECT_EQ(await([&](auto reply) { relay->terminate(ipc::ikev2TunnelName, 3600000, reply); }),
              "refused: a time-out out of range");
    // Name and time-out are both acceptable here, so this reaches the check for a loaded tunnel.
    // The hostile load above was refused and must not count as one.
    EXPECT_EQ(await([&](auto reply) { relay->initiate(ipc::ikev2TunnelName, 1000, reply); }),
              "no tunnel is loaded");
    // Not even a watch has been started: that waits for the first load that passes its checks.
    EXPECT_TRUE(daemon->calls().empty());
    EXPECT_THAT(capture.lines(), Contains("IKEv2 relay: refused a tunnel: refused field updown"));
    EXPECT_THAT(capture.lines(), Contains("IKEv2 relay: refused a tunnel name of the client's choosing"));

    EXPECT_EQ(await([&](auto reply) { relay->load(validTunnel().dump(), reply); }), std::nullopt);
    // The watch comes before the load, so no event of the new tunnel can be missed.
    EXPECT_THAT(daemon->calls(), ElementsAre("watch", "load:halvane-ikev2"));
}

// Loads at once (a client that does not wait for its answers) start one watch: a second one would replace the
// daemon's watching thread while it runs.
TEST(Ikev2RelayTest, LoadsAtOnceStartOneWatch) {
    auto daemon = std::make_shared<RecordingDaemon>();
    // Keeps the first watch under way for 200 ms, long enough for the other loads to arrive while
    // it has not yet finished.
    daemon->watchTakes = std::chrono::milliseconds(200);
    Ikev2Relay::Options options;
    options.daemon = daemon;
    auto relay = std::make_shared<Ikev2Relay>(std::move(options));
    std::vector<std::future<std::optional<std::string>>> answers;
    for (int i = 0; i < 4; ++i) {
        // Each load needs a thread of its own because await blocks; launch::async rules out a
        // deferred run, which would make them one after another.
        answers.push_back(std::async(std::launch::async, [&] {
            return await([&](auto reply) { relay->load(validTunnel().dump(), reply); });
        }));
    }
    for (auto& answer : answers) EXPECT_EQ(answer.get(), std::nullopt);
    const auto calls = daemon->calls();
    EXPECT_EQ(std::count(calls.begin(), calls.end(), "watch"), 1);
    // The loads are not merged: all four reach the daemon, though they share one watch.
    EXPECT_EQ(std::count(calls.begin(), calls.end(), "load:halvane-ikev2"), 4);
}

// The helper ending takes a loaded tunnel out of the daemon (the machine's charon outlives the helper); one
// the client has already terminated is not touched again.
TEST(Ikev2RelayTest, TheHelperEndingTerminatesATunnelStillLoaded) {
    auto daemon = std::make_shared<RecordingDaemon>();
    Ikev2Relay::Options options;
    options.daemon = daemon;
    // Stands in for nft with a program that succeeds and does nothing, so the test needs no root
    // and leaves the machine's rules alone.
    options.leakProtection.nft = "/bin/true";
    auto relay = std::make_shared<Ikev2Relay>(std::move(options));
    ASSERT_EQ(await([&](auto reply) { relay->load(validTunnel().dump(), reply); }), std::nullopt);
    relay->stop();
    // The second stop finds nothing loaded, so the list below holds one terminate and not two.
    relay->stop();
    EXPECT_THAT(daemon->calls(), ElementsAre("watch", "load:halvane-ikev2", "terminate:halvane-ikev2"));

    ASSERT_EQ(await([&](auto reply) { relay->load(validTunnel().dump(), reply); }), std::nullopt);
    ASSERT_EQ(await([&](auto reply) { relay->terminate(ipc::ikev2TunnelName, 1000, reply); }), std::nullopt);
    relay->stop();
    // Three calls from the first round, then a load and the client's own terminate. A sixth would
    // be a second terminate by stop, or a second watch after the relay was used again.
    EXPECT_EQ(daemon->calls().size(), 5u);
}

// A stopped attempt whose initiation ends late (after a newer one began) leaves the newer attempt's leak
// protection in place.
TEST(Ikev2RelayTest, TheLateEndOfAStoppedAttemptLeavesTheNewerOnesRules) {
    hv::test::FakeTools tools;
    const auto log = tools.dir() / "nft.log";
    Ikev2Relay::Options options;
    auto daemon = std::make_shared<GatedDaemon>();
    options.daemon = daemon;
    // Tells the two uses of nft apart by the rules file passed as the second argument: one that
    // defines the output chain is logged as "apply", one without it as "remove".
    options.leakProtection.nft = tools.script(
        "nft", "if grep -q 'chain output' \"$2\"; then echo apply; else echo remove; fi >> " + log.string());
    // A fixed answer keeps the machine's real network setup out of the test.
    options.tools.ip = tools.output("ip", "[]");
    auto relay = std::make_shared<Ikev2Relay>(std::move(options));
    // Reads the log afresh at each call; before nft has run there is no file, and the list is
    // empty.
    const auto nftCalls = [&] {
        std::vector<std::string> lines;
        std::ifstream in(log);
        for (std::string line; std::getline(in, line);) lines.push_back(line);
        return lines;
    };
    ASSERT_EQ(await([&](auto reply) { relay->load(validTunnel().dump(), reply); }), std::nullopt);

    // Promises instead of await, because neither initiation is answered until the gate opens. The
    // relay has to return from initiate without waiting for the daemon, or this thread could never
    // open it.
    std::promise<std::optional<std::string>> first, second;
    relay->initiate(ipc::ikev2TunnelName, 1000, [&](auto error) { first.set_value(error); });
    // Makes sure the first attempt holds ticket 0 before the second starts; otherwise
    // endNextInitiation might end the newer one.
    daemon->waitForInitiations(1);
    EXPECT_EQ(await([&](auto reply) { relay->terminate(ipc::ikev2TunnelName, 1000, reply); }), std::nullopt);
    ASSERT_EQ(await([&](auto reply) { relay->load(validTunnel().dump(), reply); }), std::nullopt);
    relay->initiate(ipc::ikev2TunnelName, 1000, [&](auto error) { second.set_value(error); });
    daemon->waitForInitiations(2);
    // The first attempt applies the rules, the stop removes them and the second attempt applies
    // them again, all while both initiations are still waiting.
    ASSERT_THAT(nftCalls(), ElementsAre("apply", "remove", "apply"));

    daemon->endNextInitiation();
    // Waiting for the answer first means the relay has dealt with the failure by the time the log
    // is read.
    EXPECT_EQ(first.get_future().get(), "timed out");
    EXPECT_THAT(nftCalls(), ElementsAre("apply", "remove", "apply")) << "the newer attempt lost its rules";
    daemon->endNextInitiation();
    EXPECT_EQ(second.get_future().get(), "timed out");
    // The second attempt is still the current one, so its failure does remove the rules, and does
    // so before the client is answered.
    EXPECT_THAT(nftCalls(), ElementsAre("apply", "remove", "apply", "remove"));
}

// Keeps the watch's handler for the test to report with; its initiations succeed, once released when gated.
class ReportingDaemon : public RecordingDaemon {
  public:
    // Ungated, the wait is over at once. Gated, it lasts until there are as many releases as
    // starts, so two initiations under way together would both need releasing before either goes
    // on. The lock is dropped before the base class records the call.
    std::optional<std::string> initiate(const std::string& name, Duration timeout) override {
        std::unique_lock lock(gate_);
        ++started_;
        changed_.notify_all();
        changed_.wait(lock, [&] { return !gated || released_ >= started_; });
        lock.unlock();
        return RecordingDaemon::initiate(name, timeout);
    }
    // Counts the queries, so a test can tell that the relay has looked at the state after a
    // report.
    bool isEstablished(const std::string&) override {
        ++checks;
        return established;
    }
    std::optional<std::string> watch(EventHandler handler) override {
        std::lock_guard lock(gate_);
        handler_ = std::move(handler);
        return std::nullopt;
    }
    // Copies the handler under the lock and calls it without, so a handler that calls back into
    // this daemon cannot deadlock on the gate. A load has to come first: until watch has stored a
    // handler, calling the empty function throws.
    void report(bool up) {
        EventHandler handler;
        {
            std::lock_guard lock(gate_);
            handler = handler_;
        }
        handler(ipc::ikev2TunnelName, up);
    }
    // Meant for a gated daemon, where a started initiation stays ahead of the releases until the
    // test lets it go.
    void waitForInitiation() {
        std::unique_lock lock(gate_);
        changed_.wait(lock, [&] { return started_ > released_; });
    }
    void release() {
        std::lock_guard lock(gate_);
        ++released_;
        changed_.notify_all();
    }

    // A plain bool read by the initiating thread, so it is set before an initiation starts; the
    // two atomics below may change while the relay runs.
    bool gated = false;
    std::atomic<bool> established{false};
    std::atomic<int> checks{0};

  private:
    std::mutex gate_;
    std::condition_variable changed_;
    EventHandler handler_;
    int started_ = 0;
    int released_ = 0;
};

// The pushed name servers through the helper's DNS backend: a resolver file and the saved state in a temp
// folder, the helper's charon listing 198.51.100.53.
class Ikev2RelayDnsTest : public ::testing::Test {
  public:
    // Also called by a test at the start of each of its rounds: it rewrites the user's file and
    // builds a new relay, while daemon, backend and saved state carry on from the round before.
    void SetUp() override {
        std::ofstream(resolvConf_) << original_;
        options_.daemon = daemon_;
        options_.leakProtection.nft = "/bin/true";
        options_.tools.ip = tools_.output("ip", "");
        // Reads pushed_ when the relay asks, so a test can change the servers after the relay has
        // been built.
        options_.pushedNameServers = [this] { return pushed_; };
        options_.dns = std::make_shared<DnsSettings>(backend_, *state_, nullptr);
        // Marks these settings as the IKEv2 tunnel's; the WireGuard settings in a later test share
        // the backend and state but set no such owner.
        options_.dns->setOwner("ikev2");
        relay_ = std::make_shared<Ikev2Relay>(options_);
    }
    std::string resolvConf() const {
        std::string text;
        readFile(resolvConf_, text);
        return text;
    }
    // The load comes first because an initiation without a loaded tunnel is refused. No up report
    // is sent: the name servers go in place through the successful initiation alone.
    void connect() {
        ASSERT_EQ(await([&](auto reply) { relay_->load(validTunnel().dump(), reply); }), std::nullopt);
        ASSERT_EQ(await([&](auto reply) { relay_->initiate(ipc::ikev2TunnelName, 1000, reply); }),
                  std::nullopt);
        daemon_->established = true;
    }
    // Checks about every 20 ms for up to 5 s, then once more for the result.
    bool eventually(const std::function<bool()>& done) {
        for (int i = 0; i < 250 && !done(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(20));
        return done();
    }

    // The order of these members matters: the paths, the saved state and the backend are
    // initialised from the ones above them, and the relay, declared last, is destroyed first.
    hv::test::TempDir dir_;
    const std::filesystem::path resolvConf_ = dir_.path() / "resolv.conf";
    const std::string original_ = "# from the router\nnameserver 192.0.2.53\nsearch lan\noptions edns0\n";
    // What the user's file becomes: the server's name server replaces the user's, the options line
    // stays, and the comment and search lines go.
    const std::string tunnels_ =
        "# Set by Halvane VPN while the tunnel is up; the previous file returns when it stops.\n"
        "nameserver 198.51.100.53\noptions edns0\n";
    std::unique_ptr<UserDefaults> state_ = std::make_unique<UserDefaults>(dir_.path() / "state.json");
    ResolvConfDnsBackend backend_{resolvConf_};
    hv::test::FakeTools tools_;
    std::optional<std::vector<std::string>> pushed_ = std::vector<std::string>{"198.51.100.53"};
    std::shared_ptr<ReportingDaemon> daemon_ = std::make_shared<ReportingDaemon>();
    Ikev2Relay::Options options_;
    std::shared_ptr<Ikev2Relay> relay_;
};

// In place once the tunnel is up (the user's options kept), and the user's file back byte for byte however
// the tunnel ends.
TEST_F(Ikev2RelayDnsTest, TheServersNameServersHoldWhileTheTunnelIsUpAndTheUsersFileComesBack) {
    struct Case {
        const char* end;
        // Takes the fixture as a parameter because the lambdas in this table capture nothing.
        std::function<void(Ikev2RelayDnsTest&)> run;
    } cases[] = {
        {"the client stops",
         [](auto& t) {
             EXPECT_EQ(await([&](auto reply) { t.relay_->terminate(ipc::ikev2TunnelName, 1000, reply); }),
                       std::nullopt);
         }},
        {"the tunnel goes down",
         [](auto& t) {
             // The state has to change before the report: the relay asks the daemon on a down
             // report and ignores it while the tunnel still counts as established.
             t.daemon_->established = false;
             t.daemon_->report(false);
         }},
        {"the helper ends", [](auto& t) { t.relay_->stop(); }},
        {"the helper is killed, and the next one recovers",
         [](auto& t) {
             // Puts the saved state on disk, where the second UserDefaults, playing the next
             // helper, reads it. The old relay is told nothing, as after a kill.
             t.state_->synchronize();
             UserDefaults state(t.dir_.path() / "state.json");
             DnsSettings(t.backend_, state, nullptr).restoreDNS();
         }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.end);
        SetUp();
        connect();
        // Checked without waiting: the file is in place by the time the initiation is answered.
        EXPECT_EQ(resolvConf(), tunnels_);
        c.run(*this);
        // Waits because the handling of a down report may finish after report has returned.
        EXPECT_TRUE(eventually([&] { return resolvConf() == original_; })) << resolvConf();
    }
}

TEST_F(Ikev2RelayDnsTest, WhatIsNotTheTunnelsOwnStaysAsItIs) {
    // The machine's charon handles its name servers itself.
    pushed_ = std::nullopt;
    connect();
    EXPECT_EQ(resolvConf(), original_);
    relay_->stop();

    // The down report of an earlier SA, arriving after the tunnel came up again.
    pushed_ = std::vector<std::string>{"198.51.100.53"};
    connect();
    // Cleared so that the count seen below can only come from this report. The tunnel still counts
    // as established, which makes the report a stale one.
    daemon_->checks = 0;
    daemon_->report(false);
    EXPECT_TRUE(eventually([&] { return daemon_->checks > 0; }));
    // The count rises when the relay asks, before it acts on the answer; the pause gives a
    // wrongful restore time to show.
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    EXPECT_EQ(resolvConf(), tunnels_);

    // A WireGuard tunnel started since put the user's file back and its own servers in place: the IKEv2
    // tunnel's end leaves them.
    DnsSettings wireguard(backend_, *state_, nullptr);
    wireguard.restoreDNS();
    ASSERT_TRUE(wireguard.updateDNS({"10.8.0.1"}, {}, "utun0", false));
    EXPECT_EQ(await([&](auto reply) { relay_->terminate(ipc::ikev2TunnelName, 1000, reply); }), std::nullopt);
    EXPECT_THAT(resolvConf(), HasSubstr("nameserver 10.8.0.1"));
    wireguard.restoreDNS();
    // The user's file was still saved after the handover, so the last tunnel to end can bring it
    // back unchanged.
    EXPECT_EQ(resolvConf(), original_);
}

// A stop while the initiation is still under way: the initiation that succeeds late puts nothing in place.
TEST_F(Ikev2RelayDnsTest, AnInitiationThatSucceedsAfterTheStopChangesNothing) {
    // Set before the initiation, which would otherwise succeed at once and leave nothing to stop.
    daemon_->gated = true;
    ASSERT_EQ(await([&](auto reply) { relay_->load(validTunnel().dump(), reply); }), std::nullopt);
    std::promise<std::optional<std::string>> initiated;
    relay_->initiate(ipc::ikev2TunnelName, 1000, [&](auto error) { initiated.set_value(error); });
    daemon_->waitForInitiation();
    // Has to be answered while the initiation is still held at the gate; a terminate that waited
    // for it would hang here.
    EXPECT_EQ(await([&](auto reply) { relay_->terminate(ipc::ikev2TunnelName, 1000, reply); }), std::nullopt);
    daemon_->release();
    // Waits for the late answer, so the file is checked after the relay has handled the success.
    // With name servers pushed, a relay that ignored the stop would have changed it.
    initiated.get_future().get();
    EXPECT_EQ(resolvConf(), original_);
}

TEST(Ikev2RelayTest, LeakProtectionLetsOnlyTheTunnelTheServerLoopbackAndLocalNetworksOut) {
    // Declaring the table before deleting it lets the delete succeed when none exists, so one text
    // serves for first use and for replacement. Rules are tried from the top and the first accept
    // ends the chain, so the drop has to stay last; its counter shows how many packets were held
    // back.
    EXPECT_EQ(LeakProtection::ruleset("192.0.2.1", {"198.51.100.0/24", "fe80::/64"}, "ipsec0"),
              "table inet halvane_leak\n"
              "delete table inet halvane_leak\n"
              "table inet halvane_leak {\n"
              "  chain output {\n"
              "    type filter hook output priority 0; policy accept;\n"
              "    oifname \"lo\" accept\n"
              "    oifname \"ipsec0\" accept\n"
              "    ipsec out ip daddr 192.0.2.1 accept\n"
              "    ip daddr 192.0.2.1 accept\n"
              "    ip daddr 198.51.100.0/24 accept\n"
              "    ip6 daddr fe80::/64 accept\n"
              "    counter drop\n"
              "  }\n"
              "}\n");
    // An IPv6 server needs the ip6 form in both rules, since nft does not take an IPv6 address
    // after "ip daddr". The empty list simply adds no network rules.
    const auto v6 = LeakProtection::ruleset("2001:db8::1", {}, "ipsec0");
    EXPECT_THAT(v6,
                HasSubstr("    ipsec out ip6 daddr 2001:db8::1 accept\n    ip6 daddr 2001:db8::1 accept\n"));
}

}  // namespace
}  // namespace hv::helper
