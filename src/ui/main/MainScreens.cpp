/*
 * Ties screen names to the code that builds them: the factory gets one lambda per pair of names,
 * and of the two only the main screen's passes the context on to its widget.
 */
#include "ui/main/MainScreens.h"

#include "ui/main/ActivityScreenViewController.h"
#include "ui/main/MainContainerViewController.h"
#include "ui/main/MainViewController.h"

namespace hv::ui {

void registerMainScreens(ScreenFactory& factory) {
    factory.add("Main", "MainView",
                [](const ScreenContext& context) { return new MainViewController(context); });
    factory.add("ActivityScreen", "ActivityScreenView",
                [](const ScreenContext&) { return new ActivityScreenViewController; });
}

QWidget* makeMainContainer(const ScreenContext& context, QWidget* parent) {
    return new MainContainerViewController(context, parent);
}

}  // namespace hv::ui
