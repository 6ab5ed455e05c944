/*
 * Turns a desktop-entry id into a running program, and lists the entries a user can choose from. A
 * launch goes from id to file, from file to parsed entry, from the Exec text to an argument list,
 * and then to a detached process. Each stage hands back an empty result on bad input, so launch
 * can stop there and log the reason. No state is kept between calls: the environment and the
 * folders are read afresh each time. Listing and launching share the folder order and the id rule,
 * which is how an id from the list can be launched later.
 */
#include "shell/DesktopApplicationLauncher.h"

#include <fcntl.h>
#include <linux/close_range.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <set>
#include <sstream>

#include "log/Log.h"

namespace hv::app {

namespace fs = std::filesystem;

namespace {

// An unset variable and an empty one look the same to the callers, so both get the default.
std::string environment(const char* name) {
    const char* value = std::getenv(name);
    return value ? value : "";
}

// Empty parts are dropped: "/a::/b" gives "/a" and "/b". In a search path an empty part would
// otherwise stand for the current folder.
std::vector<std::string> split(const std::string& text, char separator) {
    std::vector<std::string> parts;
    std::stringstream stream(text);
    std::string part;
    while (std::getline(stream, part, separator)) {
        if (!part.empty()) parts.push_back(part);
    }
    return parts;
}

// The desktop-entry id of a file below an applications folder: its relative path with '/' as '-'.
std::string entryId(const fs::path& folder, const fs::path& file) {
    std::string id = file.lexically_relative(folder).string();
    for (auto& c : id) {
        if (c == '/') c = '-';
    }
    return id;
}

// The string escapes of a desktop-entry value: \s \n \t \r \\.
std::string unescapeValue(const std::string& value) {
    std::string out;
    for (std::size_t i = 0; i < value.size(); ++i) {
        // A backslash at the very end has nothing to escape and is kept as it is.
        if (value[i] != '\\' || i + 1 == value.size()) {
            out += value[i];
            continue;
        }
        switch (value[++i]) {
            case 's':
                out += ' ';
                break;
            case 'n':
                out += '\n';
                break;
            case 't':
                out += '\t';
                break;
            case 'r':
                out += '\r';
                break;
            case '\\':
                out += '\\';
                break;
            default:
                // An unknown escape keeps its backslash, because Exec has a second layer of
                // escapes that execArguments resolves: \" must arrive there still escaped, or it
                // would end the quoted part.
                out += '\\';
                out += value[i];
        }
    }
    return out;
}

bool isExecutableFile(const fs::path& path) {
    struct stat info {};
    // The regular-file test is needed because a folder with search permission also passes the X_OK
    // check.
    return ::stat(path.c_str(), &info) == 0 && S_ISREG(info.st_mode) && ::access(path.c_str(), X_OK) == 0;
}

// A name containing a slash is taken as a path and must be absolute; a plain name is searched for
// folder by folder, and the first executable match wins.
std::optional<fs::path> resolveProgram(const std::string& program) {
    if (program.find('/') != std::string::npos) {
        if (fs::path(program).is_absolute() && isExecutableFile(program)) return fs::path(program);
        return std::nullopt;
    }
    std::string searchPath = environment("PATH");
    if (searchPath.empty()) searchPath = "/usr/local/bin:/usr/bin:/bin";
    for (const auto& folder : split(searchPath, ':')) {
        const fs::path candidate = fs::path(folder) / program;
        // Relative search folders are passed over, so the program found does not depend on the
        // current folder.
        if (candidate.is_absolute() && isExecutableFile(candidate)) return candidate;
    }
    return std::nullopt;
}

}  // namespace

std::vector<fs::path> DesktopApplicationLauncher::applicationFolders() {
    std::vector<fs::path> folders;
    std::string dataHome = environment("XDG_DATA_HOME");
    // With neither XDG_DATA_HOME nor HOME set there is no per-user folder, and the list starts
    // with the system ones.
    if (dataHome.empty() && !environment("HOME").empty()) dataHome = environment("HOME") + "/.local/share";
    if (!dataHome.empty()) folders.push_back(fs::path(dataHome) / "applications");
    std::string dataDirs = environment("XDG_DATA_DIRS");
    if (dataDirs.empty()) dataDirs = "/usr/local/share:/usr/share";
    for (const auto& folder : split(dataDirs, ':')) folders.push_back(fs::path(folder) / "applications");
    return folders;
}

std::optional<fs::path> DesktopApplicationLauncher::findDesktopFile(const std::string& id) {
    // Without a slash or a leading dot, the id joined to a folder names something directly inside
    // it, not ".." or an absolute path. A NUL byte is refused because system calls would end the
    // path there.
    if (id.empty() || id.front() == '.' || id.find('/') != std::string::npos ||
        id.find('\0') != std::string::npos)
        return std::nullopt;
    const std::string wanted = id.ends_with(".desktop") ? id : id + ".desktop";
    std::error_code error;
    for (const auto& folder : applicationFolders()) {
        const fs::path direct = folder / wanted;
        // The plain file name is tried first, which spares walking the tree for ids that do not
        // come from a sub-folder.
        if (fs::is_regular_file(direct, error)) return direct;
        if (!fs::is_directory(folder, error)) continue;
        for (fs::recursive_directory_iterator it(folder, error), end; !error && it != end;
             it.increment(error)) {
            // Ids are built from the files and compared, not turned back into paths: in
            // "a-b-c.desktop" a dash may be a real dash or a folder boundary.
            if (it->is_regular_file(error) && entryId(folder, it->path()) == wanted) return it->path();
        }
        // A folder that cannot be read ends just its own scan; the search goes on with the next
        // one.
        error.clear();
    }
    return std::nullopt;
}

std::optional<DesktopApplicationLauncher::DesktopEntry> DesktopApplicationLauncher::readDesktopEntry(
    const fs::path& file) {
    std::ifstream in(file);
    if (!in) return std::nullopt;
    DesktopEntry entry;
    entry.file = file;
    bool inGroup = false, sawGroup = false;
    std::string line;
    while (std::getline(in, line)) {
        // Files with CRLF line ends would otherwise leave a carriage return on each value, and
        // "true" or "Application" would no longer match.
        if (!line.empty() && line.back() == '\r') line.pop_back();
        if (line.empty() || line.front() == '#') continue;
        if (line.front() == '[') {
            // Any other group switches reading off, so the Name and Exec of an action group
            // further down cannot overwrite those of the main entry.
            inGroup = line == "[Desktop Entry]";
            sawGroup |= inGroup;
            continue;
        }
        if (!inGroup) continue;
        // The first equals sign separates key and value; later ones belong to the value, as in
        // "Exec=env A=1 app".
        const auto equals = line.find('=');
        if (equals == std::string::npos) continue;
        std::string key = line.substr(0, equals);
        while (!key.empty() && key.back() == ' ') key.pop_back();
        std::string value = line.substr(equals + 1);
        while (!value.empty() && value.front() == ' ') value.erase(0, 1);
        // Localised variants (Name[de]) are not used: the key must match exactly.
        if (key == "Type")
            entry.type = value;
        else if (key == "Name")
            entry.name = unescapeValue(value);
        else if (key == "Icon")
            entry.icon = unescapeValue(value);
        else if (key == "Exec")
            entry.exec = unescapeValue(value);
        else if (key == "Path")
            entry.path = unescapeValue(value);
        else if (key == "Hidden")
            entry.hidden = value == "true";
        else if (key == "NoDisplay")
            entry.noDisplay = value == "true";
    }
    if (!sawGroup) return std::nullopt;
    return entry;
}

// Walks the Exec text once, collecting the current argument until an unquoted blank ends it. With
// the name Text Editor, the line "/opt/My App/run" --name %c %U gives three arguments: /opt/My
// App/run, --name and Text Editor. The lone %U leaves nothing behind.
std::optional<std::vector<std::string>> DesktopApplicationLauncher::execArguments(const DesktopEntry& entry) {
    std::vector<std::string> arguments;
    std::string current;
    // inToken tells an empty argument written as "" from no argument at all; droppedCode and
    // iconCode remember that the current argument held such a code.
    bool inToken = false, quoted = false, droppedCode = false, iconCode = false;
    auto finish = [&] {
        if (iconCode && current.empty()) {
            // A lone %i becomes "--icon <Icon>", or nothing without an icon.
            if (!entry.icon.empty()) {
                arguments.push_back("--icon");
                arguments.push_back(entry.icon);
            }
        } else if (!(droppedCode && current.empty())) {
            // An argument that is empty just because its code was dropped disappears, while a
            // written "" is passed on as an empty argument. Text around a dropped code stays:
            // "--open=%U" becomes "--open=".
            arguments.push_back(current);
        }
        current.clear();
        inToken = droppedCode = iconCode = false;
    };
    const std::string& exec = entry.exec;
    for (std::size_t i = 0; i < exec.size(); ++i) {
        const char c = exec[i];
        if (quoted) {
            if (c == '"') {
                // A closing quote does not end the argument: a"b c"d is the single argument "ab
                // cd".
                quoted = false;
            } else if (c == '\\' && i + 1 < exec.size() && std::strchr("\"`$\\", exec[i + 1])) {
                current += exec[++i];
            } else if (c == '%' && i + 1 < exec.size() && exec[i + 1] == '%') {
                // Inside quotes %% is the one code resolved; other percent signs are ordinary text
                // there.
                current += exec[++i];
            } else {
                current += c;
            }
            continue;
        }
        if (c == ' ' || c == '\t') {
            // Runs of blanks yield no empty arguments, since the first blank has already ended the
            // argument.
            if (inToken) finish();
            continue;
        }
        inToken = true;
        if (c == '"') {
            quoted = true;
        } else if (c == '%' && i + 1 < exec.size()) {
            switch (exec[++i]) {
                case '%':
                    current += '%';
                    break;
                case 'i':
                    iconCode = true;
                    break;
                case 'c':
                    // The name is added to the current argument after splitting, so blanks or
                    // quotes in it cannot create further arguments.
                    current += entry.name;
                    break;
                case 'k':
                    current += entry.file.string();
                    break;
                default:  // files and URLs (%f %F %u %U) and the deprecated codes: nothing to pass
                    droppedCode = true;
            }
        } else {
            current += c;
        }
    }
    if (quoted) return std::nullopt;
    if (inToken) finish();
    // The first argument names the program, so an empty one leaves nothing to start.
    if (arguments.empty() || arguments.front().empty()) return std::nullopt;
    return arguments;
}

std::vector<DesktopApplicationLauncher::InstalledApplication>
DesktopApplicationLauncher::installedApplications() {
    std::vector<InstalledApplication> out;
    // Shared by all folders, so that an id from an earlier folder shadows the same id in later
    // ones.
    std::set<std::string> seen;
    std::error_code error;
    for (const auto& folder : applicationFolders()) {
        if (!fs::is_directory(folder, error)) continue;
        std::vector<fs::path> files;
        for (fs::recursive_directory_iterator it(folder, error), end; !error && it != end;
             it.increment(error)) {
            if (it->path().extension() == ".desktop" && it->is_regular_file(error))
                files.push_back(it->path());
        }
        error.clear();
        // Directory iteration has no defined order; sorting makes the result the same on each
        // call.
        std::sort(files.begin(), files.end());
        for (const auto& file : files) {
            std::string id = entryId(folder, file);
            // An id already seen is shadowed, also when that entry was not listed.
            if (!seen.insert(id).second) continue;
            auto entry = readDesktopEntry(file);
            if (!entry || entry->type != "Application" || entry->name.empty() || entry->hidden ||
                entry->noDisplay)
                continue;
            out.push_back({std::move(id), std::move(*entry)});
        }
    }
    // The stable sort keeps applications with equal names in folder order. Names compare byte by
    // byte, so "Zed" comes before "app".
    std::stable_sort(out.begin(), out.end(),
                     [](const auto& a, const auto& b) { return a.entry.name < b.entry.name; });
    return out;
}

bool DesktopApplicationLauncher::launch(const std::string& id) {
    const auto file = findDesktopFile(id);
    if (!file) {
        HV_LOG_ERROR("Could not launch application " + id + ": no desktop entry found");
        return false;
    }
    const auto entry = readDesktopEntry(*file);
    // An entry kept out of menus can still be launched by its id; a hidden one counts as deleted
    // and is refused.
    if (!entry || entry->hidden || entry->type != "Application") {
        HV_LOG_ERROR("Could not launch application " + id + ": " + file->string() +
                     " is no application entry");
        return false;
    }
    const auto arguments = execArguments(*entry);
    if (!arguments) {
        HV_LOG_ERROR("Could not launch application " + id + ": its Exec line cannot be read");
        return false;
    }
    HV_LOG_INFO("Launching application " + id);
    return spawnDetached(*arguments, entry->path);
}

// Forks twice and uses a pipe to learn whether exec worked. The parent waits for the short-lived
// first child, then reads the pipe until the program has replaced the second child or an error
// number arrives.
bool DesktopApplicationLauncher::spawnDetached(const std::vector<std::string>& arguments,
                                               const std::string& workingDirectory) {
    if (arguments.empty()) return false;
    const auto program = resolveProgram(arguments.front());
    if (!program) {
        HV_LOG_ERROR("Could not launch " + arguments.front() + ": program not found");
        return false;
    }
    // Everything the child needs is made before fork: after it only async-signal-safe calls are allowed.
    std::vector<char*> argv;
    // The pointers refer to the caller's strings, which must stay unchanged until the forks are
    // done. The first argument is passed as written, while execv gets the resolved path.
    for (const auto& argument : arguments) argv.push_back(const_cast<char*>(argument.c_str()));
    argv.push_back(nullptr);
    const std::string programPath = program->string();
    int report[2];
    // Close-on-exec is what signals success: a working exec closes the last write end, and the
    // parent reads end-of-file.
    if (::pipe2(report, O_CLOEXEC) != 0) return false;

    const pid_t child = ::fork();
    if (child < 0) {
        ::close(report[0]);
        ::close(report[1]);
        return false;
    }
    if (child == 0) {
        // The intermediate child starts a new session and leaves at once, so the application is adopted by
        // init (or the session's subreaper) and never becomes our zombie.
        ::close(report[0]);
        ::setsid();
        const pid_t grandchild = ::fork();
        // The exit code tells the parent whether the second fork worked. _exit skips exit handlers
        // and stream buffers copied from the parent, which would otherwise run or be flushed
        // twice.
        if (grandchild != 0) ::_exit(grandchild < 0 ? 1 : 0);
        // Our own descriptors (sockets, the helper link) stay ours.
        ::close_range(3, ~0U, CLOSE_RANGE_CLOEXEC);
        // The signal mask survives exec, so signals blocked in this process would stay blocked in
        // the application.
        sigset_t none;
        sigemptyset(&none);
        ::sigprocmask(SIG_SETMASK, &none, nullptr);
        if (!workingDirectory.empty() && ::chdir(workingDirectory.c_str()) != 0) {
            // Stay where we are: a missing working folder should not stop the application.
        }
        ::execv(programPath.c_str(), argv.data());
        // Saved at once, because the write that follows may change errno.
        const int error = errno;
        [[maybe_unused]] auto written = ::write(report[1], &error, sizeof error);
        ::_exit(127);
    }
    ::close(report[1]);
    int status = 0;
    // Reaps the first child, which exits right after its own fork, so this wait is short. A signal
    // merely restarts it.
    while (::waitpid(child, &status, 0) < 0 && errno == EINTR) {
    }
    // The pipe closes on exec; an errno arrives only when exec failed.
    int error = 0;
    ssize_t got;
    // This can reach end-of-file because the parent has closed its own write end above; with that
    // still open the read would block forever.
    while ((got = ::read(report[0], &error, sizeof error)) < 0 && errno == EINTR) {
    }
    ::close(report[0]);
    // Zero bytes read together with exit code 0 means the program runs. If exec fails, say for
    // lack of permission, got is the size of an int and error holds the reason.
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0 || got > 0) {
        HV_LOG_ERROR("Could not launch " + arguments.front() + ": " +
                     (got > 0 ? std::string(std::strerror(error)) : std::string("fork failed")));
        return false;
    }
    return true;
}

}  // namespace hv::app
