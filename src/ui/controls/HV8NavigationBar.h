#pragma once

#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>

#include "ui/controls/BaseView.h"
#include "ui/controls/TextFields.h"

namespace hv::ui {

// The 56-point bar at the top of the location lists: an optional back button in the left margin, the title,
// an optional search field, and a separator line at the bottom.
class HV8NavigationBar : public BaseView {
    Q_OBJECT
  public:
    explicit HV8NavigationBar(QWidget* parent = nullptr);

    QHBoxLayout* horizontalStackView() const { return horizontalStackView_; }
    QLabel* titleLabel() const { return titleLabel_; }
    QPushButton* backButton() const { return backButton_; }
    HvSearchField* searchField() const { return searchField_; }
    bool hasBackButton() const { return hasBackButton_; }
    void setHasBackButton(bool has);
    bool hasSearchField() const { return hasSearchField_; }
    void setHasSearchField(bool has);

  protected:
    void setup() override;
    void setupTitleLabel();
    void setupBackButton();

  private:
    QHBoxLayout* horizontalStackView_;
    QLabel* titleLabel_;
    QPushButton* backButton_;
    HvSearchField* searchField_;
    QWidget* separator_;
    bool hasBackButton_ = false;
    bool hasSearchField_ = false;
};

// A one-colour line in the separator colour.
class HV8SeparatorView : public BaseView {
    Q_OBJECT
  public:
    explicit HV8SeparatorView(QWidget* parent = nullptr);

  protected:
    void setup() override;
};

// The left side's background: the window colour at 40 % over what lies beneath.
class LeftSideBackgroundView2 : public QWidget {
    Q_OBJECT
  public:
    explicit LeftSideBackgroundView2(QWidget* parent = nullptr);
    void tintEffectLayers() { update(); }

  protected:
    void paintEvent(QPaintEvent* event) override;
};

// Holders of an icon with a title and a subtitle, filled by the screens.
class LabelView : public QWidget {
    Q_OBJECT
  public:
    using QWidget::QWidget;
    QPointer<QLabel> imageView;
    QPointer<QLabel> titleTextField;
    QPointer<QLabel> subTitleTield;
};

class LabelBox : public QWidget {
    Q_OBJECT
  public:
    using QWidget::QWidget;
    QPointer<LabelView> labelView;
};

}  // namespace hv::ui
