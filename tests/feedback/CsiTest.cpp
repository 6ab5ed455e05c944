#include "feedback/Csi.h"

#include <gmock/gmock.h>

#include <gtest/gtest.h>
#include <atomic>

#include "emulator/SupportServices.h"
#include "feedback/FeedbackHttp.h"
#include "feedback/SupportServiceFixture.h"
#include "support/LogCapture.h"

namespace hv::feedback {
namespace {

using ::testing::HasSubstr;
using ::testing::StartsWith;

class CsiTest : public test::SupportServiceFixture {
  protected:
    struct Outcome {
        std::atomic<bool> called{false};
        int calls = 0;
        std::optional<std::string> code;
        std::optional<FeedbackError> error;
        bool onMainThread = true;
        bool onCallbackQueue = false;
    };

    std::shared_ptr<Outcome> upload(const std::string& report, const std::string& base = "") {
        auto outcome = std::make_shared<Outcome>();
        auto http = FeedbackHttp::shared();
        Csi::make(base.empty() ? reportUrl() : base, std::make_shared<AppVersionAndBuildNumberUseCase>(),
                  http)
            ->uploadReport(report, "hv_mac", std::nullopt, std::nullopt,
                           [outcome, http, this](auto code, auto error) {
                               outcome->code = code, outcome->error = error, ++outcome->calls;
                               outcome->onMainThread = loop.isCurrent();
                               outcome->onCallbackQueue = http->isCallbackQueue();
                               outcome->called = true;
                           });
        EXPECT_TRUE(runUntil([&] { return outcome->called.load(); }));
        return outcome;
    }
};

constexpr const char* kCreateBody =
    "--boundary\r\n"
    "Content-Disposition: form-data; name=\"team\"\r\n"
    "\r\n"
    "hv_mac\r\n"
    "--boundary\r\n"
    "Content-Disposition: form-data; name=\"meta\"\r\n"
    "\r\n"
    "{\"version\":\"1.5.3 (213)\",\"platform\":\"mac\"}\r\n"
    "--boundary--\r\n";

TEST_F(CsiTest, CreateAddAndFinishWithTheirExactBodies) {
    const std::string report = "/TEV_PART/OS Version\nLinux Debian\n\n";
    const auto outcome = upload(report);
    EXPECT_EQ(outcome->code, "R1-hv_mac");
    EXPECT_EQ(outcome->error, std::nullopt);
    EXPECT_EQ(outcome->calls, 1);
    EXPECT_FALSE(outcome->onMainThread);
    EXPECT_TRUE(outcome->onCallbackQueue);

    const auto requests = settledRequests();
    ASSERT_EQ(requests.size(), 3u);
    EXPECT_EQ(requests[0].method + " " + requests[0].target, "POST /api/v2/report/create");
    EXPECT_EQ(requests[0].header("Content-Type"), "multipart/form-data;boundary=\"boundary\"");
    EXPECT_EQ(requests[0].body, kCreateBody);
    EXPECT_EQ(requests[1].method + " " + requests[1].target, "POST /api/v2/report/R1-hv_mac/add");
    EXPECT_EQ(requests[1].header("Content-Type"), "multipart/form-data;boundary=\"boundary\"");
    EXPECT_EQ(
        requests[1].body,
        "--boundary\r\nContent-Disposition: form-data; name=\"report\"; filename=\"report.txt\"\r\n\r\n" +
            report + "\r\n--boundary--\r\n");
    EXPECT_EQ(requests[2].method + " " + requests[2].target, "POST /api/v2/report/R1-hv_mac/finish");
    EXPECT_EQ(requests[2].body, "");

    const auto stored = emulator->support().reports().at("R1-hv_mac");
    EXPECT_EQ(stored.meta, "{\"version\":\"1.5.3 (213)\",\"platform\":\"mac\"}");
    EXPECT_EQ(stored.texts, std::vector<std::string>{report});
    EXPECT_TRUE(stored.finished);
}

TEST_F(CsiTest, AnEmptyReportIsStillAddedAsTheClosingLineAlone) {
    EXPECT_EQ(upload("")->code, "R1-hv_mac");
    const auto requests = settledRequests();
    ASSERT_EQ(requests.size(), 3u);
    EXPECT_EQ(requests[1].body, "--boundary--\r\n");
}

TEST_F(CsiTest, AReportHoldingTheBoundaryGetsAnotherOne) {
    const std::string report = "/TEV_PART/App.log\nline\r\n--boundary\r\nline\r\n--boundary--\r\n\n\n";
    EXPECT_EQ(upload(report)->code, "R1-hv_mac");
    const auto requests = settledRequests();
    ASSERT_EQ(requests.size(), 3u);
    const auto parts =
        emulator::parseMultipart(requests[1].header("Content-Type").value_or(""), requests[1].body);
    ASSERT_TRUE(parts);
    ASSERT_EQ(parts->size(), 1u);
    EXPECT_EQ((*parts)[0].content, report);
    EXPECT_THAT(*requests[1].header("Content-Type"), StartsWith("multipart/form-data;boundary=\"hv-"));
    EXPECT_EQ(requests[0].body, kCreateBody);
}

TEST_F(CsiTest, EveryFailedCreateEndsTheUploadWithItsMessage) {
    struct Case {
        const char* name;
        emulator::ScriptedAnswer answer;
        std::string message;
    };
    const Case cases[] = {
        {"failed result",
         {200, {}, R"({"result":"failure","message":"team unknown"})", {}},
         "CSI create response error. Result: failure - Message: team unknown"},
        {"failed result without message",
         {200, {}, R"({"result":"failure"})", {}},
         "CSI create response error. Result: failure - Message: "},
        {"result in other letter case",
         {200, {}, R"({"result":"Success","code":"ABC"})", {}},
         "CSI create response error. Result: Success - Message: "},
        {"success without a code",
         {200, {}, R"({"result":"success"})", {}},
         "CSI create response error. No report code"},
        {"a code that would leave its path",
         {200, {}, R"({"result":"success","code":"../../admin"})", {}},
         "CSI create response error. Unusable report code"},
        {"HTML error page",
         {500, {}, "<html>Internal error</html>", {}},
         "CSI create response error. Cannot parse response: <html>Internal error</html>"},
        {"no result",
         {200, {}, R"({"code":"ABC"})", {}},
         "CSI create response error. Cannot parse response: {\"code\":\"ABC\"}"},
        {"code of another type",
         {200, {}, R"({"result":"success","code":7})", {}},
         "CSI create response error. Cannot parse response: {\"result\":\"success\",\"code\":7}"},
        {"an answer that is no UTF-8 text",
         {502, {}, "<html>\xff\xfe Gateway</html>", {}},
         "CSI create response error. Cannot parse response: <nil>"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        emulator->clearRequests();
        emulator->script("POST", "/api/v2/report/create", c.answer);
        test::LogCapture log;
        const auto outcome = upload("/TEV_PART/OS Version\nx\n\n");
        EXPECT_EQ(outcome->calls, 1);
        EXPECT_EQ(outcome->code, std::nullopt);
        EXPECT_EQ(outcome->error, FeedbackError::csi(c.message));
        EXPECT_TRUE(log.contains("CSI Error: " + c.message));
        EXPECT_EQ(settledRequests().size(), 1u) << "nothing is sent after a failed create";
    }
}

TEST_F(CsiTest, TransportFailuresAndUnusableAddresses) {
    auto deployment = FeedbackDeployment::current();
    deployment.requestTimeout = std::chrono::seconds(1);
    FeedbackDeployment::setCurrent(deployment);
    emulator->script("POST", "/api/v2/report/create",
                     {200, {}, R"({"result":"success","code":"X"})", std::chrono::milliseconds(1500)});
    auto slow = upload("r");
    ASSERT_TRUE(slow->error);
    EXPECT_THAT(slow->error->message,
                StartsWith("CSI create response error. Statuscode: unknown - Error: Optional("));

    auto refused = upload("r", "https://127.0.0.1:1/api/v2/report");
    ASSERT_TRUE(refused->error);
    EXPECT_THAT(refused->error->message,
                StartsWith("CSI create response error. Statuscode: unknown - Error: Optional("));

    emulator->clearRequests();
    auto unusable = upload("r", "not a url");
    EXPECT_EQ(unusable->error, FeedbackError::csi("Could not create CSI URL (create)"));
    EXPECT_TRUE(unusable->onMainThread) << "answered at once on the calling thread";
    EXPECT_TRUE(settledRequests().empty());
}

TEST_F(CsiTest, AFailedAddKeepsTheCodeAndStillFinishes) {
    struct Case {
        const char* name;
        emulator::ScriptedAnswer answer;
        std::string message;
    };
    const Case cases[] = {
        {"HTML error page",
         {500, {}, "<html>Bad gateway</html>", {}},
         "CSI add response error. Cannot parse response: <html>Bad gateway</html>"},
        {"failed result",
         {200, {}, R"({"result":"error","message":"too large"})", {}},
         "CSI add response error. Result: error - Message: too large"},
        {"empty answer", {200, {}, "", {}}, "CSI add response error. Cannot parse response: "},
        {"an answer that is no UTF-8 text",
         {500, {}, "\xc3\x28 broken", {}},
         "CSI add response error. Cannot parse response: <nil>"},
    };
    int report = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string code = "R" + std::to_string(++report) + "-hv_mac";
        emulator->clearRequests();
        emulator->script("POST", "/api/v2/report/" + code + "/add", c.answer);
        const auto outcome = upload("text");
        EXPECT_EQ(outcome->code, code);
        EXPECT_EQ(outcome->error, FeedbackError::csi(c.message));
        const auto requests = settledRequests();
        ASSERT_EQ(requests.size(), 3u);
        EXPECT_EQ(requests[2].target, "/api/v2/report/" + code + "/finish");
        EXPECT_TRUE(emulator->support().reports().at(code).finished);
    }
}

TEST_F(CsiTest, FinishAnswersOnTheMainQueueAndOnlyATransportFailureIsLogged) {
    test::LogCapture log;
    auto csi =
        Csi::make(reportUrl(), std::make_shared<AppVersionAndBuildNumberUseCase>(), FeedbackHttp::shared());
    csi->finishReport("NOSUCH");  // 404 from the service still counts as finished
    EXPECT_TRUE(runUntil([&] { return log.contains("CSI: finished report"); }));
    Csi::make("https://127.0.0.1:1/api/v2/report", std::make_shared<AppVersionAndBuildNumberUseCase>(),
              FeedbackHttp::shared())
        ->finishReport("ABC");
    EXPECT_TRUE(runUntil([&] { return log.contains("CSI: error finishing report - "); }));
    for (const auto& record : log.records()) {
        if (record.message.find("finished report") != std::string::npos ||
            record.message.find("error finishing") != std::string::npos) {
            EXPECT_THAT(record.function, HasSubstr("finishReport"));
        }
    }
}

}  // namespace
}  // namespace hv::feedback
