#pragma once

#include <QPointer>
#include <chrono>
#include <filesystem>
#include <memory>
#include <string>

#include "platform/XdgPaths.h"
#include "shell/BannerView.h"

class QProcess;

namespace hv {
class UserDefaults;
}

namespace hv::app {

class BannerChannel;

// One banner showing in a process of its own (halvane-vpn-banner): the web engine and its processes run only
// while a banner shows and end with it. This side hands the process the zone's page, the targeting parameters
// and the stored banner settings; it carries out on `host` what the page asks of the application, stores the
// settings the page writes, writes the process's log records to this process's log, and reports one close
// reason: the page's, or `timeout` when the process ends without one (it could not start or load).
class BannerProcessView final : public BannerView {
  public:
    struct Options {
        std::filesystem::path executable;            // halvane-vpn-banner
        std::string host;                            // the banner content server, "name" or "name:port"
        std::string caBundlePath;                    // also trusted for the banner server; empty: system only
        std::chrono::milliseconds showBound{15000};  // a loaded page that does not ask to be shown
        // Where the pages' cookies and local storage are kept from one banner process to the next; empty:
        // each process keeps them in memory only.
        std::filesystem::path profileFolder;
        // Where each banner process keeps its scratch files, in a folder of its own that it removes when it
        // ends; a process that was killed leaves its folder there for the next one to remove.
        std::filesystem::path scratchFolder = xdg::appCacheDir() / "banner-scratch";
    };

    BannerProcessView(BannerHost& host, UserDefaults& defaults, Options options);
    // Ends the banner process if it still runs; reports nothing more.
    ~BannerProcessView() override;

    void show(const BannerZones::BannerZone& zone, const std::map<std::string, std::string>& parameters,
              CloseCallback onClose) override;
    // Ends the banner process; the close reason is `ok`.
    void close() override;

    // The banner executable next to this program's own, or in the library folder of its installation.
    static std::filesystem::path installedExecutable();
    // The banner process's id while it runs, else 0.
    long long processId() const;

  private:
    void handle(const nlohmann::json& message);
    void ended();

    BannerHost& host_;
    UserDefaults& defaults_;
    Options options_;
    std::optional<BannerZones::BannerZone> zone_;
    CloseCallback onClose_;
    QPointer<QProcess> process_;
    std::unique_ptr<BannerChannel> channel_;
    bool keptOpen_ = false;
    bool windowClosed_ = false;
};

}  // namespace hv::app
