/*
 * Builds the texts that describe this installation to the banner server. A full set of defaults
 * comes first, and a signed-in user then overwrites the five plan and subscription entries, so the
 * set of keys is the same with or without a user.
 */
#include "foundation/BannerTargeting.h"

namespace hv {

namespace {
std::string orUnknown(const std::string& text) {
    return text.empty() ? "unknown" : text;
}
}  // namespace

std::map<std::string, std::string> BannerTargeting::parameters() const {
    // Missing counts are sent as "0", not "unknown"; osVersion and randomId go out as they are,
    // even when empty.
    std::map<std::string, std::string> out{
        {"Connection_attempts", std::to_string(connectionAttempts.value_or(0))},
        {"Successful_connections", std::to_string(successfulConnections.value_or(0))},
        {"Client_Language", orUnknown(language)},
        {"Country", orUnknown(region)},
        {"os_version", osVersion},
        {"Plan_ID", "unknown"},
        {"Plan_Type", "unkown"},
        {"Product_ID", "unkown"},
        {"Application_launches", std::to_string(applicationLaunches.value_or(0))},
        {"Autorenewal Disabled", "unknown"},
        {"Days Left", "unknown"},
        {"App Version", orUnknown(appBuild)},
        {"rid", randomId},
    };
    if (user) {
        const auto& subscription = user->subscription;
        out["Plan_ID"] = std::to_string(subscription.product.plan.id);
        // The free test comes first, so a free plan reads "free" even when its subscription is not
        // active.
        out["Plan_Type"] = subscription.product.plan.isFree ? "free"
                           : subscription.active            ? "paid"
                                                            : "unkown";
        out["Product_ID"] = std::to_string(subscription.product.id);
        out["Autorenewal Disabled"] = subscription.canceled ? "true" : "false";
        out["Days Left"] = std::to_string(subscription.daysLeft);
    }
    return out;
}

}  // namespace hv
