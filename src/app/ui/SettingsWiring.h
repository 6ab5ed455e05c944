#pragma once

#include <QWidget>

#include "ui/main/ScreenFactory.h"
#include "ui/settings/SettingsServices.h"
#include "ui/statusbar/ContextItemIdentifier.h"

namespace hv::app {

// The settings pages' view of the running application: the signed-in user, the account tab, the updater,
// web pages, the feedback window, the detached window and the leak-protection experiment.
ui::SettingsServices makeSettingsServices(const ui::ScreenContext& context);

// The settings window's content.
QWidget* makeSettingsContent(const ui::ScreenContext& context, QWidget* parent);

// The detached window's settings pages (connection features, smart rules); null for any other item.
QWidget* makeSettingsDetachedContent(const ui::ScreenContext& context, ui::ContextItemIdentifier item,
                                     QWidget* parent);

}  // namespace hv::app
