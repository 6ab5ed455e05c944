#pragma once

#include <QPointer>
#include <QTableView>
#include <QTimer>
#include <QWidget>
#include <any>
#include <memory>
#include <optional>
#include <string>

#include "analytics/TrackingPayload.h"
#include "foundation/LocationTableItem.h"
#include "platform/NotificationCenter.h"
#include "ui/controls/HV8NavigationBar.h"
#include "ui/controls/TextFields.h"
#include "ui/locations/LocationScreenContext.h"
#include "ui/locations/LocationTableModel.h"
#include "ui/statusbar/ContextItemIdentifier.h"
#include "ui/statusbar/DetachedWindow.h"

class QLabel;

namespace hv::ui {

class RateLimitedlView;

// The base of the detached window's location lists: the table of rows, the search field, the sort chosen
// per category (kept for the run in Settings::tableSort), the repeating refresh, the full-location note, the
// click that chooses the location the next connect uses and the double click that connects (asking first
// while a tunnel is up). A list supplies where its rows come from (refreshItems) and how the search text
// turns them into rows (updateTable).
class LocationListViewController : public QWidget,
                                   public AdvancedRightViewController,
                                   public FirstResponderSearchFieldDelegate {
    Q_OBJECT
  public:
    // Typed in any case, it shows every row.
    static constexpr const char* hiddenSearchWord = "arrtfjsbirz";

    LocationListViewController(const LocationScreenContext& context, LocationCategory category,
                               QWidget* parent = nullptr);
    ~LocationListViewController() override;

    virtual ContextItemIdentifier contextItemIdentifier() const { return ContextItemIdentifier::countryList; }
    analytics::ConnectionSource connectionSource() const;

    virtual void refreshItems() = 0;
    virtual void updateTable(const std::optional<std::string>& filter) = 0;
    void setData(const std::any& object) override;
    void windowWillMove() override;
    void windowDidMove() override;

    void sortTable();
    // False for an unknown key.
    bool sortBy(const std::string& key, bool ascending);
    void setTableItems(LocationTableItems items);
    const LocationTableItems& tableItems() const { return model_->items(); }

    void handleSelectionChange();
    void tableViewDoubleClick();
    void perfomVPNConnection(const std::shared_ptr<LocationProtocol>& location);
    virtual void toggleFavorite(int row);
    // The period of the refresh timer while the list is on view: the service status's, else 1800 s.
    std::chrono::milliseconds refreshInterval() const;
    // The period for a status's interval in seconds (none: no status): bounded as the API bounds it (at
    // least 60 s; 1200 s for a value that is no number) and to what the timer can hold.
    static std::chrono::milliseconds refreshInterval(std::optional<double> statusInterval);

    HV8NavigationBar* navigatioBar() const { return navigatioBar_; }
    QTableView* tableView() const { return tableView_; }
    RateLimitedlView* rateLimitedlView() const { return rateLimitedlView_; }
    LocationTableModel* model() const { return model_; }
    QLabel* fullNote() const { return fullNote_; }
    QTimer& updateTimer() { return updateTimer_; }
    std::string searchText() const;
    void searchFieldDidBecomeFirstResponder(HvSearchField* field) override;

  protected:
    // The star and the chevron of a row are buttons: pressing them acts without selecting the row.
    bool eventFilter(QObject* watched, QEvent* event) override;
    void showEvent(QShowEvent* event) override;
    void hideEvent(QHideEvent* event) override;
    virtual void showDetailAction(int row);

    Settings& settings() const;
    NotificationCenter& center() const;
    LocationResolver& locations() const;
    const Clock& clock() const;

    LocationScreenContext context_;
    const LocationCategory locationCategory_;
    bool deferUpdate_ = false;
    // Guards completions that may answer after the screen is gone.
    std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);

  private:
    void searchTextChanged(const QString& text);
    void sectionClicked(int column);
    // The star or chevron under a point of the table's viewport; invalid elsewhere.
    QModelIndex buttonAt(const QPoint& point) const;
    void buttonClicked(const QModelIndex& index);
    void showFullNote(int row);
    void spanHeaders();

    HV8NavigationBar* navigatioBar_;
    RateLimitedlView* rateLimitedlView_;
    QTableView* tableView_;
    LocationTableModel* model_;
    QPointer<QLabel> fullNote_;
    QPersistentModelIndex pressedButton_;
    QTimer updateTimer_;
    NotificationCenter::Token modifiedToken_;
};

}  // namespace hv::ui
