/*
 * Lays out the two start-up rules, each as a check box with a choice below it, and copies them to
 * and from the settings. The constructor builds the widgets, wires the user's actions and sets the
 * texts, while the stored values are read in viewWillAppear, which showEvent calls. After that a
 * user action writes its own setting at once and updates the controls that depend on it. The two
 * check boxes also report being switched on or off as analytics events. locationSelectionPopup
 * holds the current location, and showLocation copies it to the visible box because the pop-up
 * itself is not painted.
 */
#include "ui/settings/AdvancedStartupRulesViewController.h"

#include <QGraphicsOpacityEffect>
#include <QGridLayout>
#include <QShowEvent>
#include <QVBoxLayout>

#include "analytics/InteractionEvents.h"
#include "foundation/Favorites.h"
#include "foundation/Locations.h"
#include "foundation/Settings.h"
#include "log/Log.h"
#include "ui/controls/BackgroundColor.h"
#include "ui/controls/Images.h"
#include "ui/controls/LocalizedText.h"
#include "ui/locations/LocationImages.h"
#include "ui/settings/AdvancedStartupRulesApplicationChooser.h"

namespace hv::ui {

namespace {

const QColor& dimmed() {
    static const QColor color = QColor::fromRgb(136, 136, 152);
    return color;
}

// Labels, text views and buttons take their text colour from different palette roles, so all three
// are set. The rest of the palette is kept, such as the Base colour given to the check boxes.
void setTextColor(QWidget* widget, const QColor& color) {
    QPalette palette = widget->palette();
    palette.setColor(QPalette::WindowText, color);
    palette.setColor(QPalette::Text, color);
    palette.setColor(QPalette::ButtonText, color);
    widget->setPalette(palette);
}

QLabel* label(QWidget* parent, bool wrap = false) {
    auto* made = new QLabel(parent);
    made->setWordWrap(wrap);
    setTextColor(made, Qt::white);
    return made;
}

// The pop-up lies over the whole box that shows the choice: it takes the clicks and opens its menu, and
// draws nothing itself.
class PopupOverBox : public QObject {
  public:
    // Parented to the pop-up, so it goes away with it and nobody needs to keep the pointer.
    PopupOverBox(QWidget* popup, QWidget* box) : QObject(popup), popup_(popup), box_(box) {
        popup->installEventFilter(this);
        box->installEventFilter(this);
    }
    bool eventFilter(QObject* watched, QEvent* event) override {
        // Returning true stops the paint event before the pop-up gets it; its other events pass,
        // so clicks still open the menu.
        if (watched == popup_) return event->type() == QEvent::Paint;
        if (event->type() == QEvent::Resize) {
            // This relies on the pop-up being a child of the box, which makes the box's own rect
            // the right coordinates. Raising it keeps it above the sibling labels, so that clicks
            // reach it.
            popup_->setGeometry(box_->rect());
            popup_->raise();
        }
        return false;
    }

  private:
    QWidget* popup_;
    QWidget* box_;
};

void setOpacity(QLabel* view, double opacity) {
    // The label owns its effect, so one made by an earlier call is reused and only its opacity
    // changes.
    auto* effect = qobject_cast<QGraphicsOpacityEffect*>(view->graphicsEffect());
    if (!effect) {
        effect = new QGraphicsOpacityEffect(view);
        view->setGraphicsEffect(effect);
    }
    effect->setOpacity(opacity);
}

}  // namespace

AdvancedStartupRulesViewController::AdvancedStartupRulesViewController(SmartRulesServices services,
                                                                       QWidget* parent)
    : QWidget(parent), services_(std::move(services)) {
    setObjectName(QStringLiteral("AdvancedStartupRulesViewController"));
    descriptionTextView = new QTextEdit(this);
    descriptionTextView->setReadOnly(true);
    descriptionTextView->setFrameShape(QFrame::NoFrame);
    descriptionTextView->setFixedHeight(52);
    descriptionTextView->viewport()->setAutoFillBackground(false);
    descriptionTextView->setTextInteractionFlags(Qt::NoTextInteraction);

    autoConnectOnStartupButton = new QCheckBox(this);
    autoConnectSubLabel = label(this, true);
    locationLabel = label(this);
    selectLocationPopupWrapper = new BaseView(this);
    selectLocationPopupWrapper->setCornerRadius(3);
    selectLocationPopupWrapper->setFixedHeight(30);
    selectLocationImageView = new QLabel(selectLocationPopupWrapper);
    selectLocationImageView->setFixedSize(20, 20);
    selectLocationLabel = label(selectLocationPopupWrapper);
    selectLocationPopupImageView = new QLabel(selectLocationPopupWrapper);
    selectLocationPopupImageView->setFixedSize(16, 16);
    auto* choice = new QHBoxLayout(selectLocationPopupWrapper);
    choice->setContentsMargins(8, 0, 8, 0);
    choice->addWidget(selectLocationImageView);
    choice->addWidget(selectLocationLabel, 1);
    choice->addWidget(selectLocationPopupImageView);
    locationSelectionPopup = new LocationSelectionPopupButton(selectLocationPopupWrapper);
    // services_ is used here since the constructor's parameter has been moved from.
    locationSelectionPopup->setDelegate(services_.delegate);
    // The pop-up is kept out of the layout; the filter gives it its size whenever the box is
    // resized.
    new PopupOverBox(locationSelectionPopup, selectLocationPopupWrapper);

    autoAppLaunchCheckBox = new QCheckBox(this);
    autoLaunchSubLabel = label(this, true);
    applicationLabel = label(this);
    selectApplicationWrapperView = new BaseView(this);
    selectApplicationWrapperView->setCornerRadius(3);
    selectApplicationWrapperView->setFixedHeight(34);
    applicationButton = new HV8ImageCleanButton(selectApplicationWrapperView);
    applicationButton->setCursor(Qt::PointingHandCursor);
    selectApplicationButton = new QPushButton(selectApplicationWrapperView);
    auto* application = new QHBoxLayout(selectApplicationWrapperView);
    application->setContentsMargins(8, 4, 4, 4);
    application->addWidget(applicationButton, 1);
    application->addWidget(selectApplicationButton);
    // The private-browser option does not exist here; its caption is kept off the page.
    autoLaunchPrivateBrownser = label(this);
    autoLaunchPrivateBrownser->hide();

    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(16, 8, 16, 12);
    layout->setSpacing(6);
    layout->addWidget(descriptionTextView);
    auto* rules = new QGridLayout;
    // Column 0 is a 20-pixel indent for what belongs to a check box, while the check boxes span
    // all four columns. Column 3 takes the spare width, so labels and boxes stay at the left.
    rules->setColumnMinimumWidth(0, 20);
    rules->setColumnStretch(3, 1);
    rules->setHorizontalSpacing(8);
    rules->addWidget(autoConnectOnStartupButton, 0, 0, 1, 4, Qt::AlignLeft);
    rules->addWidget(autoConnectSubLabel, 1, 1, 1, 3);
    rules->addWidget(locationLabel, 2, 1);
    rules->addWidget(selectLocationPopupWrapper, 2, 2);
    rules->setRowMinimumHeight(3, 16);
    rules->addWidget(autoAppLaunchCheckBox, 4, 0, 1, 4, Qt::AlignLeft);
    rules->addWidget(autoLaunchSubLabel, 5, 1, 1, 3);
    rules->addWidget(applicationLabel, 6, 1);
    rules->addWidget(selectApplicationWrapperView, 6, 2);
    layout->addLayout(rules);
    layout->addStretch(1);
    selectLocationPopupWrapper->setFixedWidth(320);
    selectApplicationWrapperView->setFixedWidth(320);
    // The check boxes' squares stand out from the dark page.
    for (auto* box : {autoConnectOnStartupButton, autoAppLaunchCheckBox}) {
        QPalette palette = box->palette();
        palette.setColor(QPalette::Base, QColor::fromRgb(67, 67, 81));
        box->setPalette(palette);
    }

    connect(locationSelectionPopup, &LocationSelectionPopupButton::locationChosen, this,
            [this](const std::shared_ptr<LocationProtocol>& chosen) { locationSelectionAction(chosen); });
    // setChecked does not emit clicked, as it would toggled, so viewWillAppear can set the boxes
    // without writing settings or sending events.
    connect(autoConnectOnStartupButton, &QCheckBox::clicked, this, [this] { autoConnectAction(); });
    connect(autoAppLaunchCheckBox, &QCheckBox::clicked, this, [this] { autoAppLaunchAction(); });
    connect(selectApplicationButton, &QPushButton::clicked, this, [this] { selectApplicationAction(); });
    connect(applicationButton, &QAbstractButton::clicked, this, [this] { selectApplicationAction(); });

    HV_LOG_VERBOSE("viewDidLoad()");
    setupTexts();
}

// Needs the widgets to exist already. It puts the title "none" back on the application button, so
// a stored application shows only after viewWillAppear has run again.
void AdvancedStartupRulesViewController::setupTexts() {
    descriptionTextView->setPlainText(
        L(QStringLiteral("StartupRulesDescription"),
          QStringLiteral("Enjoy complete privacy on your terms.\nCreate your own "
                         "privacy triggers with Startup Rules and secure your data.")));
    // Two blanks keep the title off the check box.
    autoConnectOnStartupButton->setText(QStringLiteral("  ") + L(QStringLiteral("StartupRulesAutoConnect"),
                                                                 QStringLiteral("Auto connect on startup")));
    setTextColor(autoConnectOnStartupButton, Qt::white);
    autoConnectSubLabel->setText(L(QStringLiteral("StartupRulesAutoConnectDescription"),
                                   QStringLiteral("Select a location to connect to automatically.")));
    locationLabel->setText(L(QStringLiteral("StartupRulesLocationLabel"), QStringLiteral("Location:")));
    autoAppLaunchCheckBox->setText(QStringLiteral("  ") + L(QStringLiteral("StartupRulesAutoAppLaunch"),
                                                            QStringLiteral("Auto app launch")));
    setTextColor(autoAppLaunchCheckBox, Qt::white);
    autoLaunchSubLabel->setText(LocalizedText::withProductName(
        QStringLiteral("StartupRulesAutoAppLaunchDescription"),
        QStringLiteral(
            "Choose which app automatically starts after %@ establishes a VPN connection for you.")));
    applicationLabel->setText(
        L(QStringLiteral("StartupRulesApplicationLabel"), QStringLiteral("Application:")));
    applicationButton->setTitle(
        L(QStringLiteral("StartupRulesApplicationNone"), QStringLiteral("none"),
          QStringLiteral("Displayed instead of the application name when no application is selected")));
    selectApplicationButton->setText(L(QStringLiteral("StartupRulesSelectButton"),
                                       QStringLiteral("Select..."),
                                       QStringLiteral("Text of the button for the application selection")));
    autoLaunchPrivateBrownser->setText(L(
        QStringLiteral("StartupRulesAutoLaunchPrivateBrownser"),
        QStringLiteral("Auto launch Private Browser"),
        QStringLiteral("Title of the dialog where the user can select if the Private Browser is automaticaly "
                       "launched.")));
}

void AdvancedStartupRulesViewController::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    // Spontaneous events come from the window system, for example when a minimised window returns;
    // only a show made by the application re-reads the settings.
    if (!event->spontaneous()) viewWillAppear();
}

// Brings the page in line with the settings. The favourites and the selected location go into the
// pop-up before refreshLocationMenu rebuilds the menu, and the box is filled after it from
// whatever location the pop-up then holds.
void AdvancedStartupRulesViewController::viewWillAppear() {
    HV_LOG_VERBOSE("viewWillAppear()");
    auto& settings = services_.settingsOrShared();
    const bool autoConnect = settings.autoConnectOnStartup();
    autoConnectOnStartupButton->setChecked(autoConnect);
    setLocationControlsEnabled(autoConnect);

    // Every favourite, whatever its category, in the favourites list's order.
    std::vector<api::CacheId> ids;
    // The ids are gathered category by category and sorted together after the lookup. A favourite
    // of a category left out of this list would not reach the pop-up's favourites.
    for (const auto category : {LocationCategory::general, LocationCategory::downloading,
                                LocationCategory::streaming, LocationCategory::dedictatedIP}) {
        const auto some = settings.favorites().all(category);
        ids.insert(ids.end(), some.begin(), some.end());
    }
    auto favorites = services_.locationsOrShared().locations(ids);
    Favorites::sortLocations(favorites);
    locationSelectionPopup->favoriteLocations = std::move(favorites);
    locationSelectionPopup->selectedLocation = settings.startUpDefaultNetwork();
    setBackgroundColor(selectLocationPopupWrapper, QColor::fromRgb(67, 67, 81));
    // The rebuilt menu's choice is the stored location, else its best location (named in the user's
    // language), which the box then shows.
    locationSelectionPopup->refreshLocationMenu();
    if (const auto shown = locationSelectionPopup->selectedLocation)
        showLocation(*shown);
    else
        showLocation(LocationSmart());

    // A preference that was never stored counts as off.
    const bool autoAppLaunch =
        settings.defaults().boolean(std::string(rawValue(UserDefaultKeys::autoAppLaunch))).value_or(false);
    autoAppLaunchCheckBox->setChecked(autoAppLaunch);
    applicationButton->setEnabled(autoAppLaunch);
    selectApplicationButton->setEnabled(autoAppLaunch);
    setBackgroundColor(selectApplicationWrapperView, QColor::fromRgb(46, 47, 60));
    if (const auto saved = settings.savedStartupApplication()) showApplication(saved);
}

// Shows whether a location can be chosen. The pop-up paints nothing, so disabling it alone would
// change nothing on screen; the labels are dimmed, the images faded to half and the arrow replaced
// as well. It is called with the stored value on appearance and with the new one after a click.
void AdvancedStartupRulesViewController::setLocationControlsEnabled(bool enabled) {
    // Dimmed whether enabled or not, as it only explains the check box.
    setTextColor(autoConnectSubLabel, dimmed());
    setTextColor(selectLocationLabel, enabled ? QColor(Qt::white) : dimmed());
    setTextColor(locationLabel, enabled ? QColor(Qt::white) : dimmed());
    setOpacity(selectLocationImageView, enabled ? 1.0 : 0.5);
    setOpacity(selectLocationPopupImageView, enabled ? 1.0 : 0.5);
    const QIcon arrow = Images::named(enabled ? QStringLiteral("drop_down_button_enabled")
                                              : QStringLiteral("drop_down_button_disabled"));
    // Rendered for the screen's pixel ratio: at a ratio of 2 the 16-point arrow asks for 32
    // pixels.
    selectLocationPopupImageView->setPixmap(arrow.pixmap(QSize(16, 16), devicePixelRatioF()));
    locationSelectionPopup->setEnabled(enabled);
}

void AdvancedStartupRulesViewController::showLocation(const LocationProtocol& location) {
    selectLocationLabel->setText(QString::fromStdString(location.menuTitle()));
    // Only these two generations show a location icon; under any other the label stays without an
    // image.
    const bool showsIcon = services_.generation == PlatformGeneration::current ||
                           services_.generation == PlatformGeneration::legacy;
    const QIcon icon = showsIcon ? locationImage(QString::fromStdString(location.iconName())) : QIcon();
    // Clearing matters when a location without an icon follows one that had an icon, whose image
    // would otherwise stay beside the new name.
    if (icon.isNull())
        selectLocationImageView->clear();
    else
        selectLocationImageView->setPixmap(icon.pixmap(QSize(20, 20), devicePixelRatioF()));
}

// Both branches set image and title, so nothing of the application shown before is left behind.
void AdvancedStartupRulesViewController::showApplication(const std::optional<SavedApplication>& application) {
    if (application) {
        applicationButton->setImage(AdvancedStartupRulesApplicationChooser::iconOf(*application));
        applicationButton->setTitle(QString::fromStdString(application->displayName));
    } else {
        applicationButton->setImage({});
        applicationButton->setTitle(
            L(QStringLiteral("StartupRulesApplicationNone"), QStringLiteral("none"),
              QStringLiteral("Displayed instead of the application name when no application is selected")));
    }
}

// Keeps the store, the pop-up and the box alike in three steps: the setting is written,
// selectedLocation is moved on, and the box is filled again. A null pick, or the selected location
// picked again, writes nothing.
void AdvancedStartupRulesViewController::locationSelectionAction(
    const std::shared_ptr<LocationProtocol>& chosen) {
    HV_LOG_VERBOSE("locationSelectionAction(_:)");
    if (!chosen) return;
    // A reference to the pop-up's member, not a copy: after the assignment below it names the new
    // location.
    const auto& current = locationSelectionPopup->selectedLocation;
    if (current && current->isSameLocation(chosen)) return;
    services_.settingsOrShared().setStartUpDefaultNetwork(chosen);
    locationSelectionPopup->selectedLocation = chosen;
    showLocation(*chosen);
}

// Stores the new state first, then updates the controls and sends one event. Switching off leaves
// the stored location alone, so switching on again brings the same one back.
void AdvancedStartupRulesViewController::autoConnectAction() {
    HV_LOG_VERBOSE("autoConnectAction(_:)");
    auto& settings = services_.settingsOrShared();
    // The click has already changed the box, so isChecked() is the new state.
    const bool on = autoConnectOnStartupButton->isChecked();
    settings.defaults().set(std::string(rawValue(UserDefaultKeys::connectOnStartUp)), on);
    setLocationControlsEnabled(on);
    if (on) {
        // If the pop-up has no location either, the setting stays empty and the rule is still
        // switched on.
        if (!settings.startUpDefaultNetwork()) {
            // Nothing chosen yet: the pop-up's choice, the best location on a fresh install.
            if (const auto shown = locationSelectionPopup->currentLocation())
                settings.setStartUpDefaultNetwork(shown);
        }
        analytics::FeatureActivatedEvent event(analytics::TrackingFeature::autoConnectOnStartup);
        services_.send(event);
    } else {
        analytics::FeatureDeactivatedEvent event(analytics::TrackingFeature::autoConnectOnStartup);
        services_.send(event);
    }
}

// Follows the same course as autoConnectAction but has no fallback: the rule can be on while no
// application is chosen. The chosen application stays stored while the rule is off.
void AdvancedStartupRulesViewController::autoAppLaunchAction() {
    HV_LOG_VERBOSE("autoAppLaunchAction(_:)");
    const bool on = autoAppLaunchCheckBox->isChecked();
    services_.settingsOrShared().defaults().set(std::string(rawValue(UserDefaultKeys::autoAppLaunch)), on);
    applicationButton->setEnabled(on);
    selectApplicationButton->setEnabled(on);
    if (on) {
        analytics::FeatureActivatedEvent event(analytics::TrackingFeature::autoAppLaunch);
        services_.send(event);
    } else {
        analytics::FeatureDeactivatedEvent event(analytics::TrackingFeature::autoAppLaunch);
        services_.send(event);
    }
}

void AdvancedStartupRulesViewController::selectApplicationAction() {
    auto& settings = services_.settingsOrShared();
    AdvancedStartupRulesApplicationChooser chooser(settings.savedStartupApplication(), this);
    // Checked before the choice is read, because chosenApplication gives none for the "none" row
    // and would hand over the highlighted row even after Cancel.
    if (chooser.exec() != QDialog::Accepted) return;
    const auto chosen = chooser.chosenApplication();
    showApplication(chosen);
    settings.setSavedStartupApplication(chosen);
}

}  // namespace hv::ui
