/*
 * Passes the settings, the locations and the delegate from the screen context on to the
 * smart-rules pages, copied as they are without a null check.
 */
#include "app/ui/SmartRulesWiring.h"

#include "ui/settings/SmartRulesContainerViewController.h"

namespace hv::app {

ui::SmartRulesServices makeSmartRulesServices(const ui::ScreenContext& context) {
    ui::SmartRulesServices services;
    services.settings = context.settings;
    services.locations = context.locations;
    services.delegate = context.delegate;
    return services;
}

QWidget* makeSmartRulesContent(const ui::ScreenContext& context, QWidget* parent) {
    return new ui::SmartRulesContainerViewController(makeSmartRulesServices(context), parent);
}

}  // namespace hv::app
