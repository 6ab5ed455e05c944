/*
 * Moves name resolution to the tunnel link by running resolvectl, and puts the other links back
 * afterwards. read() joins the output of two query() calls into one setting per link; apply()
 * clears those links' domains and configures the tunnel; restore() sends the saved lists back.
 * Both of these go through set(), which filters names and values before they reach a command line.
 * Failures are logged rather than returned, so one failing link does not stop the rest.
 */
#include "helper/ResolvedDnsBackend.h"

#include <algorithm>
#include <sstream>

#include <sys/stat.h>

#include "helper/Command.h"
#include "helper/DefaultRoute.h"
#include "helper/VPNObserver.h"

namespace hv::helper {

namespace {

constexpr const char* settingDnsTimedOut = "WG DeviceUAPI - Setting DNS Servers timed out for service: ";
constexpr const char* settingDomainsTimedOut =
    "WG DeviceUAPI - Setting Search Domains timed out for service: ";

// A value resolvectl printed and takes back: an address (with resolved's optional port, interface and name
// parts) or a domain. It reaches resolvectl's argument list, so it must not read as an option.
bool isResolvedValue(const std::string& value) {
    // Only the first character can make an argument read as an option, so "-" is refused there and
    // allowed later, as in "my-host".
    if (value.empty() || value.size() > 255 || value.front() == '-') return false;
    return std::all_of(value.begin(), value.end(), [](char c) {
        return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '.' ||
               c == ':' || c == '%' || c == '#' || c == '_' || c == '-' || c == '~' || c == '[' || c == ']';
    });
}

}  // namespace

ResolvedDnsBackend::ResolvedDnsBackend(std::filesystem::path resolvectl, VPNObserver* helper)
    : resolvectl_(std::move(resolvectl)) {
    setHelper(helper);
}

// A file of another kind at this path does not count as a running resolver.
bool ResolvedDnsBackend::isActive(const std::filesystem::path& socket) {
    struct stat st {};
    return ::stat(socket.c_str(), &st) == 0 && S_ISSOCK(st.st_mode);
}

// Lines that do not start with "Link ", such as the one for the global settings, are skipped.
std::map<std::string, std::vector<std::string>> ResolvedDnsBackend::parseLinks(const std::string& output) {
    std::map<std::string, std::vector<std::string>> links;
    std::istringstream in(output);
    for (std::string line; std::getline(in, line);) {
        if (line.rfind("Link ", 0) != 0) continue;
        const auto open = line.find('(');
        // In "Link 2 (eth0): a b" the bracket is at 7 and "):" at 12, so the name is the 4
        // characters from 8 and the values start at 14. Searching for the pair from the bracket on
        // keeps colons inside IPv6 values out of it.
        const auto close = line.find("):", open == std::string::npos ? 0 : open);
        if (open == std::string::npos || close == std::string::npos) continue;
        // This creates the entry even when no values follow, so a link without servers still shows
        // up in read() with an empty list.
        auto& values = links[line.substr(open + 1, close - open - 1)];
        std::istringstream rest(line.substr(close + 2));
        for (std::string value; rest >> value;) values.push_back(value);
    }
    return links;
}

// A time-out logs its own line and then the general one. Any failure gives an empty map, which
// read() sees as no links or no domains.
std::map<std::string, std::vector<std::string>> ResolvedDnsBackend::query(const std::string& verb,
                                                                          const char* timeoutLine) {
    const auto result = Command(resolvectl_, {verb}).run();
    if (result && result->timedOut && helper_ != nullptr) helper_->logError(timeoutLine);
    if (!result || !result->succeeded()) {
        if (helper_ != nullptr) helper_->logError("WG - resolvectl " + verb + " failed");
        return {};
    }
    return parseLinks(result->standardOutput);
}

void ResolvedDnsBackend::set(const std::string& verb, const std::string& link,
                             const std::vector<std::string>& values, const char* timeoutLine) {
    // Names read back from resolvectl reach it again only when they are plain interface names.
    if (!isInterfaceName(link)) return;
    std::vector<std::string> arguments = {verb, link};
    // Without the empty argument resolvectl would print the link's current setting instead of
    // changing it.
    if (values.empty()) arguments.emplace_back("");  // an empty value clears the setting
    for (const auto& value : values) {
        if (isResolvedValue(value)) arguments.push_back(value);
    }
    const auto result = Command(resolvectl_, arguments).run();
    if (helper_ == nullptr) return;
    // A null timeoutLine, as for "default-route", sends a time-out to the general message below.
    if (result && result->timedOut && timeoutLine != nullptr) {
        helper_->logError(timeoutLine + link);
    } else if (!result || !result->succeeded()) {
        helper_->logError("WG - resolvectl " + verb + " failed for link: " + link);
    }
}

std::vector<ServiceSetting> ResolvedDnsBackend::read(const std::string& exceptInterface) {
    if (helper_ != nullptr) helper_->logDebug("WG - Getting Network Services");
    auto servers = query("dns", "WG - Getting Network Services timed out.");
    auto domains = query("domain", "WG DeviceUAPI - Getting Search Domains timed out for service: all");
    std::vector<ServiceSetting> services;
    // The server list decides which links are reported; the domains are only looked up for them.
    for (const auto& [link, linkServers] : servers) {
        if (link == exceptInterface || link == "lo" || !isInterfaceName(link)) continue;
        // Indexing domains gives an empty list for a link it lacks. The last two fields belong to
        // the file-based backend and stay unset, as isValid() requires.
        services.push_back({link, linkServers, domains[link], std::nullopt, std::nullopt});
    }
    return services;
}

void ResolvedDnsBackend::apply(const std::vector<ServiceSetting>& services,
                               const std::vector<std::string>& servers,
                               const std::vector<std::string>& searchDomains,
                               const std::string& tunnelInterface) {
    // The other links keep their servers but lose their search and routing domains, the only names "~." on
    // the tunnel would not win. Their default-route flag stays as it is: resolvectl shows an unset flag as
    // "no", so it could not be put back as it was.
    for (const auto& service : services) set("domain", service.name, {}, settingDomainsTimedOut);
    // "~." is added even when there are no search domains, so the tunnel always gets the route for
    // every name: {"corp.example"} becomes "corp.example ~.".
    auto domains = searchDomains;
    domains.emplace_back("~.");
    set("dns", tunnelInterface, servers, settingDnsTimedOut);
    set("domain", tunnelInterface, domains, settingDomainsTimedOut);
    set("default-route", tunnelInterface, {"yes"}, nullptr);
}

// A list that was empty when saved is sent as a clearing call, so values set on the link since
// then do not remain.
void ResolvedDnsBackend::restore(const std::vector<ServiceSetting>& saved) {
    for (const auto& service : saved) {
        set("dns", service.name, service.dnsServer, settingDnsTimedOut);
        set("domain", service.name, service.searchDomains, settingDomainsTimedOut);
    }
}

// Applies the same name and value checks as set(), so an entry that passes is restored in full,
// with no value dropped on the way. An entry with file contents or a link target is refused, as no
// link has those.
bool ResolvedDnsBackend::isValid(const ServiceSetting& saved) const {
    if (!isInterfaceName(saved.name) || saved.fileContents || saved.linkTarget) return false;
    const auto valid = [](const std::vector<std::string>& values) {
        return std::all_of(values.begin(), values.end(), isResolvedValue);
    };
    return valid(saved.dnsServer) && valid(saved.searchDomains);
}

}  // namespace hv::helper
