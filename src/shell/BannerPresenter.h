#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>

#include "shell/AppPorts.h"
#include "shell/BannerView.h"

namespace hv {
class MainQueue;
class Settings;
class UserDefaults;
namespace api {
class API;
}
}  // namespace hv

namespace hv::app {

// The one owner of the application's banners: makes a view for each zone the shell asks for, hands the close
// reason to the asker and releases the view once its window has closed. Main queue only.
class ZoneBannerPresenter final : public BannerPresenter, public BannerHost {
  public:
    struct Dependencies {
        UserDefaults* defaults = nullptr;
        api::API* api = nullptr;
        MainQueue* queue = nullptr;
        // The application delegate's disconnect, and its status bar (none before it exists).
        std::function<void()> performDisconnect;
        std::function<Statusbar*()> statusbar;
        std::function<std::unique_ptr<BannerView>(BannerHost& host)> makeView;
        std::function<bool()> isLoginItem;
        std::function<void()> openMyAccount;
        std::function<void(const std::string& url)> openUrl;
        std::function<void(const std::string& url)> openUrlAuthenticated;
        // Hosts that may receive a sign-in token (null: every token is left out).
        std::function<bool(const std::string& scheme, const std::string& host)> mayReceiveToken;
    };

    explicit ZoneBannerPresenter(Dependencies dependencies);
    ~ZoneBannerPresenter() override;

    void show(const BannerZones::BannerZone& zone,
              std::function<void(const std::string& result)> onClose) override;
    void close(BannerZones::Zone zone) override;

    void disconnect() override;
    void openMyAccount() override;
    void openUrl(const std::string& url, bool auth) override;
    void setKeepOpen(const void* requester, bool keepOpen) override;
    void windowClosing(BannerZones::Zone zone) override;

    // Banners shown and not yet released.
    std::size_t liveBanners() const { return views_.size(); }
    // The thirteen targeting parameters of this moment.
    std::map<std::string, std::string> targetingParameters() const;

  private:
    Dependencies deps_;
    struct Shown {
        BannerZones::Zone zone;
        std::unique_ptr<BannerView> view;
    };
    std::map<std::uint64_t, Shown> views_;
    std::uint64_t nextId_ = 1;
    std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
};

}  // namespace hv::app
