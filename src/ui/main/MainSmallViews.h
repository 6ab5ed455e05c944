#pragma once

#include <QAbstractButton>
#include <QColor>
#include <QFont>
#include <QWidget>

#include "ui/controls/BaseView.h"
#include "ui/main/ScreenFactory.h"

namespace hv::ui {

// A named plain view for the screens' layouts.
class ConnectionDefaultView : public QWidget {
    Q_OBJECT
  public:
    using QWidget::QWidget;
};

// White rounded background; the corner radius is a third of the smaller side.
class FullBadgeBaseView : public QWidget {
    Q_OBJECT
  public:
    using QWidget::QWidget;
    double cornerRadius() const;

  protected:
    void paintEvent(QPaintEvent* event) override;
};

// Highlight-coloured fill with a 2-point border of the same colour, corners as above.
class FullBadgeView : public QWidget {
    Q_OBJECT
  public:
    using QWidget::QWidget;
    double cornerRadius() const;
    static constexpr double borderWidth = 2;

  protected:
    void paintEvent(QPaintEvent* event) override;
};

// The detached window's translucent sidebar background.
class LeftSideBackgroundView : public BaseView {
    Q_OBJECT
  public:
    explicit LeftSideBackgroundView(QWidget* parent = nullptr);

  protected:
    void setup() override;
};

// One-shot commands.
class ActionCommand {
  public:
    virtual ~ActionCommand() = default;
    virtual void run() = 0;
};

// Signs the user out and brings the popover up, where the router then shows the sign-in screen.
class ReturnToLoginCommand : public ActionCommand {
  public:
    explicit ReturnToLoginCommand(const ScreenContext& context) : context_(context) {}
    void run() override;

  private:
    ScreenContext context_;
};

}  // namespace hv::ui
