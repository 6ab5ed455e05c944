// The set-up screens against the real connection manager and, for the helper, the real installer.
#include <unistd.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <QTextCursor>
#include <QTimer>
#include <filesystem>
#include <fstream>

#include "AccountTestKit.h"
#include "connection/ConnectionManager.h"
#include "connection/HelperTool.h"
#include "platform/secret/FileSecretStore.h"
#include "platform/secret/SecretStore.h"
#include "shell/AppPorts.h"
#include "support/RecordingStatusbar.h"
#include "ui/account/SetupScreens.h"

namespace hv::ui::test {
namespace {

using ::testing::ElementsAre;
namespace fs = std::filesystem;

// The VPN core below the manager: nothing of it is reached before a connect gets past the set-up gate.
class IdleCore : public connection::VpnCoreControl {
  public:
    // The delegate is dropped, so the manager never hears of a status change from this core.
    void setDelegate(vpncore::VpnConnectionDelegate*) override {}
    vpncore::VpnConnectionStatus vpnStatus() const override {
        return vpncore::VpnConnectionStatus::disconnected;
    }
    bool isOnDemandEnabled() const override { return false; }
    // Read through the shared pointer on every call, so a test can change the answer while the
    // manager owns the core.
    bool isProfileInstalled() const override { return *profileInstalled; }
    std::shared_ptr<const vpncore::VPNServer> connectedServer() const override { return nullptr; }
    void connect(std::shared_ptr<const vpncore::VPNServer>, vpncore::VPNProtocol, std::optional<std::string>,
                 std::optional<std::string>, std::optional<vpncore::ApiAuth>,
                 vpncore::VpnManagerIkev2LeakProtectionConfiguration, vpncore::StartCompletion) override {
        // Only counts. The completion is not called, so a connect that got this far would stay
        // open.
        ++*connects;
    }
    void disconnect(vpncore::StopCompletion completion) override {
        // Reports a stop without an error at once; an empty completion is allowed.
        if (completion) completion(std::nullopt);
    }
    void vpnStarting() override {}
    void vpnStarted(const std::optional<std::string>&) override {}
    void vpnStopping() override {}
    void vpnStopped() override {}
    void vpnTunnelDead() override {}
    void vpnTunnelRevived() override {}
    // Shared, because the core itself is moved into the manager: the fixture keeps copies of both
    // pointers and can still set the flag and read the count.
    std::shared_ptr<bool> profileInstalled = std::make_shared<bool>(false);
    std::shared_ptr<int> connects = std::make_shared<int>(0);
};

// Puts a real ConnectionManager on top of IdleCore, so the pending steps, the held connect request
// and its replay are the manager's own behaviour. Tests steer it through profileInstalled_ and
// read the outcome from replays_, coreConnects_, statusbar_ and the base fixture's router_.
class SetupScreensTest : public AccountScreenTest {
  protected:
    SetupScreensTest() {
        // Set before the manager is built, so any secret goes to a file in the test's own
        // directory instead of the user's secret store.
        SecretStore::setShared(std::make_shared<FileSecretStore>(dir_ / "secrets.json"));
        auto core = std::make_unique<IdleCore>();
        // Both pointers have to be copied before the core is moved into deps below; afterwards
        // `core` is null.
        profileInstalled_ = core->profileInstalled;
        coreConnects_ = core->connects;
        connection::ConnectionManager::Dependencies deps;
        deps.core = std::move(core);
        deps.settings = settings_.get();
        deps.center = &center_;
        manager_ = std::make_unique<connection::ConnectionManager>("com.halvanelabs.halvanemac.token",
                                                                   std::move(deps));
        // A plain pointer: manager_ stays the owner, and screens built from services_ must not
        // outlive it.
        services_.manager = manager_.get();
        services_.statusbar = statusbar_;
    }
    ~SetupScreensTest() override {
        // The manager goes first, while the shared secret store and the settings and center it
        // points to still exist.
        manager_.reset();
        SecretStore::setShared(nullptr);
    }

    // A connect request that stops at the set-up gate; `replays` counts its completions.
    void requestConnect() {
        auto server = std::make_shared<api::Server>();
        server->id = 7;
        // No profile is installed at this point, so the manager keeps the request and asks for the
        // profile screen. The completion runs later, when the request is replayed.
        manager_->connect(std::make_shared<connection::LocationServer>(server),
                          connection::ConnectionInitiator::none,
                          [this](std::optional<vpncore::ConnectionError>) { ++replays_; });
    }

    std::unique_ptr<connection::ConnectionManager> manager_;
    std::shared_ptr<bool> profileInstalled_;
    std::shared_ptr<int> coreConnects_;
    std::shared_ptr<hv::test::RecordingStatusbar> statusbar_ =
        std::make_shared<hv::test::RecordingStatusbar>(true);
    int replays_ = 0;
};

TEST_F(SetupScreensTest, ProfileThenPendingKeychainAccessReconnectsOnlyAfterAccess) {
    requestConnect();
    ASSERT_TRUE(manager_->showVpnProfileInstallView());
    // Makes a second step pending, so finishing the profile must lead to the next screen and not
    // yet to a connection.
    manager_->setShowKeychainAccessView(true);
    std::function<void(std::optional<std::string>)> profileDone;
    // Takes the place of the system's question to the user: the callback is kept, and the test
    // gives the answer when it likes.
    services_.loadProfile = [&](auto done) { profileDone = std::move(done); };

    InstallVpnProfileViewController profile(services_);
    profile.mainContainer = &router_;
    profile.show();
    EXPECT_EQ(profile.installProfileButton()->titleString(), "Install VPN profile");
    profile.installProfileAction();
    // Calling an empty std::function throws, so the test stops here if the press did not ask for
    // the profile.
    ASSERT_TRUE(profileDone);

    // Denied: only logged; screen and flag stay.
    profileDone(std::string("denied"));
    EXPECT_TRUE(manager_->showVpnProfileInstallView());
    EXPECT_TRUE(router_.calls.empty());

    // The button must work again after a refusal; this press stores a fresh callback for the
    // second answer.
    profile.installProfileAction();
    *profileInstalled_ = true;
    // No error text means success. The core is made to report the profile as installed first, so
    // that both sources agree when the step completes.
    profileDone(std::nullopt);
    EXPECT_FALSE(manager_->showVpnProfileInstallView());
    EXPECT_THAT(router_.calls, ElementsAre("showAllowKeychainAccessView"));
    // The held request waits for all pending steps; the status icon stays as it is for the same
    // reason.
    EXPECT_EQ(replays_, 0);
    EXPECT_TRUE(statusbar_->icons.empty());

    AllowKeychainAccessViewController keychain(services_);
    keychain.mainContainer = &router_;
    keychain.show();
    // The last pending step: it clears the flag, replays the request, sets the icon back to normal
    // and returns to the main view.
    keychain.allowAccessAction();
    EXPECT_FALSE(manager_->showKeychainAccessView());
    EXPECT_EQ(replays_, 1) << "the saved request ran again (and failed on its empty server record)";
    EXPECT_THAT(statusbar_->icons, ElementsAre(connection::StatusIconState::normal));
    EXPECT_THAT(router_.calls, ElementsAre("showAllowKeychainAccessView", "showMainView"));

    keychain.openFaqAction();
    ASSERT_EQ(opened_.size(), 1u);
    EXPECT_EQ(opened_[0].first, ApiPage::faq);
}

// The profile screen can go (the popover closed, the router moved on) while the system asks the user; the
// answer still completes the step, and only the screen's own steps are left out.
TEST_F(SetupScreensTest, AProfileInstalledAfterItsScreenWentStillCompletesTheStep) {
    struct Case {
        bool keychainPending;
        int replays;
        bool keychainFlag;
        size_t icons;
    };
    // With nothing else pending, the answer finishes the set-up: one replay and one icon update.
    // With keychain access pending, it clears only the profile step: no replay, no icon, and the
    // keychain flag stays set.
    for (const Case& c : {Case{false, 1, false, 1}, Case{true, 0, true, 0}}) {
        SCOPED_TRACE(c.keychainPending ? "keychain access pending" : "nothing else pending");
        replays_ = 0;
        statusbar_->icons.clear();
        requestConnect();
        ASSERT_TRUE(manager_->showVpnProfileInstallView());
        manager_->setShowKeychainAccessView(c.keychainPending);
        std::function<void(std::optional<std::string>)> profileDone;
        services_.loadProfile = [&](auto done) { profileDone = std::move(done); };
        {
            // The inner block destroys the screen while profileDone still holds its callback, so
            // the answer below arrives without a screen.
            InstallVpnProfileViewController profile(services_);
            profile.mainContainer = &router_;
            profile.show();
            profile.installProfileAction();
        }
        ASSERT_TRUE(profileDone);
        *profileInstalled_ = true;
        // The callback has to complete the step through objects that outlive the screen, and must
        // leave out what belongs to the screen, such as its router.
        profileDone(std::nullopt);
        EXPECT_FALSE(manager_->showVpnProfileInstallView()) << "the step stayed pending";
        EXPECT_EQ(manager_->showKeychainAccessView(), c.keychainFlag);
        EXPECT_EQ(replays_, c.replays) << "the held connect request";
        EXPECT_EQ(statusbar_->icons.size(), c.icons);
        EXPECT_TRUE(router_.calls.empty()) << "the screen's router was reached after the screen went";
        *profileInstalled_ = false;
        // Together with the profile flag above this restores the starting state, so that the next
        // round's request stops at the profile step again.
        manager_->setShowKeychainAccessView(false);
    }
}

TEST_F(SetupScreensTest, MessagesSetTheirPhraseInBold) {
    InstallVpnProfileViewController profile(services_);
    AllowKeychainAccessViewController keychain(services_);
    struct Case {
        QTextEdit* view;
        QString phrase;
    };
    for (const auto& c :
         {Case{profile.messageTextView(), "select \"Allow\""},
          Case{keychain.messageTextView(), "enter you system password and then select \"Always Allow\""}}) {
        const QString text = c.view->toPlainText();
        const int at = text.indexOf(c.phrase);
        // indexOf gives -1 for a missing phrase, and the check at `at + 1` would then silently
        // look at the start of the text.
        ASSERT_GE(at, 0);
        QTextCursor cursor(c.view->document());
        // charFormat() describes the character before the cursor, so position at + 1 reads the
        // first character of the phrase. A phrase found at 10 is read with the cursor at 11.
        cursor.setPosition(at + 1);
        EXPECT_EQ(cursor.charFormat().fontWeight(), QFont::Bold) << c.phrase.toStdString();
        cursor.setPosition(1);
        // The first character of the message must not be bold, which rules out a message set in
        // bold as a whole.
        EXPECT_NE(cursor.charFormat().fontWeight(), QFont::Bold);
    }
}

// An installation must never restart the test program to gain the helper's group.
template <class Options>
void neverRelaunch(Options& options) {
    // The requires test works because Options is a template parameter: if the member does not
    // exist, the branch is discarded instead of failing to compile.
    if constexpr (requires { options.groupRelaunch.needed; })
        options.groupRelaunch.needed = [] { return false; };
}

class HelperInstallScreenTest : public SetupScreensTest {
  protected:
    void SetUp() override {
        // A skip in SetUp also keeps the test body from running, so no installation is tried
        // without root rights.
        if (::geteuid() != 0) GTEST_SKIP() << "the helper is installed as root";
    }
    // Builds a real HelperTool whose pkexec is a small shell script. The text passed in becomes
    // the script's body, so its exit status decides how the installation ends, and no prompt
    // appears.
    std::unique_ptr<connection::HelperTool> makeTool(const std::string& pkexecScript) {
        const fs::path bundle = dir_ / "bundle";
        fs::create_directories(bundle / "systemd");
        const fs::path pkexec = dir_ / "pkexec";
        // The temporary stream closes the file at the end of this statement. It has to be closed
        // before the script is run, because Linux refuses to execute a file that is still open for
        // writing.
        std::ofstream(pkexec) << "#!/bin/sh\n" << pkexecScript << "\n";
        fs::permissions(pkexec, fs::perms(0755));
        connection::HelperTool::Options options;
        options.socketPath = dir_ / "helper.sock";
        options.bundleDirectory = bundle;
        options.pkexec = pkexec;
        options.queue = &qtMainQueue();
        // Has to come before the options are handed to the tool.
        neverRelaunch(options);
        return std::make_unique<connection::HelperTool>(options);
    }
};

TEST_F(HelperInstallScreenTest, InstallsOffTheGuiThreadAndLeadsBackToTheMainScreenWhenRefused) {
    struct Case {
        const char* name;
        const char* pkexec;
        bool succeeds;
    };
    // pkexec itself ends with 126 when the user dismisses the prompt and with 127 when
    // authorisation is not given. The first two scripts sleep for 0.3 s, which leaves time to see
    // whether the GUI keeps running.
    for (const auto& c : {Case{"installed", "sleep 0.3; exit 0", true},
                          Case{"prompt dismissed", "sleep 0.3; exit 126", false},
                          Case{"not authorised", "exit 127", false}}) {
        SCOPED_TRACE(c.name);
        router_ = RecordingRouter();
        statusbar_->icons.clear();
        // The flag is set first, so that finding it cleared at the end proves the screen did it.
        manager_->setShowHelperInstallView(true);
        // Declared before the screen, so the screen is destroyed first and never holds a pointer
        // to a dead tool.
        auto tool = makeTool(c.pkexec);
        services_.helperTool = tool.get();
        HelperInstallationViewController screen(services_);
        screen.mainContainer = &router_;
        screen.show();
        EXPECT_EQ(screen.installHelperButton()->titleString(), "Install Helper");

        std::optional<bool> finished;
        QObject::connect(&screen, &HelperInstallationViewController::installationFinished,
                         [&](bool ok) { finished = ok; });
        int guiTicks = 0;
        QTimer ticker;
        QObject::connect(&ticker, &QTimer::timeout, [&] { ++guiTicks; });
        // At 20 ms a tick, a sleep of 0.3 s allows about 15 ticks. The check for more than 5
        // tolerates a slow machine, yet fails if the installation blocks the event loop.
        ticker.start(20);
        screen.installHelperAction();
        // The action returns while the script is still running; the state and the disabled button
        // are read before any event is processed.
        EXPECT_TRUE(screen.isInstalling());
        EXPECT_FALSE(screen.installHelperButton()->isEnabled());
        screen.installHelperAction();  // a second press while it runs starts nothing
        ASSERT_TRUE(hv::test::processEventsUntil([&] { return finished.has_value(); }, 5000));
        EXPECT_EQ(*finished, c.succeeds);
        // The third script exits at once, so a tick count would say nothing there.
        if (std::string(c.pkexec).starts_with("sleep")) {
            EXPECT_GT(guiTicks, 5) << "the GUI kept running";
        }
        EXPECT_TRUE(screen.installHelperButton()->isEnabled());
        // Also a refusal: the router must not bring the screen straight back over the main screen.
        EXPECT_FALSE(manager_->showHelperInstallView());
        // Exactly one call, although the action was invoked twice: the second press neither
        // started nor finished anything.
        EXPECT_THAT(router_.calls, ElementsAre("showMainView"));
        EXPECT_THAT(statusbar_->icons, ElementsAre(connection::StatusIconState::normal));
        EXPECT_EQ(replays_, 0);
        EXPECT_EQ(*coreConnects_, 0) << "no saved request: nothing connects";
    }
}

}  // namespace
}  // namespace hv::ui::test
