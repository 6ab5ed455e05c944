/*
 * Composes web addresses with optional query items, a click id and a sign-in token, and passes
 * them to the desktop's browser. The authenticated openers first go through withToken() and then
 * call their plain counterparts; pages are also resolved to an address, and each path ends in
 * open(). The shared environment supplies the token request, the click id and the token hosts, so
 * it has to be set before an authenticated opener can do anything.
 */
#include "app/qt/DefaultBrowser.h"

#include <QDesktopServices>
#include <QUrl>
#include <mutex>

#include "foundation/ClientConfiguration.h"
#include "log/Log.h"
#include "log/LogScrubber.h"
#include "platform/UserDefaults.h"
#include "shell/LinkResolver.h"

namespace hv::app {
namespace {

std::mutex gMutex;
DefaultBrowser::Environment gEnvironment;

// Returns a copy, so the environment's functions run without the lock held and may themselves call
// setEnvironment().
DefaultBrowser::Environment environment() {
    std::lock_guard lock(gMutex);
    return gEnvironment;
}

// The common last step of every opener.
void open(const std::string& address, const std::optional<QueryItems>& items) {
    const auto env = environment();
    const auto clickId = env.clickId ? env.clickId() : UserDefaults::standard().string("cid");
    const auto hosts =
        env.tokenHosts ? *env.tokenHosts : SignInTokenHosts::fromConfiguration(ClientConfiguration::shared());
    // Composing can fail, and then nothing is opened. The host list goes in with the items, which
    // may include the token under "auth".
    const auto composed = webPageAddress(address, items, clickId.value_or(""), hosts);
    if (!composed) return;
    // The composed address is already percent-encoded, so it is parsed as such; strict mode turns
    // malformed input into an invalid URL instead of repairing it.
    const QUrl url = QUrl::fromEncoded(QByteArray::fromStdString(*composed), QUrl::StrictMode);
    if (!url.isValid()) return;
    if (!QDesktopServices::openUrl(url))
        HV_LOG_ERROR("No browser opened " + obfuscateSensitiveData(*composed));
}

void withToken(std::function<void(std::optional<std::string>)> next) {
    const auto env = environment();
    // Without a request function next is not called at all, unlike a failed request, which calls
    // it with no token so that the opener can go on unauthenticated.
    if (!env.requestAuthToken) return;
    env.requestAuthToken([next = std::move(next)](api::Result<std::string> token) {
        if (!token) {
            HV_LOG_ERROR("Could not get temporary auth token.");
            next(std::nullopt);
            return;
        }
        next(token.value());
    });
}

}  // namespace

void DefaultBrowser::setEnvironment(Environment env) {
    std::lock_guard lock(gMutex);
    gEnvironment = std::move(env);
}

void DefaultBrowser::openPage(ApiPage page, const std::optional<QueryItems>& items) {
    HV_LOG_VERBOSE("openPage(_:with:)");
    // The items are captured by value because the caller's reference may be gone when the resolver
    // answers.
    LinkResolver::resolve(std::string(pageKey(page)), std::nullopt,
                          [items](std::optional<std::string> address) {
                              if (address) open(*address, items);
                          });
}

void DefaultBrowser::openPageAuthenticated(ApiPage page, const std::optional<QueryItems>& items) {
    HV_LOG_VERBOSE("openPageAuthenticated(_:with:)");
    withToken([page, items](std::optional<std::string> token) {
        if (!token) {
            openPage(page, items);
            return;
        }
        auto withAuth = items.value_or(QueryItems{});
        // Overwrites a caller's own "auth" and keeps the other items.
        withAuth["auth"] = *token;
        openPage(page, withAuth);
    });
}

void DefaultBrowser::openUrl(const std::string& address, const std::optional<QueryItems>& items) {
    HV_LOG_VERBOSE("openUrl(_:with:)");
    open(address, items);
}

void DefaultBrowser::openUrlAuthenticated(const std::string& address) {
    HV_LOG_VERBOSE("openUrlAuthenticated(_:)");
    withToken([address](std::optional<std::string> token) {
        if (!token) {
            openUrl(address, std::nullopt);
            return;
        }
        openUrl(address, QueryItems{{"auth", *token}});
    });
}

}  // namespace hv::app
