/*
 * Starts the application at login by keeping a desktop entry in the user's autostart folder. The
 * folder itself is the only state: isEnabled() and disable() scan every .desktop file in it
 * through read() and recognise an entry by the program it starts, not by its file name, so entries
 * made by other means count as well. enable() writes an entry under entryPath() if no active one
 * is found.
 */
#include "foundation/LoginItem.h"

#include <fstream>
#include <optional>
#include <string>

#include "foundation/HVConstants.h"
#include "platform/AtomicFile.h"
#include "platform/BundleInfo.h"
#include "platform/XdgPaths.h"

namespace hv {
namespace {
// Quoting of the desktop-entry Exec key: the path in double quotes, with the four reserved characters
// escaped, so a path with blanks or shell characters stays one argument.
std::string quoteExec(const std::string& path) {
    std::string out = "\"";
    for (char c : path) {
        // A path such as /opt/a$b is written as "/opt/a\$b", which execProgram() turns back into
        // the original.
        if (c == '"' || c == '`' || c == '$' || c == '\\') out.push_back('\\');
        out.push_back(c);
    }
    out.push_back('"');
    return out;
}

// The program of an Exec value: its first argument, unquoted.
std::optional<std::string> execProgram(const std::string& value) {
    std::string program;
    std::size_t i = 0;
    while (i < value.size() && value[i] == ' ') ++i;
    if (i < value.size() && value[i] == '"') {
        for (++i; i < value.size(); ++i) {
            if (value[i] == '\\' && i + 1 < value.size()) {
                // Takes the character after a backslash as it stands, so an escaped quote does not
                // end the program.
                program.push_back(value[++i]);
            } else if (value[i] == '"') {
                // The closing quote ends the first argument; whatever follows it is ignored.
                return program;
            } else {
                program.push_back(value[i]);
            }
        }
        // The quote was never closed, so there is no usable program.
        return std::nullopt;
    }
    while (i < value.size() && value[i] != ' ') program.push_back(value[i++]);
    return program;
}

std::string trimmed(const std::string& text) {
    const auto first = text.find_first_not_of(" \t");
    // Blank text has to be caught here, because substr() throws for a start of npos.
    if (first == std::string::npos) return {};
    // For "  ab " the first position is 2 and the last is 3, giving a length of 2.
    return text.substr(first, text.find_last_not_of(" \t") - first + 1);
}
}  // namespace

LoginItem::LoginItem(std::filesystem::path executable, std::filesystem::path autostartFolder)
    : executable_(std::move(executable)), folder_(std::move(autostartFolder)) {}

LoginItem LoginItem::current() {
    std::error_code ec;
    // On Linux this link names the running program. With the error code a failure yields an empty
    // path instead of an exception.
    auto executable = std::filesystem::read_symlink("/proc/self/exe", ec);
    return LoginItem(std::move(executable), xdg::configHome() / "autostart");
}

std::filesystem::path LoginItem::entryPath() const {
    const auto& identifier = BundleInfo::main().identifier;
    return folder_ /
           ((identifier.empty() ? std::string("com.halvanelabs.halvanemac") : identifier) + ".desktop");
}

LoginItem::Entry LoginItem::read(const std::filesystem::path& entry) const {
    std::ifstream in(entry);
    std::string line;
    bool inMainGroup = false;
    Entry found;
    while (std::getline(in, line)) {
        if (!line.empty() && line.front() == '[') {
            // Keys count only inside the main group; an Exec line of an action group further down
            // must not be taken for the entry's own.
            inMainGroup = line == "[Desktop Entry]";
            continue;
        }
        const auto equals = line.find('=');
        if (!inMainGroup || equals == std::string::npos) continue;
        // Blanks around the "=" are no part of the key or the value.
        const auto key = trimmed(line.substr(0, equals));
        const auto value = trimmed(line.substr(equals + 1));
        if (key == "Exec") {
            const auto program = execProgram(value);
            std::error_code ec;
            // The file comparison recognises the program through links or another spelling of its
            // path. It gives false if a file cannot be examined, and then the plain text
            // comparison decides.
            found.startsApplication = program && (std::filesystem::equivalent(*program, executable_, ec) ||
                                                  *program == executable_.string());
        } else if ((key == "Hidden" && value == "true") ||
                   (key == "X-GNOME-Autostart-enabled" && value == "false")) {
            // The desktop's "off" switches: the session starts nothing from such an entry.
            found.switchedOff = true;
        }
    }
    return found;
}

bool LoginItem::isEnabled() const {
    std::error_code ec;
    // A missing folder gives an empty iteration through the error code, and so the answer false.
    for (const auto& entry : std::filesystem::directory_iterator(folder_, ec)) {
        if (entry.path().extension() != ".desktop") continue;
        const auto found = read(entry.path());
        if (found.startsApplication && !found.switchedOff) return true;
    }
    return false;
}

void LoginItem::enable() const {
    // An active entry under any file name is enough; a second one would start the application
    // twice.
    if (isEnabled()) return;
    const std::string text = std::string("[Desktop Entry]\nType=Application\nName=") + HVConstants::appName +
                             "\nExec=" + quoteExec(executable_.string()) +
                             "\nTerminal=false\nX-GNOME-Autostart-enabled=true\n";
    // Overwrites a switched-off entry of the same name, while one under another name is left as it
    // is.
    writeFileAtomically(entryPath(), text, 0644);
}

void LoginItem::disable() const {
    std::error_code ec;
    // Paths are collected first so that no file is removed while the folder is still being
    // iterated.
    std::vector<std::filesystem::path> matching;
    for (const auto& entry : std::filesystem::directory_iterator(folder_, ec)) {
        // Switched-off entries match too, so they are removed along with the active ones.
        if (entry.path().extension() == ".desktop" && read(entry.path()).startsApplication)
            matching.push_back(entry.path());
    }
    // A file that cannot be removed sets the error code and does not stop the others from being
    // removed.
    for (const auto& path : matching) std::filesystem::remove(path, ec);
}

}  // namespace hv
