#pragma once

#include <gtest/gtest.h>

#include <memory>

#include "analytics/CustomPropertyGroup.h"
#include "analytics/EventChannel.h"
#include "analytics/FeedbackTracker.h"
#include "analytics/TrackingDefaults.h"
#include "analytics/TrackingGroups.h"
#include "foundation/UserDefaultKeys.h"
#include "platform/BundleInfo.h"
#include "platform/UserDefaults.h"
#include "support/TempDir.h"
#include "support/VirtualRunLoop.h"

namespace hv::analytics::test {

// A group whose values a test sets by hand; update() counts its calls and leaves the values alone.
class FixedGroup : public TrackingPropertyGroup {
  public:
    int updates = 0;
    void update() override { ++updates; }
};

// Custom values a test sets by hand; unset properties are left out.
class FixedCustomValues : public CustomPropertyValueSource {
  public:
    std::map<CustomTrackingProperty, CustomPropertyValue> values;
    CustomPropertyValue value(CustomTrackingProperty property) const override {
        const auto it = values.find(property);
        return it == values.end() ? CustomPropertyValue{} : it->second;
    }
};

// Records what the event channel was given.
class RecordingChannel : public EventChannel {
  public:
    std::vector<nlohmann::json> submitted;  // each event's name and properties at submit time
    bool dropEvents = false;                // an opted-out channel: no callback
    void submit(BaseClientEvent& event, Callback callback) override {
        if (dropEvents) return;
        submitted.push_back({{"event", event.event}, {"properties", event.properties}});
        callback(std::nullopt);
    }
};

// Fresh preferences (with the launch defaults registered), tracking state and groups on a virtual clock;
// the attribution sink records dictionaries without sending them.
class AnalyticsFixture : public ::testing::Test {
  protected:
    void SetUp() override {
        defaults_ = std::make_shared<UserDefaults>(dir_ / "preferences.json");
        defaults_->registerDefaults(registeredUserDefaults());
        UserDefaults::setStandard(defaults_);
        TrackingDefaults::shared() = TrackingDefaults{};
        groups_ = std::make_shared<TrackingGroups>();
        for (auto* slot : {&groups_->environment, &groups_->trafficSource, &groups_->conversion,
                           &groups_->subscription, &groups_->connection, &groups_->people}) {
            *slot = std::make_shared<FixedGroup>();
        }
        TrackingGroups::setShared(groups_);
        customValues_ = std::make_shared<FixedCustomValues>();
        CustomPropertyValueSource::setShared(customValues_);
        channel_ = std::make_shared<RecordingChannel>();
        EventChannel::setShared(channel_);
        sink_ = std::make_shared<FeedbackTracker>(std::nullopt, nullptr);
        FeedbackTracker::setShared(sink_);
    }
    void TearDown() override {
        FeedbackTracker::setShared(nullptr);
        EventChannel::setShared(nullptr);
        CustomPropertyValueSource::setShared(nullptr);
        TrackingGroups::setShared(nullptr);
        TrackingDefaults::shared() = TrackingDefaults{};
        UserDefaults::setStandard(nullptr);
        BundleInfo::overrideMain(std::nullopt);
    }

    FixedGroup& group(std::shared_ptr<TrackingPropertyGroup> TrackingGroups::*slot) {
        return static_cast<FixedGroup&>(*((*groups_).*slot));
    }
    std::int64_t counter(const char* key) const { return defaults_->integer(key).value_or(0); }

    hv::test::TempDir dir_;
    hv::test::VirtualRunLoop loop_;
    std::shared_ptr<UserDefaults> defaults_;
    std::shared_ptr<TrackingGroups> groups_;
    std::shared_ptr<FixedCustomValues> customValues_;
    std::shared_ptr<RecordingChannel> channel_;
    std::shared_ptr<FeedbackTracker> sink_;
};

}  // namespace hv::analytics::test
