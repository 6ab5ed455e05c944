#pragma once

#include <optional>
#include <string>

#include "feedback/AppVersionProvider.h"

namespace hv::feedback {

// Facts about the machine for the support report and the help-desk ticket. Each operation that runs a tool
// blocks its caller for at most the tool's time-out; a missing fact is an absent result.
class DeviceInfo {
  public:
    static const DeviceInfo& shared();

    const AppVersionProvider& appVersionUseCase() const { return appVersionUseCase_; }

    // The firmware's model name (DMI product name, or the device tree's model on ARM boards).
    static std::optional<std::string> model();
    // The model and the uname output, one per line; absent when both are.
    static std::optional<std::string> deviceInfo();
    static std::optional<std::string> deviceInfo(const std::optional<std::string>& model);
    // The IPv4 routes, then the IPv6 ones (each as CmdNetStat and CmdNetStat6 give them).
    static std::optional<std::string> routingTable();
    static std::optional<std::string> swVersion();
    static std::optional<std::string> dnsConfig();
    // The proxy variables of the environment, one "name : value" line each, with any user and password in a
    // proxy address replaced by "OBFUSCATED"; a line saying so when none is set.
    static std::optional<std::string> proxyConfig();
    static std::optional<std::string> networkConfig();

    // The system's version for people: os-release's PRETTY_NAME and the kernel release,
    // "Debian GNU/Linux 12 (bookworm), kernel 6.1.0-18-amd64".
    static std::string operatingSystemVersionString();
    // What the report's "OS Version" section holds: "Linux " and the version above.
    static std::string osVersionSection();

  private:
    DeviceInfo() = default;
    FormattedAppVersionUseCase appVersionUseCase_;
};

}  // namespace hv::feedback
