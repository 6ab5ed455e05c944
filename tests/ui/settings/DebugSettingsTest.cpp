// The Debug page: batch sizes, host and authorisation edits, the channel pop-ups, rate-limiting every
// endpoint, the support-report alert and the reset that does not wait for an unanswered sign-out.
#include <QApplication>
#include <QClipboard>
#include <QLabel>
#include <QTest>

#include "analytics/Tracker.h"
#include "api/core/API.h"
#include "foundation/HVConstants.h"
#include "support/LogCapture.h"
#include "ui/controls/InsertionPoint.h"
#include "ui/controls/Palette.h"
#include "ui/settings/DebugSettingsViewController.h"
#include "ui/settings/SettingsTestKit.h"

namespace hv::ui {
namespace {

class DebugSettingsTest : public test::SettingsPageTest {
  protected:
    // The page gets a plain pointer to api_, so the fixture has to outlive every page. The
    // configuration starts from the live preset, which the host test later uses as the expected
    // dedicated-IP host.
    DebugSettingsTest() {
        // The version-1 backend keeps the service's rate limits.
        api_.setVersion(api::ApiVersion::v1);
        services_.tracker = tracker_;
        services_.api = &api_;
        services_.clearLocationCaches = [this] { calls_.push_back("clearCaches"); };
        settings_->setCurrentChannelConfiguration(HVConstants::liveEnvironment());
        window_.resize(900, 600);
    }
    ~DebugSettingsTest() override {
        if (api_.sessionManager()) api_.sessionManager()->invalidateAndCancel();
    }
    // The page is a child of window_, which deletes it at the end of the test. A test that calls
    // this more than once has to delete the former page itself, because page_ is simply
    // overwritten.
    DebugSettingsViewController& makePage() {
        page_ = new DebugSettingsViewController(services_, &window_);
        window_.show();
        page_->show();
        return *page_;
    }
    // setText() does not emit editingFinished, so the signal that ends an edit is sent by hand.
    static void type(QLineEdit* field, const QString& text) {
        field->setText(text);
        emit field->editingFinished();
    }

    // The tracker keeps addresses of defaults_ and center_. Both belong to the base class, so they
    // are destroyed after this member.
    std::shared_ptr<analytics::Tracker> tracker_ =
        std::make_shared<analytics::Tracker>(analytics::KPITrackerStorage{&defaults_, nullptr, &center_});
    api::API api_;
    // Declared after tracker_ and api_ on purpose of order: members are destroyed in reverse, so
    // the window and its child page go while both still exist.
    QWidget window_;
    DebugSettingsViewController* page_ = nullptr;
    std::vector<std::string> calls_;
};

TEST_F(DebugSettingsTest, BatchSizeIsClampedStoredAndGivenToBothTrackers) {
    const std::string key(rawValue(UserDefaultKeys::batchSize));
    struct Row {
        const char* typed;
        std::optional<std::int64_t> stored;  // none: key absent
        std::uint64_t shown;
    };
    // Numbers are held to 1 to 100, so 0 becomes 1 and 250 becomes 100. The value 10 is the
    // default and is kept as an absent key. Negative, empty and non-numeric text falls back to 10,
    // and so does the last row, whose twenty digits do not fit in 64 bits.
    const Row rows[] = {
        {"0", 1, 1},
        {"250", 100, 100},
        {"37", 37, 37},
        {"10", std::nullopt, 10},
        {"-1", std::nullopt, 10},
        {"abc", std::nullopt, 10},
        {"", std::nullopt, 10},
        {"99999999999999999999", std::nullopt, 10},
    };
    auto& page = makePage();
    for (const auto& row : rows) {
        SCOPED_TRACE(row.typed);
        defaults_.remove(key);
        // Typing the default first gives every row the same start; without it a fallback to 10
        // could not be told from a value left by the row before.
        type(page.trackingBatchSizeTextField, "10");
        type(page.trackingBatchSizeTextField, row.typed);
        EXPECT_EQ(defaults_.integer(key), row.stored);
        EXPECT_EQ(page.trackingBatchSizeTextField->text(), QString::number(row.shown));
        EXPECT_EQ(tracker_->event()->maximumNumberOfEvents(), row.shown);
        EXPECT_EQ(tracker_->serviceQuality()->maximumNumberOfEvents(), row.shown);
    }
    // Values put into the store directly are treated differently from typed ones: 0 and 150 are
    // out of range and show as 10, not as the nearest bound. The page reads the store when it
    // appears, hence the hide and show.
    for (const auto& [stored, shown] : {std::pair{0, "10"}, {150, "10"}, {42, "42"}}) {
        defaults_.set(key, stored);
        page.hide();
        page.show();
        EXPECT_EQ(page.trackingBatchSizeTextField->text(), shown) << stored;
    }
}

TEST_F(DebugSettingsTest, HostFieldsTakeABareHostNameOnly) {
    auto& page = makePage();
    // Reads the configuration anew at each call, so the same lambda serves before and after an
    // edit.
    const auto apiHost = [&] { return settings_->currentChannelConfiguration().apiUrl.api()->host(); };
    const std::string before = apiHost();

    type(page.apiUrlTextField, QString::fromStdString(before));
    EXPECT_TRUE(calls_.empty()) << "an unchanged host stores nothing and keeps the caches";
    // Each entry has one thing a bare host name cannot have: a scheme, a path, a user, a port, a
    // space and an empty label between two dots.
    for (const char* refused : {"https://x", "a/b", "user@h", "h:1", "two words", "a..b"}) {
        SCOPED_TRACE(refused);
        type(page.apiUrlTextField, refused);
        EXPECT_EQ(apiHost(), before);
        // isVisibleTo() asks whether the label would show if the page did, so the state of the
        // window does not matter.
        EXPECT_TRUE(page.hostErrorLabel->isVisibleTo(&page));
        EXPECT_EQ(page.apiUrlTextField->text(), QString::fromStdString(before))
            << "the field shows the host again";
        type(page.dipApiUrlTextField, refused);
        EXPECT_EQ(settings_->currentChannelConfiguration().apiUrl.dipApi()->host(),
                  HVConstants::liveEnvironment().apiUrl.dipApi()->host());
    }
    EXPECT_TRUE(calls_.empty());

    type(page.apiUrlTextField, "beta-api.halvane.test");
    EXPECT_EQ(apiHost(), "beta-api.halvane.test");
    EXPECT_FALSE(page.hostErrorLabel->isVisibleTo(&page));
    EXPECT_EQ(settings_->currentChannelConfiguration().bannerZones, HVConstants::betaBannerZones)
        << "zones follow the host";
    // Exactly one clearing for everything typed so far: the unchanged host and the refused ones
    // added none.
    EXPECT_EQ(calls_, std::vector<std::string>{"clearCaches"});
    // An empty entry is not taken as a host; the field goes back to the stored one.
    type(page.apiUrlTextField, "");
    EXPECT_EQ(page.apiUrlTextField->text(), "beta-api.halvane.test");

    // The capture has to exist before the authorisation is typed, so that whatever is logged while
    // it is being stored is covered.
    hv::test::LogCapture capture;
    capture.forbid("s3cr3t-dip-auth");
    type(page.dipApiUrlTextField, "dip.halvane.test");
    type(page.dipApiAuthTextField, "s3cr3t-dip-auth");
    const auto dip = settings_->currentChannelConfiguration().apiUrl.dipApi();
    EXPECT_EQ(dip->host(), "dip.halvane.test");
    EXPECT_EQ(dip->auth(), "s3cr3t-dip-auth");
    EXPECT_EQ(calls_.size(), 1u) << "the dedicated-IP fields never empty the caches";
}

// The fields as a tester uses them: a single click gives the field the focus, the accent caret and its
// wrapper a border; typed text and Return reach the stored configuration. A double click does nothing.
TEST_F(DebugSettingsTest, ClickingAndTypingIntoAFieldReachesTheConfiguration) {
    auto& page = makePage();
    // Focus and key events depend on an active window.
    window_.activateWindow();
    struct Row {
        HVTextField* field;
        const char* typed;
        std::function<std::string()> stored;
    };
    // The lambdas are called only after Return, so they see the new value. The batch size is read
    // from the tracker and not from the store, which shows that the edit went all the way through.
    const Row rows[] = {
        {page.apiUrlTextField, "typed-api.halvane.test",
         [&] { return settings_->currentChannelConfiguration().apiUrl.api()->host(); }},
        {page.dipApiUrlTextField, "typed-dip.halvane.test",
         [&] { return settings_->currentChannelConfiguration().apiUrl.dipApi()->host(); }},
        {page.trackingBatchSizeTextField, "42",
         [&] { return std::to_string(tracker_->event()->maximumNumberOfEvents()); }},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.typed);
        // The cast gives null if the parent is some other widget, and the assertion stops before
        // the border is read.
        auto* wrapper = qobject_cast<HVTextFieldWrapper*>(row.field->parentWidget());
        ASSERT_NE(wrapper, nullptr) << "the field sits in its wrapper";
        EXPECT_TRUE(wrapper->isVisibleTo(&page));
        // The double click comes first, while the field has not been given a caret colour; after
        // the single click an invalid colour could no longer show that nothing happened.
        QTest::mouseDClick(row.field, Qt::LeftButton);
        EXPECT_FALSE(insertionPointColor(*row.field).isValid()) << "a double click does nothing";
        QTest::mouseClick(row.field, Qt::LeftButton);
        EXPECT_EQ(insertionPointColor(*row.field), Colors::accent());
        EXPECT_EQ(wrapper->borderWidth(), 1);
        // The typed keys have to replace the old content. Without the selection they would be
        // joined to the host or number already there.
        row.field->selectAll();
        QTest::keyClicks(row.field, row.typed);
        QTest::keyClick(row.field, Qt::Key_Return);
        EXPECT_EQ(row.stored(), row.typed);
    }
}

TEST_F(DebugSettingsTest, FeedChoiceSetsTheBetaFlagOnlyForBeta) {
    auto& page = makePage();
    const std::string getBeta(rawValue(UserDefaultKeys::getBetaUpdates));
    // Beta comes first, so the next row also shows that the flag is taken back. "Beta RC" checks
    // that the choice is matched as a whole and not by its beginning.
    const std::pair<const char*, bool> rows[] = {
        {"Beta", true}, {"Beta RC", false}, {"Dev", false}, {"Live RC", false}};
    for (const auto& [title, beta] : rows) {
        SCOPED_TRACE(title);
        const int index = page.updateFeedButton->findText(title);
        page.updateFeedButton->setCurrentIndex(index);
        // Setting the index from code does not emit activated(), so the action is called directly.
        page.updateFeedChangedAction();
        EXPECT_EQ(defaults_.boolean(getBeta), beta);
        EXPECT_EQ(page.updateFeedButton->currentText(), title);
    }
    // An index of -1 means no entry is selected. The row before left Live RC, so the live feed
    // found below comes from this call.
    page.updateFeedButton->setCurrentIndex(-1);
    page.updateFeedChangedAction();
    EXPECT_EQ(settings_->currentChannelConfiguration().feed, UpdateFeed::live)
        << "no selection: the live preset";
    EXPECT_EQ(defaults_.boolean(getBeta), false);
}

TEST_F(DebugSettingsTest, VerboseLoggingSetsTheLogLevelAndTellsItAppliesFromTheNextLaunch) {
    std::vector<bool> levels;
    services_.setVerboseLogging = [&](bool verbose) { levels.push_back(verbose); };
    auto& page = makePage();
    const std::string key(rawValue(UserDefaultKeys::verboseLogging));
    for (const auto& [verbose, name] : {std::pair{true, "Verbose"}, {false, "Debug"}}) {
        SCOPED_TRACE(name);
        // Dismissing the alert in the first pass closed the window, and the alert needs it open
        // again.
        window_.show();
        page.verboseLogging->click();
        EXPECT_EQ(defaults_.boolean(key), verbose);
        EXPECT_EQ(levels.back(), verbose) << "the in-memory log follows at once";
        // The checkbox is locked from the click until the alert is dismissed, which keeps a second
        // switch from starting meanwhile.
        EXPECT_FALSE(page.verboseLogging->isEnabled());
        ASSERT_TRUE(hv::test::processEventsUntil([&] { return page.presentedAlert() != nullptr; }, 2000));
        EXPECT_EQ(page.presentedAlert()->text(), "Logging Changed");
        EXPECT_EQ(page.presentedAlert()->informativeText(),
                  QString("Logging was switched to:\n%1\n Change will be valid for the next app launch.")
                      .arg(name));
        page.presentedAlert()->buttons().front()->click();
        EXPECT_TRUE(page.verboseLogging->isEnabled());
        EXPECT_FALSE(window_.isVisible()) << "dismissing closes the settings window";
        // Objects handed to deleteLater() are deleted now, so the second pass does not start with
        // remains of the first alert.
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    }
    EXPECT_EQ(levels, (std::vector<bool>{true, false}));
}

// Switching logging while the settings window is already gone shows no alert, and the checkbox is usable
// again at once rather than waiting for an alert that never comes.
TEST_F(DebugSettingsTest, VerboseLoggingWithTheWindowGoneLeavesTheCheckboxUsable) {
    auto& page = makePage();
    page.verboseLogging->click();
    // Hidden before the event loop turns again, so the window is already gone when the alert would
    // be due.
    window_.hide();
    ASSERT_TRUE(hv::test::processEventsUntil([&] { return page.verboseLogging->isEnabled(); }, 2000))
        << "still disabled";
    EXPECT_EQ(page.presentedAlert(), nullptr);
    // The choice is stored even though no alert could tell of it.
    EXPECT_EQ(defaults_.boolean(std::string(rawValue(UserDefaultKeys::verboseLogging))), true);
}

// A project choice gives that tracker a new client for the project's token; the other tracker keeps its own.
TEST_F(DebugSettingsTest, ProjectChoiceRenewsOnlyThatTrackersClient) {
    // Both trackers start on their live project, so each row below changes exactly one of them.
    tracker_->event()->update(HVConstants::trackingBaseUrl(),
                              HVConstants::eventTrackingToken(TrackingProject::Event::live));
    tracker_->serviceQuality()->update(
        HVConstants::trackingBaseUrl(),
        HVConstants::serviceQualityToken(TrackingProject::ServiceQuality::live));
    auto& page = makePage();
    struct Row {
        QComboBox* popup;
        const char* title;
        // The tokens expected of both trackers after the choice. They carry over from row to row:
        // the second row still expects the event token of Dev that the first row set.
        std::string eventToken, qualityToken;
    };
    const Row rows[] = {
        {page.eventTrackingButton, "Dev", HVConstants::eventTrackingToken(TrackingProject::Event::dev),
         HVConstants::serviceQualityToken(TrackingProject::ServiceQuality::live)},
        {page.serviceQualityButton, "Staging", HVConstants::eventTrackingToken(TrackingProject::Event::dev),
         HVConstants::serviceQualityToken(TrackingProject::ServiceQuality::staging)},
        {page.eventTrackingButton, "Beta", HVConstants::eventTrackingToken(TrackingProject::Event::beta),
         HVConstants::serviceQualityToken(TrackingProject::ServiceQuality::staging)},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.title);
        // Taken before the choice, because the token alone cannot show whether the other tracker's
        // client was left in place or rebuilt for the same project.
        const auto eventClient = tracker_->event()->tracker();
        const auto qualityClient = tracker_->serviceQuality()->tracker();
        const bool eventChoice = row.popup == page.eventTrackingButton;
        const int index = row.popup->findText(row.title);
        ASSERT_GE(index, 0);
        row.popup->setCurrentIndex(index);
        // activated() is sent by Qt only for a choice made by the user, so a change from code has
        // to emit it.
        emit row.popup->activated(index);
        ASSERT_TRUE(tracker_->event()->tracker() && tracker_->serviceQuality()->tracker());
        EXPECT_EQ(tracker_->event()->tracker()->token(), row.eventToken);
        EXPECT_EQ(tracker_->serviceQuality()->tracker()->token(), row.qualityToken);
        // Checked in both directions: the chosen tracker must have another client, and the other
        // tracker must still have the same one.
        EXPECT_EQ(tracker_->event()->tracker() != eventClient, eventChoice)
            << "a new client only when chosen";
        EXPECT_EQ(tracker_->serviceQuality()->tracker() != qualityClient, !eventChoice);
        EXPECT_EQ(row.popup->currentText(), row.title);
    }
    // The stored configuration must keep both choices side by side; a later event choice must not
    // put the quality project back.
    const auto channel = settings_->currentChannelConfiguration();
    EXPECT_EQ(channel.eventTracking, TrackingProject::Event::beta);
    EXPECT_EQ(channel.serviceQualitytracking, TrackingProject::ServiceQuality::staging);
}

// The crash test hands its message to the application's fatal-error path (which records it and never
// returns).
TEST_F(DebugSettingsTest, TestCrashGoesThroughTheFatalErrorPathWithItsMessage) {
    struct Ended {
        std::string message;
    };
    // Throwing is how the test gets control back from a handler that is not meant to return. The
    // action is called directly and not through a button, since exceptions must not pass through
    // Qt's signal delivery.
    services_.crash = [](const std::string& message) { throw Ended{message}; };
    auto& page = makePage();
    try {
        page.crashAppAction();
        // Reached only if the action came back without calling the handler.
        ADD_FAILURE() << "the crash test returned";
    } catch (const Ended& ended) {
        EXPECT_EQ(ended.message, "This is a test crash");
    }
}

TEST_F(DebugSettingsTest, RateLimitAllBlocksEveryEndpointForThirtySeconds) {
    auto& page = makePage();
    page.rateLimitButton->click();
    EXPECT_TRUE(page.rateLimitButton->isEnabled());
    for (const auto endpoint : api::allEndpoints) {
        const auto until = api_.rateLimit(endpoint);
        ASSERT_TRUE(until.has_value()) << caseName(endpoint);
        // The cast drops fractions, so a limit set a moment ago reads as 29 and not 30. The lower
        // bound of 28 leaves room for a slow run.
        const auto left = std::chrono::duration_cast<std::chrono::seconds>(*until - Clock::system().now());
        EXPECT_GE(left.count(), 28);
        EXPECT_LE(left.count(), 30);
    }
}

TEST_F(DebugSettingsTest, ReportCodeIsCopiedAndShownThenTheWindowCloses) {
    struct Row {
        std::optional<std::string> code, error;
        QString text;
        bool openButton;
    };
    services_.supportReportSite = "https://csi.halvane.test/report/";
    // The three possible answers: a code, an error text, and neither, which needs a text of its
    // own. Only the code touches the clipboard and brings the second button.
    const Row rows[] = {
        {"CSI-7f3a", std::nullopt, "CSI ID: CSI-7f3a\nThe id was copied to the clipboard.", true},
        {std::nullopt, "Upload refused (413)", "Sending failed.\nUpload refused (413)", false},
        {std::nullopt, std::nullopt, "Sending failed.\nUnknown Reason", false},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.text.toStdString());
        // The answer is given inside the click, the earliest it can come. The button must still be
        // disabled afterwards, and the alert is waited for all the same.
        services_.sendSupportReport = [&](SettingsServices::ReportCompletion done) {
            done(row.code, row.error);
        };
        // A known text, so that the failing rows can show that the clipboard was left alone.
        QGuiApplication::clipboard()->setText("old");
        auto& page = makePage();
        page.sendCSIButton->click();
        EXPECT_FALSE(page.sendCSIButton->isEnabled());
        ASSERT_TRUE(hv::test::processEventsUntil([&] { return page.presentedAlert() != nullptr; }, 2000));
        EXPECT_EQ(page.presentedAlert()->informativeText(), row.text);
        EXPECT_EQ(page.presentedAlert()->buttons().size(), row.openButton ? 2 : 1);
        EXPECT_EQ(QGuiApplication::clipboard()->text(), row.code ? QString::fromStdString(*row.code) : "old");
        page.presentedAlert()->buttons().front()->click();
        EXPECT_TRUE(page.sendCSIButton->isEnabled());
        EXPECT_FALSE(window_.isVisible()) << "dismissing closes the settings window";
        // Still a child of window_, so without this the pages of earlier rows would stay in the
        // window next to the new one. Deleting a child also takes it out of its parent, so the
        // window does not delete it twice.
        delete page_;
    }
}

TEST_F(DebugSettingsTest, ResetRemovesTokenPreferencesAndProfileAndQuitsWithoutTheSignOutAnswer) {
    bool tokenDeleted = false, profileRemoved = false;
    int terminations = 0;
    // Holds the answer to the sign-out, which lets the test send it after the program has already
    // asked to quit.
    std::function<void()> pendingLogout;
    services_.deleteAccountToken = [&] { tokenDeleted = true; };
    services_.removeVpnProfile = [&] { profileRemoved = true; };
    services_.logout = [&](std::function<void()> done) {
        pendingLogout = std::move(done);
    };  // never answered
    services_.terminate = [&] { ++terminations; };
    defaults_.set("selectedProtocol", "wireguard");
    auto& page = makePage();
    page.resetAllButton->click();
    // Everything down to the count of terminations is checked before any event is processed, so
    // the clean-up has to happen within the click while quitting is still to come.
    EXPECT_FALSE(window_.isVisible());
    EXPECT_TRUE(tokenDeleted) << "at once, not in the sign-out's answer";
    EXPECT_TRUE(profileRemoved);
    EXPECT_FALSE(defaults_.hasStoredValue("selectedProtocol"));
    EXPECT_EQ(terminations, 0);
    // The sign-out has not been answered, so only a time limit in the reset can end this wait.
    ASSERT_TRUE(hv::test::processEventsUntil([&] { return terminations > 0; }, 7000));
    // An answer that comes after all quits nothing more.
    pendingLogout();
    // Gives a second quit that was merely queued the chance to run before the count is checked.
    QApplication::processEvents();
    EXPECT_EQ(terminations, 1);
}

}  // namespace
}  // namespace hv::ui
