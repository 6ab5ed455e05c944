/*
 * Shows banners, keeps their views alive until they have closed, and carries out what a banner
 * asks of the application meanwhile. Showing a banner stores its view under a fresh number and
 * passes it the targeting parameters; the view's close reason goes to the asker, and a task on the
 * queue then drops the view. Closing from outside only asks the views to close, so both ways end
 * in the same callback. Requests from a banner are forwarded to the functions in the dependencies,
 * with web addresses checked first.
 */
#include "shell/BannerPresenter.h"

#include <curl/curl.h>
#include <unicode/locid.h>

#include "api/core/API.h"
#include "api/core/APIClientSettings.h"
#include "feedback/DeviceInfo.h"
#include "foundation/BannerTargeting.h"
#include "foundation/Settings.h"
#include "log/Log.h"
#include "log/LogScrubber.h"
#include "platform/BundleInfo.h"
#include "platform/MainQueue.h"
#include "platform/UserDefaults.h"

namespace hv::app {

namespace {

struct SchemeAndHost {
    std::string scheme;
    std::string host;
};

// Leaves the splitting to libcurl, so user info and port do not end up in the host:
// "user@host:8443" yields just "host". Schemes libcurl does not support are still parsed, which
// lets the caller refuse them by name. An address that fails to parse, or lacks a scheme or host,
// gives nullopt.
std::optional<SchemeAndHost> schemeAndHost(const std::string& address) {
    std::unique_ptr<CURLU, decltype(&curl_url_cleanup)> url(curl_url(), &curl_url_cleanup);
    if (!url ||
        curl_url_set(url.get(), CURLUPART_URL, address.c_str(), CURLU_NON_SUPPORT_SCHEME) != CURLUE_OK)
        return std::nullopt;
    auto read = [&](CURLUPart which) -> std::optional<std::string> {
        // libcurl allocates this text, so it is copied and then released with curl_free.
        char* text = nullptr;
        if (curl_url_get(url.get(), which, &text, 0) != CURLUE_OK || !text) return std::nullopt;
        std::string out(text);
        curl_free(text);
        return out;
    };
    auto scheme = read(CURLUPART_SCHEME);
    auto host = read(CURLUPART_HOST);
    if (!scheme || !host) return std::nullopt;
    return SchemeAndHost{*scheme, *host};
}

}  // namespace

ZoneBannerPresenter::ZoneBannerPresenter(Dependencies dependencies) : deps_(std::move(dependencies)) {}

ZoneBannerPresenter::~ZoneBannerPresenter() = default;

void ZoneBannerPresenter::show(const BannerZones::BannerZone& zone,
                               std::function<void(const std::string& result)> onClose) {
    if (!deps_.makeView) return;
    // Views are keyed by number and not by zone, so one zone can have several banners open.
    // References into a std::map survive other insertions, so `view` stays valid if more banners
    // are added.
    const auto id = nextId_++;
    auto& view = views_[id].view;
    views_[id].zone = zone.zone;
    view = deps_.makeView(*this);
    if (!view) {
        // No banner can be shown here: go on as without banners, so a held connect request is not lost.
        views_.erase(id);
        if (onClose) onClose(std::string(bannerCloseReasonText(BannerCloseReason::ok)));
        return;
    }
    // The callback and the queued task may run after the presenter is gone. `alive_` is the last
    // member and so is destroyed first, which means a view that reports while `views_` is being
    // torn down already finds it expired.
    std::weak_ptr<bool> alive = alive_;
    view->show(zone, targetingParameters(),
               [this, alive, id, onClose = std::move(onClose)](BannerCloseReason reason) {
                   // The asker is told before the check, because its callback may itself destroy
                   // the presenter; no member is touched until the check has passed.
                   if (onClose) onClose(std::string(bannerCloseReasonText(reason)));
                   if (!alive.lock()) return;
                   // Released on a later turn: the view is still inside its own closing.
                   auto& queue = deps_.queue ? *deps_.queue : MainQueue::shared();
                   queue.post([this, alive, id] {
                       if (alive.lock()) views_.erase(id);
                   });
               });
}

void ZoneBannerPresenter::close(BannerZones::Zone zone) {
    // The numbers are collected first because closing a view runs callbacks that may change
    // `views_`; each one is looked up again for the same reason.
    std::vector<std::uint64_t> ids;
    for (const auto& [id, shown] : views_)
        if (shown.zone == zone) ids.push_back(id);
    // A closing view reports through the callback above, which releases it on a later turn.
    for (const auto id : ids)
        if (const auto it = views_.find(id); it != views_.end() && it->second.view) it->second.view->close();
}

void ZoneBannerPresenter::disconnect() {
    if (deps_.performDisconnect) deps_.performDisconnect();
}

void ZoneBannerPresenter::openMyAccount() {
    if (deps_.openMyAccount) deps_.openMyAccount();
}

void ZoneBannerPresenter::openUrl(const std::string& url, bool auth) {
    // A banner page is outside input: it opens only web addresses, and a sign-in token goes only to the
    // provider's own hosts.
    const auto parts = schemeAndHost(url);
    // An address that cannot be parsed is refused like one with the wrong scheme.
    if (!parts || parts->scheme != "https") {
        HV_LOG_WARNING("Banner address not opened (https only): " + obfuscateSensitiveData(url));
        return;
    }
    if (auth && deps_.mayReceiveToken && deps_.mayReceiveToken(parts->scheme, parts->host)) {
        if (deps_.openUrlAuthenticated) deps_.openUrlAuthenticated(url);
        return;
    }
    // A refused token does not block the page: it is still opened, just without the sign-in.
    if (auth) HV_LOG_WARNING("Sign-in token left out: " + parts->host + " is not a provider host.");
    if (deps_.openUrl) deps_.openUrl(url);
}

void ZoneBannerPresenter::setKeepOpen(const void* requester, bool keepOpen) {
    // Fetched at each call, since the status bar may not exist yet; the request is then dropped.
    auto* statusbar = deps_.statusbar ? deps_.statusbar() : nullptr;
    if (!statusbar) return;
    if (keepOpen)
        statusbar->addKeepOpenRequester(requester);
    else
        statusbar->removeKeepOpenRequester(requester);
}

void ZoneBannerPresenter::windowClosing(BannerZones::Zone zone) {
    // Closing a start-up banner is what gives the popover and the status button back; banners of
    // other zones leave them alone.
    if (zone != BannerZones::Zone::startup) return;
    auto* statusbar = deps_.statusbar ? deps_.statusbar() : nullptr;
    if (!statusbar) return;
    statusbar->setCanShowPopover(true);
    statusbar->setStatusButtonEnabled(true);
    // A start at login with a signed-in user stays quiet. A login start with nobody signed in, or
    // a start by hand, shows the popover.
    const bool loginItemStartWithUser =
        deps_.isLoginItem && deps_.isLoginItem() && deps_.api && deps_.api->user().has_value();
    if (!loginItemStartWithUser) statusbar->showPopover();
}

std::map<std::string, std::string> ZoneBannerPresenter::targetingParameters() const {
    auto& defaults = deps_.defaults ? *deps_.defaults : UserDefaults::standard();
    BannerTargeting targeting;
    targeting.connectionAttempts = defaults.integer("connectionAttemptsTotal");
    // Keys are matched exactly as spelt, so changing this spelling would read a different stored
    // value.
    targeting.successfulConnections = defaults.integer("totalSuccesfullConnections");
    targeting.applicationLaunches = defaults.integer("appLaunches");
    const auto& locale = icu::Locale::getDefault();
    targeting.language = locale.getLanguage();
    targeting.region = locale.getCountry();
    targeting.osVersion = feedback::DeviceInfo::operatingSystemVersionString();
    if (deps_.api) targeting.user = deps_.api->user();
    targeting.appBuild = BundleInfo::main().build;
    targeting.randomId = api::APIClientSettings(defaults).randomId();
    return targeting.parameters();
}

}  // namespace hv::app
