#include "helper/ResolvedDnsBackend.h"

#include <sstream>

#include <sys/stat.h>

#include "helper/Command.h"
#include "helper/DefaultRoute.h"
#include "helper/VPNObserver.h"

namespace hv::helper {

ResolvedDnsBackend::ResolvedDnsBackend(std::filesystem::path resolvectl, VPNObserver* helper)
    : resolvectl_(std::move(resolvectl)) {
    setHelper(helper);
}

bool ResolvedDnsBackend::isActive(const std::filesystem::path& socket) {
    struct stat st {};
    return ::stat(socket.c_str(), &st) == 0 && S_ISSOCK(st.st_mode);
}

std::map<std::string, std::vector<std::string>> ResolvedDnsBackend::parseLinks(const std::string& output) {
    std::map<std::string, std::vector<std::string>> links;
    std::istringstream in(output);
    for (std::string line; std::getline(in, line);) {
        if (line.rfind("Link ", 0) != 0) continue;
        const auto open = line.find('(');
        const auto close = line.find("):", open == std::string::npos ? 0 : open);
        if (open == std::string::npos || close == std::string::npos) continue;
        auto& values = links[line.substr(open + 1, close - open - 1)];
        std::istringstream rest(line.substr(close + 2));
        for (std::string value; rest >> value;) values.push_back(value);
    }
    return links;
}

std::map<std::string, std::vector<std::string>> ResolvedDnsBackend::query(const std::string& verb) {
    const auto result = Command(resolvectl_, {verb}).run();
    if (!result || !result->succeeded()) {
        if (helper_ != nullptr) helper_->logError("WG - resolvectl " + verb + " failed");
        return {};
    }
    return parseLinks(result->standardOutput);
}

void ResolvedDnsBackend::set(const std::string& verb, const std::string& link,
                             const std::vector<std::string>& values) {
    // Names read back from resolvectl reach it again only when they are plain interface names.
    if (!isInterfaceName(link)) return;
    std::vector<std::string> arguments = {verb, link};
    if (values.empty()) arguments.emplace_back("");  // an empty value clears the setting
    arguments.insert(arguments.end(), values.begin(), values.end());
    const auto result = Command(resolvectl_, arguments).run();
    if ((!result || !result->succeeded()) && helper_ != nullptr) {
        helper_->logError("WG - resolvectl " + verb + " failed for link: " + link);
    }
}

std::vector<ServiceSetting> ResolvedDnsBackend::read(const std::string& exceptInterface) {
    auto servers = query("dns");
    auto domains = query("domain");
    std::vector<ServiceSetting> services;
    for (const auto& [link, linkServers] : servers) {
        if (link == exceptInterface || link == "lo") continue;
        services.push_back({link, linkServers, domains[link], std::nullopt, std::nullopt});
    }
    return services;
}

void ResolvedDnsBackend::apply(const std::vector<ServiceSetting>& services,
                               const std::vector<std::string>& servers,
                               const std::vector<std::string>& searchDomains) {
    for (const auto& service : services) {
        set("dns", service.name, servers);
        set("domain", service.name, searchDomains);
    }
}

void ResolvedDnsBackend::restore(const std::vector<ServiceSetting>& saved) {
    for (const auto& service : saved) {
        set("dns", service.name, service.dnsServer);
        set("domain", service.name, service.searchDomains);
    }
}

}  // namespace hv::helper
