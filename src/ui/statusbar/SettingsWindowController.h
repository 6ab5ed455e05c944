#pragma once

#include <QPointer>
#include <QWidget>
#include <functional>

namespace hv::ui {

// What the settings window's content offers the status item: selecting a tab by its index
// (0 general, 1 account, 2 debug, 3 connection).
class SettingsTabSelector {
  public:
    virtual ~SettingsTabSelector() = default;
    virtual void setActiveTab(int tab) = 0;
};

// The settings window: an ordinary window whose content (the tab controller) is made once by `makeContent`.
// It only sets the title; made on first use and kept for the rest of the run.
class SettingsWindowController : public QWidget {
    Q_OBJECT
  public:
    using ContentMaker = std::function<QWidget*(QWidget* parent)>;
    explicit SettingsWindowController(const ContentMaker& makeContent);

    // None when the maker made nothing.
    QWidget* contentViewController() const { return content_; }

    static constexpr int normalLevel = 0;
    static constexpr int floatingLevel = 3;
    // The window's level: a floating window is brought above the others. Qt can change the stay-on-top
    // flag only by re-creating the native window, which would flash the window at every tab switch.
    int level() const { return level_; }
    void setLevel(int level);

  private:
    QPointer<QWidget> content_;
    int level_ = normalLevel;
};

}  // namespace hv::ui
