#pragma once

#include <QColor>
#include <QLineEdit>
#include <QPointer>

#include "ui/controls/BaseView.h"

namespace hv::ui {

// A line edit that keeps its text vertically centred in whatever height it is given.
class CustomTextFieldCell : public QLineEdit {
    Q_OBJECT
  public:
    explicit CustomTextFieldCell(QWidget* parent = nullptr);
};

// A field whose rounded background darkens while it has the focus, until the edit ends.
class RoundedTextField : public QLineEdit {
    Q_OBJECT
  public:
    explicit RoundedTextField(QWidget* parent = nullptr);
    double cornerRadius() const { return cornerRadius_; }
    void setCornerRadius(double radius);
    QColor defaultBackgroundColor = Qt::lightGray;
    QColor focusBackgroundColor = Qt::darkGray;
    bool isFocused() const { return isFocused_; }

  protected:
    void paintEvent(QPaintEvent* event) override;
    void focusInEvent(QFocusEvent* event) override;

  private:
    double cornerRadius_ = 10;
    bool isFocused_ = false;
};

class HVTextFieldObserver {
  public:
    virtual ~HVTextFieldObserver() = default;
    virtual void textFieldClicked() = 0;
};

// A borderless field that takes the focus on a single click and tells its observer; other clicks do nothing.
class HVTextField : public QLineEdit {
    Q_OBJECT
  public:
    explicit HVTextField(QWidget* parent = nullptr) : QLineEdit(parent) {}
    HVTextFieldObserver* observer = nullptr;

  protected:
    void mousePressEvent(QMouseEvent* event) override;
    void mouseDoubleClickEvent(QMouseEvent* event) override;
};

// Pads an HVTextField by 12 points; a click into it gives the wrapper a one-point border.
class HVTextFieldWrapper : public BaseView, public HVTextFieldObserver {
    Q_OBJECT
  public:
    explicit HVTextFieldWrapper(QWidget* parent = nullptr);
    HVTextField* textField() const { return textField_; }
    // The host view that owns the wrapper; the border appears only when it is set.
    QPointer<QWidget> observer;
    double borderWidth() const { return borderWidth_; }
    void textFieldClicked() override;

  protected:
    void setup() override;
    void paintEvent(QPaintEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

  private:
    HVTextField* textField_;
    double borderWidth_ = 0;
};

class HvSearchField;
class FirstResponderSearchFieldDelegate {
  public:
    virtual ~FirstResponderSearchFieldDelegate() = default;
    virtual void searchFieldDidBecomeFirstResponder(HvSearchField* field) = 0;
};

// A search field that reports when it gains the focus.
class HvSearchField : public QLineEdit {
    Q_OBJECT
  public:
    explicit HvSearchField(QWidget* parent = nullptr);
    FirstResponderSearchFieldDelegate* firstResponderDelegate = nullptr;

  protected:
    void focusInEvent(QFocusEvent* event) override;
};

}  // namespace hv::ui
