#pragma once

#include <QAbstractButton>
#include <QLabel>

namespace hv::ui {

// The filled rounded button of the popover and set-up screens: text only through setTitle(), shown by an
// inner label; colours follow the enabled state.
class HV8YellowButton : public QAbstractButton {
    Q_OBJECT
  public:
    explicit HV8YellowButton(QWidget* parent = nullptr);

    QLabel* textLabel() const { return textLabel_; }
    double cornerRadius() const { return cornerRadius_; }
    // The inherited title reads empty once a text has moved to the label; an empty title keeps the old text.
    QString title() const { return text(); }
    void setTitle(const QString& title);
    const QString& titleString() const { return titleString_; }

    QColor backgroundColorEnabled() const { return backgroundColorEnabled_; }
    QColor backgroundColorDisabled() const { return backgroundColorDisabled_; }
    QColor textColorEnabled() const { return textColorEnabled_; }
    QColor textColorDisabled() const { return textColorDisabled_; }
    void setBackgroundColorEnabled(const QColor& c);
    void setBackgroundColorDisabled(const QColor& c);
    void setTextColorEnabled(const QColor& c);
    void setTextColorDisabled(const QColor& c);

    QSize sizeHint() const override;

  protected:
    virtual void setup();
    virtual void updateColoring();
    void paintEvent(QPaintEvent* event) override;
    void changeEvent(QEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

    bool supressUpdateColoring = true;
    double cornerRadius_ = 3;
    QColor backgroundColorEnabled_;
    QColor backgroundColorDisabled_;
    QColor textColorEnabled_;
    QColor textColorDisabled_;

  private:
    void placeLabel();
    QLabel* textLabel_;
    QString titleString_;
};

// Borderless text buttons with the same text colour enabled or not.
class HV8ClearButton : public HV8YellowButton {
    Q_OBJECT
  public:
    explicit HV8ClearButton(QWidget* parent = nullptr);

  protected:
    void setup() override;
    virtual QColor clearTextColor() const;
};

class HV8WhiteClearButton : public HV8ClearButton {
    Q_OBJECT
  public:
    explicit HV8WhiteClearButton(QWidget* parent = nullptr);

  protected:
    QColor clearTextColor() const override;
};

}  // namespace hv::ui
