#pragma once

#include <QLabel>
#include <QScrollArea>
#include <QVBoxLayout>
#include <QWidget>
#include <any>
#include <memory>
#include <vector>

#include "api/core/Date.h"
#include "foundation/DedicatedIPs.h"
#include "platform/NotificationCenter.h"
#include "ui/controls/HV8NavigationBar.h"
#include "ui/dedicatedips/ManagedDIPView.h"
#include "ui/statusbar/DetachedWindow.h"

namespace hv {
class MainQueue;
namespace app {
class LocationListHandler;
}
}  // namespace hv

namespace hv::ui {

// What the dedicated-IP screen works with; unset members fall back to the process-wide instances.
struct DedicatedIPsScreenContext {
    // Connects a double-clicked dedicated IP (none: a double click only selects).
    app::LocationListHandler* handler = nullptr;
    Settings* settings = nullptr;
    NotificationCenter* center = nullptr;
    const Clock* clock = nullptr;
    MainQueue* queue = nullptr;
};

// The detached window's dedicated-IP screen: one row per stored dedicated IP. A click chooses it for the
// next connect, a double click connects to it. Appearing refreshes the records from the dedicated-IP service
// at most once per 900 s and then announces changed addresses.
class ManageDedictatedIPsViewController : public QWidget,
                                          public AdvancedRightViewController,
                                          public ManagedDIPViewObserver {
    Q_OBJECT
  public:
    static constexpr double refreshInterval = 900.0;

    explicit ManageDedictatedIPsViewController(DedicatedIPsScreenContext context, QWidget* parent = nullptr);
    ~ManageDedictatedIPsViewController() override;

    void setData(const std::any& object) override;
    void viewWillAppear();
    // Rebuilds the rows from the stored list, on a later turn of the main queue.
    void updateDIPList();
    void managedDIPViewClicked(ManagedDIPView& view) override;
    void managedDIPViewDoubleClicked(ManagedDIPView& view) override;

    HV8NavigationBar* navigatioBar() const { return navigatioBar_; }
    QLabel* titleLabel() const { return titleLabel_; }
    QWidget* dipListView() const { return dipListView_; }
    // The rows, in stored order.
    std::vector<ManagedDIPView*> rows() const;
    api::Date lastUpdate() const { return lastUpdate_; }

  protected:
    void showEvent(QShowEvent* event) override;

  private:
    Settings& settings() const;
    NotificationCenter& center() const;
    api::Date now() const;
    void rebuild(const DedicatedIPList& list);
    void markSelection(const ManagedDIPView& clicked);

    DedicatedIPsScreenContext context_;
    HV8NavigationBar* navigatioBar_;
    QLabel* titleLabel_;
    QScrollArea* dipListView_;
    QVBoxLayout* dipStackView_;
    api::Date lastUpdate_ = api::distantPast();
    NotificationCenter::Token changedToken_;
    // Guards the work queued on the main queue and the refresh's completion.
    std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
};

}  // namespace hv::ui
