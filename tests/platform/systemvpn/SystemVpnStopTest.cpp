// A stop of the system VPN's tunnel while the daemon is still loading it: the exchange never begins. A stop's
// abort of an exchange reaches the daemon late: it does not end a newer attempt's tunnel. A daemon slow to
// say whether it answers holds up neither the main queue nor a stop.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <condition_variable>
#include <functional>
#include <mutex>
#include <utility>

#include "platform/RunLoop.h"
#include "platform/Timer.h"
#include "platform/secret/FileSecretStore.h"
#include "platform/systemvpn/SystemVpnConfiguration.h"
#include "support/TempDir.h"

namespace hv {
namespace {

using namespace std::chrono_literals;
using ::testing::Contains;
using ::testing::Not;

// What the fakes below share: the calls they were given, in order, and a lock and condition for their waits.
class RecordingDaemon : public IpsecDaemon {
  public:
    std::vector<std::string> calls() {
        std::lock_guard lock(mutex_);
        return calls_;
    }

  protected:
    std::optional<std::string> add(std::string call) {
        std::lock_guard lock(mutex_);
        calls_.push_back(std::move(call));
        return std::nullopt;
    }
    std::mutex mutex_;
    std::condition_variable changed_;
    std::vector<std::string> calls_;
};

// Its loads wait until the test lets them finish; everything else answers at once and succeeds.
class SlowLoadDaemon : public RecordingDaemon {
  public:
    std::optional<std::string> probe() override { return std::nullopt; }
    std::optional<std::string> load(const Ikev2Tunnel&) override {
        std::unique_lock lock(mutex_);
        calls_.push_back("load");
        changed_.notify_all();
        changed_.wait(lock, [&] { return released_; });
        return std::nullopt;
    }
    std::optional<std::string> initiate(const std::string&, Duration) override { return add("initiate"); }
    std::optional<std::string> terminate(const std::string&, Duration) override { return add("terminate"); }
    bool isEstablished(const std::string&) override { return false; }
    std::optional<std::string> watch(EventHandler) override { return std::nullopt; }
    void stopWatching() override {}

    void waitForLoad() {
        std::unique_lock lock(mutex_);
        changed_.wait(lock, [&] { return !calls_.empty(); });
    }
    void finishLoads() {
        std::lock_guard lock(mutex_);
        released_ = true;
        changed_.notify_all();
    }

  private:
    bool released_ = false;
};

// The first exchange waits until the test lets it end without an answer; later ones succeed. The first
// terminate is slow to take effect, as a daemon busy elsewhere is: it lands once a later exchange has begun
// (or after 2 s when none begins), and ends the tunnel established then, reporting it down as the daemon
// does.
class LateAbortDaemon : public RecordingDaemon {
  public:
    std::optional<std::string> probe() override { return std::nullopt; }
    std::optional<std::string> load(const Ikev2Tunnel&) override {
        std::lock_guard lock(mutex_);
        calls_.push_back("load");
        return std::nullopt;
    }
    std::optional<std::string> initiate(const std::string&, Duration) override {
        std::unique_lock lock(mutex_);
        calls_.push_back("initiate");
        changed_.notify_all();
        if (++initiates_ == 1) {
            changed_.wait(lock, [&] { return firstAnswered_; });
            return "no answer from the server";
        }
        established_ = true;
        return std::nullopt;
    }
    std::optional<std::string> terminate(const std::string& name, Duration) override {
        std::unique_lock lock(mutex_);
        if (++terminatesBegun_ == 1) {
            changed_.notify_all();
            const int initiates = initiates_;
            changed_.wait_for(lock, 2s, [&] { return initiates_ > initiates; });
        }
        calls_.push_back("terminate");
        const bool wasUp = std::exchange(established_, false);
        const auto handler = handler_;
        ++terminatesDone_;
        changed_.notify_all();
        lock.unlock();
        if (wasUp && handler) handler(name, false);
        return std::nullopt;
    }
    bool isEstablished(const std::string&) override {
        std::lock_guard lock(mutex_);
        return established_;
    }
    std::optional<std::string> watch(EventHandler handler) override {
        std::lock_guard lock(mutex_);
        handler_ = std::move(handler);
        return std::nullopt;
    }
    void stopWatching() override {}

    void waitFor(const std::function<bool()>& condition) {
        std::unique_lock lock(mutex_);
        changed_.wait(lock, condition);
    }
    void answerFirst() {
        std::lock_guard lock(mutex_);
        firstAnswered_ = true;
        changed_.notify_all();
    }

    int initiates_ = 0;
    int terminatesBegun_ = 0;
    int terminatesDone_ = 0;

  private:
    bool firstAnswered_ = false;
    bool established_ = false;
    EventHandler handler_;
};

// The first probe takes its time, as a call to a helper that is restarting does: it answers when the test
// lets it (with `lateAnswer`) or after 2 s. Everything else answers at once and succeeds.
class SlowProbeDaemon : public RecordingDaemon {
  public:
    std::optional<std::string> probe() override {
        std::unique_lock lock(mutex_);
        if (probes_++ > 0) return std::nullopt;
        probing_ = true;
        changed_.notify_all();
        changed_.wait_for(lock, 2s, [&] { return released_; });
        probing_ = false;
        return lateAnswer_;
    }
    std::optional<std::string> load(const Ikev2Tunnel&) override { return add("load"); }
    std::optional<std::string> initiate(const std::string&, Duration) override { return add("initiate"); }
    std::optional<std::string> terminate(const std::string&, Duration) override { return add("terminate"); }
    bool isEstablished(const std::string&) override { return false; }
    std::optional<std::string> watch(EventHandler) override { return add("watch"); }
    void stopWatching() override { add("stopWatching"); }

    void waitForProbe() {
        std::unique_lock lock(mutex_);
        changed_.wait(lock, [&] { return probing_; });
    }
    bool probing() {
        std::lock_guard lock(mutex_);
        return probing_;
    }
    void answerProbe(std::optional<std::string> answer) {
        std::lock_guard lock(mutex_);
        lateAnswer_ = std::move(answer);
        released_ = true;
        changed_.notify_all();
    }

  private:
    int probes_ = 0;
    bool probing_ = false;
    bool released_ = false;
    std::optional<std::string> lateAnswer_;
};

class SystemVpnStopTest : public ::testing::Test {
  protected:
    SystemVpnStopTest() {
        MainQueue::install(&loop_);
        SecretStore::setShared(std::make_shared<FileSecretStore>(dir_ / "secrets.json"));
        SecretStore::shared().write({"vpn", "account-token", "token-secret", "", ""});
    }
    ~SystemVpnStopTest() override {
        SecretStore::setShared(nullptr);
        MainQueue::install(nullptr);
    }
    std::unique_ptr<SystemVpnConfiguration> make(std::shared_ptr<IpsecDaemon> daemon) {
        SystemVpnConfiguration::Options options;
        options.profilePath = dir_ / "ikev2-profile.json";
        options.daemon = std::move(daemon);
        options.queue = &loop_;
        auto vpn = std::make_unique<SystemVpnConfiguration>(options);
        Ikev2ProtocolSettings settings;
        settings.serverAddress = "192.0.2.1";
        settings.remoteIdentifier = "vpn.test";
        settings.username = "account-token";
        settings.passwordReference = SecretStore::persistentReference("vpn", "account-token");
        vpn->profile().protocolConfiguration = settings;
        vpn->profile().enabled = true;
        vpn->saveToPreferences({});
        return vpn;
    }

    test::TempDir dir_;
    RunLoop loop_;
};

TEST_F(SystemVpnStopTest, AStopsLateAbortLeavesTheNextTunnelUp) {
    auto daemon = std::make_shared<LateAbortDaemon>();
    auto vpn = make(daemon);
    const auto status = [&] { return vpn->connection().status(); };
    ASSERT_EQ(vpn->connection().startVPNTunnel(), std::nullopt);
    daemon->waitFor([&] { return daemon->initiates_ == 1; });
    vpn->connection().stopVPNTunnel();
    daemon->waitFor([&] { return daemon->terminatesBegun_ == 1; });
    // The server's silence ends the exchange before the abort lands; the stop completes.
    daemon->answerFirst();
    ASSERT_TRUE(loop_.runUntil([&] { return status() == SystemVpnStatus::disconnected; }, 10s));

    ASSERT_EQ(vpn->connection().startVPNTunnel(), std::nullopt);
    ASSERT_TRUE(loop_.runUntil([&] { return status() == SystemVpnStatus::connected; }, 10s));
    daemon->waitFor([&] { return daemon->terminatesDone_ == daemon->terminatesBegun_; });
    loop_.runUntil([] { return false; }, 100ms);
    EXPECT_EQ(status(), SystemVpnStatus::connected);
    const auto calls = daemon->calls();
    EXPECT_EQ(calls.back(), "initiate") << "a terminate came after the newer exchange";
    EXPECT_TRUE(daemon->isEstablished(SystemVpnConfiguration::tunnelName));
    vpn.reset();
}

TEST_F(SystemVpnStopTest, AStopWhileTheTunnelIsLoadedBeginsNoExchange) {
    auto daemon = std::make_shared<SlowLoadDaemon>();
    auto vpn = make(daemon);
    ASSERT_EQ(vpn->connection().startVPNTunnel(), std::nullopt);
    daemon->waitForLoad();
    vpn->connection().stopVPNTunnel();
    EXPECT_EQ(vpn->connection().status(), SystemVpnStatus::disconnecting);
    daemon->finishLoads();
    EXPECT_TRUE(
        loop_.runUntil([&] { return vpn->connection().status() == SystemVpnStatus::disconnected; }, 10s));
    EXPECT_THAT(daemon->calls(), Not(Contains("initiate")));
    EXPECT_THAT(daemon->calls(), Contains("terminate"));
    vpn.reset();
}

TEST_F(SystemVpnStopTest, TheMainQueueRunsWhileTheDaemonIsSlowToAnswer) {
    auto daemon = std::make_shared<SlowProbeDaemon>();
    auto vpn = make(daemon);
    const auto began = std::chrono::steady_clock::now();
    ASSERT_EQ(vpn->connection().startVPNTunnel(), std::nullopt);
    EXPECT_LT(std::chrono::steady_clock::now() - began, 1s) << "the start waited for the daemon";
    EXPECT_EQ(vpn->connection().status(), SystemVpnStatus::connecting);
    daemon->waitForProbe();
    // The main queue serves its timers while the daemon has not answered yet.
    bool firedWhileProbing = false;
    bool fired = false;
    const auto timer = Timer::scheduled(loop_, 100ms, false, [&](Timer&) {
        firedWhileProbing = daemon->probing();
        fired = true;
    });
    ASSERT_TRUE(loop_.runUntil([&] { return fired; }, 10s));
    EXPECT_TRUE(firedWhileProbing);
    EXPECT_TRUE(
        loop_.runUntil([&] { return vpn->connection().status() == SystemVpnStatus::connected; }, 10s));
    EXPECT_THAT(daemon->calls(), ::testing::ElementsAre("watch", "load", "initiate"));
    vpn.reset();
}

// The user's stop ends the attempt at once; the daemon's late refusal of the stopped attempt neither ends nor
// marks the one the user started after it.
TEST_F(SystemVpnStopTest, AStopWhileTheDaemonIsSlowToAnswerWins) {
    auto daemon = std::make_shared<SlowProbeDaemon>();
    auto vpn = make(daemon);
    ASSERT_EQ(vpn->connection().startVPNTunnel(), std::nullopt);
    daemon->waitForProbe();
    vpn->connection().stopVPNTunnel();
    EXPECT_EQ(vpn->connection().status(), SystemVpnStatus::disconnected);

    ASSERT_EQ(vpn->connection().startVPNTunnel(), std::nullopt);
    daemon->answerProbe("the helper cannot be reached");
    EXPECT_TRUE(
        loop_.runUntil([&] { return vpn->connection().status() == SystemVpnStatus::connected; }, 10s));
    EXPECT_EQ(vpn->connection().startError(), std::nullopt);
    // The stopped attempt loaded nothing; the stop's terminate came before the newer attempt's exchange.
    EXPECT_THAT(daemon->calls(), ::testing::ElementsAre("terminate", "watch", "load", "initiate"));
    vpn.reset();
}

// The configuration ends while its attempt waits for the daemon: the watch that attempt registers later does
// not outlast it.
TEST_F(SystemVpnStopTest, AWatchRegisteredAfterTheEndIsStopped) {
    auto daemon = std::make_shared<SlowProbeDaemon>();
    auto vpn = make(daemon);
    ASSERT_EQ(vpn->connection().startVPNTunnel(), std::nullopt);
    daemon->waitForProbe();
    vpn.reset();
    const auto calls = daemon->calls();
    ASSERT_THAT(calls, Contains("watch"));
    EXPECT_EQ(calls.back(), "stopWatching");
}

}  // namespace
}  // namespace hv
