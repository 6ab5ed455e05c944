/*
 * Runs the application shell in-process with its outside world replaced: HTTPS goes to servers on
 * loopback, while connection, banners, quit question, notifications and login screen are recording
 * fakes. The fixture's constructor resets process-wide state, starts the emulator and builds
 * settings, API and tracker on one run loop. environment() hands these to an AppDelegate, which
 * makeApp() constructs and launch() drives until start-up settles. Tests then read what the fakes
 * and servers recorded, or run a stored completion to play the absent party's answer.
 */
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "analytics/FeedbackTracker.h"
#include "analytics/TrackingDefaults.h"
#include "api/core/ApiDeployment.h"
#include "emulator/ServiceEmulator.h"
#include "foundation/HVConstants.h"
#include "platform/http/HttpSession.h"
#include "platform/http/Reachability.h"
#include "platform/secret/FileSecretStore.h"
#include "shell/AppDelegate.h"
#include "support/HttpsTestServer.h"
#include "support/ProcessDefaults.h"
#include "support/RecordingStatusbar.h"
#include "support/TempDir.h"
#include "support/TestPki.h"
#include "support/VirtualRunLoop.h"

namespace hv::app::test {

using namespace std::chrono_literals;
using hv::test::HttpsTestServer;
using hv::test::Reply;

// Loopback services are reachable whatever the machine's default route says.
class LoopbackReachability final : public Reachability {
  public:
    bool isReachable(std::string_view url) const override { return url.starts_with("https://127."); }
};

// A connect is only recorded: connected stays as it was and the completion waits in requests until
// a test runs it and sets the flag itself.
class FakeConnection : public ConnectionControl {
  public:
    struct Request {
        std::vector<std::shared_ptr<api::Server>> servers;
        std::shared_ptr<LocationProtocol> location;
        ConnectionInitiator initiator;
        ConnectCompletion completion;
    };
    void connect(const std::vector<std::shared_ptr<api::Server>>& servers,
                 std::shared_ptr<LocationProtocol> location, ConnectionInitiator initiator,
                 ConnectCompletion completion) override {
        requests.push_back({servers, std::move(location), initiator, std::move(completion)});
    }
    void connect(std::shared_ptr<api::Server> server, std::shared_ptr<LocationProtocol> location,
                 ConnectionInitiator initiator, ConnectCompletion completion) override {
        // The single server becomes a one-element list, so tests read both overloads through the
        // same Request shape.
        requests.push_back({{std::move(server)}, std::move(location), initiator, std::move(completion)});
    }
    void disconnect(DisconnectCompletion completion) override {
        ++disconnects;
        // A held disconnect has already been counted but leaves connected untouched, so the
        // application still sees a live connection.
        if (holdDisconnects) return held.push_back(std::move(completion));
        connected = false;
        if (completion) completion(std::nullopt);
    }
    bool isCurrentlyConnected() const override { return connected; }
    // Holds one callback, so a later registration replaces the earlier one. Tests call
    // initialized() to report the core ready; calling it while empty would throw
    // std::bad_function_call.
    void whenInitialized(std::function<void()> done) override { initialized = std::move(done); }

    std::vector<Request> requests;
    int disconnects = 0;
    bool connected = false;
    // Disconnects that never finish (a helper that does not answer): their completions are kept.
    bool holdDisconnects = false;
    std::vector<DisconnectCompletion> held;
    std::function<void()> initialized;
};

class FakeBanners : public BannerPresenter {
  public:
    void show(const BannerZones::BannerZone& zone, std::function<void(const std::string&)> onClose) override {
        zones.push_back(zone);
        // Indexes in pending need not match those in zones. With a first banner that has no
        // callback and a second that has one, zones holds two entries and pending[0] belongs to
        // zones[1].
        if (onClose) pending.push_back(std::move(onClose));
    }
    void close(BannerZones::Zone zone) override { closed.push_back(zone); }
    std::vector<BannerZones::BannerZone> zones;
    std::vector<BannerZones::Zone> closed;
    std::vector<std::function<void(const std::string&)>> pending;
};

class FakeQuitAlert : public QuitAlertPresenter {
  public:
    void show(std::function<void(int)> completion) override {
        ++shown;
        if (holdOpen) return open.push_back(std::move(completion));
        // Answers before show() returns, so the caller's completion runs inside its own call.
        completion(response);
    }
    int response = disconnectAndQuit;
    int shown = 0;
    // Questions left open (nobody answers yet): their completions are kept.
    bool holdOpen = false;
    std::vector<std::function<void(int)>> open;
};

class FakeNotifications : public UserNotificationCenter {
  public:
    void removeAllDeliveredNotifications() override { ++removed; }
    int removed = 0;
};

class FakeLoginScreen : public LoginScreen {
  public:
    void setPendingErrorText(const std::string& text) override { pending = text; }
    // Empty optional means no text was ever set, which differs from a text set to the empty
    // string.
    std::optional<std::string> pending;
};

// The application shell against the service emulator, a local analytics collector and a local attribution
// service (all HTTPS on loopback under the test PKI), with the desktop pieces faked.
class AppFixture : public ::testing::Test {
  protected:
    // Members with initializers, such as the PKI, the run loop and both local servers, already
    // exist here. The rest is built in dependency order: defaults_ before settings_, and the
    // emulator before the channel that needs its port.
    AppFixture() {
        // Each variable gets its own subdirectory of the temporary directory, and the final 1
        // makes setenv replace a value inherited from the environment.
        for (const char* v : {"XDG_CONFIG_HOME", "XDG_DATA_HOME", "XDG_CACHE_HOME", "XDG_STATE_HOME"})
            ::setenv(v, (dir_.path() / v).c_str(), 1);
        defaults_ = hv::test::processDefaults();
        // Counters start from nothing: the launch test expects appLaunches to be exactly 1 after
        // one launch.
        defaults_->removeAll();
        SecretStore::setShared(std::make_shared<FileSecretStore>(dir_ / "secrets.json"));
        api::ApiDeployment::setCaBundlePath(pki_.root().cert.string());
        api::ApiDeployment::setDefaultMetaProxies("{}");
        analytics::TrackingDefaults::shared().feedbackData.reset();
        // Events would otherwise post to the process-wide attribution sink, whose answers could arrive on a
        // later test's run loop.
        analytics::FeedbackTracker::setShared(
            std::make_shared<analytics::FeedbackTracker>(std::nullopt, nullptr));

        emulator::EmulatorOptions options;
        options.certificatePath = leaf_.chain.string();
        options.keyPath = leaf_.key.string();
        options.consumerKey = HVConstants::consumerKey();
        options.consumerSecret = HVConstants::consumerSecret();
        emulator_ = std::make_unique<emulator::ServiceEmulator>(options);
        // The ASSERT macros cannot be used in a constructor, so a failed start is reported by
        // throwing.
        if (!emulator_->start()) throw std::runtime_error("the emulator did not start");

        collector_.setDefault([](const hv::test::RecordedRequest&) { return Reply::text(200, "1"); });
        attribution_.route(
            "POST", "/v2/feedback",
            Reply::json(200,
                        R"({"id":"f-1","clickId":"click-42","clickData":{"plan_id":0,"product_id":0}})"));
        // Answers whatever the POST route does not, such as resolving a stored click. Its id
        // differs from the route's click-42, so a test can tell a created click from a resolved
        // one.
        attribution_.setDefault([](const hv::test::RecordedRequest&) {
            return Reply::json(
                200,
                R"({"id":"f-2","clickId":"click-7","clickData":{"plan_id":0,"product_id":0,"channel":"web"}})");
        });

        settings_ = std::make_unique<Settings>(*defaults_, center_, loop_.clock(), &loop_.loop());
        // This is a copy; the emulator's address takes effect only once the copy is set back
        // below.
        auto channel = settings_->currentChannelConfiguration();
        channel.apiUrl = api::ApiUrl(std::make_shared<api::ApiV1Info>(emulator_->hostAndPort()),
                                     std::make_shared<api::DIPApiInfo>(emulator_->hostAndPort(), "dip"));
        settings_->setCurrentChannelConfiguration(channel);
        api_ = std::make_unique<api::API>(loop_.clock(), std::make_shared<LoopbackReachability>());
        tracker_ = std::make_shared<analytics::Tracker>(
            analytics::KPITrackerStorage{defaults_.get(), session(), &center_});
    }
    ~AppFixture() override {
        // The application goes first because its environment holds raw pointers to the API,
        // settings, defaults, centre and loop.
        app_.reset();
        if (api_ && api_->sessionManager()) api_->sessionManager()->invalidateAndCancel();
        // The condition is never true, so the loop turns for the whole 20 ms and can deliver what
        // the cancelled session still had queued while its targets exist.
        loop_.runUntil([] { return false; }, 20ms);
        api::ApiDeployment::reset();
        SecretStore::setShared(nullptr);
        analytics::FeedbackTracker::setShared(nullptr);
    }

    // Each call makes a new session. Its responses are queued on the fixture's loop, so they
    // arrive only while a test runs that loop.
    std::shared_ptr<HttpSession> session(Duration timeout = 5s) {
        HttpSessionConfiguration configuration;
        configuration.caBundlePath = pki_.root().cert.string();
        configuration.requestTimeout = timeout;
        configuration.resourceTimeout = timeout;
        configuration.responseQueue = &loop_.loop();
        return std::make_shared<HttpSession>(configuration);
    }

    AppDelegate::Environment environment() {
        AppDelegate::Environment env;
        env.api = api_.get();
        env.settings = settings_.get();
        env.defaults = defaults_.get();
        env.center = &center_;
        env.queue = &loop_.loop();
        env.tracker = tracker_;
        env.connection = connection_;
        // Reads statusbar_ when the delegate asks, whereas the other fakes are copied now. A test
        // that swaps a fake or tracker_ must do so before makeApp().
        env.makeStatusbar = [this] { return statusbar_; };
        env.banners = banners_;
        env.quitAlert = quitAlert_;
        env.userNotifications = notifications_;
        env.loginScreen = loginScreen_;
        env.attributionUrl = attribution_.url("/v2/feedback");
        env.attributionSession = session();
        env.analyticsBaseUrl = collector_.url("/");
        env.replyToApplicationShouldTerminate = [this](bool terminate) {
            terminateAnswers_.push_back(terminate);
        };
        env.trace = [this](const std::string& step) { trace_.push_back(step); };
        env.cacheHome = dir_.path() / "cache";
        return env;
    }

    // The returned reference is valid until app_ is reset or makeApp() runs again.
    AppDelegate& makeApp() {
        app_ = std::make_unique<AppDelegate>(environment());
        return *app_;
    }

    // Launches and waits until the launch sign-in has been decided.
    void launch() {
        // Keeps an application the test has already made, perhaps with an altered environment.
        if (!app_) makeApp();
        app_->applicationDidFinishLaunching();
        ASSERT_TRUE(runUntil(
            [&] { return !app_->currentActivities().count(AppActivity::launching) && !app_->inActivity(); }));
    }

    bool runUntil(const std::function<bool()>& done, Duration timeout = 10s) {
        return loop_.runUntil(done, timeout);
    }

    // Signs the demo account in through the shell, which leaves the token pair in the keychain.
    void signIn() {
        // Needs an existing app_, so call makeApp() or launch() first.
        bool done = false;
        app_->performLogin("demo@halvane.test", "demo-password", false, [&](const api::Result<api::User>& r) {
            EXPECT_TRUE(r.ok());
            done = true;
        });
        ASSERT_TRUE(runUntil([&] { return done; }));
        runUntil([] { return false; }, 100ms);  // the status call that follows
    }

    // A request for servers to connect to (by location, by id, a dedicated IP's); not the proxy list
    // (/hv/servers/meta), which the application fetches in the background at its own time.
    static bool asksForServers(const emulator::RecordedRequest& r) {
        // The prefix also covers longer paths below /hv/servers, hence the explicit exclusion.
        return r.path.starts_with("/hv/servers") && r.path != "/hv/servers/meta";
    }

    std::vector<emulator::RecordedRequest> emulatorRequests(const std::string& path) const {
        std::vector<emulator::RecordedRequest> found;
        for (const auto& r : emulator_->requests())
            if (r.path == path) found.push_back(r);
        return found;
    }

    // Members are built in this order and destroyed in reverse: leaf_ needs pki_, both servers
    // need leaf_, and app_ comes last because it points into the others.
    hv::test::TempDir dir_;
    hv::test::TestPki pki_;
    hv::test::CertFiles leaf_ = pki_.leaf("local", {{}, {"127.0.0.1"}});
    hv::test::VirtualRunLoop loop_;
    std::shared_ptr<UserDefaults> defaults_;
    NotificationCenter center_;
    std::unique_ptr<emulator::ServiceEmulator> emulator_;
    HttpsTestServer collector_{leaf_};
    HttpsTestServer attribution_{leaf_};
    std::unique_ptr<Settings> settings_;
    std::unique_ptr<api::API> api_;
    std::shared_ptr<analytics::Tracker> tracker_;
    std::shared_ptr<FakeConnection> connection_ = std::make_shared<FakeConnection>();
    std::shared_ptr<hv::test::RecordingStatusbar> statusbar_ =
        std::make_shared<hv::test::RecordingStatusbar>();
    std::shared_ptr<FakeBanners> banners_ = std::make_shared<FakeBanners>();
    std::shared_ptr<FakeQuitAlert> quitAlert_ = std::make_shared<FakeQuitAlert>();
    std::shared_ptr<FakeNotifications> notifications_ = std::make_shared<FakeNotifications>();
    std::shared_ptr<FakeLoginScreen> loginScreen_ = std::make_shared<FakeLoginScreen>();
    std::vector<bool> terminateAnswers_;
    // Steps accumulate across applications made in one test; nothing here clears them between
    // launches.
    std::vector<std::string> trace_;
    std::unique_ptr<AppDelegate> app_;
};

}  // namespace hv::app::test
