/*
 * Runs the main screen: the connect switch, the location pop-up and the connected-location panel.
 * A click becomes a request to the application delegate; the tunnel's status comes back as a
 * notification that sets the switch, and the switch's callbacks decide which of picker and panel
 * is visible. Showing the screen attaches the observers and reloads everything from settings and
 * manager, and hiding it drops them. Pop-up items refer to entries of menu_ by index, so the two
 * must be refilled together. Queued work holds a weak pointer to alive_ and does nothing once the
 * screen is gone.
 */
#include "ui/main/MainViewController.h"

#include <QEvent>
#include <QHBoxLayout>
#include <QMouseEvent>
#include <QShowEvent>
#include <QSignalBlocker>
#include <QStandardItemModel>
#include <QVBoxLayout>

#include "analytics/InteractionEvents.h"
#include "api/core/API.h"
#include "api/core/Endpoint.h"
#include "connection/ConnectionManager.h"
#include "foundation/AppNotificationName.h"
#include "foundation/Favorites.h"
#include "foundation/Settings.h"
#include "log/Log.h"
#include "shell/AppDelegate.h"
#include "shell/Locations.h"
#include "ui/controls/HV8PopUpButton.h"
#include "ui/controls/Images.h"
#include "ui/controls/LocalizedText.h"
#include "ui/controls/Palette.h"
#include "ui/main/MainLocations.h"

namespace hv::ui {

using vpncore::VpnConnectionStatus;

namespace {

QString qs(const std::string& text) {
    return QString::fromStdString(text);
}

// Starts from the label's own font and palette and changes only the size and text colour, so the
// rest of the style is kept.
QLabel* captionLabel(QWidget* parent, double pointSize, const QColor& color) {
    auto* label = new QLabel(parent);
    QFont font = label->font();
    font.setPointSizeF(pointSize);
    label->setFont(font);
    QPalette palette = label->palette();
    palette.setColor(QPalette::WindowText, color);
    label->setPalette(palette);
    return label;
}

}  // namespace

MainSelectLocationView::MainSelectLocationView(QWidget* parent) : QWidget(parent) {
    setObjectName(QStringLiteral("selectLocationView"));
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(24, 0, 24, 0);
    layout->setSpacing(6);
    connectToLabel = captionLabel(this, 9, Colors::secondaryText());
    layout->addWidget(connectToLabel, 0, Qt::AlignHCenter);
    auto* row = new QHBoxLayout;
    selectedLocationImageView = new QLabel(this);
    selectedLocationImageView->setFixedSize(24, 18);
    selectedLocationLabel = captionLabel(this, 12, Colors::primaryText());
    row->addStretch();
    row->addWidget(selectedLocationImageView);
    row->addWidget(selectedLocationLabel);
    row->addStretch();
    layout->addLayout(row);
    // The pop-up shows the chosen entry itself; the image and title above stay for the window's header.
    selectedLocationImageView->hide();
    selectedLocationLabel->hide();
    auto* popup = new HV8PopUpButton(this);
    popup->setObjectName(QStringLiteral("locationSelectionPopupButton"));
    popup->setIconSize(QSize(24, 18));
    popup->setMinimumHeight(34);
    locationSelectionPopupButton = popup;
    layout->addWidget(popup);
    tooltipLabel = captionLabel(this, 8, Colors::secondaryText());
    tooltipLabel->hide();
    layout->addWidget(tooltipLabel);
}

// The constructor leaves tooltipLabel hidden, so the same text also goes on the pop-up, where
// hovering shows it.
void MainSelectLocationView::update(const LocationProtocol& location) {
    const QString tooltip =
        L("Main.Location.Select.toolTip",
          QString::fromUtf8(
              "WireGuard\u00ae is now available. Take it for a spin and enjoy our fastest, most secure, "
              "state-of-the-art VPN protocol!"),
          QStringLiteral("Static tooltip hinting about the new wireguard feature."));
    tooltipLabel->setText(tooltip);
    locationSelectionPopupButton->setToolTip(tooltip);
    selectedLocationLabel->setText(qs(location.menuTitle()));
    const QIcon image = locationImage(qs(location.iconName()));
    // A location without an image clears the pixmap; otherwise the previous location's image would
    // remain beside the new title.
    selectedLocationImageView->setPixmap(image.isNull() ? QPixmap() : image.pixmap(24, 18));
}

MainViewController::MainViewController(const ScreenContext& context, QWidget* parent)
    : QWidget(parent), context_(context) {
    setObjectName(QStringLiteral("MainView"));
    HV_LOG_VERBOSE("viewDidLoad()");
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 8, 0, 10);
    layout->setSpacing(6);
    connectionSwitch = new ConnectionSwitch(this, QSize(190, 190));
    connectionSwitch->setObjectName(QStringLiteral("connectionSwitch"));
    connectionSwitch->setFixedSize(190, 190);
    connectionSwitch->delegate = this;
    connect(connectionSwitch, &ConnectionSwitch::clicked, this, &MainViewController::connectionSwitchClicked);
    layout->addWidget(connectionSwitch, 0, Qt::AlignHCenter);

    selectLocationView = new MainSelectLocationView(this);
    // QComboBox emits activated only when the user picks an item, so refilling the menu or setting
    // its index from code does not run this handler.
    connect(
        selectLocationView->locationSelectionPopupButton, qOverload<int>(&QComboBox::activated), this,
        [this](int index) {
            // The add entry is recognised by its role, not its position, because its index moves
            // with the number of favourites.
            if (selectLocationView->locationSelectionPopupButton->itemData(index, addFavoriteRole).toBool())
                return addFavoriteAction();
            locationSelectionAction();
        });
    layout->addWidget(selectLocationView);
    connectedLocationView = new MainCurrentLocationView(context_, this);
    connect(connectedLocationView->favoriteButton, &QPushButton::clicked, this,
            &MainViewController::favoriteButtonClicked);
    layout->addWidget(connectedLocationView);
    layout->addStretch();

    protectionStatusDetail = captionLabel(this, 9, Colors::errorText());
    protectionStatusDetail->setObjectName(QStringLiteral("protectionStatusDetail"));
    protectionStatusDetail->setAlignment(Qt::AlignCenter);
    protectionStatusDetail->setWordWrap(true);
    protectionStatusDetail->hide();
    layout->addWidget(protectionStatusDetail);

    auto* bottom = new QHBoxLayout;
    bottom->setContentsMargins(12, 0, 12, 0);
    advancedModeImage = new QLabel(this);
    advancedModeImage->setObjectName(QStringLiteral("advancedModeImage"));
    advancedModeImage->setFixedSize(24, 24);
    advancedModeImage->setCursor(Qt::PointingHandCursor);
    // A QLabel has no clicked signal, so eventFilter catches the mouse release on it instead.
    advancedModeImage->installEventFilter(this);
    advancedModeButton = advancedModeImage;
    bottom->addWidget(advancedModeImage);
    bottom->addStretch();
    layout->addLayout(bottom);

    // Both start hidden; viewDidAppear shows one of them once the VPN status has been read.
    selectLocationView->hide();
    connectedLocationView->hide();
}

MainViewController::~MainViewController() {
    *alive_ = false;
}

bool MainViewController::eventFilter(QObject* watched, QEvent* event) {
    if (watched == advancedModeImage && event->type() == QEvent::MouseButtonRelease) {
        advancedModeToggle();
        // Returning true ends the event here, so the label itself never handles the release.
        return true;
    }
    return QWidget::eventFilter(watched, event);
}

void MainViewController::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    // Spontaneous events come from the window system, for example when a minimised window is
    // restored. Only a show made by the application counts as an appearance, and hideEvent applies
    // the same test so that the two stay paired.
    if (!event->spontaneous()) viewDidAppear();
}

void MainViewController::hideEvent(QHideEvent* event) {
    QWidget::hideEvent(event);
    if (!event->spontaneous()) viewDidDisappear();
}

void MainViewController::viewDidAppear() {
    HV_LOG_VERBOSE("viewDidAppear()");
    auto& center = notificationCenter(context_);
    std::weak_ptr<bool> alive = alive_;
    // Followed again on every appearance: a screen shown a second time keeps following the status.
    if (!statusToken_) {
        // Both tokens are set here and reset together in viewDidDisappear, so testing the first
        // one is enough to avoid subscribing twice.
        statusToken_ = center.addObserver(std::string(rawValue(AppNotificationName::vpnStatusDidChange)),
                                          [this](const Notification& n) { vpnStatusDidChange(n); });
        locationToken_ = center.addObserver(std::string(rawValue(AppNotificationName::locationChanged)),
                                            [this](const Notification& n) { locationChanged(n); });
    }
    updateAdvancedModeButton();
    updateFavorites();
    auto& settings = screenSettings(context_);
    const auto stored = settings.selectedLocation();
    // Must come before refreshLocationMenu, which passes this location to the menu as the current
    // choice. It is null when nothing is stored.
    selectedLocation_ = stored ? locationResolver(context_).location(*stored) : nullptr;
    selectLocationView->connectToLabel->setText(L("Main.Location.Select.connectTo", "Connect to"));
    refreshLocationMenu();
    // Sets both visibilities straight from the VPN status, so the right view is up without waiting
    // for a callback from the switch.
    updateLocationViews();
    // Off only around this one call: the state found on appearance is set with isAnimated false,
    // while later status changes run with it true.
    connectionSwitch->isAnimated = false;
    updateConnectionSwitch();
    connectionSwitch->isAnimated = true;
    protectionStatusDetail->clear();
    // Uses the location as refreshLocationMenu left it, since that call assigns selectedLocation_
    // from the menu it built.
    if (selectedLocation_) selectLocationView->update(*selectedLocation_);
    connectedLocationView->update();
    if (!errorObserver_) {
        // The observer only queues the work, so updateError runs from the event loop of this
        // widget's thread and not inside the code that posted the change. By then the screen may
        // have been destroyed, which the lock on the weak pointer detects.
        errorObserver_ = center.addObserver(app::AppDelegate::lastConnectionErrorMessageChanged,
                                            context_.delegate, [this, alive](const Notification&) {
                                                QMetaObject::invokeMethod(
                                                    this,
                                                    [this, alive] {
                                                        if (alive.lock()) updateError();
                                                    },
                                                    Qt::QueuedConnection);
                                            });
    }
    // A message that changed while the screen was hidden reached no observer here, so the current
    // one is read once now.
    updateError();
    if (!hasObservers_) {
        HV_LOG_DEBUG("ADDING observers");
        favoritesObservers_ = settings.addObserver({UserDefaultKeys::favorites},
                                                   [this](UserDefaultKeys) { favoritesChanged(); });
        hasObservers_ = true;
    }
    settings.dedicatedIPs().showIpChanges();
}

// Leaves each token empty and hasObservers_ false, which is what the checks in viewDidAppear need
// in order to subscribe again at the next showing.
void MainViewController::viewDidDisappear() {
    HV_LOG_VERBOSE("viewDidDisappear()");
    statusToken_.reset();
    locationToken_.reset();
    if (hasObservers_) {
        HV_LOG_DEBUG("REMOVING observers");
        favoritesObservers_.clear();
        hasObservers_ = false;
    }
    errorObserver_.reset();
}

// Three places depend on the favourites: the sorted list, the pop-up's sections and the star on
// the connected panel. The menu reads the settings itself and does not use the list updated just
// before it.
void MainViewController::favoritesChanged() {
    updateFavorites();
    refreshLocationMenu();
    connectedLocationView->update();
}

void MainViewController::vpnStatusDidChange(const Notification& notification) {
    // This condition guards the log line alone; the switch and the panel are refreshed for every
    // notification that arrives.
    if (context_.manager && notification.object == static_cast<const void*>(context_.manager))
        HV_LOG_DEBUG("vpnStatusDidChange to: " +
                     std::string(vpncore::description(context_.manager->vpnStatus())));
    updateConnectionSwitch(&notification);
    connectedLocationView->update();
}

void MainViewController::locationChanged(const Notification& notification) {
    const auto found = notification.userInfo.find("cacheId");
    if (found == notification.userInfo.end()) return;
    // The pointer form of any_cast gives null for a value of another type instead of throwing, so
    // a notification with an unexpected payload is ignored.
    const auto* id = std::any_cast<api::CacheId>(&found->second);
    if (!id) return;
    auto location = locationResolver(context_).location(*id);
    if (!location) return;
    // The field changes at once, while the widgets follow from the event loop. The lambda holds
    // its own shared pointer, which keeps the location alive until then.
    selectedLocation_ = location;
    std::weak_ptr<bool> alive = alive_;
    QMetaObject::invokeMethod(
        this,
        [this, alive, location] {
            if (!alive.lock()) return;
            selectLocationView->update(*location);
            refreshLocationMenu();
        },
        Qt::QueuedConnection);
}

// Gathers the stored ids of four categories, resolves them in one call and sorts the result across
// categories. It fills only favoriteLocations_; the pop-up is built separately.
void MainViewController::updateFavorites() {
    auto& settings = screenSettings(context_);
    std::vector<api::CacheId> ids;
    for (auto category : {LocationCategory::dedictatedIP, LocationCategory::general,
                          LocationCategory::downloading, LocationCategory::streaming}) {
        for (const auto& id : settings.favorites().all(category)) ids.push_back(id);
    }
    favoriteLocations_ = locationResolver(context_).locations(ids);
    Favorites::sortLocations(favoriteLocations_);
}

// Goes from the item's row to the index stored under locationRole, and from there to the entry in
// menu_. Rows and entries need not have the same numbers, because headers take up rows without
// carrying a location.
std::shared_ptr<LocationProtocol> MainViewController::locationOfItem(int index) const {
    auto* menu = selectLocationView ? selectLocationView->locationSelectionPopupButton.data() : nullptr;
    if (!menu || index < 0 || index >= menu->count()) return nullptr;
    const QVariant data = menu->itemData(index, locationRole);
    if (!data.isValid()) return nullptr;
    const int at = data.toInt();
    // The range check covers an index that does not fit the current menu_: with 5 entries, 0 to 4
    // are looked up and 5 gives null.
    return at >= 0 && at < static_cast<int>(menu_.entries.size()) ? menu_.entries[at].location : nullptr;
}

void MainViewController::refreshLocationMenu() {
    if (!selectLocationView || !selectLocationView->locationSelectionPopupButton) return;
    auto& menu = *selectLocationView->locationSelectionPopupButton;
    // Each category's stored favourites in the order the location cache resolves them, not the sorted list.
    auto& settings = screenSettings(context_);
    LocationList sections;
    for (auto category : {LocationCategory::dedictatedIP, LocationCategory::general,
                          LocationCategory::downloading, LocationCategory::streaming}) {
        for (auto& location : locationResolver(context_).locations(settings.favorites().all(category)))
            sections.push_back(std::move(location));
    }
    menu_ = LocationMenu::build(selectedLocation_, sections, LocationPopupThemeUsage::dark,
                                {{"MainViewControllerSmartLocBestLoc", "Best location"},
                                 {"MainViewControllerAddNewfavourite", "Add new favorite..."}});
    // Taken back from the built menu so that the field and the menu agree on the current choice.
    selectedLocation_ = menu_.selectedLocation;
    // menu_ has to be assigned before this point, as the items filled in here are later looked up
    // in its entries.
    fillLocationMenu(menu, menu_);
    // Silences the pop-up until the function returns, so marking the item below sends no signals
    // to its listeners.
    const QSignalBlocker blocker(&menu);
    // Marks the last item, index 5 of 6 for example, as the one the activated handler sends to
    // addFavoriteAction. A refill makes new items, so the mark is set after each one.
    menu.setItemData(menu.count() - 1, true, addFavoriteRole);
}

void MainViewController::locationSelectionAction() {
    HV_LOG_VERBOSE("locationSelectionAction(_:)");
    auto* menu = selectLocationView->locationSelectionPopupButton.data();
    const auto location = locationOfItem(menu->currentIndex());
    // An item without a location, such as a header, changes neither the settings nor the screen.
    if (!location) return;
    // The choice is stored even when it equals the current one; only the field and the labels
    // depend on the comparison below.
    screenSettings(context_).setSelectedLocation(location->cacheId());
    if (location->isDifferentLocation(selectedLocation_)) {
        selectedLocation_ = location;
        selectLocationView->update(*location);
    }
}

void MainViewController::useBestLocationAction() {
    HV_LOG_VERBOSE("useBestLocationAction(_:)");
    analytics::ObjectClickedEvent(analytics::ObjectClickedSource::chooseBestServerButton).track();
    auto* menu = selectLocationView->locationSelectionPopupButton.data();
    for (int i = 0; i < menu->count(); ++i) {
        const auto location = locationOfItem(i);
        if (location && location->kind() == LocationProtocol::Kind::smart) {
            menu->setCurrentIndex(i);
            // setCurrentIndex does not emit activated, so the new choice is stored and shown by
            // calling the action directly.
            locationSelectionAction();
        }
    }
}

void MainViewController::addFavoriteAction() {
    HV_LOG_VERBOSE("addFavoriteAction(_:)");
    // The entry only opens the country list: the pop-up keeps showing the chosen location.
    refreshLocationMenu();
    if (context_.delegate && context_.delegate->appStatusbar())
        context_.delegate->appStatusbar()->showInDetachedWindow("countryList");
}

void MainViewController::favoriteButtonClicked() {
    HV_LOG_VERBOSE("favoriteButtonClicked(_:)");
    auto& settings = screenSettings(context_);
    // The star belongs to the location the tunnel is connected to, which can differ from the
    // pop-up's choice. Without a connected location there is nothing to toggle.
    const auto id = settings.connectedLocationId();
    if (!id) return;
    settings.favorites().toggle(*id);
    // Tells other observers which location changed by sending its id under "cacheId", the same key
    // that locationChanged reads.
    notificationCenter(context_).post(std::string(rawValue(AppNotificationName::locationModified)), &*id,
                                      {{"cacheId", *id}});
}

void MainViewController::advancedModeToggle() {
    HV_LOG_VERBOSE("advancedModeToggle(_:)");
    analytics::ObjectClickedEvent(analytics::ObjectClickedSource::expandButton).track();
    if (context_.delegate && context_.delegate->appStatusbar())
        context_.delegate->appStatusbar()->toggleDetachedWindow();
    // Read again after the toggle, so the arrow matches the window's new state.
    updateAdvancedModeButton();
}

void MainViewController::updateAdvancedModeButton() {
    // A missing delegate or status bar counts as no detached window, which selects the left arrow.
    const bool detached = context_.delegate && context_.delegate->appStatusbar() &&
                          context_.delegate->appStatusbar()->isDetachedWindowOpen();
    const QString name =
        detached ? QStringLiteral("button_expand_right") : QStringLiteral("button_expand_left");
    advancedModeImage->setObjectName(QStringLiteral("advancedModeImage"));
    // A pixmap does not know its name, so the property records which arrow is showing.
    advancedModeImage->setProperty("imageName", name);
    const QIcon image = Images::named(name);
    advancedModeImage->setPixmap(image.isNull() ? QPixmap() : image.pixmap(24, 24));
}

void MainViewController::updateConnectionSwitch(const Notification* notification) {
    // This default stands, and turns the switch off, when there is no manager. Without a delegate
    // it also stands unless the call comes from a notification sent by the manager itself.
    VpnConnectionStatus status = VpnConnectionStatus::disconnected;
    if (notification && context_.manager &&
        notification->object == static_cast<const void*>(context_.manager))
        status = context_.manager->vpnStatus();
    else if (context_.delegate && context_.manager)
        status = context_.manager->vpnStatus();
    HV_LOG_DEBUG("updateConnectionSwitch to vpn status: " + std::string(vpncore::description(status)));
    switch (status) {
        case VpnConnectionStatus::connected:
            connectionSwitch->setButtonState(ConnectionButtonState::on);
            break;
        case VpnConnectionStatus::connecting:
        case VpnConnectionStatus::reasserting:
            // Skips a repeated request, so going from connecting to reasserting does not set the
            // same state twice.
            if (connectionSwitch->buttonState() != ConnectionButtonState::activity)
                connectionSwitch->setButtonState(ConnectionButtonState::activity);
            break;
        case VpnConnectionStatus::disconnected:
        case VpnConnectionStatus::invalid:
            connectionSwitch->setButtonState(ConnectionButtonState::off);
            break;
        // Neither status moves the switch. After a click to disconnect it already shows activity,
        // and it stays there until a later status settles it.
        case VpnConnectionStatus::disconnecting:
        case VpnConnectionStatus::dead:
            break;
    }
}

// The message is optional: the first test covers a missing delegate, the second a delegate with no
// error to report. In both cases the label is emptied and hidden, so it takes no room in the
// layout.
void MainViewController::updateError() {
    const auto* message = context_.delegate ? &context_.delegate->lastConnectionErrorMessage() : nullptr;
    if (message && *message) {
        protectionStatusDetail->setText(qs(**message));
        protectionStatusDetail->setVisible(true);
    } else {
        protectionStatusDetail->clear();
        protectionStatusDetail->setVisible(false);
    }
}

void MainViewController::updateLocationViews() {
    // Only the connected status brings up the panel. Every other one, connecting and disconnecting
    // included, shows the picker when this is called.
    const bool connected = context_.delegate && context_.manager &&
                           context_.manager->vpnStatus() == VpnConnectionStatus::connected;
    selectLocationView->setVisible(!connected);
    connectedLocationView->setVisible(connected);
}

// Hides both views for the length of the change; connectionButtonDidChangeState brings back the
// one that fits the state reached.
void MainViewController::connectionButtonWillChangeState(ConnectionButtonState) {
    selectLocationView->setVisible(false);
    connectedLocationView->setVisible(false);
}

void MainViewController::connectionButtonDidChangeState(ConnectionButtonState state) {
    switch (state) {
        case ConnectionButtonState::off:
            selectLocationView->setVisible(true);
            connectedLocationView->setVisible(false);
            // Ends the refresh begun in the on case below, as there are no tunnel statistics to
            // follow while disconnected.
            connectedLocationView->stopUpdating();
            break;
        case ConnectionButtonState::on:
            selectLocationView->setVisible(false);
            connectedLocationView->setVisible(true);
            connectedLocationView->startUpdating();
            break;
        // Nothing is shown again here, so picker and panel both stay hidden until the switch
        // reaches on or off.
        case ConnectionButtonState::activity:
            break;
    }
}

void MainViewController::connectionSwitchClicked() {
    HV_LOG_VERBOSE("connectionSwitchClicked(_:)");
    auto& center = notificationCenter(context_);
    // While requests to the servers endpoint are rate limited, a click only posts a notification
    // and leaves the tunnel alone, whether it was meant to connect or disconnect.
    if (context_.api && context_.api->rateLimitedUntil(api::Endpoint::servers)) {
        center.post(::hv::UI::updateNecesaey);
        return;
    }
    auto* menu = selectLocationView->locationSelectionPopupButton.data();
    // The delegate works with AppLocation, so the item's location is narrowed to it. An item
    // without a location and a location of another type both come out null and end the click.
    const auto location = std::dynamic_pointer_cast<app::AppLocation>(locationOfItem(menu->currentIndex()));
    if (!location) {
        HV_LOG_DEBUG("Fatal: locationSelectionPopupButton has no location!");
        return;
    }
    if (!context_.delegate || !context_.manager) return;
    auto& delegate = *context_.delegate;
    // Set before the status is examined, so the delegate has the pop-up's choice for a disconnect
    // as well as for a connect.
    delegate.currentSelectedLocation = location;
    const auto type = location->connectionType();
    const auto source = analytics::ConnectionSource::mainConnectButton;
    switch (context_.manager->vpnStatus()) {
        case VpnConnectionStatus::invalid:
        case VpnConnectionStatus::disconnected:
            // The attempt is recorded before performConnect, so it is in the tracker before
            // anything the connection itself reports.
            context_.manager->connectionTracker().attempt(type, source, location->trackingInfo());
            delegate.performConnect(location, connection::ConnectionInitiator::user);
            // Gives the click an immediate response instead of waiting for the first status
            // notification.
            connectionSwitch->setButtonState(ConnectionButtonState::activity);
            break;
        case VpnConnectionStatus::connecting:
        case VpnConnectionStatus::reasserting:
            // Only a switch that was off before counts as an aborted attempt. One that was on, as
            // when an established tunnel is reasserting, is disconnected without that event.
            if (connectionSwitch->previousState == ConnectionButtonState::off)
                context_.manager->connectionTracker().aborted(type, source, location->trackingInfo());
            delegate.performDisconnect();
            break;
        case VpnConnectionStatus::connected:
        case VpnConnectionStatus::dead:
            // Set before performDisconnect, so a status notification that arrives during the call
            // can still turn the switch off afterwards.
            connectionSwitch->setButtonState(ConnectionButtonState::activity);
            delegate.performDisconnect();
            // The status may have moved on during the disconnect; a tunnel that stopped at once reads
            // disconnected already, and the switch stays off rather than spinning with nothing to wait for.
            if (const auto now = context_.manager->vpnStatus();
                now != VpnConnectionStatus::disconnected && now != VpnConnectionStatus::invalid)
                connectionSwitch->setButtonState(ConnectionButtonState::activity);
            break;
        // The tunnel is already going down, so a further click sends no second request.
        case VpnConnectionStatus::disconnecting:
            break;
    }
}

}  // namespace hv::ui
