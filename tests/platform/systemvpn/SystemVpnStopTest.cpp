// A stop of the system VPN's tunnel while the daemon is still loading it: the exchange never begins.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <condition_variable>
#include <mutex>

#include "platform/RunLoop.h"
#include "platform/secret/FileSecretStore.h"
#include "platform/systemvpn/SystemVpnConfiguration.h"
#include "support/TempDir.h"

namespace hv {
namespace {

using namespace std::chrono_literals;
using ::testing::Contains;
using ::testing::Not;

// Its loads wait until the test lets them finish; everything else answers at once and succeeds.
class SlowLoadDaemon : public IpsecDaemon {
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
    std::vector<std::string> calls() {
        std::lock_guard lock(mutex_);
        return calls_;
    }

  private:
    std::optional<std::string> add(std::string call) {
        std::lock_guard lock(mutex_);
        calls_.push_back(std::move(call));
        return std::nullopt;
    }
    std::mutex mutex_;
    std::condition_variable changed_;
    bool released_ = false;
    std::vector<std::string> calls_;
};

TEST(SystemVpnStopTest, AStopWhileTheTunnelIsLoadedBeginsNoExchange) {
    test::TempDir dir;
    RunLoop loop;
    MainQueue::install(&loop);
    SecretStore::setShared(std::make_shared<FileSecretStore>(dir / "secrets.json"));
    SecretStore::shared().write({"vpn", "account-token", "token-secret", "", ""});
    auto daemon = std::make_shared<SlowLoadDaemon>();
    {
        SystemVpnConfiguration::Options options;
        options.profilePath = dir / "ikev2-profile.json";
        options.daemon = daemon;
        options.queue = &loop;
        SystemVpnConfiguration vpn(options);
        Ikev2ProtocolSettings settings;
        settings.serverAddress = "192.0.2.1";
        settings.remoteIdentifier = "vpn.test";
        settings.username = "account-token";
        settings.passwordReference = SecretStore::persistentReference("vpn", "account-token");
        vpn.profile().protocolConfiguration = settings;
        vpn.profile().enabled = true;
        vpn.saveToPreferences({});

        ASSERT_EQ(vpn.connection().startVPNTunnel(), std::nullopt);
        daemon->waitForLoad();
        vpn.connection().stopVPNTunnel();
        EXPECT_EQ(vpn.connection().status(), SystemVpnStatus::disconnecting);
        daemon->finishLoads();
        EXPECT_TRUE(
            loop.runUntil([&] { return vpn.connection().status() == SystemVpnStatus::disconnected; }, 10s));
        EXPECT_THAT(daemon->calls(), Not(Contains("initiate")));
        EXPECT_THAT(daemon->calls(), Contains("terminate"));
    }
    SecretStore::setShared(nullptr);
    MainQueue::install(nullptr);
}

}  // namespace
}  // namespace hv
