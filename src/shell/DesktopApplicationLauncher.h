#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace hv::app {

// Starts a desktop application by its desktop-entry id ("org.example.Editor.desktop"; the suffix may be left
// out), as the start-up application rule names it. The entry is looked up in the applications folders of
// $XDG_DATA_HOME and $XDG_DATA_DIRS, and its Exec line is split into arguments the way desktop entries quote
// them and run directly, never through a shell: nothing in the id or the entry can become a command.
class DesktopApplicationLauncher {
  public:
    struct DesktopEntry {
        std::filesystem::path file;
        std::string type, name, icon, exec, path;
        bool hidden = false;
        bool noDisplay = false;  // not to be listed in menus
    };
    struct InstalledApplication {
        std::string id;  // "org.example.Editor.desktop"
        DesktopEntry entry;
    };

    // $XDG_DATA_HOME/applications (default ~/.local/share), then <dir>/applications for each entry of
    // $XDG_DATA_DIRS (default /usr/local/share:/usr/share), in that order of precedence.
    static std::vector<std::filesystem::path> applicationFolders();
    // The first folder's entry for the id (also in sub-folders: "kde-editor.desktop" may be
    // kde/editor.desktop). None for an id that could name a path outside the folders.
    static std::optional<std::filesystem::path> findDesktopFile(const std::string& id);
    // The [Desktop Entry] group's keys this launcher uses; none when the file has no such group.
    static std::optional<DesktopEntry> readDesktopEntry(const std::filesystem::path& file);
    // The Exec line as arguments: escapes and quotes resolved, file and URL field codes dropped (nothing is
    // opened), %i, %c and %k expanded. None for an unterminated quote or an empty line.
    static std::optional<std::vector<std::string>> execArguments(const DesktopEntry& entry);

    // The applications a user may choose from, by name: the entries of type Application that are neither
    // hidden nor kept out of menus, each id once (the first folder's entry wins, as for launching).
    static std::vector<InstalledApplication> installedApplications();

    // Finds, checks and starts the application, detached from this process (it outlives the VPN client and
    // leaves no child behind). False, with the reason logged, when it could not be started.
    static bool launch(const std::string& id);
    // Starts the arguments, the program looked up in PATH unless it is a path, in `workingDirectory` when
    // given. True once the program runs (exec succeeded).
    static bool spawnDetached(const std::vector<std::string>& arguments,
                              const std::string& workingDirectory = {});
};

}  // namespace hv::app
