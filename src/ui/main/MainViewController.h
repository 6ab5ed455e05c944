#pragma once

#include <QComboBox>
#include <QLabel>
#include <QPointer>
#include <QWidget>
#include <memory>
#include <optional>
#include <vector>

#include "foundation/LocationMenu.h"
#include "foundation/LocationProtocol.h"
#include "platform/NotificationCenter.h"
#include "platform/UserDefaults.h"
#include "ui/controls/ConnectionSwitch.h"
#include "ui/locations/LocationMenuView.h"
#include "ui/main/MainCurrentLocationView.h"
#include "ui/main/ScreenFactory.h"

namespace hv::ui {

// The location picker under the connect switch: a caption and a pop-up of the best location, the current
// choice and the favourites.
class MainSelectLocationView : public QWidget {
    Q_OBJECT
  public:
    explicit MainSelectLocationView(QWidget* parent = nullptr);

    void update(const LocationProtocol& location);

    QPointer<QLabel> connectToLabel;
    QPointer<QComboBox> locationSelectionPopupButton;
    QPointer<QLabel> selectedLocationImageView;
    QPointer<QLabel> selectedLocationLabel;
    QPointer<QLabel> tooltipLabel;
};

// The popover's screen for a signed-in user who can connect: the connect switch, the location picker while
// disconnected, the connected-location panel while connected, the last connection error and the button of
// the detached window. A click on the switch becomes a connect or disconnect request to the application.
class MainViewController : public QWidget, public ConnectionButtonDelegate {
    Q_OBJECT
  public:
    // The role of a pop-up item: its index in the location menu.
    static constexpr int locationRole = locationMenuEntryRole;
    static constexpr int addFavoriteRole = Qt::UserRole + 2;

    explicit MainViewController(const ScreenContext& context, QWidget* parent = nullptr);
    ~MainViewController() override;

    void connectionSwitchClicked();
    void locationSelectionAction();
    void useBestLocationAction();
    void addFavoriteAction();
    void favoriteButtonClicked();
    void advancedModeToggle();
    void updateAdvancedModeButton();
    void updateFavorites();
    void refreshLocationMenu();
    void updateConnectionSwitch(const Notification* notification = nullptr);
    void updateError();
    void updateLocationViews();

    void connectionButtonWillChangeState(ConnectionButtonState state) override;
    void connectionButtonDidChangeState(ConnectionButtonState state) override;

    // The location of a pop-up item (none for headers and the add entry).
    std::shared_ptr<LocationProtocol> locationOfItem(int index) const;
    const std::shared_ptr<LocationProtocol>& selectedLocation() const { return selectedLocation_; }
    const std::vector<std::shared_ptr<LocationProtocol>>& favoriteLocations() const {
        return favoriteLocations_;
    }

    QPointer<QLabel> advancedModeImage;
    QPointer<QWidget> advancedModeButton;
    QPointer<ConnectionSwitch> connectionSwitch;
    QPointer<MainSelectLocationView> selectLocationView;
    QPointer<MainCurrentLocationView> connectedLocationView;
    QPointer<QLabel> protectionStatusDetail;

  protected:
    void showEvent(QShowEvent* event) override;
    void hideEvent(QHideEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

  private:
    void viewDidAppear();
    void viewDidDisappear();
    void vpnStatusDidChange(const Notification& notification);
    void locationChanged(const Notification& notification);
    void favoritesChanged();

    ScreenContext context_;
    std::shared_ptr<LocationProtocol> selectedLocation_;
    std::vector<std::shared_ptr<LocationProtocol>> favoriteLocations_;
    LocationMenu menu_;
    bool hasObservers_ = false;
    std::vector<UserDefaults::ObserverToken> favoritesObservers_;
    NotificationCenter::Token errorObserver_;
    NotificationCenter::Token statusToken_, locationToken_;
    std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
};

}  // namespace hv::ui
