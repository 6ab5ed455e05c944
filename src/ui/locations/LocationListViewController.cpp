/*
 * Runs what the location tables have in common. Showing the screen, the timer, a locationModified
 * notification and a star click all end in the subclass's refreshItems, while typing goes straight
 * to its updateTable; the finished rows come back through setTableItems. Mouse events on the table
 * pass eventFilter first, which keeps those on a star or chevron, and the rest reach the table: a
 * selected row is stored in the settings as the chosen location, and a double click hands it to
 * the handler to connect. Members left unset in context_ are replaced by shared instances in the
 * accessors.
 */
#include "ui/locations/LocationListViewController.h"

#include <QHeaderView>
#include <QMouseEvent>
#include <QScrollBar>
#include <QShowEvent>
#include <QSignalBlocker>
#include <QVBoxLayout>
#include <algorithm>
#include <limits>
#include <utility>

#include "analytics/ConnectionEvents.h"
#include "analytics/InteractionEvents.h"
#include "api/core/API.h"
#include "foundation/AppNotificationName.h"
#include "foundation/CacheLocationResolver.h"
#include "foundation/LocationSort.h"
#include "foundation/Locations.h"
#include "foundation/Settings.h"
#include "log/Log.h"
#include "shell/LocationListHandler.h"
#include "ui/controls/LocalizedText.h"
#include "ui/controls/Palette.h"
#include "ui/locations/RateLimitedlView.h"
#include "ui/locations/SwitchServerAlert.h"

namespace hv::ui {

// context_ is declared before the widget pointers, so clock() and settings() can already read it
// while the initialisers run. Keep that order of members.
LocationListViewController::LocationListViewController(const LocationScreenContext& context,
                                                       LocationCategory category, QWidget* parent)
    : QWidget(parent),
      context_(context),
      locationCategory_(category),
      navigatioBar_(new HV8NavigationBar(this)),
      rateLimitedlView_(new RateLimitedlView(
          [facade = context.api](api::Endpoint endpoint) -> std::optional<api::Date> {
              if (!facade) return std::nullopt;
              return facade->rateLimit(endpoint);
          },
          clock(), this)),
      tableView_(new QTableView(this)),
      model_(new LocationTableModel(settings().favorites(), this)) {
    if (context_.handler) context_.handler->checkLoginData();
    // The detached window's dark look, also for the table's own surfaces.
    QPalette palette = this->palette();
    palette.setColor(QPalette::Window, Colors::detachedWindowBackground());
    palette.setColor(QPalette::Base, Colors::detachedWindowBackground());
    palette.setColor(QPalette::AlternateBase, Colors::detachedWindowBackground());
    palette.setColor(QPalette::Button, Colors::detachedWindowBackground());
    palette.setColor(QPalette::WindowText, Colors::primaryText());
    palette.setColor(QPalette::Text, Colors::primaryText());
    palette.setColor(QPalette::ButtonText, Colors::secondaryText());
    palette.setColor(QPalette::Highlight, QColor(46, 47, 60));
    palette.setColor(QPalette::HighlightedText, Colors::primaryText());
    setPalette(palette);
    setAutoFillBackground(true);
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    navigatioBar_->setHasSearchField(true);
    layout->addWidget(navigatioBar_);
    layout->addWidget(rateLimitedlView_);
    layout->addWidget(tableView_, 1);

    tableView_->setObjectName(QStringLiteral("Accessibility.LocationList.tableView"));
    tableView_->setModel(model_);
    tableView_->setItemDelegateForColumn(LocationTableModel::title, new LocationTitleDelegate(tableView_));
    tableView_->setSelectionBehavior(QAbstractItemView::SelectRows);
    tableView_->setSelectionMode(QAbstractItemView::SingleSelection);
    tableView_->setEditTriggers(QAbstractItemView::NoEditTriggers);
    tableView_->setShowGrid(false);
    tableView_->setIconSize(QSize(32, 24));
    tableView_->verticalHeader()->hide();
    tableView_->verticalHeader()->setDefaultSectionSize(57);
    auto* header = tableView_->horizontalHeader();
    header->setSectionResizeMode(LocationTableModel::title, QHeaderView::Stretch);
    // Fixed widths: sizing a column to its contents reads every row at each reload, too slow for a keystroke.
    const std::pair<int, int> widths[] = {
        {LocationTableModel::load, 64}, {LocationTableModel::favorite, 36}, {LocationTableModel::detail, 36}};
    for (const auto& [column, width] : widths) {
        header->setSectionResizeMode(column, QHeaderView::Fixed);
        header->resizeSection(column, width);
    }
    header->setSectionsClickable(true);
    connect(header, &QHeaderView::sectionClicked, this, &LocationListViewController::sectionClicked);
    // This must come after setModel, which gives the view a new selection model; a connection to
    // the former one would not report these changes.
    connect(tableView_->selectionModel(), &QItemSelectionModel::selectionChanged, this,
            [this] { handleSelectionChange(); });
    connect(tableView_, &QTableView::doubleClicked, this, [this] { tableViewDoubleClick(); });
    // The star and chevron are cells, not widgets, and the mouse events of a table arrive at its
    // viewport, so that is the object to filter.
    tableView_->viewport()->installEventFilter(this);
    // Scrolling drops the full-location note.
    connect(tableView_->verticalScrollBar(), &QScrollBar::valueChanged, this, [this] {
        if (fullNote_) fullNote_->deleteLater();
    });

    auto* search = navigatioBar_->searchField();
    search->setObjectName(QStringLiteral("Accessibility.LocationList.searchField"));
    search->setPlaceholderText(L(QStringLiteral("Search"), QStringLiteral("Search")));
    search->firstResponderDelegate = this;
    connect(search, &QLineEdit::textChanged, this, &LocationListViewController::searchTextChanged);
    modifiedToken_ = center().addObserver(std::string(rawValue(AppNotificationName::locationModified)),
                                          [this](const Notification&) { refreshItems(); });
    // showEvent starts this timer and hideEvent stops it, whereas the notification above refreshes
    // the list whether or not it is on view.
    connect(&updateTimer_, &QTimer::timeout, this, [this] { refreshItems(); });
}

// Completions hold a weak_ptr to alive_. The false covers the time until the member itself is
// destroyed; after that lock() returns null. A completion therefore has to test both.
LocationListViewController::~LocationListViewController() {
    *alive_ = false;
    if (fullNote_) delete fullNote_;
}

Settings& LocationListViewController::settings() const {
    return context_.settings ? *context_.settings : Settings::shared();
}

NotificationCenter& LocationListViewController::center() const {
    return context_.center ? *context_.center : NotificationCenter::defaultCenter();
}

LocationResolver& LocationListViewController::locations() const {
    if (context_.locations) return *context_.locations;
    // Built on the first call that finds no resolver in the context, and shared by the lists from
    // then on. Its dedicated IPs come from Settings::shared(), whatever settings the context
    // names.
    static CacheLocationResolver shared(api::Caches::shared(), []() -> const DedicatedIPList& {
        return Settings::shared().dedicatedIPs().dedicatedIPs();
    });
    return shared;
}

const Clock& LocationListViewController::clock() const {
    return context_.clock ? *context_.clock : Clock::system();
}

analytics::ConnectionSource LocationListViewController::connectionSource() const {
    switch (contextItemIdentifier()) {
        case ContextItemIdentifier::favorites:
            return analytics::ConnectionSource::favourities;
        case ContextItemIdentifier::downloading:
            return analytics::ConnectionSource::forDownloading;
        case ContextItemIdentifier::streaming:
            return analytics::ConnectionSource::forStreaming;
        // An item without a case of its own, such as countryList, is reported as allServers.
        default:
            return analytics::ConnectionSource::allServers;
    }
}

std::string LocationListViewController::searchText() const {
    return navigatioBar_->searchField()->text().toStdString();
}

void LocationListViewController::searchFieldDidBecomeFirstResponder(HvSearchField*) {
    analytics::ObjectClickedEvent(analytics::ObjectClickedSource::search).track();
}

void LocationListViewController::searchTextChanged(const QString& text) {
    HV_LOG_VERBOSE("controlTextDidChange(_:)");
    // The hidden word's tune is an asset this build does not ship; the word still shows every row.
    if (text.toLower() == QLatin1String(hiddenSearchWord)) return updateTable(std::string());
    updateTable(text.toStdString());
}

void LocationListViewController::setData(const std::any&) {
    HV_LOG_VERBOSE("setData(object:)");
}

void LocationListViewController::windowWillMove() {
    // From here to windowDidMove a timer or notification refresh may still collect new data, but
    // an updateTable that tests this flag, as the favourites' does, leaves the rows alone. The
    // hidden table is not painted during the move.
    deferUpdate_ = true;
    tableView_->hide();
}

void LocationListViewController::windowDidMove() {
    if (deferUpdate_) {
        // The flag has to be cleared before the call, or an updateTable that tests it would return
        // without building rows. A windowDidMove with no windowWillMove before it skips the
        // rebuild and just shows the table.
        deferUpdate_ = false;
        updateTable(std::nullopt);
    }
    tableView_->show();
}

std::chrono::milliseconds LocationListViewController::refreshInterval() const {
    // Without an API or a cached status the period is the fixed 1800 s of the overload below.
    if (!context_.api || !context_.api->cachedStatus()) return refreshInterval(std::nullopt);
    return refreshInterval(context_.api->cachedStatus()->statusUpdateInterval);
}

std::chrono::milliseconds LocationListViewController::refreshInterval(std::optional<double> statusInterval) {
    if (!statusInterval) return std::chrono::seconds(1800);
    api::Status status;
    status.statusUpdateInterval = *statusInterval;
    // The API's own floor (and its answer for a value that is no number); the ceiling is the longest period
    // the timer holds.
    const double seconds = api::API::statusRefreshInterval(status);
    // The timer counts in an int of milliseconds, at most 2147483647, so the ceiling is
    // 2147483.647 s, a little under 25 days. The limit is applied before the multiplication and
    // the cast, since casting a double too large for the integer type is undefined. At the other
    // end, an interval of 10 is raised to the API's floor of 60 and gives 60000 ms.
    constexpr double longest = std::numeric_limits<int>::max() / 1000.0;
    return std::chrono::milliseconds(static_cast<std::int64_t>(std::min(seconds, longest) * 1000));
}

void LocationListViewController::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    // A spontaneous event comes from the window system, for example when a minimised window is
    // restored. The list was not reopened then, so the search text and the running timer stay as
    // they are.
    if (event->spontaneous()) return;
    {
        // Clearing the field would otherwise emit textChanged and build the rows once from the old
        // data, just before refreshItems builds them again.
        const QSignalBlocker blocker(navigatioBar_->searchField());
        navigatioBar_->searchField()->clear();
    }
    refreshItems();
    // The period is read when the timer starts, so a changed status interval takes effect the next
    // time the list is shown.
    if (!updateTimer_.isActive()) updateTimer_.start(refreshInterval());
}

void LocationListViewController::hideEvent(QHideEvent* event) {
    QWidget::hideEvent(event);
    // The full-location note is a window of its own: it must not stay over what shows next.
    if (fullNote_) {
        fullNote_->hide();
        fullNote_->deleteLater();
    }
    // The counterpart of the test in showEvent: that one ignores spontaneous events and would not
    // restart a timer stopped here by minimising the window.
    if (!event->spontaneous()) updateTimer_.stop();
}

void LocationListViewController::setTableItems(LocationTableItems items) {
    model_->setItems(std::move(items));
    // Needs the new rows in the model, because it reads them back to find the headers.
    spanHeaders();
    // Laid out now rather than on the view's deferred pass, which would come after the first paint and paint
    // the rows a second time.
    tableView_->doItemsLayout();
}

// A section header is one centred line across the row.
void LocationListViewController::spanHeaders() {
    // The view keeps spans by row number, not by item. Without this, a row that now stands where a
    // header was could still be drawn across all the columns.
    tableView_->clearSpans();
    const auto& rows = model_->items();
    for (std::size_t i = 0; i < rows.size(); ++i) {
        if (rows[i].isHeader())
            tableView_->setSpan(static_cast<int>(i), 0, 1, LocationTableModel::columnCount_);
    }
}

void LocationListViewController::sortTable() {
    // Looked up with find so that reading the order adds no entry for the category. With nothing
    // stored the order is title, ascending; a stored entry with an empty key also sorts by title
    // but keeps its own direction.
    const auto stored = settings().tableSort.find(locationCategory_);
    std::string key = "title";
    bool ascending = true;
    if (stored != settings().tableSort.end()) {
        if (!stored->second.key.empty()) key = stored->second.key;
        ascending = stored->second.ascending;
    }
    sortBy(key, ascending);
}

bool LocationListViewController::sortBy(const std::string& key, bool ascending) {
    const auto sortKey = LocationSort::keyNamed(key);
    if (!sortKey) return false;
    // A copy is sorted, as the model gives out its rows read-only. Sending it back through
    // setTableItems also moves the header spans to the new positions.
    auto items = model_->items();
    LocationSort::sort(items, *sortKey, ascending, settings().favorites());
    setTableItems(std::move(items));
    return true;
}

void LocationListViewController::sectionClicked(int column) {
    const std::string key = LocationTableModel::sortKey(column);
    // An empty key marks a column that cannot be sorted; the stored order stays untouched.
    if (key.empty()) return;
    auto& stored = settings().tableSort[locationCategory_];
    // A second click on the same column turns the order round.
    stored.ascending = stored.key == key ? !stored.ascending : true;
    // Stored only after the comparison above, which needs the former key. If the stored order is
    // "title" ascending, a click on the title column makes it descending, and a click on another
    // sortable column then starts ascending.
    stored.key = key;
    tableView_->horizontalHeader()->setSortIndicator(
        column, stored.ascending ? Qt::AscendingOrder : Qt::DescendingOrder);
    sortBy(stored.key, stored.ascending);
}

QModelIndex LocationListViewController::buttonAt(const QPoint& point) const {
    const QModelIndex index = tableView_->indexAt(point);
    if (!index.isValid() || model_->items()[static_cast<std::size_t>(index.row())].isHeader()) return {};
    if (index.column() == LocationTableModel::favorite) return index;
    // A row without a chevron gives no button here, so a press on its empty detail cell selects
    // the row as usual.
    if (index.column() == LocationTableModel::detail && model_->showsDetail(index.row())) return index;
    return {};
}

bool LocationListViewController::eventFilter(QObject* watched, QEvent* event) {
    if (watched != tableView_->viewport()) return QWidget::eventFilter(watched, event);
    switch (event->type()) {
        case QEvent::MouseButtonPress:
        case QEvent::MouseButtonDblClick: {
            const auto* mouse = static_cast<QMouseEvent*>(event);
            // Kept as a persistent index, which follows its row or turns invalid when the model
            // announces a change between press and release.
            pressedButton_ = buttonAt(mouse->position().toPoint());
            // True keeps the press from the table, so the row is not selected. The same holds for
            // the second press of a double click, so two quick clicks on a star do not connect.
            return pressedButton_.isValid();
        }
        case QEvent::MouseButtonRelease: {
            if (!pressedButton_.isValid()) return false;
            const auto* mouse = static_cast<QMouseEvent*>(event);
            const QModelIndex released = buttonAt(mouse->position().toPoint());
            // Emptied before the click is handled, since the handler may rebuild the rows, and so
            // that the next release starts without an old press.
            const QModelIndex pressed = std::exchange(pressedButton_, QPersistentModelIndex());
            // Letting go over another cell cancels the click. The release is still swallowed,
            // because the table never saw the press that belongs to it.
            if (released == pressed) buttonClicked(released);
            return true;
        }
        default:
            return QWidget::eventFilter(watched, event);
    }
}

void LocationListViewController::buttonClicked(const QModelIndex& index) {
    if (index.column() == LocationTableModel::favorite) toggleFavorite(index.row());
    if (index.column() == LocationTableModel::detail) showDetailAction(index.row());
}

void LocationListViewController::showDetailAction(int) {
    HV_LOG_VERBOSE("showDetailAction(_:)");
}

void LocationListViewController::toggleFavorite(int row) {
    if (row < 0 || row >= static_cast<int>(model_->items().size())) return;
    const auto& item = model_->items()[static_cast<std::size_t>(row)];
    if (item.isHeader()) return;
    // Read before the toggle, because the event reports what the click does: a favourite is about
    // to be removed, any other location added.
    const bool wasFavorite = item.location->isFavorite(settings().favorites());
    analytics::ObjectClickedEvent(wasFavorite ? analytics::ObjectClickedSource::removeFavoriteButton
                                              : analytics::ObjectClickedSource::setFavoriteButton)
        .track();
    item.location->toggleFavorite(settings().favorites());
    // Comes last because item refers into the model's rows, which a refresh may replace.
    refreshItems();
}

void LocationListViewController::handleSelectionChange() {
    // The label stays until the event loop deletes it, and the QPointer then becomes null by
    // itself, so a second deleteLater before that does no more than the first.
    if (fullNote_) fullNote_->deleteLater();
    const auto selected = tableView_->selectionModel()->selectedRows();
    if (selected.isEmpty()) return;
    const int row = selected.front().row();
    if (row >= static_cast<int>(model_->items().size())) return;
    const auto location = model_->items()[static_cast<std::size_t>(row)].location;
    // A full location gets the note and the event but is not stored, so the location chosen
    // earlier stays in the settings although this row is highlighted.
    if (location->isFull()) {
        showFullNote(row);
        analytics::ServerFullEvent(location->connectionType(), connectionSource()).track();
        return;
    }
    HV_LOG_VERBOSE("updateSelectedLocation()");
    // LocationNone is not a place to connect to, so it must not replace the stored choice.
    if (dynamic_cast<const LocationNone*>(location.get())) return;
    settings().setSelectedLocation(location->cacheId());
}

void LocationListViewController::showFullNote(int row) {
    // Overwrites the pointer to any earlier note, which handleSelectionChange has already
    // scheduled for deletion.
    fullNote_ =
        new QLabel(L(QStringLiteral("sever_full_alert_message"),
                     QStringLiteral("Oops! Looks like this server is quite popular at the moment. Please "
                                    "try again later…")),
                   this, Qt::ToolTip);
    fullNote_->setWordWrap(true);
    // 200 for the text plus the margins of 8 on the left and right.
    fullNote_->setMaximumWidth(200 + 16);
    fullNote_->setContentsMargins(8, 8, 8, 8);
    const QRect rect = tableView_->visualRect(model_->index(row, LocationTableModel::title));
    fullNote_->adjustSize();
    // visualRect answers in viewport coordinates, while a tool tip is a window placed in screen
    // coordinates. The note's top left corner lands below the middle of the title cell.
    fullNote_->move(tableView_->viewport()->mapToGlobal(QPoint(rect.center().x(), rect.bottom())));
    fullNote_->show();
}

void LocationListViewController::tableViewDoubleClick() {
    HV_LOG_VERBOSE("tableViewDoubleClick(_:)");
    // Works on the selected row rather than the clicked cell; the first click of the pair has
    // already selected it.
    const auto selected = tableView_->selectionModel()->selectedRows();
    if (selected.isEmpty()) return;
    const int row = selected.front().row();
    if (row >= static_cast<int>(model_->items().size())) return;
    // A copy of the shared pointer, not a reference into the rows: the question below may be
    // answered after a refresh has replaced them.
    const auto location = model_->items()[static_cast<std::size_t>(row)].location;
    if (location->isFull()) return;
    // Without an isConnected function no question is asked and the connection starts at once.
    if (context_.isConnected && context_.isConnected()) {
        // The answer may come after this list is gone, so the callback tests alive before it
        // touches this. Any response other than switchServer leaves the current connection as it
        // is.
        std::weak_ptr<bool> alive = alive_;
        auto* alert = new SwitchServerAlert(
            settings().defaults(), clock(),
            [this, alive, location](int response) {
                if (response == SwitchServerAlert::switchServer && alive.lock() && *alive.lock())
                    perfomVPNConnection(location);
            },
            this);
        alert->show(window(), context_.statusbar ? context_.statusbar() : nullptr);
        return;
    }
    perfomVPNConnection(location);
}

void LocationListViewController::perfomVPNConnection(const std::shared_ptr<LocationProtocol>& location) {
    HV_LOG_DEBUG("quick connect to item: " + location->logName());
    analytics::ConnectionAttemptEvent(location->connectionType(), connectionSource(),
                                      location->trackingInfo())
        .track();
    // The attempt is tracked above even when there is no handler to carry it out.
    if (context_.handler) context_.handler->performConnect(location, connection::ConnectionInitiator::user);
}

}  // namespace hv::ui
