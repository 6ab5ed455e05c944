/*
 * Centres a spinner of fixed size and ties its animation to the widget's own show and hide events.
 */
#include "ui/main/ActivityScreenViewController.h"

#include <QShowEvent>
#include <QVBoxLayout>

namespace hv::ui {

ActivityScreenViewController::ActivityScreenViewController(QWidget* parent) : QWidget(parent) {
    setObjectName(QStringLiteral("ActivityScreenView"));
    auto* layout = new QVBoxLayout(this);
    animationView = new ActivitySpinner(this, QSize(48, 48));
    animationView->setFixedSize(48, 48);
    layout->addStretch();
    layout->addWidget(animationView, 0, Qt::AlignCenter);
    layout->addStretch();
}

void ActivityScreenViewController::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    // Spontaneous events come from the window system, as when a minimised window is restored; they
    // are skipped here and in hideEvent, so starts and stops stay paired.
    if (!event->spontaneous()) animationView->startAnimation();
}

void ActivityScreenViewController::hideEvent(QHideEvent* event) {
    QWidget::hideEvent(event);
    if (!event->spontaneous()) animationView->cirlceLayer->removeAllAnimations();
}

}  // namespace hv::ui
