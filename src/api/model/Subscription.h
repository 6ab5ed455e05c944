#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "api/core/Date.h"
#include "api/core/JsonReading.h"

namespace hv::api {

// Plan features the application acts on.
enum class FeatureId : int { lockClient = 23, dipSupported = 28, checkBannerBeforeConnect = 35 };

// Only the three known values give a feature.
std::optional<FeatureId> featureIdFromRawValue(std::int64_t raw);

struct Feature {
    std::int64_t id = 0;
    bool isEnabled = false;
    bool isVisible = false;
    std::string name;

    static Feature fromJson(const Json& value);
};

struct Plan {
    std::int64_t id = 0;
    std::vector<Feature> features;
    std::vector<std::int64_t> featureIds;
    std::int64_t maxDevices = 0;
    bool isFree = false;

    // Looks only at featureIds.
    bool hasFeature(FeatureId feature) const;
    static Plan fromJson(const Json& value);
};

struct ProductName {
    std::map<std::string, std::optional<std::string>> names;
    std::string defaultName;  // shown as the plan name

    static ProductName fromJson(const Json& value);
};

struct Product {
    std::int64_t id = 0;
    std::optional<ProductName> displayName;  // always present once decoded
    Plan plan;
    std::optional<bool> isRecurring;
    std::optional<std::int64_t> months;

    static Product fromJson(const Json& value);
};

struct Subscription {
    std::string type;
    bool active = false;
    std::int64_t daysLeft = 0;
    std::optional<Date> ends;
    Product product;
    std::optional<Date> started;
    std::optional<Date> canceled;

    bool hasFeature(FeatureId feature) const { return product.plan.hasFeature(feature); }
    // A cancel date is present, past or future.
    bool isCanceled() const { return canceled.has_value(); }

    static Subscription fromJson(const Json& value);
};

}  // namespace hv::api
