#include "api/model/calls/ApiCall.h"

#include "platform/BundleInfo.h"
#include "platform/Locale.h"
#include "platform/UserDefaults.h"

namespace hv::api {

std::map<std::string, std::string> ApiCallV1::defaultParameters() const {
    const LocaleInfo locale = LocaleInfo::current();
    const std::string& build = BundleInfo::main().build;
    std::map<std::string, std::string> out = {
        {"language", locale.languageCode.empty() ? "en" : locale.languageCode},
        {"region", locale.regionCode.value_or("US")},
        {"version", build.empty() ? "7.x" : build},
        {"os", "mac"},
        {"partnersId", std::to_string(partnersId_)},
    };
    if (auto cid = UserDefaults::standard().string("cid")) out["clickid"] = *cid;
    if (aditionalParameters()) {
        for (const auto& [key, value] : *aditionalParameters()) out.emplace(key, value);
    }
    return out;
}

Parameters ApiCallV1::withDefaults(Parameters own) const {
    for (auto& [key, value] : defaultParameters()) own[key] = value;
    return own;
}

}  // namespace hv::api
