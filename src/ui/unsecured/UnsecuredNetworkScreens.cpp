#include "ui/unsecured/UnsecuredNetworkScreens.h"

namespace hv::ui {

void registerUnsecuredNetworkScreens(ScreenFactory&) {}

}  // namespace hv::ui
