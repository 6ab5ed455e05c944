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
                program.push_back(value[++i]);
            } else if (value[i] == '"') {
                return program;
            } else {
                program.push_back(value[i]);
            }
        }
        return std::nullopt;
    }
    while (i < value.size() && value[i] != ' ') program.push_back(value[i++]);
    return program;
}
}  // namespace

LoginItem::LoginItem(std::filesystem::path executable, std::filesystem::path autostartFolder)
    : executable_(std::move(executable)), folder_(std::move(autostartFolder)) {}

LoginItem LoginItem::current() {
    std::error_code ec;
    auto executable = std::filesystem::read_symlink("/proc/self/exe", ec);
    return LoginItem(std::move(executable), xdg::configHome() / "autostart");
}

std::filesystem::path LoginItem::entryPath() const {
    const auto& identifier = BundleInfo::main().identifier;
    return folder_ /
           ((identifier.empty() ? std::string("com.halvanelabs.halvanemac") : identifier) + ".desktop");
}

bool LoginItem::startsApplication(const std::filesystem::path& entry) const {
    std::ifstream in(entry);
    std::string line;
    bool inMainGroup = false;
    while (std::getline(in, line)) {
        if (!line.empty() && line.front() == '[') {
            inMainGroup = line == "[Desktop Entry]";
        } else if (inMainGroup && line.rfind("Exec=", 0) == 0) {
            const auto program = execProgram(line.substr(5));
            if (!program) return false;
            std::error_code ec;
            return std::filesystem::equivalent(*program, executable_, ec) || *program == executable_.string();
        }
    }
    return false;
}

bool LoginItem::isEnabled() const {
    std::error_code ec;
    for (const auto& entry : std::filesystem::directory_iterator(folder_, ec)) {
        if (entry.path().extension() == ".desktop" && startsApplication(entry.path())) return true;
    }
    return false;
}

void LoginItem::enable() const {
    if (isEnabled()) return;
    const std::string text = std::string("[Desktop Entry]\nType=Application\nName=") + HVConstants::appName +
                             "\nExec=" + quoteExec(executable_.string()) +
                             "\nTerminal=false\nX-GNOME-Autostart-enabled=true\n";
    writeFileAtomically(entryPath(), text, 0644);
}

void LoginItem::disable() const {
    std::error_code ec;
    std::vector<std::filesystem::path> matching;
    for (const auto& entry : std::filesystem::directory_iterator(folder_, ec)) {
        if (entry.path().extension() == ".desktop" && startsApplication(entry.path()))
            matching.push_back(entry.path());
    }
    for (const auto& path : matching) std::filesystem::remove(path, ec);
}

}  // namespace hv
