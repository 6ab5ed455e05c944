#pragma once

#include <functional>
#include <memory>

#include "shell/BannerPresenter.h"

namespace hv::app {

class AppDelegate;

// The application's banner presenter: banners in windows of their own on the web engine, each in a process
// of its own that ends with the banner (halvane-vpn-banner), loaded from the configured banner server, acting
// on the delegate that `delegate` returns (none before it exists).
std::shared_ptr<ZoneBannerPresenter> makeBannerPresenter(std::function<AppDelegate*()> delegate);

}  // namespace hv::app
