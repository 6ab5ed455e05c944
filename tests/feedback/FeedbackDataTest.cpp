/*
 * Drives debug data from collected sections to an uploaded report and a filed help desk ticket,
 * with one local emulator answering both services. The facade checks the ticket, collects, uploads
 * the enabled sections, stores the resulting code in the ticket and then files it. The fixture's
 * send() wraps that chain and waits for the completion, so a test can read the outcome, the ticket
 * and the emulator's records afterwards. The last test drops the facade and puts scripted answers
 * straight in front of the help desk client.
 */
#include "feedback/FeedbackData.h"

#include <gmock/gmock.h>

#include <gtest/gtest.h>
#include <atomic>

#include <nlohmann/json.hpp>

#include "feedback/FeedbackHttp.h"
#include "feedback/SupportServiceFixture.h"
#include "feedback/Zendesk.h"
#include "support/LogCapture.h"

namespace hv::feedback {
namespace {

using ::testing::HasSubstr;
using ::testing::StartsWith;
using G = DebugDataGroup;

// A facade whose collection gives fixed sections, so flows run without the tools.
class CannedFeedbackData : public FeedbackData {
  public:
    using FeedbackData::FeedbackData;
    // Lets a test tell whether send() got as far as collecting: it stays 0 when a ticket is
    // refused for a missing email or message.
    int collections = 0;
    void collect(const std::optional<std::string>&, const std::optional<std::string>&,
                 const std::optional<std::string>&) override {
        ++collections;
        // Assigned as a whole, so collecting twice still leaves two sections. enabledSections is
        // not touched here; a test that wants an upload has to choose the sections itself.
        data_ = {{G::osVersion, "Linux Debian 12"}, {G::routingTable, "default via 192.0.2.1"}};
    }
};

class FeedbackDataTest : public test::SupportServiceFixture {
  protected:
    // The defaults pass the email and message checks, so a test overrides just the part it wants
    // refused. The language is set by hand, which fixes the "english" expected in the ticket's
    // custom fields.
    std::shared_ptr<TicketData> ticket(std::string email = "ana@example.test",
                                       std::string message = "It drops.") {
        auto t = std::make_shared<TicketData>(email, message, "Ana", "Drops", TicketType::bug, "ana", 7,
                                              SupportedVpnProtocol::wireguard, std::nullopt, "Live");
        t->language = SupportedLanguage::english;
        return t;
    }

    struct TicketOutcome {
        // Atomic because the completion may run off the main thread while runUntil polls it. It is
        // written last in the callback, so a reader that sees true also sees the finished error
        // and onMainThread.
        std::atomic<bool> called{false};
        std::optional<FeedbackError> error;
        bool onMainThread = false;
    };

    std::shared_ptr<TicketOutcome> send(FeedbackData& facade, std::shared_ptr<TicketData> t) {
        // Shared with the callback, so the outcome itself stays alive even if the wait below gives
        // up before the answer comes.
        auto outcome = std::make_shared<TicketOutcome>();
        facade.send(t, [outcome, this](std::optional<FeedbackError> error) {
            outcome->error = error, outcome->onMainThread = loop.isCurrent(), outcome->called = true;
        });
        // EXPECT and not ASSERT, since the fatal macros can only be used in functions returning
        // void.
        EXPECT_TRUE(runUntil([&] { return outcome->called.load(); }));
        return outcome;
    }

    // Parses the stored request bodies in filing order, so at(0) is the first ticket of the test.
    // A body that is not JSON throws and fails the test.
    std::vector<nlohmann::json> tickets() const {
        std::vector<nlohmann::json> list;
        for (const auto& text : emulator->support().tickets()) list.push_back(nlohmann::json::parse(text));
        return list;
    }

    std::string zendeskUrl() const { return origin(); }
};

// The real facade is used without a collect() call. The answer comes before sendDebugData returns,
// which is why a plain bool is enough and nothing waits.
TEST_F(FeedbackDataTest, WithNothingCollectedTheReportIsDebugDataOffAtOnce) {
    FeedbackData facade(zendeskUrl(), "hv_mac", Brand::hv);
    bool called = false;
    facade.sendDebugData([&](auto code, auto error) {
        EXPECT_EQ(code, "debug data off");
        EXPECT_EQ(error, std::nullopt);
        called = true;
    });
    EXPECT_TRUE(called);
    EXPECT_TRUE(settledRequests().empty());
}

TEST_F(FeedbackDataTest, SendDebugDataUploadsEveryCollectedSectionUploadDebugDataOnlyTheEnabled) {
    CannedFeedbackData facade(zendeskUrl(), "hv_mac", Brand::hv);
    facade.collect(std::nullopt, std::nullopt, std::nullopt);
    std::atomic<int> answers{0};
    facade.enabledSections = {G::osVersion};
    facade.sendDebugData([&](auto, auto) { ++answers; });
    ASSERT_TRUE(runUntil([&] { return answers == 1; }));
    // sendDebugData replaces the selection with the collected groups: {osVersion} set before the
    // call has become {osVersion, routingTable} after it.
    EXPECT_EQ(facade.enabledSections, (std::set<G>{G::osVersion, G::routingTable}));

    // uploadDebugData keeps the selection as it is, so the second report holds the routes alone.
    facade.enabledSections = {G::routingTable};
    facade.uploadDebugData([&](auto, auto) { ++answers; });
    ASSERT_TRUE(runUntil([&] { return answers == 2; }));
    settledRequests();
    const auto reports = emulator->support().reports();
    // Each section is written as "/TEV_PART/" plus its title, a newline, the text and an empty
    // line. The code joins the emulator's running number with the application name given to the
    // facade.
    EXPECT_EQ(
        reports.at("R1-hv_mac").texts.at(0),
        "/TEV_PART/OS Version\nLinux Debian 12\n\n/TEV_PART/Routes (netstat -rn)\ndefault via 192.0.2.1\n\n");
    EXPECT_EQ(reports.at("R2-hv_mac").texts.at(0),
              "/TEV_PART/Routes (netstat -rn)\ndefault via 192.0.2.1\n\n");
}

TEST_F(FeedbackDataTest, ATicketNeedsAnEmailFirstThenAMessage) {
    CannedFeedbackData facade(zendeskUrl(), "hv_mac", Brand::hv);
    // With both missing the email error wins, which pins the order of the checks. Both checks come
    // before collection, so the counter stays 0 and no request goes out.
    EXPECT_EQ(send(facade, ticket("", ""))->error, (FeedbackError{FeedbackError::Kind::noEmail, {}}));
    EXPECT_EQ(send(facade, ticket("a@b.cd", ""))->error, (FeedbackError{FeedbackError::Kind::noMessage, {}}));
    EXPECT_EQ(facade.collections, 0);
    EXPECT_TRUE(settledRequests().empty());
}

TEST_F(FeedbackDataTest, TicketWithoutEnabledSectionsCarriesDebugDataOffAndUploadsNothing) {
    CannedFeedbackData facade(zendeskUrl(), "hv_mac", Brand::hv);
    // Kept in a variable because send() writes csiCode into this same shared ticket, where it is
    // read below.
    auto t = ticket();
    const auto outcome = send(facade, t);
    EXPECT_EQ(outcome->error, std::nullopt);
    EXPECT_TRUE(outcome->onMainThread);
    EXPECT_EQ(facade.collections, 1);
    EXPECT_EQ(t->csiCode, "debug data off");
    const auto requests = settledRequests();
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(requests[0].target, "/api/v2/requests.json");
    EXPECT_EQ(requests[0].header("Content-Type"), "application/json");
    EXPECT_EQ(requests[0].header("Accept"), "application/json");
    EXPECT_EQ(requests[0].header("Authorization"), std::nullopt);
    const auto filed = tickets().at(0);
    EXPECT_EQ(filed["requester"], (nlohmann::json{{"name", "Ana"}, {"email", "ana@example.test"}}));
    EXPECT_EQ(filed["subject"], "HV8_Live_1.5.3_Drops");
    EXPECT_EQ(filed["comment"]["body"], "It drops.");
    const auto& fields = filed["custom_fields"];
    // Twelve fields because a code is present, even if it is the text "debug data off". Without
    // any code the last one is left out and eleven remain. The checks go by position, so the order
    // of the fields matters.
    ASSERT_EQ(fields.size(), 12u);
    EXPECT_EQ(fields[0], (nlohmann::json{{"id", 30846405}, {"value", "Halvane VPN"}}));
    EXPECT_EQ(fields[10], (nlohmann::json{{"id", 360007048479}, {"value", "english"}}));
    EXPECT_EQ(fields[11], (nlohmann::json{{"id", 360018401179}, {"value", "debug data off"}}));
}

TEST_F(FeedbackDataTest, TicketCarriesTheReportCodeAndIsFiledWhateverTheUpload) {
    CannedFeedbackData facade(zendeskUrl(), "hv_mac", Brand::hv);
    facade.collect(std::nullopt, std::nullopt, std::nullopt);
    facade.enabledSections = {G::osVersion};
    auto t = ticket();
    EXPECT_EQ(send(facade, t)->error, std::nullopt);
    EXPECT_EQ(t->csiCode, "R1-hv_mac");
    EXPECT_EQ(tickets().at(0)["custom_fields"].back()["value"], "R1-hv_mac");

    // The failed creation yields no code, yet the ticket is still filed without an error. The
    // scripted answer is used up by this one request, so the third ticket gets a report again.
    emulator->script("POST", "/api/v2/report/create", {500, {}, "down", {}});
    auto second = ticket();
    EXPECT_EQ(send(facade, second)->error, std::nullopt);
    EXPECT_EQ(second->csiCode, std::nullopt);
    EXPECT_EQ(tickets().at(1)["custom_fields"].size(), 11u) << "no report-code field";

    // Here creation succeeds and adding the text fails. The code is already known by then, so the
    // ticket keeps R2; the failed creation before it used up no number.
    emulator->script("POST", "/api/v2/report/R2-hv_mac/add", {500, {}, "down", {}});
    auto third = ticket();
    EXPECT_EQ(send(facade, third)->error, std::nullopt);
    EXPECT_EQ(third->csiCode, "R2-hv_mac");
}

TEST_F(FeedbackDataTest, AnEmptyHelpDeskAddressFailsAfterTheUpload) {
    CannedFeedbackData facade("", "hv_mac", Brand::hv);
    facade.collect(std::nullopt, std::nullopt, std::nullopt);
    facade.enabledSections = {G::osVersion};
    const auto outcome = send(facade, ticket());
    EXPECT_EQ(outcome->error,
              FeedbackError::zendesk("Error sending zendesk ticket data: zendesk endpoint url is empty"));
    EXPECT_FALSE(outcome->onMainThread) << "on the report client's queue";
    // All three belong to the report upload, since an empty address leaves nowhere to post the
    // ticket.
    EXPECT_EQ(settledRequests().size(), 3u);
}

TEST_F(FeedbackDataTest, EveryHelpDeskAnswerGivesItsOutcome) {
    // An empty kind means the ticket counts as created; otherwise message is a fragment that the
    // error text must contain.
    struct Case {
        const char* name;
        emulator::ScriptedAnswer answer;
        std::optional<FeedbackError::Kind> kind;
        std::string message;
    };
    // A success status alone is not enough: 200 with "{}" or no body is a help desk error, and 201
    // without requester_id is a decoding error.
    const Case cases[] = {
        {"created",
         {201, {}, R"({"request":{"subject":"s","id":1,"requester_id":2}})", {}},
         std::nullopt,
         ""},
        {"request without requester_id",
         {201, {}, R"({"request":{"subject":"s","id":1}})", {}},
         FeedbackError::Kind::decodingError,
         "\"requester_id\""},
        {"not JSON",
         {502, {}, "<html>Bad gateway</html>", {}},
         FeedbackError::Kind::decodingError,
         "not valid JSON"},
        {"an empty object",
         {200, {}, "{}", {}},
         FeedbackError::Kind::zendeskError,
         "Zendesk create ticket error: Response: {}"},
        {"validation error",
         {422, {}, R"({"error":"RecordInvalid"})", {}},
         FeedbackError::Kind::zendeskError,
         "Zendesk create ticket error: Response: {\"error\":\"RecordInvalid\"}"},
        {"no body",
         {200, {}, "", {}},
         FeedbackError::Kind::zendeskError,
         "Zendesk create ticket error: Could not create ticket with these input parameters"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        emulator->script("POST", "/api/v2/requests.json", c.answer);
        test::LogCapture log;
        // The outer optional says whether an answer came, the inner one holds its error. Assigning
        // an empty error still fills the outer one, so success ends the wait too.
        std::optional<std::optional<FeedbackError>> result;
        // The client and the ticket are temporaries, gone before the wait below begins, so
        // createRequest must not rely on either staying alive.
        Zendesk(zendeskUrl(), Brand::hv, FeedbackHttp::shared())
            .createRequest(*ticket(), [&](std::optional<FeedbackError> error) { result = error; });
        ASSERT_TRUE(runUntil([&] { return result.has_value(); }));
        if (!c.kind) {
            EXPECT_EQ(*result, std::nullopt);
            continue;
        }
        ASSERT_TRUE(*result);
        EXPECT_EQ((*result)->kind, *c.kind);
        EXPECT_THAT((*result)->message, HasSubstr(c.message));
        // Help desk errors are logged with a "Zendesk Error: " prefix, decoding errors as their
        // bare message.
        EXPECT_TRUE(log.contains((*result)->kind == FeedbackError::Kind::zendeskError
                                     ? "Zendesk Error: " + c.message
                                     : (*result)->message));
    }
    bool called = false;
    Zendesk("::not a url", Brand::hv, FeedbackHttp::shared()).createRequest(*ticket(), [&](auto error) {
        EXPECT_EQ(error, FeedbackError::zendesk("Zendesk create ticket error: zendesk url build failed"));
        called = true;
    });
    EXPECT_TRUE(called) << "answered at once";
}

}  // namespace
}  // namespace hv::feedback
