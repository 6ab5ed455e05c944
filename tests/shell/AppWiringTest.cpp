// What main() installs for the lower layers: without it events would be dropped and groups compute nothing.
#include "analytics/AppEvents.h"
#include "analytics/CustomPropertyGroup.h"
#include "analytics/EventChannel.h"
#include "analytics/TrackingGroups.h"
#include "analytics/TrackingPropertyGroups.h"
#include "analytics/TrackingSources.h"
#include "shell/AppFixture.h"
#include "shell/AppWiring.h"
#include "feedback/FeedbackDeployment.h"
#include "foundation/ClientConfiguration.h"

namespace hv::app::test {
namespace {

class AppWiringTest : public AppFixture {
  protected:
    // The installed instances are process-wide and would outlive this test, so a later test in the
    // same program would still find this one's channel, groups and tracker.
    void TearDown() override {
        analytics::EventChannel::setShared(nullptr);
        analytics::TrackingGroups::setShared(nullptr);
        analytics::CustomPropertyValueSource::setShared(nullptr);
        analytics::Tracker::setShared(nullptr);
        // This one is held by value behind a reference, so it is reset by assigning a
        // default-constructed object rather than a null pointer.
        analytics::TrackingSources::shared() = analytics::TrackingSources{};
    }
};

TEST_F(AppWiringTest, EventsReachTheCollectorWithComputedGroups) {
    // Installing comes before launch() and sign-in, so the sources checked below are read only
    // after the application has run with them in place.
    installSharedInstances(*settings_, *api_, tracker_);
    EXPECT_EQ(analytics::EventChannel::shared(), tracker_->event());
    const auto groups = analytics::TrackingGroups::shared();
    EXPECT_TRUE(dynamic_cast<analytics::EnvironmentPropertyGroup*>(groups->environment.get()));
    EXPECT_TRUE(dynamic_cast<analytics::PeoplePropertyGroup*>(groups->people.get()));
    EXPECT_TRUE(dynamic_cast<analytics::TrackingCustomPropertyValues*>(
        analytics::CustomPropertyValueSource::shared().get()));

    launch();
    signIn();
    const auto user = analytics::TrackingSources::shared().signedInUser();
    // Stops the test here when nobody is signed in, because the next line dereferences the user.
    ASSERT_TRUE(user);
    EXPECT_EQ(user->username, "demo@halvane.test");
    EXPECT_EQ(analytics::TrackingSources::shared().apiStatusLocation()->countryCode, "DE");

    tracker_->event()->setMaximumNumberOfEvents(1);
    tracker_->event()->start();
    // Drops what launch and sign-in already sent, so the wait below can only be met by a request
    // that arrives from here on.
    collector_.clearRequests();
    analytics::ApplicationLaunchedEvent().track();
    EXPECT_TRUE(collector_.waitForRequests(1, 5000ms));
}

TEST_F(AppWiringTest, SupportReportDeploymentComesFromTheConfigurationFileThenTheEnvironment) {
    ::setenv("HALVANE_REPORT_SERVICE_URL", "https://env-reports.test/api/v2/report", 1);
    ::setenv("HALVANE_LIVE_API_HOST", "env-api.test", 1);
    // The report address is given in both places and the file's value must win. The API host is
    // only in the environment, so it comes from there.
    applyDeploymentConfiguration(ClientConfiguration(nlohmann::json{
        {"reportServiceUrl", "https://reports.test/api/v2/report"}, {"caBundlePath", "/ca.pem"}}));
    ::unsetenv("HALVANE_REPORT_SERVICE_URL");
    ::unsetenv("HALVANE_LIVE_API_HOST");
    // A copy taken before the reset, so the checks still see what was applied while the shared
    // deployment is already empty again.
    const auto deployment = feedback::FeedbackDeployment::current();
    feedback::FeedbackDeployment::setCurrent({});
    EXPECT_EQ(deployment.reportServiceUrl, "https://reports.test/api/v2/report");
    EXPECT_EQ(deployment.apiHost, "env-api.test");
    // Built from apiHost, so a host that came from the environment must show up in the derived
    // address too.
    EXPECT_EQ(deployment.statusPingUrl(), "https://env-api.test/hv/status/ping");
    EXPECT_EQ(deployment.caBundlePath, "/ca.pem");
    EXPECT_EQ(api::ApiDeployment::caBundlePath(), "/ca.pem");
}

}  // namespace
}  // namespace hv::app::test
