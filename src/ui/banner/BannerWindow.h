#pragma once

#include <QObject>
#include <QPointer>
#include <QTimer>
#include <QWidget>
#include <chrono>
#include <optional>
#include <string>

#include "foundation/BannerScriptCall.h"
#include "shell/BannerView.h"
#include "ui/banner/BannerViewController.h"

namespace hv {
class UserDefaults;
}

namespace hv::ui {

// One banner showing in a window of its own. The window stays hidden while the zone's page loads and
// appears when the page asks for it, at the size and place the page chose; the page's calls arrive through
// the script bridge, and exactly one close reason goes to the caller. Main thread only.
class BannerWindow final : public QObject, public app::BannerView, public JSCallDelegate {
    Q_OBJECT

  public:
    struct Options {
        BannerViewController::Options page;
        // How long a loaded page may keep the banner hidden before it closes with `timeout`; never less.
        std::chrono::milliseconds showBound{15000};
    };

    BannerWindow(app::BannerHost& host, UserDefaults& defaults, Options options);
    ~BannerWindow() override;

    void show(const BannerZones::BannerZone& zone, const std::map<std::string, std::string>& parameters,
              CloseCallback onClose) override;

    void setTitle(const std::string& title) override;
    void canClose(bool closeable) override;
    void forcePopup(bool force) override;
    void setSize(std::int64_t width, std::int64_t height) override;
    void getSetting(const std::string& setting, const std::string& callbackName) override;
    void setSetting(const std::string& name, const std::string& value) override;
    void showPopup(const std::string& bannerName) override;
    void closePopup(BannerCloseReason result) override;
    void close() override;
    void openMyAccount() override;
    void goLoginScreen() override;
    void openUrl(const std::string& url, bool auth) override;
    void setWindowPosition(const BannerPosition& position) override;
    void disconnect() override;

    QWidget* window() const { return window_; }
    bool isShown() const { return isVisible_; }
    const std::string& bannerName() const { return bannerName_; }

  protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

  private:
    void windowWillClose();
    QRect frameFor(const BannerPosition& position, double width, double height) const;

    app::BannerHost& host_;
    UserDefaults& defaults_;
    Options options_;
    QPointer<QWidget> window_;
    BannerViewController* controller_ = nullptr;
    QTimer showBound_;

    std::string bannerName_;
    bool isVisible_ = false;
    double width_ = 500;
    double height_ = 400;
    BannerPosition position_;
    std::optional<BannerZones::BannerZone> zone_;
    CloseCallback onClose_;
    bool closed_ = false;
};

}  // namespace hv::ui
