/*
 * Decodes a subscription and the records nested in it from a parsed document.
 * Subscription::fromJson goes down through Product to ProductName and Plan, and Plan decodes its
 * list of Feature records, so a required value that fails at the bottom fails the whole
 * subscription. Values read leniently, such as the dates, do not have to be there.
 */
#include "api/model/Subscription.h"

#include <algorithm>

namespace hv::api {
namespace {
// Flags the service sends as integers: true exactly for 1; a JSON Boolean fails.
bool requiredFlag(const Json& object, const char* key) {
    return json::requiredInt(object, key) == 1;
}

std::optional<Date> optionalDateText(const Json& object, const char* key) {
    return decodeLenientDate(object, key);
}
}  // namespace

std::optional<FeatureId> featureIdFromRawValue(std::int64_t raw) {
    // The cast is reached only for listed numbers: 28 gives dipSupported, 29 gives nothing. The
    // cases repeat the enumerators, so a new feature has to be added in both places.
    switch (raw) {
        case 23:
        case 28:
        case 35:
            return static_cast<FeatureId>(raw);
        default:
            return std::nullopt;
    }
}

Feature Feature::fromJson(const Json& value) {
    const Json& object = json::object(value, "Feature");
    Feature feature;
    feature.id = json::requiredInt(object, "id");
    feature.isEnabled = requiredFlag(object, "enabled");
    feature.isVisible = requiredFlag(object, "visible");
    feature.name = json::requiredString(object, "internal_name");
    return feature;
}

bool Plan::hasFeature(FeatureId feature) const {
    // Compared as integers, because featureIds also holds ids that have no enumerator.
    return std::find(featureIds.begin(), featureIds.end(), static_cast<std::int64_t>(feature)) !=
           featureIds.end();
}

Plan Plan::fromJson(const Json& value) {
    const Json& object = json::object(value, "Plan");
    Plan plan;
    plan.id = json::requiredInt(object, "id");
    const Json& features = json::required(object, "features");
    // Checked before the loop, since looping over a JSON object would visit its values as if they
    // were elements.
    if (!features.is_array()) json::throwTypeMismatch("features", "Array");
    for (const auto& element : features) plan.features.push_back(Feature::fromJson(element));
    const Json& ids = json::required(object, "features_ids");
    if (!ids.is_array()) json::throwTypeMismatch("features_ids", "Array");
    for (const auto& element : ids) {
        const auto id = json::asInt(element);
        // One element that is not an integer fails the whole plan; it is not dropped.
        if (!id) json::throwTypeMismatch("features_ids", "Int");
        // Unknown and repeated ids are kept in the order of the answer.
        plan.featureIds.push_back(*id);
    }
    plan.maxDevices = json::requiredInt(object, "max_devices");
    plan.isFree = requiredFlag(object, "free");
    return plan;
}

ProductName ProductName::fromJson(const Json& value) {
    const Json& object = json::object(value, "ProductName");
    ProductName name;
    const Json& strings = json::required(object, "strings");
    if (!strings.is_object()) json::throwTypeMismatch("strings", "Dictionary");
    for (const auto& [key, text] : strings.items()) {
        if (text.is_null()) {
            // The key stays in the map without a text, which keeps a null apart from a key that
            // was not sent.
            name.names[key] = std::nullopt;
        } else if (text.is_string()) {
            name.names[key] = text.get<std::string>();
        } else {
            json::throwTypeMismatch("strings", "String");
        }
    }
    name.defaultName = json::requiredString(object, "default_string");
    return name;
}

Product Product::fromJson(const Json& value) {
    const Json& object = json::object(value, "Product");
    Product product;
    // Unlike the ids of Plan and Feature, this one falls back to 0 instead of failing.
    product.id = decodeLenientInt(object, "id").value_or(0);
    product.displayName = ProductName::fromJson(json::required(object, "displayname_localization"));
    product.plan = Plan::fromJson(json::required(object, "plan"));
    product.isRecurring = decodeLenientBool(object, "recurring");
    product.months = decodeLenientInt(object, "months");
    return product;
}

Subscription Subscription::fromJson(const Json& value) {
    const Json& object = json::object(value, "Subscription");
    Subscription subscription;
    subscription.active = requiredFlag(object, "active");
    subscription.daysLeft = json::requiredInt(object, "days_left");
    subscription.product = Product::fromJson(json::required(object, "product"));
    subscription.type = json::stringOrNone(object, "type").value_or("");
    subscription.ends = optionalDateText(object, "enddate");
    subscription.started = optionalDateText(object, "startdate");
    // isCanceled() goes by this value alone, so without a decoded date the subscription counts as
    // not canceled.
    subscription.canceled = optionalDateText(object, "canceldate");
    return subscription;
}

}  // namespace hv::api
