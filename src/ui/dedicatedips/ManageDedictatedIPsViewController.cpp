/*
 * Lists the stored dedicated IPs as rows and turns clicks on them into a selection or a connect.
 * Data flows one way: the store announces a change, updateDIPList() copies the list and posts it
 * to the main queue, and rebuild() replaces the rows there. A refresh started by viewWillAppear()
 * ends in the same path. The rows report back through the observer interface, and the handlers
 * read the record from the row they are given. Work that finishes later must first check that the
 * screen still exists.
 */
#include "ui/dedicatedips/ManageDedictatedIPsViewController.h"

#include <QPointer>
#include <QShowEvent>

#include "analytics/ConnectionEvents.h"
#include "foundation/Settings.h"
#include "log/Log.h"
#include "platform/MainQueue.h"
#include "shell/LocationListHandler.h"
#include "ui/controls/BackgroundColor.h"
#include "ui/controls/LocalizedText.h"
#include "ui/controls/Palette.h"

namespace hv::ui {
namespace {

const QColor selectedRowColor(46, 47, 60);

}  // namespace

ManageDedictatedIPsViewController::ManageDedictatedIPsViewController(DedicatedIPsScreenContext context,
                                                                     QWidget* parent)
    : QWidget(parent),
      context_(context),
      navigatioBar_(new HV8NavigationBar(this)),
      titleLabel_(new QLabel(this)),
      dipListView_(new QScrollArea(this)) {
    setObjectName(QStringLiteral("ManageDedictatedIPs"));
    QPalette palette = this->palette();
    palette.setColor(QPalette::Window, Colors::detachedWindowBackground());
    palette.setColor(QPalette::Base, Colors::detachedWindowBackground());
    palette.setColor(QPalette::WindowText, Colors::primaryText());
    setPalette(palette);
    // Without this a plain child widget does not paint the window colour of its palette.
    setAutoFillBackground(true);

    titleLabel_->setContentsMargins(20, 12, 20, 8);
    QPalette subtitle = titleLabel_->palette();
    subtitle.setColor(QPalette::WindowText, Colors::secondaryText());
    titleLabel_->setPalette(subtitle);

    auto* stack = new QWidget;
    stack->setObjectName(QStringLiteral("dipStackView"));
    dipStackView_ = new QVBoxLayout(stack);
    dipStackView_->setContentsMargins(20, 0, 12, 0);
    dipStackView_->setSpacing(0);
    dipStackView_->setAlignment(Qt::AlignTop);
    dipListView_->setObjectName(QStringLiteral("dipListView"));
    // The scroll area takes ownership of the stack. Its layout has to be in place before this
    // call, or the contents would not be sized properly.
    dipListView_->setWidget(stack);
    dipListView_->setWidgetResizable(true);
    dipListView_->setFrameShape(QFrame::NoFrame);
    dipListView_->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);

    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    layout->addWidget(navigatioBar_);
    layout->addWidget(titleLabel_);
    layout->addWidget(dipListView_, 1);

    // viewDidLoad(): every change of the stored list, from here or elsewhere, rebuilds the rows.
    changedToken_ = center().addObserver(DedicatedIPs::ChangedNotification,
                                         [this](const Notification&) { updateDIPList(); });
}

ManageDedictatedIPsViewController::~ManageDedictatedIPsViewController() {
    *alive_ = false;
}

Settings& ManageDedictatedIPsViewController::settings() const {
    return context_.settings ? *context_.settings : Settings::shared();
}

NotificationCenter& ManageDedictatedIPsViewController::center() const {
    return context_.center ? *context_.center : NotificationCenter::defaultCenter();
}

api::Date ManageDedictatedIPsViewController::now() const {
    return api::dateNow(context_.clock ? *context_.clock : Clock::system());
}

// The object is ignored, as the rows come from the stored list alone.
void ManageDedictatedIPsViewController::setData(const std::any&) {
    HV_LOG_VERBOSE("setData(object:)");
}

void ManageDedictatedIPsViewController::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    // Spontaneous show events come from the window system, for instance when a minimised window is
    // restored, and do not count as appearing.
    if (!event->spontaneous()) viewWillAppear();
}

// lastUpdate_ starts in the distant past, so the first appearance fetches. After a success, an
// appearance 900 s later still returns early and one at 901 s fetches again.
void ManageDedictatedIPsViewController::viewWillAppear() {
    HV_LOG_VERBOSE("viewWillAppear()");
    navigatioBar_->titleLabel()->setText(
        L(QStringLiteral("General.DedicatedIP"), QStringLiteral("Dedicated IP")));
    titleLabel_->setText(L(QStringLiteral("ManageDIPs.ScreenSubTitle"),
                           QStringLiteral("Select one of your Dedicated IPs to connect")));
    // Within the interval nothing is fetched: the rows follow every change of the stored list anyway.
    if ((now() - lastUpdate_).count() <= refreshInterval) return;
    std::weak_ptr<bool> alive = alive_;
    // Captured separately because the completion uses the settings even when the screen is gone.
    // They must therefore outlive the refresh.
    Settings* store = &settings();
    // The store announces the refresh at once, so the rows show the stored records while it runs.
    store->dedicatedIPs().update([this, alive, store](std::optional<DipError> error) {
        if (!error && alive.lock() && *alive.lock()) {
            // Set only on success, so after a failed refresh the next appearance tries again
            // without waiting for the interval.
            lastUpdate_ = now();
            // The refresh changed the records after the rows were built: show what was saved.
            updateDIPList();
        }
        // Outside the condition: changed addresses are announced after an error too, and without
        // the screen.
        store->dedicatedIPs().showIpChanges();
    });
}

void ManageDedictatedIPsViewController::updateDIPList() {
    HV_LOG_VERBOSE("updateDIPList");
    // Each rebuild shows the list of the moment it was asked for.
    DedicatedIPList list = settings().dedicatedIPs().dedicatedIPs();
    // Becomes null when the screen is destroyed, so a rebuild still waiting in the queue then does
    // nothing.
    QPointer<ManageDedictatedIPsViewController> self(this);
    MainQueue& queue = context_.queue ? *context_.queue : MainQueue::shared();
    queue.post([self, list = std::move(list)] {
        if (self) self->rebuild(list);
    });
}

// Each run replaces all rows, so when several are queued the last one to run decides what is
// shown.
void ManageDedictatedIPsViewController::rebuild(const DedicatedIPList& list) {
    // Taking an item moves the others up, so index 0 is right until the layout is empty and
    // returns null.
    while (QLayoutItem* item = dipStackView_->takeAt(0)) {
        if (QWidget* row = item->widget()) {
            // The row remains a child of the stack until its deletion is carried out, and would
            // show among the new rows if left visible.
            row->hide();
            // Later: the row may be inside its own button's click.
            row->deleteLater();
        }
        // takeAt() hands over the layout item only; deleting it does not delete the row, which is
        // why both are released here.
        delete item;
    }
    // The rows get no parent here because adding them to the layout makes the stack their parent.
    for (const auto& dedicatedIP : list)
        dipStackView_->addWidget(new ManagedDIPView(dedicatedIP, this, settings(), center()));
    dipListView_->setVisible(!list.empty());
}

std::vector<ManagedDIPView*> ManageDedictatedIPsViewController::rows() const {
    std::vector<ManagedDIPView*> out;
    for (int i = 0; i < dipStackView_->count(); ++i) {
        // Read from the layout, so rows already taken out but still waiting for deletion are not
        // returned.
        if (auto* row = qobject_cast<ManagedDIPView*>(dipStackView_->itemAt(i)->widget())) out.push_back(row);
    }
    return out;
}

void ManageDedictatedIPsViewController::markSelection(const ManagedDIPView& clicked) {
    // Rows are compared by cacheId and not by address, so two rows with the same id would both be
    // marked.
    const auto selected = clicked.locationDedicatedIP()->cacheId();
    for (ManagedDIPView* row : rows()) {
        row->setSelected(row->locationDedicatedIP()->cacheId() == selected);
        // Rows not chosen stay clear, so their white titles keep reading on the dark window.
        setBackgroundColor(row, row->isSelected() ? std::optional(selectedRowColor) : std::nullopt);
    }
}

void ManageDedictatedIPsViewController::managedDIPViewClicked(ManagedDIPView& view) {
    HV_LOG_VERBOSE("managedDIPViewClicked(_:)");
    markSelection(view);
    const auto& location = view.locationDedicatedIP();
    // Checked after the marking: an invalid dedicated IP is highlighted when clicked, but the
    // stored selection keeps its former value.
    if (location->dedicatedIP->status(now()) == api::DedicatedIP::Status::invalid) return;
    settings().setSelectedLocation(location->cacheId());
}

void ManageDedictatedIPsViewController::managedDIPViewDoubleClicked(ManagedDIPView& view) {
    HV_LOG_VERBOSE("managedDIPViewDoubleClicked(_:)");
    markSelection(view);
    // A copy of the shared pointer, which keeps the location alive during the connect whatever
    // happens to the row.
    const auto location = view.locationDedicatedIP();
    // No selection is stored here, because Qt delivers the first press of a double click as an
    // ordinary one and managedDIPViewClicked() has already handled it.
    if (location->dedicatedIP->status(now()) == api::DedicatedIP::Status::invalid) return;
    analytics::ConnectionAttemptEvent(analytics::ConnectionType::dedicatedIP,
                                      analytics::ConnectionSource::manageDedicatedIP,
                                      location->trackingInfo())
        .track();
    if (context_.handler) context_.handler->performConnect(location, connection::ConnectionInitiator::user);
}

}  // namespace hv::ui
