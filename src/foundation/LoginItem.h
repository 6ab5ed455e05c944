#pragma once

#include <filesystem>

namespace hv {

// Starting the application at log-in, as an XDG autostart entry: a .desktop file in
// $XDG_CONFIG_HOME/autostart whose Exec names the application's executable.
class LoginItem {
  public:
    // The running executable and the user's autostart folder.
    static LoginItem current();
    LoginItem(std::filesystem::path executable, std::filesystem::path autostartFolder);

    // True when some entry of the folder starts this executable and is not switched off ("Hidden=true" or
    // "X-GNOME-Autostart-enabled=false").
    bool isEnabled() const;
    // Adds the application's entry unless an enabled one exists (a switched-off entry of the same name is
    // replaced).
    void enable() const;
    // Removes every entry that starts this executable (other applications' entries stay).
    void disable() const;

    std::filesystem::path entryPath() const;

  private:
    struct Entry {
        bool startsApplication = false;
        bool switchedOff = false;
    };
    Entry read(const std::filesystem::path& entry) const;

    std::filesystem::path executable_;
    std::filesystem::path folder_;
};

}  // namespace hv
