/*
 * Connects the status item to the screens it shows. Screen registration fills the shared factory
 * and gives the account screens their way to the browser; the options function supplies closures
 * that build the main, settings and detached contents when they are asked for. The last function
 * picks the kind of status item from the Qt platform and builds the options only for the graphical
 * one. The closures copy the screen context, so they work after the caller's own has gone, but the
 * objects it points to must still be alive.
 */
#include "app/ui/TrayWiring.h"

#include <QGuiApplication>

#include "analytics/InteractionEvents.h"
#include "app/qt/DefaultBrowser.h"
#include "app/ui/SettingsWiring.h"
#include "connection/ConnectionManager.h"
#include "shell/AppDelegate.h"
#include "shell/ConsoleStatusbar.h"
#include "shell/LinkResolver.h"
#include "ui/account/AccountScreens.h"
#include "ui/account/AccountServices.h"
#include "ui/account/LoginSignupViewController.h"
#include "ui/dedicatedips/ManageDedictatedIPsViewController.h"
#include "ui/locations/LocationScreens.h"
#include "ui/main/MainScreens.h"
#include "ui/statusbar/Statusbar.h"
#include "ui/unsecured/UnsecuredNetworkScreens.h"

namespace hv::app {

void registerPopoverScreens() {
    auto& factory = ui::ScreenFactory::shared();
    ui::registerMainScreens(factory);
    ui::registerAccountScreens(factory);
    ui::registerUnsecuredNetworkScreens(factory);
    // Two functions are handed over: one opens a page, signed in or not, the other only gives its
    // address as text, empty when the resolver has none.
    ui::setPageOpener(
        [](ApiPage page, bool authenticated) {
            if (authenticated)
                DefaultBrowser::openPageAuthenticated(page);
            else
                DefaultBrowser::openPage(page);
        },
        [](ApiPage page) { return LinkResolver::linkUrl(page).value_or(std::string()); });
}

std::shared_ptr<LoginScreen> makeLoginScreen() {
    return std::make_shared<ui::PendingLoginError>();
}

ui::Statusbar::Options applicationStatusbarOptions(const ui::ScreenContext& context,
                                                   std::function<void(const std::string&)> say) {
    ui::Statusbar::Options options;
    options.makeMainContainer = [context](QWidget* parent) { return ui::makeMainContainer(context, parent); };
    options.makeSettingsContent = [context](QWidget* parent) { return makeSettingsContent(context, parent); };
    options.makeDetachedContent = [context](ui::ContextItemIdentifier item, QWidget* parent) -> QWidget* {
        // The order matters: the settings pages get the first try and answer null for items that
        // are not theirs. Dedicated IPs come next, and whatever is left goes to the location
        // screens.
        if (QWidget* page = makeSettingsDetachedContent(context, item, parent)) return page;
        if (item == ui::ContextItemIdentifier::dedictatedIPs) {
            ui::DedicatedIPsScreenContext dedicatedIPs;
            dedicatedIPs.handler = context.delegate;
            dedicatedIPs.settings = context.settings;
            dedicatedIPs.center = context.center;
            return new ui::ManageDedictatedIPsViewController(dedicatedIPs, parent);
        }
        ui::LocationScreenContext locations;
        locations.handler = context.delegate;
        // Without a manager the connected check is left as the location context sets it up by
        // default.
        if (auto* manager = context.manager)
            locations.isConnected = [manager] {
                return manager->vpnStatus() == vpncore::VpnConnectionStatus::connected;
            };
        locations.api = context.api;
        locations.settings = context.settings;
        locations.center = context.center;
        locations.locations = context.locations;
        // The status item is fetched at each call because these options are made before the item
        // that uses them exists.
        if (AppDelegate* delegate = context.delegate)
            locations.statusbar = [delegate] { return delegate->appStatusbar().get(); };
        return ui::makeLocationScreen(item, locations, parent);
    };
    options.menuHooks.recordClick = [](analytics::ObjectClickedSource source) {
        analytics::ObjectClickedEvent(source).track();
    };
    options.menuHooks.openReferFriend = [] { DefaultBrowser::openPageAuthenticated(ApiPage::referFriend); };
    // Both closures keep the raw delegate pointer, so the delegate must outlive the status item.
    if (AppDelegate* delegate = context.delegate) {
        // Without the delegate the refer-a-friend button stays hidden.
        options.menuHooks.shouldHideReferAFriend = [delegate] { return delegate->shouldHideReferAFriend(); };
        // Coming back from the account page in the browser: the delegate fetches the user again.
        options.didBecomeActive = [delegate] { delegate->applicationDidBecomeActive(); };
    }
    options.say = std::move(say);
    return options;
}

std::shared_ptr<Statusbar> makeApplicationStatusbar(const ui::ScreenContext& context,
                                                    std::function<void(const std::string&)> say) {
    // Platforms that show nothing at all (offscreen, minimal): the status item speaks on standard output.
    const QString platform = QGuiApplication::platformName();
    // The platform name is known only once the QGuiApplication exists; before that it is empty and
    // the graphical item would be chosen.
    if (platform == QLatin1String("offscreen") || platform == QLatin1String("minimal"))
        return std::make_shared<ConsoleStatusbar>(std::move(say));
    return std::make_shared<ui::Statusbar>(applicationStatusbarOptions(context, std::move(say)));
}

}  // namespace hv::app
