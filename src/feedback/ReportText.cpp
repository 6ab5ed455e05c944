/*
 * Turns report sections and brands into their fixed texts and back, and assembles the report. The
 * section titles serve both as report headings and as lookup keys, so changing one changes what
 * debugDataGroup accepts. Overloads without a host read it from the current deployment and pass it
 * on.
 */
#include "feedback/ReportText.h"

#include "feedback/FeedbackDeployment.h"

namespace hv::feedback {

std::string title(DebugDataGroup group, const std::string& apiHost) {
    switch (group) {
        case DebugDataGroup::osVersion:
            return "OS Version";
        case DebugDataGroup::appVersion:
            return "App version";
        case DebugDataGroup::swVersion:
            return "sw_vers";
        case DebugDataGroup::networksDevices:
            return "ifconfig";
        case DebugDataGroup::routingTable:
            return "Routes (netstat -rn)";
        case DebugDataGroup::deviceInfo:
            return "Device info (uname)";
        case DebugDataGroup::dnsTest:
            return "DNS test (dig " + apiHost + ")";
        case DebugDataGroup::dnsConfig:
            return "DNS config (scutil --dns)";
        case DebugDataGroup::proxyConfig:
            return "Proxy config (scutil --proxy)";
        case DebugDataGroup::networkConfig:
            return "Network config (scutil --nwi)";
        case DebugDataGroup::pingApi:
            return "Ping API (curl -vvv " + FeedbackDeployment::statusPingUrl(apiHost) + ")";
        case DebugDataGroup::vpnConfig:
            return "VPN config (scutil --nc list)";
        case DebugDataGroup::appSettings:
            return "App settings";
        case DebugDataGroup::appLog:
            return "App.log";
        case DebugDataGroup::experiments:
            return "Experiments";
    }
    // Reached only by a value outside the enumeration, which gets an empty title.
    return {};
}

std::string title(DebugDataGroup group) {
    return title(group, FeedbackDeployment::current().apiHost);
}

std::optional<DebugDataGroup> debugDataGroup(std::string_view text) {
    // Read once for the whole search. A title built with another host, such as a dnsTest title
    // from before a deployment change, finds no group.
    const std::string apiHost = FeedbackDeployment::current().apiHost;
    for (DebugDataGroup group : kAllDebugDataGroups) {
        if (title(group, apiHost) == text) return group;
    }
    return std::nullopt;
}

std::string_view caseName(DebugDataGroup group) {
    // Indexed by the enumerator's number, so the order must follow DebugDataGroup: dnsTest is 6
    // and picks the seventh name. A new group needs an entry here too.
    static constexpr std::array<std::string_view, 15> names = {
        "osVersion",  "appVersion", "swVersion",   "networksDevices", "routingTable",
        "deviceInfo", "dnsTest",    "dnsConfig",   "proxyConfig",     "networkConfig",
        "pingApi",    "vpnConfig",  "appSettings", "appLog",          "experiments"};
    return names[static_cast<size_t>(group)];
}

std::string_view rawValue(Brand brand) {
    return brand == Brand::hv ? "HV8" : "QD";
}

std::optional<Brand> brand(std::string_view raw) {
    // The match is exact and case-sensitive, so "hv8" gives none.
    if (raw == "HV8") return Brand::hv;
    if (raw == "QD") return Brand::qd;
    return std::nullopt;
}

std::string makeReportText(const std::set<DebugDataGroup>& sections,
                           const std::map<DebugDataGroup, std::string>& data, const std::string& apiHost) {
    std::string text;
    // The set iterates by ascending enumerator value, which is what gives report order. With
    // osVersion and appLog enabled but data for appLog alone, the text is just
    // "/TEV_PART/App.log\n", the log and a blank line; data of a group that is not enabled is left
    // out.
    for (DebugDataGroup group : sections) {
        auto found = data.find(group);
        if (found == data.end()) continue;
        text += "/";
        text += kReportPartPrefix;
        text += "/" + title(group, apiHost) + "\n" + found->second + "\n\n";
    }
    return text;
}

std::string makeReportText(const std::set<DebugDataGroup>& sections,
                           const std::map<DebugDataGroup, std::string>& data) {
    return makeReportText(sections, data, FeedbackDeployment::current().apiHost);
}

}  // namespace hv::feedback
