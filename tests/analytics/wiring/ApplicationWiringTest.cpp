// What a running application gets when it installs nothing: the real event channel, property groups, custom
// values and sources. A test binary of its own, so the process-wide objects bind to this test's stores.
#include <gtest/gtest.h>

#include <mutex>

#include "analytics/ConnectionEvents.h"
#include "analytics/FeedbackTracker.h"
#include "analytics/Tracker.h"
#include "api/core/API.h"
#include "foundation/UserDefaultKeys.h"
#include "platform/BundleInfo.h"
#include "platform/UserDefaults.h"
#include "support/TempDir.h"
#include "support/VirtualRunLoop.h"

namespace hv::analytics {
namespace {

TEST(ApplicationWiring, ATrackedEventCarriesTheComputedGroupsValuesAndSources) {
    hv::test::TempDir dir;
    auto defaults = std::make_shared<UserDefaults>(dir / "preferences.json");
    defaults->registerDefaults(registeredUserDefaults());
    UserDefaults::setStandard(defaults);
    hv::test::VirtualRunLoop loop;
    BundleInfo::overrideMain(BundleInfo{"Halvane VPN", "com.halvanelabs.halvanemac", "1.5.3", "42"});
    // The attribution sink would post to the attribution service: keep this test on the machine.
    FeedbackTracker::setShared(std::make_shared<FeedbackTracker>(std::nullopt, nullptr));

    defaults->set("selectedProtocol", "wireguard");
    defaults->set("userLocation",
                  {{"ip", "203.0.113.7"}, {"countryname", "Netherlands"}, {"countrycode", "NL"}});
    api::Status status;
    status.location = api::UserLocation{"203.0.113.7", "Netherlands", "NL", "Amsterdam", 52.4, 4.9};
    api::API::shared().setCachedStatus(status);
    // A collector address nothing answers on; one event stays queued below the batch threshold.
    Tracker::shared()->event()->update("https://127.0.0.1:9/track", "0123456789abcdef0123456789abcdef");

    ConnectionAttemptEvent(ConnectionType::specificCountry, ConnectionSource::mainConnectButton, std::nullopt)
        .track();

    std::mutex mutex;
    std::optional<nlohmann::json> queued;
    Tracker::shared()->event()->tracker()->pendingEvents([&](nlohmann::json events) {
        std::lock_guard lock(mutex);
        queued = std::move(events);
    });
    ASSERT_TRUE(loop.runUntil([&] {
        std::lock_guard lock(mutex);
        return queued.has_value();
    }));
    ASSERT_EQ(queued->size(), 1u) << "the event channel is the event tracker";
    const auto& event = (*queued)[0];
    EXPECT_EQ(event.at("event"), "Connection attempt");
    const auto& p = event.at("properties");
    EXPECT_EQ(p.value("App Name", ""), "Halvane") << "environment group";
    EXPECT_EQ(p.value("mp_country_code", ""), "Netherlands") << "the stored user location, through Settings";
    EXPECT_EQ(p.value("Connection type", ""), "specific-country") << "connection group";
    EXPECT_EQ(p.value("VPN protocol selected", ""), "WireGuard®") << "custom values";
    EXPECT_EQ(p.value("$city", ""), "Amsterdam") << "the API's status location";
    EXPECT_EQ(p.value("country", ""), "Netherlands");
    EXPECT_EQ(p.value("token", ""), "0123456789abcdef0123456789abcdef");

    Tracker::shared()->event()->stop();
    FeedbackTracker::setShared(nullptr);
    BundleInfo::overrideMain(std::nullopt);
}

}  // namespace
}  // namespace hv::analytics
