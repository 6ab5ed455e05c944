#pragma once

#include <QIcon>
#include <QLineEdit>
#include <QPointer>
#include <QWidget>
#include <optional>

namespace hv::ui {

enum class RoundCorner { none = 0, top = 1, bottom = 2 };

// A self-building field on a dark rounded background, with an optional grey icon at the left and an error
// icon at the right while an error is set. Changing how it looks rebuilds the inner field; the text and
// selection carry over.
class TextFieldBackgroundView : public QWidget {
    Q_OBJECT
  public:
    explicit TextFieldBackgroundView(QWidget* parent = nullptr, QSize size = QSize(260, 44));

    QLineEdit* normalTextField() const { return normalTextField_; }
    QString stringValue() const { return normalTextField_ ? normalTextField_->text() : QString(); }
    void setStringValue(const QString& value);
    bool isSecure() const { return isSecure_; }
    void setSecure(bool secure);
    QIcon iconImage() const { return iconImage_; }
    void setIconImage(const QIcon& icon);
    std::optional<QString> placeholderString() const { return placeholderString_; }
    void setPlaceholderString(std::optional<QString> placeholder);
    int roundCorners() const { return int(roundCorner_); }
    void setRoundCorners(int value);
    RoundCorner roundCorner() const { return roundCorner_; }
    std::optional<QString> errorString;
    double borderWidth = 2;
    double cornerRadius = 10;
    bool isFirstResponder() const { return isFirstResponder_; }
    // The field's keyboard focus, forwarded to the inner field.
    bool becomeFirstResponder();
    bool resignFirstResponder();

    void layoutSubviews();
    bool performKeyEquivalent(QKeyEvent* event);

    // Frames of the last layout pass in the control's coordinates with y growing upwards.
    QRectF iconFrame() const { return iconFrame_; }
    QRectF errorIconFrame() const { return errorFrame_; }
    QRectF innerFieldFrame() const { return fieldFrame_; }

  signals:
    // What the owner follows of the typing. Each rebuilt inner field reports through these, so a
    // connection made once keeps working across layout passes.
    void textChanged(const QString& text);
    void editingFinished();
    void returnPressed();

  protected:
    void paintEvent(QPaintEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

  private:
    QPointer<QLineEdit> normalTextField_;
    bool isSecure_ = false;
    QIcon iconImage_;
    std::optional<QString> placeholderString_;
    RoundCorner roundCorner_ = RoundCorner::none;
    bool isFirstResponder_ = false;
    QRectF iconFrame_, errorFrame_, fieldFrame_;
};

// A bar as wide as a fifth of the control per score step: red below 2, orange at 2, yellow at 3, green
// from 4.
class PasswordStrengthIndicator : public QWidget {
    Q_OBJECT
  public:
    explicit PasswordStrengthIndicator(QWidget* parent = nullptr);
    int strengthScore() const { return strengthScore_; }
    void setStrengthScore(int score);
    static QColor fillColor(int score);

  protected:
    void paintEvent(QPaintEvent* event) override;
    void changeEvent(QEvent* event) override;

  private:
    int strengthScore_ = 0;
};

// Paints an icon in one colour, keeping only its shape.
QPixmap tintedIcon(const QIcon& icon, QSizeF size, double devicePixelRatio, const QColor& color);

}  // namespace hv::ui
