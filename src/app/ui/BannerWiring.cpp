/*
 * Builds the banner presenter by filling its dependency set with the shared defaults, API facade
 * and main queue, plus closures for everything that touches the running application. The delegate
 * is looked up through the getter at each call, so the presenter can be built before the delegate
 * exists; until then a disconnect does nothing and the status item is null. Views are made on
 * demand by a factory that may decline and return null.
 */
#include "app/ui/BannerWiring.h"

#include <unistd.h>

#include <QtGlobal>

#include "api/core/API.h"
#include "api/core/ApiDeployment.h"
#include "app/banner/BannerProcessView.h"
#include "app/qt/DefaultBrowser.h"
#include "foundation/BannerPageAddress.h"
#include "foundation/ClientConfiguration.h"
#include "foundation/LoginItem.h"
#include "foundation/Settings.h"
#include "log/Log.h"
#include "platform/MainQueue.h"
#include "platform/UserDefaults.h"
#include "platform/XdgPaths.h"
#include "shell/AppDelegate.h"

namespace hv::app {

std::shared_ptr<ZoneBannerPresenter> makeBannerPresenter(std::function<AppDelegate*()> delegate) {
    ZoneBannerPresenter::Dependencies deps;
    deps.defaults = &UserDefaults::standard();
    deps.api = &api::API::shared();
    deps.queue = &MainQueue::shared();
    deps.performDisconnect = [delegate] {
        if (auto* app = delegate()) app->performDisconnect();
    };
    deps.statusbar = [delegate]() -> Statusbar* {
        auto* app = delegate();
        return app ? app->appStatusbar().get() : nullptr;
    };
    // Filled once and copied into the factory below, so every view of this presenter uses the same
    // host, certificates and profile folder.
    BannerProcessView::Options options;
    options.executable = BannerProcessView::installedExecutable();
    options.host = configuredBannerHost();
    options.caBundlePath = api::ApiDeployment::caBundlePath();
    options.profileFolder = xdg::appDataDir() / "banner";
    deps.makeView = [options](BannerHost& host) -> std::unique_ptr<BannerView> {
        // The variable counts as empty both when unset and when set to nothing; with any other
        // value, even "0", a root process goes on to make the view.
        if (::geteuid() == 0 && qEnvironmentVariableIsEmpty("QTWEBENGINE_DISABLE_SANDBOX")) {
            // The web engine ends the whole process when it is started as root with its sandbox on.
            HV_LOG_WARNING("Banner not shown: the web engine does not run as root with its sandbox");
            return nullptr;
        }
        return std::make_unique<BannerProcessView>(host, UserDefaults::standard(), options);
    };
    deps.isLoginItem = [] { return LoginItem::current().isEnabled(); };
    deps.openMyAccount = [] { DefaultBrowser::openPageAuthenticated(ApiPage::account); };
    deps.openUrl = [](const std::string& url) { DefaultBrowser::openUrl(url); };
    deps.openUrlAuthenticated = [](const std::string& url) { DefaultBrowser::openUrlAuthenticated(url); };
    // The allowed hosts are worked out once, when the closure is created, and reused for each
    // check.
    deps.mayReceiveToken = [hosts = SignInTokenHosts::fromConfiguration(ClientConfiguration::shared())](
                               const std::string& scheme, const std::string& host) {
        return hosts.allows(scheme, host);
    };
    return std::make_shared<ZoneBannerPresenter>(std::move(deps));
}

}  // namespace hv::app
