#include "feedback/DeviceInfo.h"

#include <sys/utsname.h>

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <vector>

#include "feedback/Command.h"
#include "feedback/DiagnosticCommands.h"

namespace hv::feedback {
namespace {

std::string prettyName() {
    std::ifstream in("/etc/os-release");
    std::string line;
    while (std::getline(in, line)) {
        if (line.rfind("PRETTY_NAME=", 0) != 0) continue;
        std::string value = line.substr(12);
        if (value.size() >= 2 && (value.front() == '"' || value.front() == '\'') &&
            value.back() == value.front())
            value = value.substr(1, value.size() - 2);
        return value;
    }
    return "Linux";
}

// "http://user:secret@proxy:3128" -> "http://OBFUSCATED@proxy:3128"
std::string withoutCredentials(const std::string& address) {
    const size_t scheme = address.find("://");
    const size_t start = scheme == std::string::npos ? 0 : scheme + 3;
    const size_t end = address.find_first_of("/?#", start);
    const size_t at = address.rfind('@', end == std::string::npos ? std::string::npos : end);
    if (at == std::string::npos || at < start) return address;
    return address.substr(0, start) + "OBFUSCATED" + address.substr(at);
}

}  // namespace

const DeviceInfo& DeviceInfo::shared() {
    static const DeviceInfo instance;
    return instance;
}

std::optional<std::string> DeviceInfo::model() {
    // DMI on PCs, the device tree on ARM boards; the device tree's text ends in a NUL.
    for (const char* path : {"/sys/class/dmi/id/product_name", "/proc/device-tree/model"}) {
        std::ifstream in(path, std::ios::binary);
        if (!in) continue;
        std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        if (textFromBytes(text) != text) return std::nullopt;
        auto control = [](char c) { return static_cast<unsigned char>(c) < 0x20 || c == 0x7F; };
        while (!text.empty() && control(text.back())) text.pop_back();
        size_t begin = 0;
        while (begin < text.size() && control(text[begin])) ++begin;
        if (begin == text.size()) return std::nullopt;
        return text.substr(begin);
    }
    return std::nullopt;
}

std::optional<std::string> DeviceInfo::deviceInfo() {
    return deviceInfo(model());
}

std::optional<std::string> DeviceInfo::deviceInfo(const std::optional<std::string>& model) {
    std::vector<std::string> parts;
    if (model) parts.push_back(*model);
    if (auto uname = CmdUName().run()) parts.push_back(*uname);
    std::string joined;
    for (size_t i = 0; i < parts.size(); ++i) joined += (i ? "\n" : "") + parts[i];
    if (joined.empty()) return std::nullopt;
    return joined;
}

std::optional<std::string> DeviceInfo::routingTable() {
    auto v4 = CmdNetStat().run();
    auto v6 = CmdNetStat6().run();
    if (v4 && v6) return *v4 + *v6;
    return v4 ? v4 : v6;
}

std::optional<std::string> DeviceInfo::swVersion() {
    return CmdSWVers().run();
}

std::optional<std::string> DeviceInfo::dnsConfig() {
    return CmdSCUtilDns().run();
}

std::optional<std::string> DeviceInfo::proxyConfig() {
    std::ostringstream text;
    for (const char* name : {"http_proxy", "https_proxy", "ftp_proxy", "all_proxy", "no_proxy", "HTTP_PROXY",
                             "HTTPS_PROXY", "FTP_PROXY", "ALL_PROXY", "NO_PROXY"}) {
        if (const char* value = std::getenv(name)) text << name << " : " << withoutCredentials(value) << "\n";
    }
    const std::string lines = text.str();
    return lines.empty() ? std::string("No proxy set in the environment\n") : lines;
}

std::optional<std::string> DeviceInfo::networkConfig() {
    return CmdSCUtilNwi().run();
}

std::string DeviceInfo::operatingSystemVersionString() {
    struct utsname names {};
    std::string version = prettyName();
    if (::uname(&names) == 0) version += std::string(", kernel ") + names.release;
    return version;
}

std::string DeviceInfo::osVersionSection() {
    return "Linux " + operatingSystemVersionString();
}

}  // namespace hv::feedback
