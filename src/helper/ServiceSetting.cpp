/*
 * Converts a ServiceSetting to JSON and back. Reading is all or nothing: one missing required
 * field or one value of the wrong type rejects the whole record, so no half-filled setting comes
 * out.
 */
#include "helper/ServiceSetting.h"

namespace hv::helper {

namespace {

// A single item that is not text refuses the whole list, while an empty array gives an empty list,
// not none.
std::optional<std::vector<std::string>> stringList(const nlohmann::json& json) {
    if (!json.is_array()) return std::nullopt;
    std::vector<std::string> list;
    for (const auto& item : json) {
        if (!item.is_string()) return std::nullopt;
        list.push_back(item.get<std::string>());
    }
    return list;
}

}  // namespace

nlohmann::json toJson(const ServiceSetting& setting) {
    nlohmann::json json = {
        {"name", setting.name}, {"dnsServer", setting.dnsServer}, {"searchDomains", setting.searchDomains}};
    // Left out when unset, not written as null: the reader takes a present key that is not text as
    // an error.
    if (setting.fileContents) json["fileContents"] = *setting.fileContents;
    if (setting.linkTarget) json["linkTarget"] = *setting.linkTarget;
    return json;
}

std::optional<ServiceSetting> serviceSettingFromJson(const nlohmann::json& json) {
    if (!json.is_object() || !json.contains("name") || !json["name"].is_string()) return std::nullopt;
    // A missing key becomes a null value, which stringList refuses because it is no array.
    const auto servers = stringList(json.value("dnsServer", nlohmann::json()));
    const auto domains = stringList(json.value("searchDomains", nlohmann::json()));
    if (!servers || !domains) return std::nullopt;
    ServiceSetting setting{json["name"].get<std::string>(), *servers, *domains, std::nullopt, std::nullopt};
    if (json.contains("fileContents")) {
        if (!json["fileContents"].is_string()) return std::nullopt;
        setting.fileContents = json["fileContents"].get<std::string>();
    }
    if (json.contains("linkTarget")) {
        if (!json["linkTarget"].is_string()) return std::nullopt;
        setting.linkTarget = json["linkTarget"].get<std::string>();
    }
    return setting;
}

}  // namespace hv::helper
