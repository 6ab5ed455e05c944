#pragma once

#include <QWidget>
#include <functional>

class QTabWidget;

namespace hv::ui {

enum class SettingsTab : int { general = 0, account = 1, debug = 2, connection = 3 };

// The settings window: one tab per settings page, each made once by `makeTab` (a plain page when the maker
// gives none). Made on first use and kept for the rest of the run.
class SettingsWindowController : public QWidget {
    Q_OBJECT
  public:
    using TabMaker = std::function<QWidget*(SettingsTab tab, QWidget* parent)>;
    explicit SettingsWindowController(const TabMaker& makeTab);

    // Any other index selects the general tab.
    void setActiveTab(int tab);
    SettingsTab activeTab() const;
    QTabWidget& tabs() { return *tabs_; }

  private:
    QTabWidget* tabs_;
};

}  // namespace hv::ui
