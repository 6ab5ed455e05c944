/*
 * Builds the navigation bar and two plain background widgets. The bar stacks a row over a
 * one-pixel separator; the title and search field live in the row, while the back button is placed
 * by hand over the row's left margin. Both optional parts are made at once and then just shown or
 * hidden, so their pointers stay valid whatever the flags say.
 */
#include "ui/controls/HV8NavigationBar.h"

#include <QPainter>
#include <QVBoxLayout>

#include "ui/controls/BackgroundColor.h"
#include "ui/controls/Images.h"
#include "ui/controls/Palette.h"

namespace hv::ui {

HV8NavigationBar::HV8NavigationBar(QWidget* parent)
    : BaseView(parent),
      horizontalStackView_(new QHBoxLayout),
      titleLabel_(new QLabel(this)),
      backButton_(new QPushButton(this)),
      searchField_(new HvSearchField(this)),
      separator_(new QWidget(this)) {
    HV8NavigationBar::setup();
}

void HV8NavigationBar::setup() {
    setFixedHeight(56);
    setBackgroundColor(separator_, Colors::separator());
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);
    horizontalStackView_->setContentsMargins(24, 0, 24, 0);
    horizontalStackView_->setSpacing(8);
    // Stretch 1 gives the row what the separator leaves, 55 of the 56 pixels. Adding it also hands
    // the row's ownership to the column, which belongs to the bar.
    column->addLayout(horizontalStackView_, 1);
    separator_->setFixedHeight(1);
    column->addWidget(separator_);
    setupBackButton();
    setupTitleLabel();
    searchField_->setFixedWidth(180);
    // The title takes the spare width. A hidden search field takes no room in the layout, so the
    // title then spreads over its 180 pixels too.
    horizontalStackView_->addWidget(titleLabel_, 1);
    horizontalStackView_->addWidget(searchField_);
    searchField_->setVisible(hasSearchField_);
}

void HV8NavigationBar::setupBackButton() {
    // Covers the 24-point margin at the left, over the whole height above the separator.
    backButton_->setFlat(true);
    backButton_->setIcon(Images::named(Images::chevronLeftWhite));
    backButton_->setIconSize(QSize(16, 16));
    backButton_->setText(QString());
    // Set by hand and outside the layout, so showing or hiding the button never moves the title.
    // The numbers must follow the left margin and the row height in setup.
    backButton_->setGeometry(0, 0, 24, 55);
    backButton_->setVisible(hasBackButton_);
    // Keeps the button above its sibling widgets, so they can't cover it or take its clicks.
    backButton_->raise();
}

void HV8NavigationBar::setupTitleLabel() {
    QFont title = titleLabel_->font();
    title.setPixelSize(22);
    title.setWeight(QFont::Medium);
    titleLabel_->setFont(title);
    QPalette palette = titleLabel_->palette();
    palette.setColor(QPalette::WindowText, Colors::primaryText());
    titleLabel_->setPalette(palette);
}

void HV8NavigationBar::setHasBackButton(bool has) {
    hasBackButton_ = has;
    backButton_->setVisible(has);
}

void HV8NavigationBar::setHasSearchField(bool has) {
    hasSearchField_ = has;
    searchField_->setVisible(has);
}

HV8SeparatorView::HV8SeparatorView(QWidget* parent) : BaseView(parent) {
    HV8SeparatorView::setup();
}

// Sets the colour alone; the thickness comes from whoever places the line.
void HV8SeparatorView::setup() {
    setBackgroundColor(this, Colors::separator());
}

LeftSideBackgroundView2::LeftSideBackgroundView2(QWidget* parent) : QWidget(parent) {}

void LeftSideBackgroundView2::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    // The colour is fetched at every paint, so an update() is enough to show a changed one. The
    // alpha is set on a local copy.
    QColor tint = Colors::windowBackground();
    tint.setAlphaF(0.4f);
    painter.fillRect(rect(), tint);
}

}  // namespace hv::ui
