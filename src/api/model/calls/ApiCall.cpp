/*
 * Completes a version 1 call's parameters in three layers: the call's own keys, then the shared
 * defaults from locale, bundle and preferences, then the additional parameters. The last layer may
 * replace the call's own keys but not a default.
 */
#include "api/model/calls/ApiCall.h"

#include "platform/BundleInfo.h"
#include "platform/Locale.h"
#include "platform/UserDefaults.h"

namespace hv::api {

Parameters ApiCallV1::withDefaults(Parameters own) const {
    // Written straight into the call's map (every call sends them), without a map of their own to merge.
    const LocaleInfo locale = LocaleInfo::current();
    const std::string& build = BundleInfo::main().build;
    own.insert_or_assign("language", locale.languageCode.empty() ? std::string("en") : locale.languageCode);
    own.insert_or_assign("region", locale.regionCode.value_or("US"));
    own.insert_or_assign("version", build.empty() ? std::string("7.x") : build);
    own.insert_or_assign("os", std::string("mac"));
    own.insert_or_assign("partnersId", std::to_string(partnersId_));
    const auto cid = UserDefaults::standard().string("cid");
    if (cid) own.insert_or_assign("clickid", *cid);
    if (aditionalParameters()) {
        for (const auto& [key, value] : *aditionalParameters()) {
            // "clickid" is protected only when the preferences supplied one. Without a stored
            // "cid", an additional "clickid" is let through, and so is one among the call's own
            // keys.
            const bool isDefault = key == "language" || key == "region" || key == "version" || key == "os" ||
                                   key == "partnersId" || (cid && key == "clickid");
            if (!isDefault) own.insert_or_assign(key, value);
        }
    }
    return own;
}

}  // namespace hv::api
