#pragma once

#include <QWidget>

#include "ui/main/ScreenFactory.h"

namespace hv::ui {

// Registers the sign-in, consent, set-up and blocking screens.
void registerAccountScreens(ScreenFactory& factory);

// The settings window's account tab.
QWidget* makeAccountTab(const ScreenContext& context, QWidget* parent = nullptr);

}  // namespace hv::ui
