/*
 * Runs the whole feedback window against a local HTTPS emulator, from the click on Send to the
 * report, ticket or web address that results. Opening a window starts the collection; once it
 * ends, the tests switch rows, type into the form and send. The outcome shows in three places: the
 * emulator's records, the addresses the host was asked to open, and whether the window deleted
 * itself or stayed. SetUp replaces process-wide state such as the main queue, bundle information
 * and deployment, so TearDown has to put it back. Waiting is done by pumping Qt events, because
 * the window's work runs on this thread's event loop.
 */
#include "ui/feedback/FeedbackWindowController.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <QTest>
#include <fstream>

#include "emulator/ServiceEmulator.h"
#include "feedback/FeedbackDeployment.h"
#include "foundation/Settings.h"
#include "log/OrvoLogger.h"
#include "platform/BundleInfo.h"
#include "platform/UserDefaults.h"
#include "platform/qt/QtMainQueue.h"
#include "support/TempDir.h"
#include "support/TestPki.h"
#include "support/qt/QtTestApp.h"
#include "ui/feedback/FeedbackDebugDataViewController.h"
#include "ui/feedback/FeedbackResponseViewControllerSheet.h"
#include "ui/feedback/FeedbackViewController.h"

namespace hv::ui {
namespace {

using feedback::DebugDataGroup;
using ::testing::HasSubstr;
using ::testing::Not;

// Saves a picture of the widget when HV_FEEDBACK_SCREENSHOTS names a folder (run under Xvfb to look at it).
void screenshot(QWidget& widget, const std::string& name) {
    // Without the variable this does nothing. The result of saving is ignored, so a folder that
    // cannot be written does not fail a test.
    if (const char* folder = std::getenv("HV_FEEDBACK_SCREENSHOTS"))
        widget.grab().save(QString::fromStdString(std::string(folder) + "/" + name + ".png"));
}

// Holds the emulator, a host that records what the window asks of it, and the settings behind the
// model.
class FeedbackWindowTest : public ::testing::Test {
  protected:
    void SetUp() override {
        test::qtApp();
        // One queue for the whole process: the module's HTTP sessions live as long.
        static QtMainQueue* const queue = new QtMainQueue;
        // Installed anew for each test although the queue is created once, because TearDown takes
        // it out again.
        MainQueue::install(queue);
        // Fixes the name and version the code sees; the window title is checked against this
        // bundle name.
        BundleInfo::overrideMain(BundleInfo{"Halvane VPN", "com.halvanelabs.halvanemac", "1.5.3", "213"});
        // The certificate is issued for the loopback address and signed by the test root. That
        // root becomes the deployment's CA bundle below, without which the client would refuse the
        // connection.
        const auto leaf = pki.leaf("emulator", test::LeafOptions{{}, {"127.0.0.1"}});
        emulator::EmulatorOptions options;
        options.certificatePath = leaf.chain.string();
        options.keyPath = leaf.key.string();
        emulator = std::make_unique<emulator::ServiceEmulator>(options);
        // The emulator has to be running before its host and port are read for the report address
        // below.
        ASSERT_TRUE(emulator->start());
        feedback::FeedbackDeployment deployment;
        deployment.apiHost = "api.feedback.test";
        deployment.reportServiceUrl = "https://" + emulator->hostAndPort() + "/api/v2/report";
        deployment.caBundlePath = pki.root().cert.string();
        feedback::FeedbackDeployment::setCurrent(deployment);
        // Static, so it must be set before a window is opened; it shortens the pause before
        // collecting to 10 ms.
        FeedbackWindowController::startDelayMs = 10;

        host = std::make_shared<FeedbackHost>();
        host->appLog = [] { return std::string("newest\noldest\n"); };
        // Records the address instead of opening a browser. The fully encoded form keeps escapes
        // such as %20, so the tests compare what a browser would really be given.
        host->openUrl = [this](const QUrl& url) {
            opened.push_back(url.toString(QUrl::FullyEncoded).toStdString());
        };
        host->feedbackWindowClosed = [this] { ++closed; };
        // Reads the member at the time of the call, so a test can still change or reset the
        // configuration after SetUp.
        host->feedbackConfiguration = [this] { return configuration; };
        analytics::FeedbackConfiguration c;
        // The third entry, "report", is the name of the query parameter that carries the code. The
        // lang=de in the address lets the tests see what becomes of a query that was already
        // there.
        c.payload = {"https://support.example.test/form?lang=de", "support@example.test", "report", "linux"};
        configuration = c;
    }

    void TearDown() override {
        // Answers still on their way (a finish after the window closed) reach this test's main queue.
        test::processEventsUntil([] { return false; }, 200);
        emulator.reset();
        // These overrides are process-wide and would otherwise reach whichever test runs next.
        feedback::FeedbackDeployment::setCurrent({});
        BundleInfo::overrideMain(std::nullopt);
        // The queue goes last, because the answers handled at the top of this function are
        // delivered through it.
        MainQueue::install(nullptr);
    }

    // Opens a window and waits until its rows are listed.
    FeedbackWindowController* openWindow() {
        // Nothing here deletes the window: it deletes itself once closed. Tests therefore hold it
        // in a QPointer, which turns null at that moment.
        auto* window = new FeedbackWindowController(std::make_shared<Feedback>(settings, host));
        window->show();
        bool collected = false;
        // Connected before any events are pumped, so a quick collection cannot finish unnoticed.
        QObject::connect(window->wrapper(), &FeedbackWrapperViewController::collected,
                         [&] { collected = true; });
        // This wait serves the picture alone. If the overlay is not caught in time the picture is
        // skipped and the test goes on.
        if (test::processEventsUntil([&] { return window->wrapper()->blurView()->isShown(); }))
            screenshot(*window, "feedback-collecting");
        // The real condition for going on. Collection gathers data from the machine itself, hence
        // the generous 15 seconds.
        EXPECT_TRUE(test::processEventsUntil([&] { return collected; }, 15000));
        return window;
    }

    // Finds a row by its group, so tests do not depend on the order of the rows. Gives null when
    // the group has no row, so check the result where a section may be missing.
    FeedbackDebugDataCellView* cell(FeedbackWindowController* window, DebugDataGroup group) {
        for (auto* c : window->wrapper()->tabs()->debugDataScreen()->cells()) {
            if (c->debugData->group == group) return c;
        }
        return nullptr;
    }

    test::TempDir dir;
    UserDefaults defaults{dir / "preferences.json"};
    NotificationCenter center;
    Settings settings{defaults, center, Clock::system()};
    // Owns the certificate and key files the emulator is started with; declared before it and so
    // destroyed after it.
    test::TestPki pki;
    std::unique_ptr<emulator::ServiceEmulator> emulator;
    std::shared_ptr<FeedbackHost> host;
    // When empty there is no web form to open, which some tests bring about with reset().
    std::optional<analytics::FeedbackConfiguration> configuration;
    // The addresses handed to the host, in order, still percent-encoded.
    std::vector<std::string> opened;
    // Counts the host's window-closed calls, so a test can notice one that is missing or doubled.
    int closed = 0;
};

TEST_F(FeedbackWindowTest, ASectionSwitchedOffStaysOutOfTheUploadAndTheFormOpensWithTheCode) {
    QPointer<FeedbackWindowController> window = openWindow();
    ASSERT_TRUE(window);
    EXPECT_EQ(window->windowTitle(), "Halvane VPN Feedback");
    EXPECT_TRUE(window->isVisible());
    EXPECT_FALSE(window->windowFlags().testFlag(Qt::WindowStaysOnTopHint));
    EXPECT_FALSE(window->wrapper()->blurView()->isShown());
    auto cells = window->wrapper()->tabs()->debugDataScreen()->cells();
    ASSERT_GE(cells.size(), 8u);
    for (auto* c : cells) EXPECT_TRUE(c->switchButton->isOn()) << c->titleLabel->text().toStdString();
    // Saving to a file is offered on the application log's row alone; the other rows must hide the
    // button.
    for (auto* c : cells)
        EXPECT_EQ(c->saveLogButton->isHidden(), c->debugData->group != DebugDataGroup::appLog);

    auto* routes = cell(window, DebugDataGroup::routingTable);
    ASSERT_TRUE(routes);
    // A real click, so the path from the switch to the model is covered as well; the upload later
    // reads the model's flag.
    QTest::mouseClick(routes->switchButton, Qt::LeftButton);
    EXPECT_FALSE(routes->debugData->isEnabled);
    QTest::mouseClick(cell(window, DebugDataGroup::appLog)->disclosureButton, Qt::LeftButton);
    window->resize(560, 640);
    screenshot(*window, "feedback-debug-data");

    QTest::mouseClick(window->wrapper()->sendButton(), Qt::LeftButton);
    ASSERT_TRUE(test::processEventsUntil([&] { return !opened.empty(); }, 15000));
    // Nothing was typed, so the address carries just the code. The configured lang=de is replaced,
    // not extended.
    EXPECT_EQ(opened, std::vector<std::string>{"https://support.example.test/form?report=R1-hv_mac"});
    ASSERT_TRUE(test::processEventsUntil([&] { return window.isNull(); }));
    EXPECT_EQ(closed, 1);

    // The report is marked finished by a later request that may still be on its way after the
    // window is gone, so events are pumped until it arrives.
    test::processEventsUntil([&] { return emulator->support().reports().at("R1-hv_mac").finished; });
    const std::string report = emulator->support().reports().at("R1-hv_mac").texts.at(0);
    // Compared up to "Linux " because the rest depends on the machine. The switched-off section
    // must be missing together with its heading.
    EXPECT_THAT(report, HasSubstr("/TEV_PART/OS Version\nLinux "));
    EXPECT_THAT(report, HasSubstr("/TEV_PART/App.log\nnewest\noldest\n"));
    EXPECT_THAT(report, Not(HasSubstr("/TEV_PART/Routes (netstat -rn)")));
}

TEST_F(FeedbackWindowTest, ClosedBeforeTheUploadEndsTheFormStillOpens) {
    // Holds back the answer to the upload for 300 ms, so that the close below happens while the
    // upload is still running.
    emulator->script("POST", "/api/v2/report/R1-hv_mac/add",
                     {200, {}, R"({"result":"success"})", std::chrono::milliseconds(300)});
    QPointer<FeedbackWindowController> window = openWindow();
    QTest::mouseClick(window->wrapper()->sendButton(), Qt::LeftButton);
    window->close();
    // The window may be deleted within close() or a little later through the event loop; both are
    // accepted.
    ASSERT_TRUE(window.isNull() || test::processEventsUntil([&] { return window.isNull(); }));
    // The address is still opened with the window gone, so finishing an upload must not depend on
    // the window being alive.
    ASSERT_TRUE(test::processEventsUntil([&] { return !opened.empty(); }, 15000));
    EXPECT_EQ(opened, std::vector<std::string>{"https://support.example.test/form?report=R1-hv_mac"});
}

TEST_F(FeedbackWindowTest, AFailedUploadShowsTheErrorSheetAndOpensNothing) {
    // Creation fails, so there is no code to pass on and the web form must stay closed.
    emulator->script("POST", "/api/v2/report/create", {503, {}, "<html>maintenance</html>", {}});
    QPointer<FeedbackWindowController> window = openWindow();
    // Brings the form to the front, so Send is pressed from there and not from the list of
    // sections.
    window->wrapper()->tabs()->setCurrentIndex(0);
    QTest::mouseClick(window->wrapper()->sendButton(), Qt::LeftButton);
    ASSERT_TRUE(
        test::processEventsUntil([&] { return window->wrapper()->responseSheet() != nullptr; }, 15000));
    auto* sheet = window->wrapper()->responseSheet();
    // The sheet object exists before it is on screen, so its visibility is waited for separately
    // before it is read.
    ASSERT_TRUE(test::processEventsUntil([&] { return sheet->isVisible(); }));
    EXPECT_EQ(sheet->messageTextField->text(), "Error while sending your feedback. Please try again later.");
    EXPECT_FALSE(sheet->imageView->pixmap().isNull());
    EXPECT_EQ(sheet->okButton->text(), "Ok");
    screenshot(*window, "feedback-error-window");
    screenshot(*sheet, "feedback-error-sheet");
    EXPECT_TRUE(opened.empty());
    QTest::mouseClick(sheet->okButton, Qt::LeftButton);
    // No request was typed, so there is nothing to keep and OK closes the window as well. With
    // typed text the window stays open, as the failed ticket tests show.
    ASSERT_TRUE(test::processEventsUntil([&] { return window.isNull(); }));
    EXPECT_EQ(closed, 1);
}

TEST_F(FeedbackWindowTest, SendNoneLeavesEveryRowOffAndTheFormGetsDebugDataOff) {
    // Takes the web form away before the window opens, so sending can neither open an address nor
    // show one.
    configuration.reset();
    QPointer<FeedbackWindowController> window = openWindow();
    auto* screen = window->wrapper()->tabs()->debugDataScreen();
    QTest::mouseClick(screen->selectNoneButton, Qt::LeftButton);
    for (auto* c : screen->cells()) EXPECT_FALSE(c->switchButton->isOn());
    QTest::mouseClick(screen->selectAllButton, Qt::LeftButton);
    for (auto* c : screen->cells()) EXPECT_TRUE(c->switchButton->isOn());
    // Goes back to none after checking both buttons, because the state at the moment of sending
    // decides what is uploaded.
    QTest::mouseClick(screen->selectNoneButton, Qt::LeftButton);
    QTest::mouseClick(window->wrapper()->sendButton(), Qt::LeftButton);
    // With every row off there is no report to create. The window closes by itself and the
    // emulator must not have seen a single request, not even a creation.
    ASSERT_TRUE(test::processEventsUntil([&] { return window.isNull(); }));
    EXPECT_TRUE(opened.empty()) << "no form configured";
    EXPECT_TRUE(emulator->requests().empty()) << "nothing uploaded";
}

TEST_F(FeedbackWindowTest, TheFormAddressCarriesOnlyTheCodeAndMustBeHttps) {
    // Fills in just the address and the parameter name, the two entries this test varies or relies
    // on.
    auto config = [](std::string url) {
        analytics::FeedbackConfiguration c;
        c.payload = {std::move(url), "", "report", ""};
        return c;
    };
    // Writes "none" for a refused address, so accepted and refused ones can be compared in the
    // same way.
    auto url = [&](std::string address, std::optional<std::string> code) {
        auto u = FeedbackWrapperViewController::formUrl(config(std::move(address)), code);
        return u ? u->toString(QUrl::FullyEncoded).toStdString() : std::string("none");
    };
    // The whole configured query goes: lang and x are both replaced by the report parameter.
    EXPECT_EQ(url("https://support.example.test/form?lang=de&x=1", "ABC"),
              "https://support.example.test/form?report=ABC");
    EXPECT_EQ(url("https://support.example.test/form", "debug data off"),
              "https://support.example.test/form?report=debug%20data%20off");
    // Both characters must be escaped. A bare "&" would start a new parameter, and form decoders
    // read a bare "+" as a space.
    EXPECT_EQ(url("https://support.example.test/form", "a+b&c"),
              "https://support.example.test/form?report=a%2Bb%26c");
    // Without a code the parameter name stays, with neither a value nor an equals sign.
    EXPECT_EQ(url("https://support.example.test/form", std::nullopt),
              "https://support.example.test/form?report");
    // Any scheme but https gives no address at all; plain http, local files and custom schemes are
    // tried here.
    EXPECT_EQ(url("http://support.example.test/form", "ABC"), "none");
    EXPECT_EQ(url("file:///etc/passwd", "ABC"), "none");
    EXPECT_EQ(url("x-scheme-handler://open", "ABC"), "none");
}

TEST_F(FeedbackWindowTest, TheFormStoresEachFieldAndTheTicketType) {
    QPointer<FeedbackWindowController> window = openWindow();
    auto* form = window->wrapper()->tabs()->form();
    EXPECT_TRUE(form->languageSelectionPopUpButton->isHidden());
    EXPECT_EQ(form->issueTypePopUpButton->count(), 3);
    // Index 1 stands for a bug. The action is called by hand after the index is set, and it is
    // what copies the choice into the model.
    form->issueTypePopUpButton->setCurrentIndex(1);
    form->changeTicketTypeAction();
    EXPECT_EQ(form->feedback->ticketType, feedback::TicketType::bug);
    // Sends separate key events, so the model has to follow the typing without the test calling
    // anything on it.
    QTest::keyClicks(form->subjectTextField->normalTextField(), "Drops");
    QTest::keyClicks(form->nameTextField->normalTextField(), "Ana");
    QTest::keyClicks(form->emailTextField->normalTextField(), "ana@example.test");
    form->messageDescriptionTextField->setPlainText("It drops every morning.");
    EXPECT_EQ(form->feedback->subject, "Drops");
    EXPECT_EQ(form->feedback->name, "Ana");
    EXPECT_EQ(form->feedback->email, "ana@example.test");
    // A wider window lays the fields out anew: what was typed stays, and typing still reaches the model.
    window->resize(window->width() + 120, window->height());
    // Both conditions are needed. The inner frame may already have matched the old, narrower
    // field, so the 400-pixel check makes sure that the new width has arrived.
    ASSERT_TRUE(test::processEventsUntil([&] {
        return form->nameTextField->innerFieldFrame().width() > form->nameTextField->width() - 30 &&
               form->nameTextField->width() > 400;
    }));
    EXPECT_EQ(form->nameTextField->stringValue(), "Ana");
    // The inner edit is fetched again, as the new size may have replaced it. "belle" after "Ana"
    // gives "Anabelle" only if the old text was kept and the caret stands at its end.
    QTest::keyClicks(form->nameTextField->normalTextField(), "belle");
    EXPECT_EQ(form->feedback->name, "Anabelle");
    EXPECT_EQ(form->feedback->message, "It drops every morning.");
    EXPECT_TRUE(form->feedback->isValid);
    EXPECT_EQ(form->nameTextField->placeholderString(), "Name");
    EXPECT_EQ(form->nameTextField->normalTextField()->placeholderText(), "Name");
    window->wrapper()->tabs()->setCurrentIndex(0);
    screenshot(*window, "feedback-form");
    window->close();
}

// What the user types into the form, field by field.
void typeRequest(FeedbackViewController& form, const char* email, const char* message) {
    QTest::keyClicks(form.nameTextField->normalTextField(), "Ana");
    QTest::keyClicks(form.emailTextField->normalTextField(), email);
    QTest::keyClicks(form.subjectTextField->normalTextField(), "Drops");
    // Replaces the whole message, whereas the key clicks above add to what a field already holds.
    // Calling this twice on one form would double the name but not the message.
    form.messageDescriptionTextField->setPlainText(message);
}

TEST_F(FeedbackWindowTest, ATypedRequestBecomesAHelpDeskTicketWithTheReportCode) {
    // The same emulator plays the help desk, so the report and the ticket can both be read back
    // from it. It is set before the window opens.
    host->zendeskUrl = "https://" + emulator->hostAndPort();
    QPointer<FeedbackWindowController> window = openWindow();
    typeRequest(*window->wrapper()->tabs()->form(), "ana@example.test", "It drops every morning.");
    QTest::mouseClick(window->wrapper()->sendButton(), Qt::LeftButton);
    // The sheet pointer is null until an answer has come, so it is tested before its visibility.
    ASSERT_TRUE(test::processEventsUntil(
        [&] { return window->wrapper()->responseSheet() && window->wrapper()->responseSheet()->isVisible(); },
        15000));
    auto* sheet = window->wrapper()->responseSheet();
    EXPECT_EQ(sheet->messageTextField->text(), "Thank you for your feedback!");
    screenshot(*sheet, "feedback-ticket-sent");
    const auto tickets = emulator->support().tickets();
    ASSERT_EQ(tickets.size(), 1u);
    EXPECT_THAT(tickets[0], HasSubstr(R"("email":"ana@example.test")"));
    EXPECT_THAT(tickets[0], HasSubstr(R"("name":"Ana")"));
    EXPECT_THAT(tickets[0], HasSubstr("Drops"));
    EXPECT_THAT(tickets[0], HasSubstr("It drops every morning."));
    EXPECT_THAT(tickets[0], HasSubstr(R"("value":"R1-hv_mac")")) << "the report code rides along";
    // The code in the ticket must belong to a report the emulator really holds.
    EXPECT_TRUE(emulator->support().reports().count("R1-hv_mac"));
    EXPECT_TRUE(opened.empty()) << "the web form is not needed";
    QTest::mouseClick(sheet->okButton, Qt::LeftButton);
    ASSERT_TRUE(test::processEventsUntil([&] { return window.isNull(); }));
}

TEST_F(FeedbackWindowTest, AFailedTicketKeepsTheTypedRequestForAnotherTry) {
    host->zendeskUrl = "https://" + emulator->hostAndPort();
    // Scripted for one request only, so the attempt after the failure reaches the emulator's
    // normal answer.
    emulator->script("POST", "/api/v2/requests.json", {500, {}, "{}", {}});
    QPointer<FeedbackWindowController> window = openWindow();
    auto* form = window->wrapper()->tabs()->form();
    typeRequest(*form, "", "It drops every morning.");
    // One press of Send: tickets is how many the emulator must have stored in total afterwards.
    struct Try {
        const char* name;
        const char* email;  // typed on top of what is there
        std::size_t tickets;
    };
    // The order matters. The first try has no address and is refused before the help desk is
    // asked, which leaves the scripted 500 for the second. The third types nothing more, since the
    // address is still in its field, and one ticket is filed.
    for (const Try& attempt :
         {Try{"no e-mail address", "", 0}, Try{"the help desk fails", "ana@example.test", 0},
          Try{"the help desk answers", "", 1}}) {
        SCOPED_TRACE(attempt.name);
        QTest::keyClicks(form->emailTextField->normalTextField(), attempt.email);
        QTest::mouseClick(window->wrapper()->sendButton(), Qt::LeftButton);
        ASSERT_TRUE(test::processEventsUntil(
            [&] {
                return window->wrapper()->responseSheet() && window->wrapper()->responseSheet()->isVisible();
            },
            15000));
        EXPECT_EQ(emulator->support().tickets().size(), attempt.tickets);
        QTest::mouseClick(window->wrapper()->responseSheet()->okButton, Qt::LeftButton);
        // After a success OK closes the window, so the checks below, which need it open, apply to
        // the failed tries alone.
        if (attempt.tickets) break;
        // Gives a wrongly triggered close 100 ms to happen; without the pause the check below
        // could pass too early.
        test::processEventsUntil([] { return false; }, 100);
        ASSERT_FALSE(window.isNull()) << "the window stays with what was typed";
        EXPECT_EQ(form->messageDescriptionTextField->toPlainText(), "It drops every morning.");
        EXPECT_EQ(form->feedback->name, "Ana");
        EXPECT_TRUE(window->wrapper()->sendButton()->isEnabled());
    }
    ASSERT_TRUE(test::processEventsUntil([&] { return window.isNull(); }));
    EXPECT_TRUE(opened.empty());
}

TEST_F(FeedbackWindowTest, TheErrorSheetClosedAnyWayLetsTheRequestBeSentAgain) {
    host->zendeskUrl = "https://" + emulator->hostAndPort();
    // Three failures, one for each way of closing the sheet. With fewer, a later round would
    // succeed and close the window.
    emulator->script("POST", "/api/v2/requests.json", {500, {}, "{}", {}}, 3);
    QPointer<FeedbackWindowController> window = openWindow();
    auto* form = window->wrapper()->tabs()->form();
    typeRequest(*form, "ana@example.test", "It drops every morning.");
    // One way of dismissing the sheet. The three reach it by different routes, a button click, a
    // key press and a close call, and each must leave the form usable.
    struct Way {
        const char* name;
        std::function<void(FeedbackResponseViewControllerSheet&)> close;
    };
    const Way ways[] = {
        {"OK", [](auto& sheet) { QTest::mouseClick(sheet.okButton, Qt::LeftButton); }},
        {"Escape", [](auto& sheet) { QTest::keyClick(&sheet, Qt::Key_Escape); }},
        {"the title bar's close button", [](auto& sheet) { sheet.close(); }},
    };
    for (const Way& way : ways) {
        SCOPED_TRACE(way.name);
        // Checked at the start of each round, so a way of closing that leaves the button disabled
        // also stops the next round here.
        ASSERT_TRUE(window->wrapper()->sendButton()->isEnabled());
        QTest::mouseClick(window->wrapper()->sendButton(), Qt::LeftButton);
        ASSERT_TRUE(test::processEventsUntil(
            [&] {
                return window->wrapper()->responseSheet() && window->wrapper()->responseSheet()->isVisible();
            },
            15000));
        // The button stays disabled while the sheet is up, so the same request cannot be sent
        // twice meanwhile.
        EXPECT_FALSE(window->wrapper()->sendButton()->isEnabled());
        way.close(*window->wrapper()->responseSheet());
        test::processEventsUntil([] { return false; }, 100);
        ASSERT_FALSE(window.isNull()) << "the window stays with what was typed";
        EXPECT_EQ(form->messageDescriptionTextField->toPlainText(), "It drops every morning.");
        EXPECT_TRUE(window->wrapper()->sendButton()->isEnabled());
    }
    window->close();
}

TEST_F(FeedbackWindowTest, WithoutAHelpDeskTheWebFormCarriesTheTypedRequest) {
    // An empty address means there is no help desk, so what was typed travels in the web form's
    // query instead.
    host->zendeskUrl.clear();
    QPointer<FeedbackWindowController> window = openWindow();
    typeRequest(*window->wrapper()->tabs()->form(), "ana+vpn@example.test", "It drops & comes back.");
    QTest::mouseClick(window->wrapper()->sendButton(), Qt::LeftButton);
    ASSERT_TRUE(test::processEventsUntil([&] { return !opened.empty(); }, 15000));
    // The code comes first, then name, email, subject and message. The "+" and "@" in the address
    // and the "&" in the message are escaped, so none of them can break up the query.
    EXPECT_EQ(opened, std::vector<std::string>{"https://support.example.test/form?report=R1-hv_mac&name=Ana&"
                                               "email=ana%2Bvpn%40example.test&subject=Drops&"
                                               "message=It%20drops%20%26%20comes%20back."});
    ASSERT_TRUE(test::processEventsUntil([&] { return window.isNull(); }));
    EXPECT_TRUE(emulator->support().tickets().empty());

    // No web form either: the window stays with the request rather than dropping it.
    configuration.reset();
    // Drops the address from the first half, so the list starts empty for the second window.
    opened.clear();
    window = openWindow();
    typeRequest(*window->wrapper()->tabs()->form(), "ana@example.test", "Still there?");
    QTest::mouseClick(window->wrapper()->sendButton(), Qt::LeftButton);
    ASSERT_TRUE(test::processEventsUntil(
        [&] { return window->wrapper()->responseSheet() && window->wrapper()->responseSheet()->isVisible(); },
        15000));
    EXPECT_EQ(window->wrapper()->responseSheet()->state,
              FeedbackResponseViewControllerSheet::FeedbackResponseState::error);
    QTest::mouseClick(window->wrapper()->responseSheet()->okButton, Qt::LeftButton);
    test::processEventsUntil([] { return false; }, 100);
    // With neither a help desk nor a web form the request has nowhere to go, so even after OK the
    // typed text must still be there.
    ASSERT_FALSE(window.isNull());
    EXPECT_EQ(window->wrapper()->tabs()->form()->messageDescriptionTextField->toPlainText(), "Still there?");
    window->close();
}

TEST_F(FeedbackWindowTest, SaveLogWritesTheInMemoryLogOldestFirst) {
    test::TempDir logs;
    log::OrvoLogger logger(logs.path());
    // Sets the logger up before the two lines are written, so that they land in it.
    logger.setup(true, log::LogLevel::verbose);
    HV_LOG_INFO("first line of the session");
    HV_LOG_INFO("second line of the session");
    logger.flush();
    // The saved file comes from this logger and not from the row's text, which the fixture fills
    // with other content.
    host->writeLog = [&](const std::filesystem::path& file) { logger.writeLog(file); };
    std::filesystem::path proposed;
    const auto target = logs.path() / "saved.txt";
    // Stands in for the file dialog, which would otherwise wait for a user. It notes the proposed
    // path and answers with a file in the temporary folder.
    FeedbackDebugDataCellView::filePicker = [&](QWidget*, const QString& title,
                                                const std::filesystem::path& p) {
        EXPECT_EQ(title, "Save log to");
        proposed = p;
        return std::optional(target);
    };
    QPointer<FeedbackWindowController> window = openWindow();
    QTest::mouseClick(cell(window, DebugDataGroup::appLog)->saveLogButton, Qt::LeftButton);
    EXPECT_EQ(proposed.parent_path(), QDir::homePath().toStdString());
    // Month, day, hour and minute are padded to two digits: 31 January 2025 at 9:45 gives
    // 20250131-0945, so the names sort by time.
    EXPECT_EQ(
        FeedbackDebugDataCellView::proposedLogFile(QDateTime(QDate(2025, 1, 31), QTime(9, 45))).filename(),
        "Halvane-20250131-0945.txt");
    std::ifstream in(target);
    const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    ASSERT_THAT(text, HasSubstr("first line of the session"));
    // A smaller offset means the line was written earlier. The file runs oldest first, the
    // opposite of the sample text shown in the row.
    EXPECT_LT(text.find("first line of the session"), text.find("second line of the session"));
    window->close();
}

}  // namespace
}  // namespace hv::ui
