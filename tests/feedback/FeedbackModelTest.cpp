/*
 * Checks the form's model by itself, then two of the screens built on it. The model tests fill in
 * fields, call validate() or prepareTicket() and read the resulting flags, ticket and selected
 * sections; stored protocols come from preferences in a temporary folder. The screen tests show
 * real widgets and pump Qt events, because layout, painting and focus changes happen only as
 * events are handled. One of them measures the processor time spent on a very long log, the other
 * follows the keyboard focus through the form.
 */
#include "ui/feedback/Feedback.h"

#include <gtest/gtest.h>

#include <QPlainTextEdit>
#include <QTest>
#include <cstdlib>
#include <ctime>
#include <iostream>

#include "foundation/ClientEnviroment.h"
#include "foundation/HVConstants.h"
#include "foundation/Settings.h"
#include "platform/UserDefaults.h"
#include "support/TempDir.h"
#include "support/qt/QtTestApp.h"
#include "ui/feedback/FeedbackDebugDataViewController.h"
#include "ui/feedback/FeedbackViewController.h"

namespace hv::ui {
namespace {

using feedback::DebugDataGroup;
using feedback::SupportedLanguage;
using feedback::SupportedVpnProtocol;

// Builds models on throwaway preferences, so a test sees just the settings it stored itself.
class FeedbackModelTest : public ::testing::Test {
  protected:
    // Qt needs its application object before the first widget is created.
    void SetUp() override { test::qtApp(); }

    // Without a host the model has no signed-in user, and userName stays empty.
    std::shared_ptr<Feedback> model(std::shared_ptr<FeedbackHost> host = nullptr) {
        return std::make_shared<Feedback>(settings, std::move(host));
    }

    // The declaration order matters: defaults uses the folder, and settings uses defaults and
    // center. Members are destroyed in reverse, so each one outlives its users.
    test::TempDir dir;
    UserDefaults defaults{dir / "preferences.json"};
    NotificationCenter center;
    Settings settings{defaults, center, Clock::system()};
};

TEST_F(FeedbackModelTest, TheFormIsValidWithAnAddressEndingTheEmailAndEveryTextFilledIn) {
    struct Case {
        const char* email;
        bool valid;
    };
    const Case cases[] = {
        {"a@b.cd", true},         {"a@b.c", false},           {"x y a@b.cd", true},
        {"a@b.cd ", false},       {"a@@b.cd", false},         {"o'neil@b.cd", true},
        {"a.b+c-d@e-f.gh", true}, {"o\u2019neil@b.cd", true}, {"", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.email);
        auto f = model();
        // A single space counts as a filled-in name; validation does not trim it.
        f->email = c.email, f->name = " ", f->subject = "s", f->message = "m";
        f->validate();
        EXPECT_EQ(f->isValid, c.valid);
    }
    auto f = model();
    f->email = "a@b.cd", f->name = "n", f->subject = "s";
    f->validate();
    EXPECT_FALSE(f->isValid) << "no message";
}

TEST_F(FeedbackModelTest, ValidityIsPostedOnlyWhenItChanges) {
    std::vector<bool> posted;
    // The notification goes through the process-wide center, not the fixture's own. Its value must
    // be stored as a plain bool, as any_cast throws on any other type.
    auto token = NotificationCenter::defaultCenter().addObserver(
        Feedback::validityChangedNotification,
        [&](const Notification& n) { posted.push_back(std::any_cast<bool>(n.userInfo.at("value"))); });
    auto f = model();
    f->validate();  // invalid at first: nothing to say
    // Of the four validate() calls two post: invalid to invalid is silent, the complete form posts
    // true, the repeat is silent, and the shortened address posts false.
    f->email = "a@b.cd", f->name = "n", f->subject = "s", f->message = "m";
    f->validate();
    f->validate();
    f->email = "a@b";
    f->validate();
    EXPECT_EQ(posted, (std::vector<bool>{true, false}));
}

TEST_F(FeedbackModelTest, TheTicketTakesTheStoredProtocolsTheChannelAndTheEnabledRows) {
    struct Case {
        const char* name;
        std::optional<std::string> selected, lastUsed;
        SupportedVpnProtocol expectedSelected;
        std::optional<SupportedVpnProtocol> expectedLastUsed;
    };
    // The stored name "ipsec" maps to ikev2. Matching is case-sensitive, so "WireGuard" is
    // unknown. An unknown or missing selected protocol falls back to ikev2, whereas an unknown
    // last used one stays empty.
    const Case cases[] = {
        {"ipsec", "ipsec", "wireguard", SupportedVpnProtocol::ikev2, SupportedVpnProtocol::wireguard},
        {"other letter case", "WireGuard", std::nullopt, SupportedVpnProtocol::ikev2, std::nullopt},
        {"nothing stored", std::nullopt, "nonsense", SupportedVpnProtocol::ikev2, std::nullopt},
        {"openvpn_tcp", "openvpn_tcp", "auto", SupportedVpnProtocol::openvpn_tcp,
         SupportedVpnProtocol::auto_},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Clears the previous case's values; otherwise "nothing stored" would still find the
        // protocol of the case before it.
        defaults.removeAll();
        if (c.selected) defaults.set("selectedProtocol", *c.selected);
        if (c.lastUsed) defaults.set("lastUsedProtocol", *c.lastUsed);
        auto f = model();
        f->prepareTicket();
        EXPECT_EQ(f->ticketData->selectedVpnProtocol, c.expectedSelected);
        EXPECT_EQ(f->ticketData->lastUsedVpnProtocol, c.expectedLastUsed);
        EXPECT_EQ(f->ticketData->environment(), "Live");
    }
    EXPECT_EQ(environmentName(0), "Dev");
    EXPECT_EQ(environmentName(2), "Beta RC");
    EXPECT_EQ(environmentName(4), "Live RC");

    auto f = model();
    f->debugData = {std::make_shared<Feedback::DebugData>(DebugDataGroup::osVersion, "x"),
                    std::make_shared<Feedback::DebugData>(DebugDataGroup::appLog, "y"),
                    std::make_shared<Feedback::DebugData>(DebugDataGroup::routingTable, "z")};
    // One of three rows is switched off, so prepareTicket() must hand exactly the other two groups
    // to the facade.
    f->debugData[1]->isEnabled = false;
    // French text with German chosen makes the two sources disagree, so the checks can tell which
    // one filled the ticket's language.
    f->email = "a@b.cd", f->message = "Bonjour, la connexion se coupe tous les matins depuis la mise à jour.";
    f->language = SupportedLanguage::german;
    f->prepareTicket();
    EXPECT_EQ(f->feedbackData->enabledSections,
              (std::set{DebugDataGroup::osVersion, DebugDataGroup::routingTable}));
    EXPECT_EQ(f->ticketData->language, SupportedLanguage::german)
        << "the form's choice replaces the detection";
    EXPECT_EQ(f->ticketData->detectedLanguage(), "fr");
}

TEST_F(FeedbackModelTest, TheSignedInUserAndTheDisplayNames) {
    auto host = std::make_shared<FeedbackHost>();
    // The host is asked while the model is being built: userName and userId are read right after
    // construction, with no call in between.
    host->signedInUser = [] { return FeedbackHost::SignedInUser{"ana@example.test", 4711}; };
    auto f = model(host);
    EXPECT_EQ(f->userName, "ana@example.test");
    EXPECT_EQ(f->userId, 4711);
    EXPECT_EQ(model()->userName, std::nullopt);

    EXPECT_EQ(ticketTypeFromLocalizedName("Bug"), feedback::TicketType::bug);
    // Names must match exactly, letter case included.
    EXPECT_EQ(ticketTypeFromLocalizedName("bug"), std::nullopt);
    EXPECT_EQ(supportedLanguageFromLocalizedName("Romanian"), SupportedLanguage::romanian);
    // The region does not matter for a supported language: Austrian German gives german.
    // Portuguese is not among the supported ones and gives no value.
    EXPECT_EQ(supportedLanguage(LocaleInfo::parse("de_AT.UTF-8")), SupportedLanguage::german);
    EXPECT_EQ(supportedLanguage(LocaleInfo::parse("pt_BR.UTF-8")), std::nullopt);
    EXPECT_EQ(Feedback::DebugData(DebugDataGroup::swVersion, "").title(), "System version");
    EXPECT_EQ(Feedback::DebugData(DebugDataGroup::pingApi, "").title(), "Ping Api");
}

}  // namespace
}  // namespace hv::ui

namespace hv::ui {
namespace {

// Processor time of this thread in milliseconds: what the window's own thread spent, whatever else the
// machine runs.
double threadMilliseconds() {
    timespec now{};
    // Counts the calling thread alone, so work moved to another thread would not show up. Two
    // seconds and 500,000,000 ns give 2000 + 500 = 2500 ms.
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
    return now.tv_sec * 1e3 + now.tv_nsec / 1e6;
}

// The application log's row holds up to 10,000 lines: opening it and resizing the window with it open must
// not stall the window (a word-wrapped label laid out the whole text for each, seconds each time).
TEST_F(FeedbackModelTest, AFullAppLogOpensAndResizesWithoutStallingTheWindow) {
    // The remainders vary the numbers from line to line, and the whole text comes to well over a
    // megabyte.
    std::string log;
    for (int i = 0; i < 10000; ++i)
        log += "2026-12-17 09:04:14.123 [info] ApiVersion1.cpp:" + std::to_string(100 + i % 800) +
               " getStatus(onCompletion:) status call finished after " + std::to_string(i % 997) +
               " ms, interval 1200 s, location DE Berlin 203.0.113." + std::to_string(i % 250) + "\n";
    auto feedback = model();
    feedback->debugData.push_back(std::make_shared<Feedback::DebugData>(DebugDataGroup::appLog, log));
    FeedbackDebugDataViewController screen(feedback);
    // The row was put into the model directly, so the screen has to be told to build its cells
    // before cells() is read.
    screen.debugDataReady();
    screen.resize(520, 560);
    screen.show();
    // A condition that is never true turns this into a plain wait that handles events for the
    // given number of milliseconds.
    test::processEventsUntil([] { return false; }, 20);
    auto* row = screen.cells().at(0);

    // Handles the pending layout events, paints at once instead of queuing it, then handles
    // whatever the painting posted. Without this the costly work would fall outside the measured
    // span.
    const auto settled = [&] {
        QCoreApplication::processEvents();
        screen.repaint();
        QCoreApplication::processEvents();
    };
    double started = threadMilliseconds();
    QTest::mouseClick(row->disclosureButton, Qt::LeftButton);
    settled();
    const double opening = threadMilliseconds() - started;
    ASSERT_TRUE(row->debugDataLabel->isVisible());

    // Keeps the slowest of three steps, wider, narrower and wider again from 520, so a single slow
    // resize cannot hide behind quick ones.
    double resizing = 0;
    for (int width : {600, 460, 700}) {
        started = threadMilliseconds();
        screen.resize(width, 560);
        settled();
        resizing = std::max(resizing, threadMilliseconds() - started);
    }
    std::cout << "10,000-line app log: opened in " << opening << " ms, resized in at most " << resizing
              << " ms (processor time)\n";
    EXPECT_LT(opening, 500);
    EXPECT_LT(resizing, 250);
    // A picture of the open row when HV_FEEDBACK_SCREENSHOTS names a folder (run under Xvfb to look at it).
    if (const char* folder = std::getenv("HV_FEEDBACK_SCREENSHOTS"))
        screen.grab().save(QString::fromStdString(std::string(folder) + "/feedback-app-log-open.png"));
}

// The form's fields rebuild their inner line edit for every new size and placeholder; Tab still walks the
// form from top to bottom and Shift+Tab back.
TEST_F(FeedbackModelTest, TabWalksTheFormInOrderAfterTheFieldsRebuiltThemselves) {
    FeedbackViewController form(model());
    form.resize(480, 520);
    form.show();
    // Changing the size after show() makes the fields replace their inner edits, which is the
    // situation under test; the wait below lets that finish.
    form.resize(520, 560);
    test::processEventsUntil([] { return false; }, 50);
    // These pointers are taken after the rebuild, since an inner edit fetched earlier may have
    // been replaced.
    const std::vector<QWidget*> order = {
        form.nameTextField->normalTextField(), form.emailTextField->normalTextField(),
        form.subjectTextField->normalTextField(), form.messageDescriptionTextField};
    form.nameTextField->becomeFirstResponder();
    ASSERT_EQ(form.focusWidget(), order[0]);
    for (std::size_t i = 1; i < order.size(); ++i) {
        SCOPED_TRACE(i);
        QTest::keyClick(form.focusWidget(), Qt::Key_Tab);
        EXPECT_EQ(form.focusWidget(), order[i]);
    }
    // Back from the subject (a Tab in the message is text).
    form.subjectTextField->becomeFirstResponder();
    // Counts down safely with an unsigned index: the test sees 2 then 1, the body runs with 1
    // (email) and 0 (name).
    for (std::size_t i = 2; i-- > 0;) {
        SCOPED_TRACE(i);
        QTest::keyClick(form.focusWidget(), Qt::Key_Backtab, Qt::ShiftModifier);
        EXPECT_EQ(form.focusWidget(), order[i]);
    }
}

}  // namespace
}  // namespace hv::ui
