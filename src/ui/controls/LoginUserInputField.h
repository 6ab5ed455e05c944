#pragma once

#include <QColor>
#include <QLabel>
#include <QLineEdit>
#include <QPointer>
#include <QWidget>
#include <optional>

namespace hv::ui {

// Told by an inner field when it gains or loses the keyboard focus.
class FirstResponderControlDelegate {
  public:
    virtual ~FirstResponderControlDelegate() = default;
    virtual void didBecomeFirstResponder() = 0;
    virtual void didResignFirstResponder() = 0;
};

// The inner single-line fields; they tell their parent control about focus changes.
class TextFieldNoBlur : public QLineEdit {
    Q_OBJECT
  public:
    explicit TextFieldNoBlur(QWidget* parent = nullptr) : QLineEdit(parent) {}
    FirstResponderControlDelegate* parentControl = nullptr;

  protected:
    void focusInEvent(QFocusEvent* event) override;
    void focusOutEvent(QFocusEvent* event) override;
};

class SecureTextFieldNoBlur : public TextFieldNoBlur {
    Q_OBJECT
  public:
    explicit SecureTextFieldNoBlur(QWidget* parent = nullptr) : TextFieldNoBlur(parent) {
        setEchoMode(QLineEdit::Password);
    }
};

class ImageViewNoBlur : public QLabel {
    Q_OBJECT
  public:
    using QLabel::QLabel;
};

// The sign-in form's input: text over a one-point hair line, brighter while focused, optionally hiding its
// input, with the Ctrl-key editing shortcuts handled by the control. Changing how it looks rebuilds the inner
// field; the text and selection carry over.
class LoginUserInputField : public QWidget, public FirstResponderControlDelegate {
    Q_OBJECT
  public:
    explicit LoginUserInputField(QWidget* parent = nullptr, QSize size = QSize(240, 30));

    QLineEdit* normalTextField() const { return normalTextField_; }
    QString stringValue() const { return normalTextField_ ? normalTextField_->text() : QString(); }
    void setStringValue(const QString& value);
    bool isSecure() const { return isSecure_; }
    void setSecure(bool secure);
    QColor color() const { return color_; }
    void setColor(const QColor& color);
    QColor hairLineColor() const { return hairLineColor_; }
    void setHairLineColor(const QColor& color);
    QColor focusColor() const { return focusColor_; }
    void setFocusColor(const QColor& color);
    std::optional<QString> placeholderString() const { return placeholderString_; }
    void setPlaceholderString(std::optional<QString> placeholder);
    bool isFirstResponder() const { return isFirstResponder_; }
    // Shown by the inner field (object name, for tests and automation).
    void setAccessibilityIdentifier(const QString& identifier);
    // The widget focus moves to with Tab.
    void setNextKeyView(QWidget* next);

    void setup();
    void updateColors();
    // Ctrl-key editing shortcuts; false when the event is not one of them or nothing could perform it.
    bool performKeyEquivalent(QKeyEvent* event);

    void didBecomeFirstResponder() override;
    void didResignFirstResponder() override;

  signals:
    // Typing and programmatic changes alike.
    void textDidChange(const QString& text);

  protected:
    void paintEvent(QPaintEvent* event) override;
    void changeEvent(QEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

  private:
    QPointer<QLineEdit> normalTextField_;
    bool isSecure_ = false;
    QColor color_ = Qt::lightGray;
    QColor hairLineColor_ = Qt::lightGray;
    QColor focusColor_ = Qt::white;
    std::optional<QString> placeholderString_;
    bool isFirstResponder_ = false;
    QString accessibilityIdentifier_;
    QPointer<QWidget> nextKeyView_;
};

// A rate-limit countdown: the format's "%@" filled with the whole seconds (cut toward zero). Seconds that are
// not a number, negative, or beyond a 64-bit count are shown as 0 or the largest count.
QString rateLimitCountdownText(const QString& format, double seconds);

}  // namespace hv::ui
