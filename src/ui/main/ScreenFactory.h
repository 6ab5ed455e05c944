#pragma once

#include <QWidget>
#include <functional>
#include <map>
#include <string>

namespace hv {
class LocationResolver;
class NotificationCenter;
class Settings;
namespace api {
class API;
}
namespace app {
class AppDelegate;
}
namespace connection {
class ConnectionManager;
}
}  // namespace hv

namespace hv::ui {

// What a popover screen may reach of the application. Any member may be missing (tests, no delegate yet).
struct ScreenContext {
    app::AppDelegate* delegate = nullptr;
    connection::ConnectionManager* manager = nullptr;
    api::API* api = nullptr;
    Settings* settings = nullptr;
    // The centre the delegate, the manager and the settings post on (none: the default centre).
    NotificationCenter* center = nullptr;
    // Stored location ids to locations (none: the API's location caches and the stored dedicated IPs).
    LocationResolver* locations = nullptr;
    // Menu entries the shell has no operation for yet; unset entries do nothing.
    std::function<void()> showFaq, showHelp, showFeedback;
};

// Makes the popover's screens by their key: a screen set name and an identifier ("Main" + "MainView"). Each
// screen library registers its own screens; the application registers every set once at start.
class ScreenFactory {
  public:
    using Maker = std::function<QWidget*(const ScreenContext&)>;

    static ScreenFactory& shared();

    void add(const std::string& storyboard, const std::string& identifier, Maker maker);
    bool has(const std::string& storyboard, const std::string& identifier) const;
    // A new screen, or nullptr when nothing is registered under the key.
    QWidget* make(const std::string& storyboard, const std::string& identifier,
                  const ScreenContext& context) const;

    static std::string key(const std::string& storyboard, const std::string& identifier) {
        return storyboard + "." + identifier;
    }

  private:
    std::map<std::string, Maker> makers_;
};

}  // namespace hv::ui
