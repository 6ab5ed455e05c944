#pragma once

#include <functional>
#include <map>
#include <string>

#include "foundation/BannerScriptCall.h"
#include "foundation/BannerZones.h"

namespace hv::app {

// What a banner asks of the application while it is shown.
class BannerHost {
  public:
    virtual ~BannerHost() = default;
    virtual void disconnect() = 0;
    virtual void openMyAccount() = 0;
    // Opens an https address in the browser; with `auth`, a sign-in token is added for the provider's hosts.
    virtual void openUrl(const std::string& url, bool auth) = 0;
    // The banner's window stays above the popover's wish to close while it is open.
    virtual void setKeepOpen(const void* requester, bool keepOpen) = 0;
    // The banner's window is closing (after its close reason was reported).
    virtual void windowClosing(BannerZones::Zone zone) = 0;
};

// One banner showing: loads the zone's page, carries out its calls and reports one close reason.
class BannerView {
  public:
    using CloseCallback = std::function<void(BannerCloseReason reason)>;
    virtual ~BannerView() = default;
    virtual void show(const BannerZones::BannerZone& zone,
                      const std::map<std::string, std::string>& parameters, CloseCallback onClose) = 0;
    // Closes the window from outside: the close reason is `ok`, as for any close the page did not ask for.
    virtual void close() = 0;
};

}  // namespace hv::app
