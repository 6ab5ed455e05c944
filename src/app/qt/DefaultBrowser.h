#pragma once

#include <functional>
#include <optional>
#include <string>

#include "api/core/ApiError.h"
#include "shell/ApiPage.h"

namespace hv::app {

// Opens the provider's web pages and plain addresses in the user's default browser (QDesktopServices, which
// hands http and https to the desktop's browser or to a handler registered with setUrlHandler), optionally
// with a temporary sign-in token that the web site accepts in place of the password. No state of its own.
// Main queue.
class DefaultBrowser {
  public:
    using TokenCompletion = std::function<void(api::Result<std::string> token)>;

    struct Environment {
        // Asks the API for a temporary sign-in token. Null (no application delegate): the authenticated
        // openers do nothing.
        std::function<void(TokenCompletion)> requestAuthToken;
        // Null: the stored click id "cid" of the standard preferences.
        std::function<std::optional<std::string>()> clickId;
        // None: SignInTokenHosts::fromConfiguration() of the client configuration.
        std::optional<SignInTokenHosts> tokenHosts;
    };
    static void setEnvironment(Environment environment);

    // Resolves the page's address through the link service, then opens it with the items (none: nothing is
    // added). Returns at once; nothing opens when the address cannot be resolved.
    static void openPage(ApiPage page, const std::optional<QueryItems>& items = std::nullopt);
    // As openPage(), with a temporary sign-in token as "auth" (replacing a given one). Without a token the
    // page opens all the same.
    static void openPageAuthenticated(ApiPage page, const std::optional<QueryItems>& items = std::nullopt);
    // Opens the address with the items (none: nothing is added).
    static void openUrl(const std::string& address, const std::optional<QueryItems>& items = std::nullopt);
    // Opens the address with a temporary sign-in token as "auth"; without a token, as it is.
    static void openUrlAuthenticated(const std::string& address);
};

}  // namespace hv::app
