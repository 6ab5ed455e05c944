#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "shell/ApiPage.h"

namespace hv {
class HttpSession;
}

namespace hv::app {

// The link service's answer for one page key. Decoded only: every field but the language addresses is
// required, a field of another type makes the whole answer undecodable, unknown keys are ignored.
struct LinkItem {
    std::int64_t id = 0;
    std::string name, description, url, environment;
    std::string parsedURL;
    std::optional<std::string> en, de, it, es, fr, ro, pl, ru;

    static std::optional<LinkItem> decode(std::string_view body);
    // The address of the first of en, de, it, es, fr, ro, pl, ru that equals `languageCode` and is not
    // empty; else parsedURL. Without a language code, parsedURL.
    const std::string& address(const std::optional<std::string>& languageCode) const;
};

// Asks the provider's link service where a web page lives now, in the user's language; and builds the
// link-service address that redirects to a page by itself. No state of its own: what it reads (the API
// host, the stored click id, the locale, the HTTP session) comes from its environment.
class LinkResolver {
  public:
    using Completion = std::function<void(std::optional<std::string> address)>;

    struct Environment {
        // Null: the application's service session (the system's trust store, or the configured CA bundle).
        std::shared_ptr<HttpSession> session;
        // Null: the current channel configuration's API host (its meta proxy when one is set).
        std::function<std::string()> apiHost;
        // Null: the stored click id "cid" of the standard preferences.
        std::function<std::optional<std::string>()> clickId;
        // Null: systemLanguageCode().
        std::function<std::optional<std::string>()> languageCode;
    };
    // Replaces the environment (at launch, in tests); main queue.
    static void setEnvironment(Environment environment);

    // GET https://<API host>/hv/links/<key> with "auth" (when given), "clickid" (when stored and not empty),
    // "lang" and "partnersId". The completion runs on the main queue at most once: with the page's address,
    // or none after a network failure or an undecodable answer. When the service's address is not a valid
    // URL, nothing is sent and the completion is not called. Main queue.
    static void resolve(const std::string& key, const std::optional<std::string>& auth,
                        Completion completion);

    // The link-service address of the page with "clickid" (when stored), "partnersId" = "1", "lang" and
    // "redirect" = "1", in this order: the browser follows it to the page without the client resolving it.
    static std::optional<std::string> linkUrl(ApiPage page);

    // The language of the POSIX locale (LC_ALL, LC_MESSAGES, then LANG); none for "C", "POSIX" or nothing
    // set.
    static std::optional<std::string> systemLanguageCode();
};

}  // namespace hv::app
