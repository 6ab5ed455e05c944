#pragma once

#include <QWidget>
#include <memory>

#include "api/core/APIProtocol.h"
#include "connection/unsecured/RFC1918NetworkDetectionModel.h"
#include "ui/main/MainContainerProtocol.h"
#include "vpncore/VPNProtocol.h"

class QLabel;

namespace hv {
class NotificationCenter;
class Settings;
}  // namespace hv

namespace hv::ui {

class HV8YellowButton;
class HV8ClearButton;

// The popover screen shown while the application is on an unsecured local network: what the exposure is and
// the fix for the protocol in use ("Disable Now" turns access to local devices off; "Switch Now" moves a
// WireGuard user to IKEv2 with leak protection), or "Ignore". The screen router configures it with the
// selected protocol before showing it.
class RFC1918NetworkDetectionViewController : public QWidget, public ProtocolConfigurableScreen {
    Q_OBJECT
  public:
    struct Dependencies {
        Settings* settings = nullptr;                        // required
        connection::UnsecuredNetworkShell* shell = nullptr;  // none: no flag, settings window or re-run
        connection::RFC19189ReConnectManager* reconnect = nullptr;  // none: the fix does not reconnect
        NotificationCenter* center = nullptr;                       // none: the default centre
    };

    explicit RFC1918NetworkDetectionViewController(Dependencies dependencies, QWidget* parent = nullptr);
    ~RFC1918NetworkDetectionViewController() override;

    void configure(vpncore::VPNProtocol protocol);
    void configure(api::APIProtocol protocol) override;
    vpncore::VPNProtocol apiProtocol() const;

    QLabel* titleLabel() const { return titleLabel_; }
    QLabel* descriptionLabel() const { return descriptionLabel_; }
    HV8YellowButton* cta1Button() const { return cta1Button_; }
    HV8ClearButton* cta2Button() const { return cta2Button_; }

    // "Ignore": clears the flag and lets the router choose again; the attention icon stays.
    void dismiss();
    // The fix: secures the settings, opens the general settings and reconnects.
    void secureAndReconnect();

  private:
    void updateTexts();

    struct Model;
    const connection::RFC1918NetworkDetectionModel& model() const;

    Dependencies deps_;
    // Shared with a running answer, which may outlive the screen when the router replaces it meanwhile.
    std::shared_ptr<Model> model_;
    QLabel* iconLabel_;
    QLabel* titleLabel_;
    QLabel* descriptionLabel_;
    HV8YellowButton* cta1Button_;
    HV8ClearButton* cta2Button_;
};

}  // namespace hv::ui
