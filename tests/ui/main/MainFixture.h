/*
 * Wires a working application together for one test: a temporary folder, a certificate authority,
 * an HTTPS emulator on loopback, then settings, API, connection manager and delegate on one queue
 * and one notification center. The constructor does all of this, so a derived test starts with a
 * filled context_ to hand to the screens it creates. signIn, runUntil and settle then turn the
 * event loop, without which queued work and replies do not arrive. Later objects keep raw pointers
 * or references to earlier ones, so the construction order and the destructor's order both matter.
 */
#pragma once

// The popover's screens against the real application delegate, settings, API facade and connection manager:
// the API talks to the service emulator on loopback, the manager drives a scripted VPN core whose probes
// answer at once (or, with MainFixture::Options::helperSocket, the real VPN core, probes and helper). Screens
// that other libraries build are stood in for by counting makers under their keys.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <string>

#include "api/core/API.h"
#include "api/core/ApiDeployment.h"
#include "connection/ConnectionManager.h"
#include "connection/HelperTool.h"
#include "connection/PrivilegedHelperLink.h"
#include "connection/VpnCoreControl.h"
#include "emulator/ServiceEmulator.h"
#include "foundation/CacheLocationResolver.h"
#include "foundation/HVConstants.h"
#include "foundation/Settings.h"
#include "platform/http/HttpSession.h"
#include "platform/http/Reachability.h"
#include "platform/qt/QtMainQueue.h"
#include "platform/secret/FileSecretStore.h"
#include "shell/AppDelegate.h"
#include "shell/ManagerConnection.h"
#include "shell/ScriptedConnection.h"
#include "support/ProcessDefaults.h"
#include "support/RecordingStatusbar.h"
#include "support/TempDir.h"
#include "support/TestPki.h"
#include "support/qt/QtTestApp.h"
#include "ui/controls/KeepOpenRequesterViewController.h"
#include "ui/main/MainScreens.h"
#include "ui/main/ScreenFactory.h"

namespace hv::ui::test {

using namespace std::chrono_literals;

class LoopbackReachability final : public Reachability {
  public:
    bool isReachable(std::string_view url) const override { return url.starts_with("https://127."); }
};

using app::test::AnsweringPing;
using app::test::ScriptedCore;

// The keys of the screens other libraries build; each is stood in for by a plain widget named after its key.
inline const std::vector<std::pair<std::string, std::string>>& standInScreens() {
    // Each pair is a storyboard and an identifier, in the order ScreenFactory::key and add take
    // them.
    static const std::vector<std::pair<std::string, std::string>> keys = {
        {"Privacy", "PrivacyView"},
        {"InstallVpnProfile", "InstallVpnProfileView"},
        {"AllowKeychainAccess", "AllowKeychainAccessView"},
        {"HelperInstallation", "HelperInstallationView"},
        {"ConnectionIssue", "ConnectionIssueView"},
        {"RFC1918NetworkDetection", "RFC1918NetworkDetection"},
        {"Killswitch", "KillswitchView"},
        {"LoginSignup", "LoginView"},
        {"MaximumDevices", "MaximumDevicesView"},
        {"Update", "UpdateView"},
        {"Ratelimited", "RatelimitedView"},
    };
    return keys;
}

class MainFixture : public ::testing::Test {
  public:
    struct Options {
        // Every server the emulator lists carries this name and address (both empty: its generated ones).
        std::string serverDnsName;
        std::string serverIp;
        // A PEM file of further certificates to trust (a VPN server's key registration).
        std::filesystem::path extraTrust;
        // Connect through the real VPN core, probes and the helper on this socket instead of the scripted
        // core; the bundle folder holds the helper's executable (its version is compared with the running
        // one).
        std::filesystem::path helperSocket;
        std::filesystem::path helperBundle;
    };

  protected:
    MainFixture() : MainFixture(Options{}) {}
    // The order of the steps is fixed by what each one reads: the trust file needs the
    // certificates, the API needs the emulator's port, and the delegate needs the manager.
    explicit MainFixture(const Options& options) {
        hv::test::qtApp();
        // The final 1 makes setenv replace values already in the environment, so the user's own
        // folders are not used.
        for (const char* v : {"XDG_CONFIG_HOME", "XDG_DATA_HOME", "XDG_CACHE_HOME", "XDG_STATE_HOME"})
            ::setenv(v, (dir_.path() / v).c_str(), 1);
        MainQueue::install(&queue_);
        defaults_ = hv::test::processDefaults();
        defaults_->removeAll();
        // Has to follow removeAll, which would erase the flag again.
        defaults_->set("trackingConsentStepFinished", true);
        SecretStore::setShared(std::make_shared<FileSecretStore>(dir_ / "secrets.json"));
        const auto trust = dir_ / "trust.pem";
        {
            // The inner scope closes the stream, so the whole bundle is on disk before its path is
            // handed out below.
            std::ofstream bundle(trust);
            bundle << std::ifstream(pki_.root().cert).rdbuf();
            if (!options.extraTrust.empty()) bundle << std::ifstream(options.extraTrust).rdbuf();
        }
        api::ApiDeployment::setCaBundlePath(trust.string());
        api::ApiDeployment::setDefaultMetaProxies("{}");

        emulator::EmulatorOptions served;
        served.certificatePath = leaf_.chain.string();
        served.keyPath = leaf_.key.string();
        // The emulator and api_->configure below take the same key and secret, so the two sides
        // agree on the credentials.
        served.consumerKey = HVConstants::consumerKey();
        served.consumerSecret = HVConstants::consumerSecret();
        served.serverDnsName = options.serverDnsName;
        served.serverIp = options.serverIp;
        emulator_ = std::make_unique<emulator::ServiceEmulator>(served);
        // A constructor cannot use ASSERT macros, because they return a value-less result;
        // throwing stops the test before hostAndPort is read.
        if (!emulator_->start()) throw std::runtime_error("the emulator did not start");

        settings_ = std::make_unique<Settings>(*defaults_, center_, Clock::system(), &queue_);
        api_ = std::make_unique<api::API>(Clock::system(), std::make_shared<LoopbackReachability>());
        api_->configure(api::ApiVersion::v1, HVConstants::consumerKey(), HVConstants::consumerSecret(),
                        HVConstants::partnersId, "main-screen-tests", app::AppDelegate::tokenKeychainService,
                        HVConstants::filterIds(),
                        api::ApiUrl(std::make_shared<api::ApiV1Info>(emulator_->hostAndPort()),
                                    std::make_shared<api::DIPApiInfo>(emulator_->hostAndPort(), "dip")));
        resolver_ = std::make_unique<CacheLocationResolver>(
            caches_, [this]() -> const DedicatedIPList& { return settings_->dedicatedIPs().dedicatedIPs(); });
        settings_->setLocationResolver(resolver_.get());

        connection::ConnectionManager::Dependencies deps;
        if (options.helperSocket.empty()) {
            auto core = std::make_unique<ScriptedCore>();
            core->announceConnecting = true;
            // The pointer is taken before the move, because the manager owns the core from then
            // on.
            core_ = core.get();
            deps.core = std::move(core);
            deps.makeProbe = [](api::APIProtocol protocol) -> std::shared_ptr<connection::VpnProtocolPing> {
                return std::shared_ptr<AnsweringPing>(new AnsweringPing(protocol));
            };
        } else {
            HttpSessionConfiguration http;
            http.caBundlePath = trust.string();
            http.responseQueue = &queue_;
            deps.core = connection::RealVpnCore::make(app::AppDelegate::tokenKeychainService,
                                                      {std::make_shared<HttpSession>(http), nullptr});
            connection::HelperTool::Options helper;
            helper.socketPath = options.helperSocket;
            helper.bundleDirectory = options.helperBundle;
            helper.queue = &queue_;
            helperTool_ = std::make_unique<connection::HelperTool>(helper);
            deps.helper = std::make_shared<connection::PrivilegedHelperLink>(*helperTool_);
        }
        deps.shell = &shell_;
        deps.settings = settings_.get();
        deps.center = &center_;
        // The token is asked for at each use, since signIn runs long after the manager is built.
        deps.oauthToken = [this] { return api_->oauthToken(); };
        deps.reportConnectionError = [](const vpncore::ConnectionError&) {};
        manager_ = std::make_unique<connection::ConnectionManager>(app::AppDelegate::tokenKeychainService,
                                                                   std::move(deps));
        // The helper tool must exist before the manager, whose link refers to it, yet its callback
        // needs the manager. Looking the manager up at call time breaks that circle and yields
        // null once manager_ has been reset.
        if (helperTool_) helperTool_->callback().setTargetLookup([this] { return manager_.get(); });

        app::AppDelegate::Environment env;
        env.api = api_.get();
        env.settings = settings_.get();
        env.defaults = defaults_.get();
        env.center = &center_;
        env.queue = &queue_;
        env.connection = std::make_shared<app::ManagerConnection>(*manager_, shell_);
        env.makeStatusbar = [this] { return statusbar_; };
        delegate_ = std::make_unique<app::AppDelegate>(std::move(env));
        // The manager already holds &shell_, but the delegate could only be built after the
        // manager; attaching it here closes the loop.
        shell_.attach(delegate_.get(), nullptr);

        context_.delegate = delegate_.get();
        context_.manager = manager_.get();
        context_.api = api_.get();
        context_.settings = settings_.get();
        context_.center = &center_;
        context_.locations = resolver_.get();

        auto& factory = ScreenFactory::shared();
        registerMainScreens(factory);
        for (const auto& [storyboard, identifier] : standInScreens()) {
            const auto key = ScreenFactory::key(storyboard, identifier);
            // The maker captures this fixture, so it may only be called while the fixture lives.
            // Each fixture registers its own makers with the shared factory.
            factory.add(storyboard, identifier, [this, key](const ScreenContext&) -> QWidget* {
                ++made_[key];
                QWidget* screen =
                    key == "LoginSignup.LoginView" ? new KeepOpenRequesterViewController : new QWidget;
                screen->setObjectName(QString::fromStdString(key));
                return screen;
            });
        }
        KeepOpenRequesterViewController::setHooks(
            [this](const void* requester) { statusbar_->addKeepOpenRequester(requester); },
            [this](const void* requester) { statusbar_->removeKeepOpenRequester(requester); });
    }
    // Tears down users before what they use: the hooks that capture this, the delegate, the
    // manager its connection refers to, then the helper tool the manager's link refers to. The
    // shared store and main queue are cleared last, after pending events have run.
    ~MainFixture() override {
        KeepOpenRequesterViewController::setHooks(nullptr, nullptr);
        delegate_.reset();
        manager_.reset();
        helperTool_.reset();
        if (api_ && api_->sessionManager()) api_->sessionManager()->invalidateAndCancel();
        // The condition is never true, so this runs events for the full 20 ms while the queue is
        // still installed.
        hv::test::processEventsUntil([] { return false; }, 20);
        api::ApiDeployment::reset();
        SecretStore::setShared(nullptr);
        MainQueue::install(nullptr);
    }

    // Turns the event loop until done returns true or the time is up; the result tells which, so
    // callers assert on it.
    bool runUntil(const std::function<bool()>& done, int timeoutMs = 10000) {
        return hv::test::processEventsUntil(done, timeoutMs);
    }
    void settle(int ms = 30) {
        hv::test::processEventsUntil([] { return false; }, ms);
    }

    // Logs the demo account in through the delegate and waits for the reply. The ASSERT leaves
    // only this method on a timeout, not the test that called it.
    void signIn() {
        bool done = false;
        delegate_->performLogin("demo@halvane.test", "demo-password", false,
                                [&](const api::Result<api::User>& r) {
                                    EXPECT_TRUE(r.ok());
                                    done = true;
                                });
        ASSERT_TRUE(runUntil([&] { return done; }));
        settle(100);
    }

    hv::test::TempDir dir_;
    hv::test::TestPki pki_;
    // Initialised from pki_, so it must stay declared after it. The address in the certificate is
    // the one the API connects to.
    hv::test::CertFiles leaf_ = pki_.leaf("local", {{}, {"127.0.0.1"}});
    // Declared before the objects that keep its address, so it is destroyed after them.
    QtMainQueue queue_;
    std::shared_ptr<UserDefaults> defaults_;
    NotificationCenter& center_ = NotificationCenter::defaultCenter();
    std::unique_ptr<emulator::ServiceEmulator> emulator_;
    std::unique_ptr<Settings> settings_;
    std::unique_ptr<api::API> api_;
    // Tests add countries and servers here directly, and resolver_ finds them by their cache id.
    api::Caches caches_{std::nullopt};
    std::unique_ptr<CacheLocationResolver> resolver_;
    // Not owned: valid only while manager_ lives, and null when helperSocket selects the real
    // core.
    ScriptedCore* core_ = nullptr;
    app::AppConnectionShell shell_;
    std::unique_ptr<connection::HelperTool> helperTool_;
    std::unique_ptr<connection::ConnectionManager> manager_;
    std::shared_ptr<hv::test::RecordingStatusbar> statusbar_ =
        std::make_shared<hv::test::RecordingStatusbar>(true);
    std::unique_ptr<app::AppDelegate> delegate_;
    ScreenContext context_;
    std::map<std::string, int> made_;
};

}  // namespace hv::ui::test
