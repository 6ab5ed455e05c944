/*
 * Maps page keys to pages and turns an address from the link service into the one a browser may
 * open. webPageAddress ties the steps together: parse reads the address with libcurl, isWebPage
 * decides whether it may open, SignInTokenHosts decides whether an "auth" item may go along, and
 * appendingQueryItems builds the final text. A refused address comes back as nullopt, while a
 * refused token costs just that item. The key lookups in both directions and the page list read
 * one constant table, so they cannot disagree.
 */
#include "shell/ApiPage.h"

#include <algorithm>
#include <array>
#include <cctype>
#include <memory>

#include <arpa/inet.h>
#include <curl/curl.h>

#include "foundation/ClientConfiguration.h"
#include "log/Log.h"
#include "platform/http/HttpRequest.h"

namespace hv::app {
namespace {

struct PageEntry {
    ApiPage page;
    std::string_view key;
};

// Rows follow the enum's declaration order, which allApiPages hands on. The size must match the
// rows: a missing row would leave a trailing entry of page account with an empty key.
constexpr std::array<PageEntry, 12> kPages{{
    {ApiPage::account, "go_account"},
    {ApiPage::devices, "go_account_add_devices_macos"},
    {ApiPage::imprint, "go_imprint"},
    {ApiPage::help, "go_help"},
    {ApiPage::privacyPolicy, "go_privacy_policy"},
    {ApiPage::cookiePolicy, "go_cookie_policy"},
    {ApiPage::support, "go_support"},
    {ApiPage::terms, "go_terms_of_service"},
    {ApiPage::referFriend, "refer_a_friend_mac"},
    {ApiPage::faq, "go_faq"},
    {ApiPage::helpGuides, "go_guide_mac7"},
    {ApiPage::recoverByEmail, "go_account_recover_email"},
}};

// The lambda takes unsigned char because std::tolower is undefined for negative char values, which
// bytes above 127 can be.
std::string lowered(std::string_view text) {
    std::string out(text);
    std::transform(out.begin(), out.end(), out.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return out;
}

using UrlHandle = std::unique_ptr<CURLU, decltype(&curl_url_cleanup)>;

UrlHandle parse(const std::string& address) {
    UrlHandle url(curl_url(), &curl_url_cleanup);
    // libcurl reads "https:///path" as the host "path"; an address whose authority is empty is no address.
    const auto authority = address.find("://");
    const bool emptyAuthority =
        authority != std::string::npos && (authority + 3 == address.size() || address[authority + 3] == '/');
    // Schemes libcurl does not support still parse here, so that webPageAddress can refuse them by
    // name in its log line.
    if (!url || address.empty() || emptyAuthority ||
        curl_url_set(url.get(), CURLUPART_URL, address.c_str(), CURLU_NON_SUPPORT_SCHEME) != CURLUE_OK)
        return UrlHandle(nullptr, &curl_url_cleanup);
    return url;
}

// Copies the text before freeing it, since libcurl allocates it for the caller. A component the
// URL lacks gives nullopt.
std::optional<std::string> part(CURLU* url, CURLUPart which) {
    char* text = nullptr;
    if (curl_url_get(url, which, &text, 0) != CURLUE_OK || !text) return std::nullopt;
    std::string out(text);
    curl_free(text);
    return out;
}

// Only web pages go to the desktop: https, or http to this machine itself (the pages of a local deployment).
// The link service may be reached through a meta proxy, and a file: or custom-scheme answer would have the
// desktop open a local file or start whatever program claims the scheme.
bool isWebPage(CURLU* url) {
    const auto scheme = lowered(part(url, CURLUPART_SCHEME).value_or(""));
    if (scheme == "https") return true;
    if (scheme != "http") return false;
    const auto host = lowered(part(url, CURLUPART_HOST).value_or(""));
    in_addr v4{};
    if (::inet_pton(AF_INET, host.c_str(), &v4) == 1) return (ntohl(v4.s_addr) >> 24) == 127;
    // libcurl returns an IPv6 host with its brackets, so they are part of the comparison.
    return host == "localhost" || host == "[::1]";
}

}  // namespace

const std::vector<ApiPage>& allApiPages() {
    static const std::vector<ApiPage> pages = [] {
        std::vector<ApiPage> out;
        for (const auto& entry : kPages) out.push_back(entry.page);
        return out;
    }();
    return pages;
}

// A value without a row in the table gives an empty view. The views point at string literals and
// stay valid for the whole run.
std::string_view pageKey(ApiPage page) {
    for (const auto& entry : kPages) {
        if (entry.page == page) return entry.key;
    }
    return {};
}

std::optional<ApiPage> apiPageFromKey(std::string_view key) {
    for (const auto& entry : kPages) {
        if (entry.key == key) return entry.page;
    }
    return std::nullopt;
}

// Stores the domains in the form allows compares with: ".Halvane.Example." becomes
// "halvane.example". A name that ends up empty is dropped, as it would equal an empty host.
SignInTokenHosts::SignInTokenHosts(std::vector<std::string> domains) {
    for (auto& domain : domains) {
        auto name = lowered(domain);
        while (!name.empty() && name.front() == '.') name.erase(name.begin());
        while (!name.empty() && name.back() == '.') name.pop_back();
        if (!name.empty()) domains_.push_back(std::move(name));
    }
}

SignInTokenHosts SignInTokenHosts::fromConfiguration(const ClientConfiguration& configuration) {
    const auto text = configuration.value("signInTokenHosts", defaultDomains);
    std::vector<std::string> domains;
    std::string current;
    // The added comma ends the last domain. In "a.example, b.example" the blank after the comma
    // finds nothing collected and adds nothing.
    for (const char c : text + ",") {
        if (c == ',' || std::isspace(static_cast<unsigned char>(c))) {
            if (!current.empty()) domains.push_back(std::move(current));
            // A moved-from string has no specified content, so it is cleared before the next
            // domain is collected.
            current.clear();
        } else {
            current += c;
        }
    }
    return SignInTokenHosts(std::move(domains));
}

bool SignInTokenHosts::allows(std::string_view scheme, std::string_view host) const {
    if (lowered(scheme) != "https") return false;
    auto name = lowered(host);
    if (!name.empty() && name.back() == '.') name.pop_back();
    for (const auto& domain : domains_) {
        if (name == domain) return true;
        if (name.size() > domain.size() && name.ends_with(domain) &&
            name[name.size() - domain.size() - 1] == '.')
            return true;
    }
    return false;
}

std::optional<std::string> appendingQueryItems(const std::string& address, const QueryList& items) {
    auto url = parse(address);
    if (!url) return std::nullopt;
    const auto host = part(url.get(), CURLUPART_HOST);
    auto text = part(url.get(), CURLUPART_URL);
    if (!host || host->empty() || !text) return std::nullopt;
    // The items are encoded here and inserted as they are: libcurl would rewrite their escapes.
    std::string query;
    for (const auto& [name, value] : items) {
        query += (query.empty() ? "" : "&") + percentEncode(name) + "=" + percentEncode(value);
    }
    if (query.empty()) return text;
    const auto fragment = std::min(text->find('#'), text->size());
    const bool hasQuery = text->substr(0, fragment).find('?') != std::string::npos;
    text->insert(fragment, (hasQuery ? "&" : "?") + query);
    return text;
}

std::optional<std::string> webPageAddress(const std::string& address, const std::optional<QueryItems>& items,
                                          const std::string& clickId, const SignInTokenHosts& tokenHosts) {
    auto url = parse(address);
    if (!url) return std::nullopt;
    if (!isWebPage(url.get())) {
        HV_LOG_WARNING("Not opened: " + part(url.get(), CURLUPART_SCHEME).value_or("") +
                       ": is no web page address of this deployment.");
        return std::nullopt;
    }
    // Without items the click data stays off too; an empty map, by contrast, still gets it below.
    if (!items) return part(url.get(), CURLUPART_URL);

    QueryList added;
    for (const auto& [name, value] : *items) {
        if (name == "auth") {
            const auto scheme = part(url.get(), CURLUPART_SCHEME).value_or("");
            const auto host = part(url.get(), CURLUPART_HOST).value_or("");
            // An http page on this machine passes isWebPage but gets no token, because allows
            // insists on https.
            if (!tokenHosts.allows(scheme, host)) {
                HV_LOG_WARNING("Sign-in token left out: " + scheme + "://" + host +
                               " is not a provider host.");
                continue;
            }
        }
        added.emplace_back(name, value);
    }
    if (!clickId.empty()) {
        added.emplace_back("clickid", clickId);
        added.emplace_back("channel", "client");
        added.emplace_back("os", "mac");
    }
    return appendingQueryItems(address, added);
}

}  // namespace hv::app
