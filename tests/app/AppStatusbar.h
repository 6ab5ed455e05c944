#pragma once

#include <QApplication>
#include <QWidget>
#include <functional>

#include "app/ui/TrayWiring.h"

namespace hv::app::test {

// Adds to an application fixture the status item as the application builds it (against the fixture's
// delegate, API, settings and notification center), on the window button and with a plain main screen (or,
// with `popoverScreens`, the application's router and screens); and a pump that runs the fixture's loop and
// Qt's events together.
template <class Fixture>
class WithAppStatusbar : public Fixture {
  protected:
    ui::Statusbar::Options appStatusbarOptions(connection::ConnectionManager* manager = nullptr,
                                               bool popoverScreens = false) {
        ui::ScreenContext context;
        context.delegate = this->app_.get();
        context.manager = manager;
        context.api = this->api_.get();
        context.settings = this->settings_.get();
        context.center = &this->center_;
        auto options = applicationStatusbarOptions(context, [](const std::string&) {});
        options.button = ui::Statusbar::ButtonKind::window;
        options.defaults = this->defaults_.get();
        options.notifications = &this->center_;
        if (popoverScreens)
            registerPopoverScreens();
        else
            options.makeMainContainer = [](QWidget* parent) { return new QWidget(parent); };
        return options;
    }

    bool pump(const std::function<bool()>& done, Duration timeout = std::chrono::seconds(15)) {
        return this->loop_.runUntil(
            [&] {
                QApplication::processEvents();
                return done();
            },
            timeout);
    }
};

}  // namespace hv::app::test
