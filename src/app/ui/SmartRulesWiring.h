#pragma once

#include <QWidget>

#include "ui/main/ScreenFactory.h"
#include "ui/settings/SmartRulesServices.h"

namespace hv::app {

// The smart-rules pages' view of the running application.
ui::SmartRulesServices makeSmartRulesServices(const ui::ScreenContext& context);

// The detached window's smart-rules screen.
QWidget* makeSmartRulesContent(const ui::ScreenContext& context, QWidget* parent);

}  // namespace hv::app
