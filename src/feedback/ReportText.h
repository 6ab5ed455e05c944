#pragma once

#include <array>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <string_view>

namespace hv::feedback {

// The sections of the support report, in report order.
enum class DebugDataGroup : int {
    osVersion = 0,
    appVersion,
    swVersion,
    networksDevices,
    routingTable,
    deviceInfo,
    dnsTest,
    dnsConfig,
    proxyConfig,
    networkConfig,
    pingApi,
    vpnConfig,
    appSettings,
    appLog,
    experiments,
};

inline constexpr std::array<DebugDataGroup, 15> kAllDebugDataGroups = {
    DebugDataGroup::osVersion,       DebugDataGroup::appVersion,   DebugDataGroup::swVersion,
    DebugDataGroup::networksDevices, DebugDataGroup::routingTable, DebugDataGroup::deviceInfo,
    DebugDataGroup::dnsTest,         DebugDataGroup::dnsConfig,    DebugDataGroup::proxyConfig,
    DebugDataGroup::networkConfig,   DebugDataGroup::pingApi,      DebugDataGroup::vpnConfig,
    DebugDataGroup::appSettings,     DebugDataGroup::appLog,       DebugDataGroup::experiments};

// The section's title: its heading in the report and its raw value. The titles of dnsTest and pingApi name
// the REST API host of the deployment ("DNS test (dig <host>)", "Ping API (curl -vvv <status ping URL>)").
std::string title(DebugDataGroup group);
std::string title(DebugDataGroup group, const std::string& apiHost);
// The case whose title equals the text exactly.
std::optional<DebugDataGroup> debugDataGroup(std::string_view title);
// "osVersion", "networksDevices", ...
std::string_view caseName(DebugDataGroup group);

// The two brands the module serves.
enum class Brand : int { hv = 0, qd = 1 };
std::string_view rawValue(Brand brand);  // "HV8", "QD"
std::optional<Brand> brand(std::string_view rawValue);

// The section marker of the report text.
inline constexpr const char* kReportPartPrefix = "TEV_PART";

// "/TEV_PART/<title>\n<text>\n\n" for each enabled section that has data, in report order.
std::string makeReportText(const std::set<DebugDataGroup>& sections,
                           const std::map<DebugDataGroup, std::string>& data);
std::string makeReportText(const std::set<DebugDataGroup>& sections,
                           const std::map<DebugDataGroup, std::string>& data, const std::string& apiHost);

}  // namespace hv::feedback
