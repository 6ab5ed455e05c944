#pragma once

#include <QWidget>

#include "ui/main/ScreenFactory.h"

namespace hv::ui {

// Registers the main connect screen, the activity screen and the other screens of this library.
void registerMainScreens(ScreenFactory& factory);

// The popover's content: a new screen router for every popover that opens.
QWidget* makeMainContainer(const ScreenContext& context, QWidget* parent = nullptr);

}  // namespace hv::ui
