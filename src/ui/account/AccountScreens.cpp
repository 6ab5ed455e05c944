#include "ui/account/AccountScreens.h"

namespace hv::ui {

void registerAccountScreens(ScreenFactory&) {}

QWidget* makeAccountTab(const ScreenContext&, QWidget* parent) {
    return new QWidget(parent);
}

}  // namespace hv::ui
