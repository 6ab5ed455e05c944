#pragma once

#include <QAbstractButton>
#include <QColor>
#include <QFont>
#include <QWidget>

#include "ui/controls/BaseView.h"
#include "ui/main/ScreenFactory.h"

namespace hv::api {
class API;
}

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

// The detached window: titled "Halvane".
class DetachedWindowController : public QWidget {
    Q_OBJECT
  public:
    explicit DetachedWindowController(QWidget* parent = nullptr);

  protected:
    void closeEvent(QCloseEvent* event) override;
};

// A button title with its colour, alignment, size and weight (what the popover's link buttons use).
void setAttributedTitle(QAbstractButton& button, const QString& text, const QColor& color,
                        Qt::Alignment alignment = Qt::AlignHCenter, double fontSize = 15,
                        QFont::Weight weight = QFont::Thin);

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

// True while a signed-in user's plan is free.
bool shouldHideReferAFriend(const api::API& api);

}  // namespace hv::ui
