// The parameters every version-1 call sends: its own keys, with the defaults and the additional parameters
// written over them in their order of precedence.
#include <gtest/gtest.h>

#include <cstdlib>

#include "api/model/calls/ApiCall.h"
#include "platform/BundleInfo.h"
#include "platform/UserDefaults.h"
#include "support/TempDir.h"

namespace hv::api {
namespace {

// Minimal concrete call whose parameters() passes the keys given by a row through withDefaults, so
// the test sees the merge itself. The response handler is empty because the test only reads the
// parameters and sends nothing.
class OwnKeysCall final : public ApiCallV1 {
  public:
    explicit OwnKeysCall(Parameters own)
        : ApiCallV1(7, "https://api.example.test/hv/"), own_(std::move(own)) {}
    HttpMethod method() const override { return HttpMethod::get; }
    Endpoint endpoint() const override { return Endpoint::status; }
    Parameters parameters() const override { return withDefaults(own_); }
    ParameterEncoding encoding() const override { return ParameterEncoding::url; }
    void handleResponse(const std::optional<std::string>&, int, const std::optional<ApiError>&) override {}

  private:
    Parameters own_;
};

TEST(CallParameters, DefaultsWinOverOwnKeysAndAdditionalOnesOverTheRest) {
    struct Row {
        const char* name;
        Parameters own;
        std::optional<std::string> cid;
        std::optional<std::map<std::string, std::string>> additional;
        std::string expected;
    };
    // The version is the last BundleInfo field set below, language and region come from the de_AT
    // locale, and partnersId is the first argument OwnKeysCall gives its base. Expected strings
    // list their keys in sorted order.
    const std::string defaults = "language=de&os=mac&partnersId=7&region=AT&version=123";
    // In the fourth row the additional rid=9 replaces the own rid=5 and extra=1 is added, but os
    // stays mac and clickid stays abc, since the preferences outrank an additional click id.
    const std::vector<Row> rows = {
        {"defaults only", {}, std::nullopt, std::nullopt, defaults},
        {"own keys kept, a default wins a collision",
         {{"language", std::string("xx")}, {"rid", std::int64_t{5}}},
         std::nullopt,
         std::nullopt,
         "language=de&os=mac&partnersId=7&region=AT&rid=5&version=123"},
        {"the click id from the preferences",
         {},
         "abc",
         std::nullopt,
         "clickid=abc&language=de&os=mac&partnersId=7&region=AT&version=123"},
        {"additional keys over own ones, not over the defaults",
         {{"rid", std::string("5")}},
         "abc",
         std::map<std::string, std::string>{{"clickid", "z"}, {"os", "linux"}, {"extra", "1"}, {"rid", "9"}},
         "clickid=abc&extra=1&language=de&os=mac&partnersId=7&region=AT&rid=9&version=123"},
        {"an additional click id without one in the preferences",
         {},
         std::nullopt,
         std::map<std::string, std::string>{{"clickid", "z"}},
         "clickid=z&language=de&os=mac&partnersId=7&region=AT&version=123"},
    };

    test::TempDir dir;
    auto store = std::make_shared<UserDefaults>(dir / "defaults.json");
    UserDefaults::setStandard(store);
    BundleInfo::overrideMain(BundleInfo{"n", "id", "1.0", "123"});
    const char* previous = std::getenv("LC_ALL");
    // Copied before setenv, which may invalidate the text getenv returned. Afterwards the pointer
    // serves only to tell an unset variable from a set one.
    const std::string kept = previous ? previous : "";
    ::setenv("LC_ALL", "de_AT.UTF-8", 1);
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        if (row.cid) {
            store->set("cid", *row.cid);
        } else {
            // The store is shared by the rows, so without the removal the abc of the fourth row
            // would still be there for the fifth, which expects clickid=z.
            store->remove("cid");
        }
        OwnKeysCall call(row.own);
        call.setAditionalParameters(row.additional);
        EXPECT_EQ(queryString(call.parameters()), row.expected);
    }
    if (previous) {
        ::setenv("LC_ALL", kept.c_str(), 1);
    } else {
        ::unsetenv("LC_ALL");
    }
    // Locale, bundle and standard defaults are process-wide, so each is put back for the tests
    // that run later.
    BundleInfo::overrideMain(std::nullopt);
    UserDefaults::setStandard(nullptr);
}

}  // namespace
}  // namespace hv::api
