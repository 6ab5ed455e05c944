/*
 * Puts two buttons above a tab widget and keeps the lit button and the visible page in step. The
 * constructor creates both pages and stores a tab index on each button; a click goes to
 * buttonAction(), which sets the two states and selects the index of the button that is on. The
 * texts and the bar's background are set in showEvent(), so the screen has none of them until it
 * first appears.
 */
#include "ui/settings/SmartRulesContainerViewController.h"

#include <QHBoxLayout>
#include <QShowEvent>
#include <QVBoxLayout>

#include "log/Log.h"
#include "ui/controls/BackgroundColor.h"
#include "ui/controls/LocalizedText.h"
#include "ui/controls/Palette.h"
#include "ui/settings/AdvancedStartupRulesViewController.h"
#include "ui/settings/AdvancedWifiRulesViewController.h"

namespace hv::ui {

namespace {
// Name of the dynamic Qt property that the constructor writes and buttonAction() reads.
const char* const tagProperty = "tag";
}

SmartRulesContainerViewController::SmartRulesContainerViewController(SmartRulesServices services,
                                                                     QWidget* parent)
    : QWidget(parent) {
    setObjectName(QStringLiteral("SmartRulesContainerViewController"));
    // The detached window's dark look, which the pages inherit.
    QPalette palette = this->palette();
    for (const auto role : {QPalette::Window, QPalette::Base, QPalette::AlternateBase, QPalette::Button})
        palette.setColor(role, Colors::detachedWindowBackground());
    palette.setColor(QPalette::WindowText, Colors::primaryText());
    palette.setColor(QPalette::Text, Colors::primaryText());
    palette.setColor(QPalette::ButtonText, Colors::primaryText());
    palette.setColor(QPalette::Highlight, QColor(46, 47, 60));
    palette.setColor(QPalette::HighlightedText, Colors::primaryText());
    setPalette(palette);
    // A child widget does not paint its Window colour by itself; without this the parent's
    // background would show through.
    setAutoFillBackground(true);
    navigatioBar = new HV8NavigationBar(this);
    buttonsView = new BaseView(this);
    buttonsView->setCornerRadius(6);
    wifiRulesButton = new HV8RoundedYellowPushButton(buttonsView);
    startupRulesButton = new HV8RoundedYellowPushButton(buttonsView);
    // These numbers have to match the order in which SmartRulesTabViewController adds its pages.
    // If the tabs were swapped there and not here, each button would open the other's page.
    wifiRulesButton->setProperty(tagProperty, 0);
    startupRulesButton->setProperty(tagProperty, 1);
    // The Wi-Fi rules are shown first.
    wifiRulesButton->setState(HV8RoundedYellowPushButton::on);
    auto* buttons = new QHBoxLayout(buttonsView);
    buttons->setContentsMargins(3, 3, 3, 3);
    buttons->setSpacing(3);
    buttons->addWidget(wifiRulesButton, 1);
    buttons->addWidget(startupRulesButton, 1);
    buttonsView->setFixedHeight(34);

    // The pages are made without a parent; the tab widget adopts them when they are added and
    // deletes them with itself.
    tabViewController =
        new SmartRulesTabViewController(new AdvancedWifiRulesViewController(services),
                                        new AdvancedStartupRulesViewController(services), this);

    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    layout->addWidget(navigatioBar);
    auto* bar = new QHBoxLayout;
    bar->setContentsMargins(16, 12, 16, 4);
    bar->addWidget(buttonsView);
    bar->addStretch(1);
    buttonsView->setMinimumWidth(320);
    layout->addLayout(bar);
    layout->addWidget(tabViewController, 1);

    for (auto* button : {wifiRulesButton, startupRulesButton})
        connect(button, &QAbstractButton::clicked, this, [this, button] { buttonAction(button); });
}

void SmartRulesContainerViewController::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    // Shows that come from the window system are skipped, as the texts were set when the screen
    // itself was shown.
    if (event->spontaneous()) return;
    HV_LOG_VERBOSE("viewDidAppear()");
    navigatioBar->titleLabel()->setText(
        L(QStringLiteral("AdvancedLeftViewControllerShowSmartRules"), QStringLiteral("Smart rules")));
    setBackgroundColor(buttonsView, QColor::fromRgb(46, 47, 60));
    wifiRulesButton->setTitle(
        L(QStringLiteral("RulesTabViewWifiRulesTabName"), QStringLiteral("Wifi rules")));
    startupRulesButton->setTitle(
        L(QStringLiteral("RulesTabViewStartupRulesTabName"), QStringLiteral("Startup rules")));
}

// Sets the states outright instead of toggling them, so clicking the lit button leaves it on. A
// click on the start-up button turns the Wi-Fi button off, turns itself on and passes its tag, 1,
// to setCurrentIndex().
void SmartRulesContainerViewController::buttonAction(HV8RoundedYellowPushButton* sender) {
    for (auto* button : {wifiRulesButton, startupRulesButton}) {
        button->setState(button == sender ? HV8RoundedYellowPushButton::on : HV8RoundedYellowPushButton::off);
        // The guarded pointer is null once the tab widget is destroyed; the buttons then still
        // change state, but no tab is selected.
        if (button->state() == HV8RoundedYellowPushButton::on && tabViewController)
            tabViewController->setCurrentIndex(button->property(tagProperty).toInt());
    }
}

}  // namespace hv::ui
