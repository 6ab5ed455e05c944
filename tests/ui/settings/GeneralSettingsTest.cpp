// The General page and its protocol and MTU selectors: what the controls show for the stored values, what a
// choice stores, the consent order, the autostart entry and the leak-protection section.
#include <QLayout>
#include <QPlainTextEdit>
#include <QProcess>
#include <QTimer>
#include <cstdlib>
#include <filesystem>
#include <fstream>

#include "foundation/AppNotificationName.h"
#include "platform/BundleInfo.h"
#include "ui/settings/CopyrightsViewController.h"
#include "ui/settings/GeneralSettingsViewController.h"
#include "ui/settings/SettingsTestKit.h"

namespace hv::ui {
namespace {

const std::string kProtocol = SettingsKey::selectedProtocol;

// Picks a pop-up entry by its title as a person would.
void choose(QComboBox* popup, const QString& title) {
    const int index = popup->findText(title);
    // A failed assertion leaves only this helper; the calling test goes on and then fails on its
    // own checks.
    ASSERT_GE(index, 0) << title.toStdString();
    popup->setCurrentIndex(index);
    // Selecting from code does not emit activated(), which a real choice would.
    emit popup->activated(index);
}

class GeneralSettingsTest : public test::SettingsPageTest {
  protected:
    // Every call builds a separate page from the values stored at that time, so a test stores
    // first and then calls this.
    std::unique_ptr<GeneralSettingsViewController> makePage() {
        auto page = std::make_unique<GeneralSettingsViewController>(services_);
        page->show();
        return page;
    }
    void set(UserDefaultKeys key, bool value) { defaults_.set(std::string(rawValue(key)), value); }
};

TEST_F(GeneralSettingsTest, LeakProtectionBoxesFollowTheProtocolWithoutChangingStoredValues) {
    struct Row {
        std::optional<std::string> protocol;
        bool leak, local;
        bool leakEnabled, leakOn, localEnabled, localOn;
    };
    // No protocol and an unknown one behave like IKEv2. There the local-network box is usable only
    // while leak protection is on, but still shows its own value: in the ipsec row it is disabled
    // and checked. With WireGuard and OpenVPN both boxes are off and disabled although both stored
    // values are true.
    const Row rows[] = {
        {std::nullopt, true, true, true, true, true, true},
        {"ipsec", false, true, true, false, false, true},
        {"garbage", true, false, true, true, true, false},
        {"wireguard", true, true, false, false, false, false},
        {"openvpn", true, true, false, false, false, false},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.protocol.value_or("none"));
        // The first row needs the protocol key to be absent, and no row may inherit a key from
        // another.
        defaults_.removeAll();
        if (row.protocol) defaults_.set(kProtocol, *row.protocol);
        set(UserDefaultKeys::leakProtection, row.leak);
        set(UserDefaultKeys::allowLocalNetworkAccess, row.local);
        auto page = makePage();
        EXPECT_EQ(page->leakProtectionCheckmark->isEnabled(), row.leakEnabled);
        EXPECT_EQ(page->leakProtectionCheckmark->isChecked(), row.leakOn);
        EXPECT_EQ(page->allowLocalNetworkAccessCheckmark->isEnabled(), row.localEnabled);
        EXPECT_EQ(page->allowLocalNetworkAccessCheckmark->isChecked(), row.localOn);
        // A box that is shown unchecked must not have written that back to the store.
        EXPECT_EQ(stored(UserDefaultKeys::leakProtection), row.leak);
        EXPECT_EQ(stored(UserDefaultKeys::allowLocalNetworkAccess), row.local);
    }
}

TEST_F(GeneralSettingsTest, ProtocolChoiceStoresItAndLeavingWireGuardEndsContentBlocking) {
    set(UserDefaultKeys::leakProtection, true);
    auto page = makePage();
    auto* popup = page->settingsProtocolView->selectionButton;
    ASSERT_EQ(popup->count(), 2);
    EXPECT_EQ(popup->itemText(0), "IKEv2");
    EXPECT_EQ(popup->itemText(1), "WireGuard®");
    EXPECT_EQ(popup->currentText(), "IKEv2") << "fresh install";

    std::vector<std::string> posted;
    // Both observers write to the same list, so the order of the two notifications can be
    // compared.
    auto a =
        center_.addObserver("VPN.protocolChanged", [&](const Notification& n) { posted.push_back(n.name); });
    auto b = center_.addObserver(PrivacySettings::changed,
                                 [&](const Notification& n) { posted.push_back(n.name); });

    set(UserDefaultKeys::privacySettingBlockContent, true);
    choose(popup, "WireGuard®");
    EXPECT_EQ(defaults_.string(kProtocol), "wireguard");
    EXPECT_EQ(stored(UserDefaultKeys::privacySettingBlockContent), true);
    EXPECT_FALSE(page->leakProtectionCheckmark->isEnabled()) << "the page follows the choice at once";
    // Content blocking is stored as on, but going to WireGuard does not change it, so nothing is
    // posted about it.
    EXPECT_EQ(posted, std::vector<std::string>{"VPN.protocolChanged"});

    posted.clear();
    choose(popup, "IKEv2");
    EXPECT_EQ(defaults_.string(kProtocol), "ipsec");
    EXPECT_EQ(stored(UserDefaultKeys::privacySettingBlockContent), false);
    // The end of content blocking is announced first and the protocol after it.
    EXPECT_EQ(posted, (std::vector<std::string>{PrivacySettings::changed, "VPN.protocolChanged"}));
    // Under WireGuard the box was unchecked and disabled while the stored value stayed true; that
    // value is what brings the check back.
    EXPECT_TRUE(page->leakProtectionCheckmark->isChecked()) << "re-checked from the stored value";

    posted.clear();
    // Picks the entry that is already current. Neither notification is held back, although the
    // protocol and the blocking are both unchanged.
    choose(popup, "IKEv2");
    EXPECT_EQ(posted.size(), 2u) << "choosing the stored protocol stores and posts again";
}

TEST_F(GeneralSettingsTest, StoredProtocolThatIsNotOfferedSelectsNothingAndStays) {
    // These protocols have no entry in the pop-up. Opening the page must leave them stored, or
    // looking at the settings would change the connection.
    for (const char* protocol : {"auto", "openvpn", "openvpn_tcp"}) {
        SCOPED_TRACE(protocol);
        defaults_.set(kProtocol, protocol);
        auto page = makePage();
        EXPECT_EQ(page->settingsProtocolView->selectionButton->currentIndex(), -1);
        EXPECT_EQ(defaults_.string(kProtocol), protocol);
        EXPECT_FALSE(page->settingsMTUView->isVisibleTo(page.get()));
    }
    defaults_.set(kProtocol, "openvpn");
    auto page = makePage();
    // Called while the index is -1, which is the state a protocol without an entry leaves behind.
    page->settingsProtocolView->selectionChanged(page->settingsProtocolView->selectionButton);
    EXPECT_EQ(defaults_.string(kProtocol), "ipsec") << "no selection stores the default protocol";
}

TEST_F(GeneralSettingsTest, MtuViewIsShownWhereTheProtocolCanUseIt) {
    using G = PlatformGeneration;
    struct Row {
        G generation;
        bool wireguard, ikev2, other;
    };
    // WireGuard can use the view from 10.14 on, IKEv2 only on the current generation, and the
    // other protocols on none.
    const Row rows[] = {
        {G::legacy, false, false, false},
        {G::g10_14, true, false, false},
        {G::g10_15, true, false, false},
        {G::current, true, true, false},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(int(row.generation));
        EXPECT_EQ(SettingsMTUView::isShown(row.generation, "wireguard"), row.wireguard);
        EXPECT_EQ(SettingsMTUView::isShown(row.generation, "ipsec"), row.ikev2);
        for (const char* other : {"auto", "openvpn", "openvpn_tcp"})
            EXPECT_EQ(SettingsMTUView::isShown(row.generation, other), row.other) << other;
    }

    // Live: the view follows every protocol change, also one made elsewhere.
    services_.generation = G::g10_15;
    auto page = makePage();
    auto* mtu = page->settingsMTUView;
    EXPECT_FALSE(mtu->isVisibleTo(page.get()));
    choose(page->settingsProtocolView->selectionButton, "WireGuard®");
    EXPECT_TRUE(mtu->isVisibleTo(page.get()));
    // Changed through the settings and not the pop-up, so the page has to learn of it by itself.
    settings_->setSelectedProtocol("ipsec");
    EXPECT_FALSE(mtu->isVisibleTo(page.get()));
    EXPECT_FALSE(page->settingsProtocolView->isHidden());
    services_.generation = G::legacy;
    EXPECT_TRUE(makePage()->settingsProtocolView->isHidden()) << "no protocol choice on the oldest platform";
}

TEST_F(GeneralSettingsTest, MtuChoiceStoresTheSmallValueOrNone) {
    const std::string key(rawValue(UserDefaultKeys::mtuUserOverride));
    // No entry stands for 1400. The pop-up shows Default, but only a choice by the user may
    // replace the number.
    defaults_.set(key, 1400);
    auto page = makePage();
    auto* popup = page->settingsMTUView->selectionButton;
    EXPECT_EQ(popup->currentText(), "Default") << "a number no entry has";
    EXPECT_EQ(defaults_.integer(key), 1400) << "and it stays in effect";
    choose(popup, "Small");
    EXPECT_EQ(defaults_.integer(key), 1100);
    EXPECT_EQ(popup->currentText(), "Small");
    choose(popup, "Default");
    // Default is stored as an absent key and not as a number.
    EXPECT_FALSE(defaults_.hasStoredValue(key));
    EXPECT_EQ(popup->currentText(), "Default");
}

// Trackers that write what is done to them into the same log as the events.
class RecordingTrackers : public AnalyticsTrackers {
  public:
    // Keeps a reference, so the log has to outlive the trackers.
    explicit RecordingTrackers(std::vector<std::string>& log) : log_(log) {}
    void start() override { log_.push_back("start"); }
    void flush(std::function<void(std::vector<std::string>)> done) override {
        log_.push_back("flush");
        // Answers on a later turn and with an error, so the consent test covers a flush that fails
        // and can see what happens before its answer.
        QTimer::singleShot(0, [done] { done({"collector unreachable"}); });
    }
    void stop() override { log_.push_back("stop"); }

  private:
    std::vector<std::string>& log_;
};

TEST_F(GeneralSettingsTest, ConsentChangeIsReportedWhileTheTrackersRun) {
    // The trackers write into the list that also receives the events, which puts both in one
    // order.
    settings_->setTrackers(std::make_shared<RecordingTrackers>(events_));
    auto page = makePage();
    EXPECT_FALSE(page->usageTrackingButton->isChecked());

    page->usageTrackingButton->click();
    EXPECT_EQ(defaults_.boolean(SettingsKey::trackingConsent), true);
    // The trackers start before the event is sent; the other way round the consent event would
    // find none running.
    EXPECT_EQ(events_, (std::vector<std::string>{"start", "TrackingConsentChangedEvent"}));

    events_.clear();
    page->usageTrackingButton->click();
    // Read before the flush has answered, so the withdrawal does not wait for the network.
    EXPECT_EQ(defaults_.boolean(SettingsKey::trackingConsent), false)
        << "withdrawn also when the flush fails";
    // The stop comes only with the answer to the flush, on a later turn of the event loop.
    ASSERT_TRUE(hv::test::processEventsUntil([&] { return events_.size() == 3; }, 2000));
    // The last event goes out first, then the flush, then the stop, so the withdrawal itself can
    // still be reported.
    EXPECT_EQ(events_, (std::vector<std::string>{"TrackingConsentChangedEvent", "flush", "stop"}));
}

TEST_F(GeneralSettingsTest, RunAtStartupWritesAValidAutostartEntry) {
    // Autostart entries go below XDG_CONFIG_HOME. Pointing it into the test's folder keeps the
    // test away from the real autostart folder of whoever runs it.
    const auto config = dir_ / "config";
    ::setenv("XDG_CONFIG_HOME", config.c_str(), 1);
    services_.loginItem = nullptr;  // the running program in the user's autostart folder
    auto page = makePage();
    const auto entry = config / "autostart" / "com.halvanelabs.halvanemac.desktop";
    EXPECT_FALSE(page->runAtStartupCheckmark->isChecked());

    page->runAtStartupCheckmark->click();
    ASSERT_TRUE(std::filesystem::exists(entry));
    EXPECT_EQ(events_, std::vector<std::string>{"FeatureActivatedEvent"});
    // execute() gives a negative number if the validator cannot be started, so a machine without
    // the tool fails here too.
    if (QProcess::execute(QStringLiteral("desktop-file-validate"),
                          {QString::fromStdString(entry.string())}) != 0)
        ADD_FAILURE() << "desktop-file-validate refused " << entry;
    std::ifstream in(entry);
    // The extra parentheses keep this from being read as the declaration of a function.
    const std::string text((std::istreambuf_iterator<char>(in)), {});
    std::error_code ec;
    // The entry has to name the running program, here the test binary itself, with quotes around
    // the path so that a space in it does not split the command.
    EXPECT_NE(text.find("Exec=\"" + std::filesystem::read_symlink("/proc/self/exe", ec).string() + "\""),
              std::string::npos);
    // The box is set from the file when the page appears, not from the last click.
    page->hide();
    page->show();
    EXPECT_TRUE(page->runAtStartupCheckmark->isChecked()) << "the page shows the entry's presence";

    page->runAtStartupCheckmark->click();
    EXPECT_FALSE(std::filesystem::exists(entry));
    EXPECT_EQ(events_, (std::vector<std::string>{"FeatureActivatedEvent", "FeatureDeactivatedEvent"}));
    ::unsetenv("XDG_CONFIG_HOME");
}

TEST_F(GeneralSettingsTest, LeakProtectionSectionFollowsTheExperimentAndOnceRemovedStaysOff) {
    // Three states: empty while the experiments are not set up, then false or true. The callback
    // reads it by reference, so a new value counts from the next updateControls().
    std::optional<bool> flag;
    services_.customLeakProtection = [&] { return flag; };
    auto page = makePage();
    page->resize(760, 520);
    // Geometry is only reliable once the layout has been carried out, so it is activated after
    // each change before positions are read.
    page->layout()->activate();
    EXPECT_TRUE(page->isLeakProtectionLaidOut()) << "experiments not set up: left as laid out";
    QWidget* section = page->leakProtectionContainerView;
    EXPECT_TRUE(section->isVisible());
    // A copy of the place from before the removal, needed later to see what has moved into it.
    const QRect sectionPlace = section->geometry();
    const int supportTopBefore = page->supportTitleLabel->geometry().top();
    // Makes sure the support heading starts below the section; otherwise moving up would prove
    // nothing.
    ASSERT_GT(supportTopBefore, sectionPlace.top());

    flag = false;
    page->updateControls();
    page->layout()->activate();
    EXPECT_FALSE(page->isLeakProtectionLaidOut());
    EXPECT_LT(page->supportTitleLabel->geometry().top(), supportTopBefore) << "support moved up";
    EXPECT_TRUE(sectionPlace.contains(page->supportTitleLabel->geometry().center()))
        << "the support heading now stands where the section was";
    // What a person sees, also after a later "show": no section on the page, nothing over the support links.
    for (bool later : {false, true}) {
        SCOPED_TRACE(later ? "after a later show" : "right after the removal");
        if (later) {
            // The experiment now says to show the section, and the page must keep it removed. All
            // checks below therefore run a second time.
            flag = true;
            page->updateControls();
            page->layout()->activate();
            QCoreApplication::processEvents();
        }
        EXPECT_FALSE(page->isLeakProtectionLaidOut()) << "a removed section does not come back";
        EXPECT_NE(section->parentWidget(), page.get());
        EXPECT_FALSE(section->isVisible());
        // In Qt a widget without a parent is a window of its own, so a section taken off the page
        // could appear on the desktop if it were shown.
        EXPECT_FALSE(section->isWindow() && section->isVisible()) << "not a window of its own either";
        // childAt() returns the visible child on top at that point, so a leftover part of the
        // section covering the heading would be returned instead of it.
        QWidget* atOldPlace = page->childAt(page->supportTitleLabel->geometry().center());
        EXPECT_EQ(atOldPlace, page->supportTitleLabel);
        for (QCheckBox* box : {page->leakProtectionCheckmark, page->allowLocalNetworkAccessCheckmark})
            EXPECT_FALSE(box->isVisible());
    }

    flag = true;
    // The flag is true here, so only the platform generation can be the reason for the missing
    // section.
    services_.generation = PlatformGeneration::g10_14;
    auto older = makePage();
    EXPECT_FALSE(older->isLeakProtectionLaidOut()) << "before 10.15 the section goes whatever the flag";
}

TEST_F(GeneralSettingsTest, ChecksAndResetReachTheApplication) {
    int checks = 0, resets = 0;
    std::vector<app::ApiPage> pages;
    services_.checkForUpdates = [&] { ++checks; };
    services_.resetDetachedWindowFrame = [&] { ++resets; };
    services_.openPage = [&](app::ApiPage page) { pages.push_back(page); };
    // The values themselves do not matter; the reset has to remove both keys as well as call the
    // application.
    defaults_.set("DetachedWindowOrigin", nlohmann::json::object({{"x", 1}, {"y", 2}}));
    defaults_.set("DetachedWindowSize", nlohmann::json::object({{"width", 3}, {"height", 4}}));
    auto page = makePage();
    page->checkForUpdatesButton->click();
    page->resetGuiButton->click();
    // The clicks follow the order of the expected pages below, so a link wired to the wrong page
    // shows up.
    for (QPushButton* link : {page->knowledgeBaseButton, page->termsOfServiceButton,
                              page->privacyPolicyButton, page->imprintButton})
        link->click();
    EXPECT_EQ(checks, 1);
    EXPECT_EQ(resets, 1);
    EXPECT_FALSE(defaults_.hasStoredValue("DetachedWindowOrigin"));
    EXPECT_FALSE(defaults_.hasStoredValue("DetachedWindowSize"));
    EXPECT_EQ(pages, (std::vector<app::ApiPage>{app::ApiPage::help, app::ApiPage::terms,
                                                app::ApiPage::privacyPolicy, app::ApiPage::imprint}));

    // Nothing was stored for this box, and one click stores false, so it starts out checked.
    page->autoUpdateCheckmark->click();
    EXPECT_EQ(stored(UserDefaultKeys::checkForUpdates), false);
    page->openCopyrightAction();
    ASSERT_NE(page->presentedSheet(), nullptr);
    EXPECT_TRUE(page->presentedSheet()->textView->toPlainText().contains("# Qt 6"));
    // Becomes null when the sheet is deleted, so the wait below asks for more than a hidden sheet.
    QPointer<QWidget> sheet = page->presentedSheet();
    page->presentedSheet()->closeButton->click();
    ASSERT_TRUE(hv::test::processEventsUntil([&] { return sheet.isNull(); }, 2000));
    EXPECT_TRUE(page->isVisible()) << "Ok dismisses the sheet and nothing else";
}

TEST_F(GeneralSettingsTest, ThePagesNameTheApplicationByItsBundle) {
    // Without a bundle name the page falls back to a fixed one.
    const std::pair<std::string, QString> rows[] = {{"Halvane VPN", "Halvane VPN"}, {"", "Halvane"}};
    for (const auto& [bundleName, shown] : rows) {
        SCOPED_TRACE(bundleName);
        // Replaces the bundle information for the whole process, so it comes before the page is
        // built. The version label joins the last two values as "1.5.3 (153)".
        BundleInfo::overrideMain(BundleInfo{bundleName, "com.halvanelabs.halvanemac", "1.5.3", "153"});
        auto page = makePage();
        EXPECT_EQ(page->appNameDataLabel->text(), shown);
        EXPECT_EQ(page->appVersionDataLabel->text(), "1.5.3 (153)");
    }
    // Takes the override away again, so that tests running later in the same process do not see
    // it.
    BundleInfo::overrideMain(std::nullopt);
}

}  // namespace
}  // namespace hv::ui
