#pragma once

#include <QPointer>
#include <QWidget>

namespace hv::ui {

// The popover's backdrop: a -45 degree gradient between the palette's two popover colours.
class PopoverBackgroundView : public QWidget {
    Q_OBJECT
  public:
    using QWidget::QWidget;

  protected:
    void paintEvent(QPaintEvent* event) override;
};

// A frameless window that opens under the status item and holds one content screen at a time. A transient
// popover closes when another window becomes active; a semitransient one stays open for work in other windows
// (an alert, a browser) and closes only when asked.
class Popover : public QWidget {
    Q_OBJECT
  public:
    enum class Behavior { transient, semitransient };

    class Delegate {
      public:
        virtual ~Delegate() = default;
        virtual bool popoverShouldClose(Popover& popover) = 0;
        virtual void popoverDidClose(Popover& popover) = 0;
    };

    explicit Popover(Delegate* delegate);

    bool isShown() const { return shown_; }
    Behavior behavior() const { return behavior_; }
    void setBehavior(Behavior behavior) { behavior_ = behavior; }

    // Takes the screen; the one it replaces is deleted. Null clears the content.
    void setContentViewController(QWidget* content);
    QWidget* contentViewController() const { return content_; }

    // Shows it under `anchor` (screen coordinates), centred on it and kept on the anchor's screen; above the
    // anchor when there is no room below (a panel at the bottom).
    void showRelativeTo(const QRect& anchor);
    // Closes it when the delegate agrees, as a click outside would.
    void performClose();
    // Closes it without asking.
    void closePopover();

    static QRect placement(const QRect& anchor, const QSize& size, const QRect& screen);

  protected:
    bool event(QEvent* event) override;
    void closeEvent(QCloseEvent* event) override;

  private:
    Delegate* delegate_;
    PopoverBackgroundView* background_;
    QPointer<QWidget> content_;
    Behavior behavior_ = Behavior::transient;
    bool shown_ = false;
};

}  // namespace hv::ui
