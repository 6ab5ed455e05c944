#pragma once

#include <functional>
#include <memory>

#include "connection/ConnectionManager.h"
#include "shell/AppPorts.h"

namespace hv::app {

class AppDelegate;

// The shell's side of the connection manager: the tray icon, the popover, the connection issue, the end of
// the core's initialisation and the banners, forwarded to the application delegate once it exists.
class AppConnectionShell : public connection::ConnectionShell {
  public:
    void attach(AppDelegate* delegate, std::shared_ptr<BannerPresenter> banners);

    void setStatusIconState(connection::StatusIconState state) override;
    void openClient() override;
    void setHasConnectionIssue(bool hasIssue) override;
    void vpnManagerDidFinishInitializing() override;
    void showBanner(connection::BannerZone zone, std::int64_t zoneId) override;
    void closeBanner(connection::BannerZone zone) override;
    void launchApplication(const std::string& bundleIdentifier) override;

    bool didFinishInitializing() const { return initialized_; }

  private:
    AppDelegate* delegate_ = nullptr;
    std::shared_ptr<BannerPresenter> banners_;
    bool initialized_ = false;
};

// The connection manager as the application delegate asks for it.
class ManagerConnection : public ConnectionControl {
  public:
    ManagerConnection(connection::ConnectionManager& manager, AppConnectionShell& shell)
        : manager_(manager), shell_(shell) {}

    void connect(const std::vector<std::shared_ptr<api::Server>>& servers,
                 std::shared_ptr<LocationProtocol> location, ConnectionInitiator initiator,
                 ConnectCompletion completion) override;
    void connect(std::shared_ptr<api::Server> server, std::shared_ptr<LocationProtocol> location,
                 ConnectionInitiator initiator, ConnectCompletion completion) override;
    void disconnect(DisconnectCompletion completion) override;
    bool isCurrentlyConnected() const override { return manager_.isCurrentlyConnected(); }
    // The delegate removes its activity itself when the shell hears of it; an earlier end is passed on.
    void whenInitialized(std::function<void()> done) override;
    const void* statusPoster() const override { return &manager_; }

  private:
    connection::ConnectionManager& manager_;
    AppConnectionShell& shell_;
};

}  // namespace hv::app
