/*
 * Builds the four settings pages once, then puts their tabs in or takes them out as the sign-in
 * state and the debug flag require. A removed tab does not destroy its page; the member pointer is
 * used to insert it again. Each appearance that is not spontaneous refreshes the labels, runs
 * updateTabs() and starts watching for sign-out, and the matching disappearance ends the watch. A
 * requested connection check travels as a flag that setActiveTab() sets and
 * takeRunConnectionCheckOnShow() hands over.
 */
#include "ui/settings/SettingsTabViewController.h"

#include <QLabel>
#include <QShowEvent>
#include <QVBoxLayout>

#include "log/Log.h"
#include "ui/controls/LocalizedText.h"
#include "ui/settings/GeneralSettingsViewController.h"
#include "ui/settings/SettingsTabChildController.h"

namespace hv::ui {

namespace {
// A label with the given name stands in both when no maker is set and when the maker returns null,
// so the caller gets a page to add either way.
QWidget* madeOrPlain(const std::function<QWidget*(QWidget*)>& make, QWidget* parent, const QString& name) {
    QWidget* page = make ? make(parent) : nullptr;
    return page ? page : new QLabel(name, parent);
}
}  // namespace

SettingsTabViewController::SettingsTabViewController(SettingsServices services, QWidget* parent)
    : KeepOpenRequesterViewController(parent), services_(std::move(services)) {
    setObjectName(QStringLiteral("SettingsTabViewController"));
    tabView = new QTabWidget(this);
    tabView->setDocumentMode(true);
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(8, 8, 8, 8);
    layout->addWidget(tabView);
    generalTab = new GeneralSettingsViewController(services_, this);
    // The holder takes the page over as its child, so `this` is the account page's parent just
    // until then.
    accountTab = SettingsTabChildController::holding(
        madeOrPlain(services_.makeAccountTab, this, QStringLiteral("Account")), this);
    connectionTab = madeOrPlain(services_.makeConnectionTab, this, QStringLiteral("Connection"));
    debugTab = madeOrPlain(services_.makeDebugTab, this, QStringLiteral("Debug"));
    // Initial order; updateTabs() takes out what is not to be shown at the first appearance.
    tabView->addTab(generalTab, {});
    tabView->addTab(accountTab, {});
    tabView->addTab(connectionTab, {});
    tabView->addTab(debugTab, {});
    for (QWidget* page : {accountTab, connectionTab, debugTab}) page->hide();
}

void SettingsTabViewController::showEvent(QShowEvent* event) {
    KeepOpenRequesterViewController::showEvent(event);
    if (event->spontaneous()) return;
    const std::pair<QWidget*, QString> labels[] = {
        {generalTab, L(QStringLiteral("SettingsTabViewControllerGeneralTab"), QStringLiteral("General"),
                       QStringLiteral("Settings menu tab header for general settings"))},
        {accountTab, L(QStringLiteral("SettingsTabViewControllerAccountTab"), QStringLiteral("Account"),
                       QStringLiteral("Settings menu tab header for account settings"))},
        {connectionTab,
         L(QStringLiteral("SettingsTabViewControllerConnectionTab"), QStringLiteral("Connection"),
           QStringLiteral("Settings menu tab header for the connection checker"))},
        {debugTab, L(QStringLiteral("SettingsTabViewControllerDebugTab"), QStringLiteral("Debug"),
                     QStringLiteral("Settings menu tab header for the 'hidden' debug settings"))},
    };
    // The window title doubles as the store of the tab's label. updateTabs() reads it when it
    // inserts a tab, so it is set first; the loop after that call labels the tabs that were in the
    // row already, which were added with empty texts.
    for (const auto& [page, label] : labels) page->setWindowTitle(label);
    updateTabs();
    for (int i = 0; i < tabView->count(); ++i) tabView->setTabText(i, tabView->widget(i)->windowTitle());
    logoutObservation_ =
        services_.centerOrDefault().addObserver("UserDidLogout", [this](const Notification&) {
            HV_LOG_VERBOSE("closeView(notification:)");
            closeView();
        });
}

void SettingsTabViewController::hideEvent(QHideEvent* event) {
    // A spontaneous hide keeps the observation, so a sign-out can still close a minimised window.
    // showEvent() skips spontaneous shows in the same way, which keeps the two paired.
    if (!event->spontaneous()) {
        HV_LOG_VERBOSE("viewDidDisappear()");
        logoutObservation_.reset();
    }
    KeepOpenRequesterViewController::hideEvent(event);
}

// Can be called at any time, since each branch checks first whether the tab is in the row. Without
// an `isSignedIn` function the user counts as signed out. With General and Connection in the row,
// signing in inserts Account at 0 + 1 = 1, between the two; Debug goes to the end.
void SettingsTabViewController::updateTabs() {
    HV_LOG_VERBOSE("updateTabs()");
    const bool signedIn = services_.isSignedIn && services_.isSignedIn();
    const int accountIndex = tabView->indexOf(accountTab);
    if (!signedIn) {
        if (accountIndex >= 0) tabView->removeTab(accountIndex);
    } else if (accountIndex < 0) {
        tabView->insertTab(tabView->indexOf(generalTab) + 1, accountTab, accountTab->windowTitle());
    }
    const int debugIndex = tabView->indexOf(debugTab);
    if (isDebug) {
        if (debugIndex < 0) tabView->addTab(debugTab, debugTab->windowTitle());
    } else if (debugIndex >= 0) {
        tabView->removeTab(debugIndex);
    }
}

// Takes a value of the Tab enum, not a position in the row: `connection` is 3, yet its tab is at
// position 1 while Account and Debug are out. Hence the way through the page pointer.
void SettingsTabViewController::setActiveTab(int tab) {
    HV_LOG_VERBOSE("setActiveTab(_:)");
    QWidget* page = nullptr;
    switch (tab) {
        case general:
            page = generalTab;
            break;
        case account:
            page = accountTab;
            break;
        case debug:
            page = debugTab;
            break;
        case connection:
            // Requested before the selection, so a page that appears during it finds the request; a page that
            // was on view already is asked directly: the caller expects a check to start now.
            runConnectionCheckOnShow = true;
            page = connectionTab;
            break;
        default:
            return;
    }
    // A page that is out of the row cannot be selected: asking for Account while signed out leaves
    // the current tab as it is.
    if (tabView->indexOf(page) < 0) return;
    // Read before the selection changes, because afterwards the page is current in both cases.
    const bool alreadyOnView = tabView->currentWidget() == page && page->isVisible();
    tabView->setCurrentWidget(page);
    // The label that stands in for a Connection page is no ConnectionCheckTab, so the cast gives
    // null and nothing is run.
    if (tab == connection && alreadyOnView) {
        if (auto* check = dynamic_cast<ConnectionCheckTab*>(page)) check->runRequestedCheck();
    }
}

bool SettingsTabViewController::takeRunConnectionCheckOnShow() {
    const bool requested = runConnectionCheckOnShow;
    runConnectionCheckOnShow = false;
    return requested;
}

void SettingsTabViewController::closeView() {
    if (QWidget* w = window(); w != this || isWindow()) w->close();
}

}  // namespace hv::ui
