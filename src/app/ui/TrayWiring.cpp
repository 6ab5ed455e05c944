#include "app/ui/TrayWiring.h"

#include "app/ConsoleStatusbar.h"
#include "ui/account/AccountScreens.h"
#include "ui/main/MainScreens.h"
#include "ui/unsecured/UnsecuredNetworkScreens.h"

namespace hv::app {

void registerPopoverScreens() {
    auto& factory = ui::ScreenFactory::shared();
    ui::registerMainScreens(factory);
    ui::registerAccountScreens(factory);
    ui::registerUnsecuredNetworkScreens(factory);
}

std::shared_ptr<Statusbar> makeApplicationStatusbar(const ui::ScreenContext&,
                                                    std::function<void(const std::string&)> say) {
    return std::make_shared<ConsoleStatusbar>(std::move(say));
}

}  // namespace hv::app
