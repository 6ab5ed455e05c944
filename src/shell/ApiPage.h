#pragma once

#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace hv {
class ClientConfiguration;
}

namespace hv::app {

// The provider's web pages, by the page key the link service knows them under.
enum class ApiPage : int {
    account = 0,
    devices = 1,
    imprint = 2,
    help = 3,
    privacyPolicy = 4,
    cookiePolicy = 5,
    support = 6,
    terms = 7,
    referFriend = 8,
    faq = 9,
    helpGuides = 10,
    recoverByEmail = 11,
};

// Every page, in declaration order.
const std::vector<ApiPage>& allApiPages();
// The page key as sent: "go_account", ..., "refer_a_friend_mac" (no "go_" prefix), "go_guide_mac7".
std::string_view pageKey(ApiPage page);
// None for a key that names no page.
std::optional<ApiPage> apiPageFromKey(std::string_view key);

// Query items added to a web page's address, by name; appended in the map's order.
using QueryItems = std::map<std::string, std::string>;

// Where a temporary sign-in token may go: https addresses whose host is one of the listed domains or a
// name below one of them. The link service and whatever it returns are not trusted with the token.
class SignInTokenHosts {
  public:
    explicit SignInTokenHosts(std::vector<std::string> domains);
    // "signInTokenHosts" of the configuration (client.json or HALVANE_SIGN_IN_TOKEN_HOSTS): domains separated
    // by commas or blanks; the provider's domain by default.
    static SignInTokenHosts fromConfiguration(const ClientConfiguration& configuration);

    static constexpr const char* defaultDomains = "halvane.example";

    // The URL's scheme and host as parsed; the host compared without regard to case, a trailing dot ignored.
    bool allows(std::string_view scheme, std::string_view host) const;
    const std::vector<std::string>& domains() const { return domains_; }

  private:
    std::vector<std::string> domains_;
};

using QueryList = std::vector<std::pair<std::string, std::string>>;
// The address with the items appended to its query (after "?", or "&" when it has one), name and value
// percent-encoded; its fragment stays last. None when the address does not parse as a URL with a host.
std::optional<std::string> appendingQueryItems(const std::string& address, const QueryList& items);

// The address a web page opens at. `address` keeps its own query items first. When `items` is given (even
// empty), its entries follow in map order, then, when `clickId` is not empty, "clickid", "channel" = "client"
// and "os" = "mac". An "auth" item is dropped (and logged) unless `tokenHosts` allows the address.
// None when the address does not parse or is no web page: only https opens, and http only to this machine
// itself (a loopback host, the pages of a local deployment).
std::optional<std::string> webPageAddress(const std::string& address, const std::optional<QueryItems>& items,
                                          const std::string& clickId, const SignInTokenHosts& tokenHosts);

}  // namespace hv::app
