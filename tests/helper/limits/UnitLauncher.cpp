// Starts the helper under the limits its systemd service unit sets, where no service manager runs: a mount
// namespace with the file system read-only but for the unit's writable paths, a private /tmp and a /dev with
// the allowed devices only, the unit's capability bounding set, no new privileges, its umask, and a seccomp
// filter with its system calls, address families and memory, namespace and set-ID rules. The listening socket
// is passed as the socket unit does (LISTEN_FDS), so the helper never makes or owns it.
//
// Called like the helper: `unit-launcher [helper arguments]`. The helper's --socket, --state and
// --resolv-conf stand in for the unit's paths: the socket is made there, the state folder is made and
// writable as StateDirectory= makes it, and the resolver file alone is writable as /etc/resolv.conf is.
// Test folders under /tmp named in the arguments, and the folder there or in a home folder the helper is run
// from, stay visible under the private /tmp and the hidden home folders. HV_HELPER_UNIT names another service
// file (the socket unit is looked up beside it), HV_HELPER_EXE another helper.
#include <fcntl.h>
#include <grp.h>
#include <linux/capability.h>
#include <sched.h>
#include <seccomp.h>
#include <sys/mman.h>
#include <sys/mount.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <sys/syscall.h>
#include <sys/sysmacros.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <set>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

#ifndef HV_UNIT_FILE
#error "HV_UNIT_FILE names the helper's service unit"
#endif
#ifndef HV_REAL_HELPER
#error "HV_REAL_HELPER names the helper executable"
#endif

namespace {

namespace fs = std::filesystem;

// Ends the launcher with status 125 for every setup error, while main returns 127 when only the
// exec failed. Since it never returns, callers may use an iterator or handle right after the test
// without another branch.
[[noreturn]] void fail(const std::string& what) {
    std::fprintf(stderr, "unit-launcher: %s\n", what.c_str());
    std::exit(125);
}

// Adds the text of errno to the message, so it fits only calls that report through errno. The
// libseccomp calls return a negative error code instead and go to fail directly.
void check(bool ok, const std::string& what) {
    if (!ok) fail(what + ": " + std::strerror(errno));
}

// Runs of white space give no empty words, so callers may look at the first character of each word
// without a length check.
std::vector<std::string> words(const std::string& text) {
    std::istringstream in(text);
    std::vector<std::string> result;
    for (std::string word; in >> word;) result.push_back(word);
    return result;
}

// The settings of one section of a unit file, each key with its values in order of appearance.
std::map<std::string, std::vector<std::string>> readSection(const fs::path& file,
                                                            const std::string& section) {
    std::ifstream in(file);
    if (!in) fail("cannot read " + file.string());
    std::map<std::string, std::vector<std::string>> result;
    std::string line, current;
    while (std::getline(in, line)) {
        // Only a comment sign in the first column counts; nothing is trimmed from keys or values.
        if (line.empty() || line[0] == '#' || line[0] == ';') continue;
        if (line[0] == '[') {
            current = line;
            continue;
        }
        // Splits at the first equals sign, so "Environment=A=B" gives the key "Environment" and
        // the value "A=B".
        const auto equals = line.find('=');
        // The header must match exactly. A section that appears twice adds to the same result,
        // since only the latest header decides where a line belongs.
        if (current != "[" + section + "]" || equals == std::string::npos) continue;
        result[line.substr(0, equals)].push_back(line.substr(equals + 1));
    }
    return result;
}

// The two sections the launcher acts on. Settings with one value are read with last or yes, where
// the latest line wins; list settings are read with all, which joins every line.
struct Unit {
    std::map<std::string, std::vector<std::string>> service, socket;

    // The fallback is for a key that is absent. A line such as "UMask=" with nothing after it
    // yields an empty string, not the fallback.
    std::string last(const std::string& key, const std::string& fallback = {}) const {
        const auto it = service.find(key);
        return it == service.end() || it->second.empty() ? fallback : it->second.back();
    }
    bool yes(const std::string& key) const {
        const auto value = last(key);
        return value == "yes" || value == "true" || value == "1" || value == "on";
    }
    // Words keep the order of the file. "DeviceAllow=/dev/net/tun rw" gives two entries, the path
    // and "rw", so callers must sort out the words they want.
    std::vector<std::string> all(const std::string& key) const {
        std::vector<std::string> result;
        if (const auto it = service.find(key); it != service.end()) {
            for (const auto& value : it->second) {
                for (auto& word : words(value)) result.push_back(word);
            }
        }
        return result;
    }
};

// The helper's arguments that name paths of its own, by option.
struct HelperArguments {
    std::vector<std::string> passed;  // without --socket
    std::string socket, state, resolvConf, clientGroup;
    // Every absolute path that follows another argument, whatever the option.
    // applyFileSystemLimits uses them to find the folders that must outlive the private mounts.
    std::vector<fs::path> paths;
};

// Looks at each argument together with the one after it but moves on by one, so a value is passed
// along in its own turn. For "--state /tmp/t/s" the first turn stores the state path and passes
// "--state", the second passes "/tmp/t/s".
HelperArguments parseHelperArguments(int argc, char** argv) {
    HelperArguments result;
    for (int i = 1; i < argc; ++i) {
        const std::string option = argv[i];
        const std::string value = i + 1 < argc ? argv[i + 1] : "";
        if (option == "--socket") {
            // Skips the value as well: the helper gets this socket as an open descriptor, so
            // neither word may reach it.
            result.socket = value;
            ++i;
            continue;
        }
        result.passed.push_back(option);
        if (option == "--state") result.state = value;
        if (option == "--resolv-conf") result.resolvConf = value;
        if (option == "--client-group") result.clientGroup = value;
        if (!value.empty() && value[0] == '/') result.paths.emplace_back(value);
    }
    return result;
}

// --- system call groups, as the service manager names them -------------------------------------------------

std::map<std::string, std::vector<std::string>> syscallGroups() {
    // popen succeeds even when the tool is missing, because the shell still starts. That case
    // shows up as empty output and is caught by the test for @system-service below.
    FILE* pipe = ::popen("systemd-analyze syscall-filter 2>/dev/null", "r");
    if (!pipe) fail("cannot run systemd-analyze");
    std::map<std::string, std::vector<std::string>> groups;
    std::string current;
    char buffer[512];
    while (std::fgets(buffer, sizeof buffer, pipe)) {
        std::string line(buffer);
        while (!line.empty() && (line.back() == '\n' || line.back() == ' ')) line.pop_back();
        if (line.empty() || line[0] == '#') continue;
        // A group name starts in the first column and its members follow indented, so this line
        // decides where the next entries go.
        if (line[0] == '@') {
            current = line;
            continue;
        }
        const auto entry = line.find_first_not_of(' ');
        // Indented lines starting with "#" are descriptions. "    read" is stored as "read", and a
        // nested group is stored as its "@" name for expand to resolve.
        if (!current.empty() && entry != std::string::npos && line[entry] != '#')
            groups[current].push_back(line.substr(entry));
    }
    ::pclose(pipe);
    if (groups.count("@system-service") == 0) fail("systemd-analyze lists no system call groups");
    return groups;
}

// Follows nested groups down to plain call names; the set drops calls that several groups share.
// It relies on no group containing itself, as nothing here would end such a circle.
void expand(const std::map<std::string, std::vector<std::string>>& groups, const std::string& name,
            std::set<std::string>& into) {
    if (name[0] != '@') {
        into.insert(name);
        return;
    }
    const auto it = groups.find(name);
    if (it == groups.end()) fail("unknown system call group " + name);
    for (const auto& entry : it->second) expand(groups, entry, into);
}

// SystemCallFilter= lines: the first decides allow or deny list; later "~" lines take calls out of an
// allow list, later plain lines add to it.
std::set<std::string> allowedSyscalls(const Unit& unit) {
    // Each line is expanded in full and then applied to the result so far, so order counts: with
    // "@system-service" followed by "~@resources" the resource calls are gone, and a later plain
    // line naming one of them brings it back.
    const auto groups = syscallGroups();
    std::set<std::string> allowed;
    const auto it = unit.service.find("SystemCallFilter");
    if (it == unit.service.end()) fail("the unit has no SystemCallFilter=");
    bool first = true;
    for (const auto& line : it->second) {
        const bool deny = !line.empty() && line[0] == '~';
        // A leading "~" would mean all calls except these, which a set of allowed names cannot
        // express.
        if (first && deny) fail("a deny-list SystemCallFilter= is not handled here");
        first = false;
        std::set<std::string> names;
        for (const auto& word : words(deny ? line.substr(1) : line)) expand(groups, word, names);
        for (const auto& name : names) {
            if (deny) {
                allowed.erase(name);
            } else {
                allowed.insert(name);
            }
        }
    }
    return allowed;
}

// --- file system
// ---------------------------------------------------------------------------------------------

bool under(const fs::path& path, const fs::path& folder) {
    // Compares normalised text only and follows no links. The character after the prefix must be a
    // slash, so "/tmpfoo" is not under "/tmp"; the root is excepted because it already ends in
    // one.
    const auto p = path.lexically_normal().string(), f = folder.lexically_normal().string();
    return p == f ||
           (p.size() > f.size() && p.compare(0, f.size(), f) == 0 && (f == "/" || p[f.size()] == '/'));
}

// Mount points from mountinfo, with their file system type; octal escapes (\040) undone.
std::vector<std::pair<fs::path, std::string>> mountPoints() {
    // The whole table is read before the caller changes a mount, so the changes cannot disturb the
    // walk.
    std::ifstream in("/proc/self/mountinfo");
    std::vector<std::pair<fs::path, std::string>> result;
    for (std::string line; std::getline(in, line);) {
        const auto fields = words(line);
        // The number of optional fields before the lone "-" varies, so the type is found from the
        // dash, while the mount point has the fixed index 4.
        const auto dash = std::find(fields.begin(), fields.end(), "-");
        if (fields.size() < 5 || dash == fields.end() || dash + 1 == fields.end()) continue;
        std::string path;
        const auto& raw = fields[4];
        for (size_t i = 0; i < raw.size(); ++i) {
            // "/mnt/a\040b" becomes "/mnt/a b": octal 040 is 32, a space. The skip of 3 plus the
            // loop's own step passes the backslash and its three digits.
            if (raw[i] == '\\' && i + 3 < raw.size()) {
                path += static_cast<char>(std::stoi(raw.substr(i + 1, 3), nullptr, 8));
                i += 3;
            } else {
                path += raw[i];
            }
        }
        result.emplace_back(path, *(dash + 1));
    }
    return result;
}

// Changes the flags of the mount at `path` in this namespace only: a bind remount never touches the file
// system itself, which other namespaces share.
void setReadOnly(const fs::path& path, bool readOnly) {
    // `path` must be a mount point, or the remount fails. The change covers that one mount and
    // none below it, which is why the caller walks the whole mount table.
    struct statvfs info {};
    // A mount that cannot be queried is left as it is.
    if (::statvfs(path.c_str(), &info) != 0) return;
    unsigned long flags = MS_BIND | MS_REMOUNT | (readOnly ? MS_RDONLY : 0);
    // A remount replaces the flags rather than adding to them, so those in force are collected and
    // given again. Without this, making a nosuid, nodev mount read-only would drop both limits.
    for (const auto& [st, ms] : {std::pair{ST_NOSUID, MS_NOSUID},
                                 {ST_NODEV, MS_NODEV},
                                 {ST_NOEXEC, MS_NOEXEC},
                                 {ST_NOATIME, MS_NOATIME},
                                 {ST_NODIRATIME, MS_NODIRATIME},
                                 {ST_RELATIME, MS_RELATIME}}) {
        if (info.f_flag & st) flags |= ms;
    }
    check(::mount(nullptr, path.c_str(), nullptr, flags, nullptr) == 0, "remount " + path.string());
}

// Takes the mounts below the source along. With source and target the same, a plain folder becomes
// a mount point with flags of its own, which setReadOnly needs.
void bindOnto(const fs::path& source, const fs::path& target) {
    check(::mount(source.c_str(), target.c_str(), nullptr, MS_BIND | MS_REC, nullptr) == 0,
          "bind " + source.string() + " onto " + target.string());
}

// An O_PATH handle whose /proc/self/fd link reaches the object after what covered it is mounted over.
struct Kept {
    fs::path path;
    // Must stay open until rebind has run. Nothing closes it on destruction; applyFileSystemLimits
    // closes all of them at its end.
    int fd;
    fs::path source() const { return "/proc/self/fd/" + std::to_string(fd); }
};

// Has to run before the path is covered. O_PATH gives a reference without opening a device itself,
// and O_CLOEXEC keeps the handle from the helper.
Kept keep(const fs::path& path) {
    const int fd = ::open(path.c_str(), O_PATH | O_CLOEXEC);
    check(fd >= 0, "open " + path.string());
    return {path, fd};
}

// A bind mount needs a target of the same kind: a folder for a folder, and any file, here an empty
// one, for a file or device node.
void makeMountTarget(const fs::path& target, bool directory) {
    if (directory) {
        fs::create_directories(target);
    } else {
        fs::create_directories(target.parent_path());
        std::ofstream(target).flush();
    }
}

// Asks the handle, not the path, what kind of object it is, because by now the path leads into the
// empty mount that covers it.
void rebind(const Kept& kept) {
    makeMountTarget(kept.path, fs::is_directory(kept.source()));
    bindOnto(kept.source(), kept.path);
}

// The order carries the result: first a namespace of its own, then the list of writable paths,
// then handles on what will be covered, then the read-only pass, then the covering mounts with the
// kept objects put back, and last the writable binds. Handles taken after a covering mount would
// find only the empty one, and writable binds made before it would be hidden.
void applyFileSystemLimits(const Unit& unit, const HelperArguments& helper, const fs::path& executable) {
    check(::unshare(CLONE_NEWNS) == 0, "unshare the mount namespace");
    // Nothing mounted from here on reaches the caller's namespace.
    check(::mount(nullptr, "/", nullptr, MS_REC | MS_SLAVE, nullptr) == 0, "make / a slave");
    if (unit.yes("ProtectHostname")) check(::unshare(CLONE_NEWUTS) == 0, "unshare the host name");

    // The writable paths: the unit's, with the helper's stand-ins for its state folder and resolver file.
    std::vector<fs::path> writable;
    // Works on a copy, because the optional "-" is cut off before the path is used.
    for (auto path : unit.all("ReadWritePaths")) {
        const bool optional = path[0] == '-';
        if (optional) path.erase(0, 1);
        if (path == "/etc/resolv.conf" && !helper.resolvConf.empty()) continue;
        if (!fs::exists(path)) {
            if (!optional) fail("ReadWritePaths= names a missing " + path);
            continue;
        }
        writable.push_back(path);
    }
    // The folder holding the state path is what becomes writable: "--state /tmp/t/state" gives
    // "/tmp/t".
    const fs::path stateFolder = fs::path(helper.state).parent_path();
    // A folder that already exists keeps its mode; StateDirectoryMode, read as octal, applies only
    // to a new one.
    if (!unit.last("StateDirectory").empty() && !fs::exists(stateFolder)) {
        fs::create_directories(stateFolder);
        ::chmod(stateFolder.c_str(), std::stoul(unit.last("StateDirectoryMode", "0755"), nullptr, 8));
    }
    writable.push_back(stateFolder);
    // Like the unit's "-/etc/resolv.conf": writable where it exists.
    if (!helper.resolvConf.empty() && fs::exists(helper.resolvConf)) writable.push_back(helper.resolvConf);

    // What private mounts would hide: the test folders under /tmp, the folder the helper is run from when it
    // is there or in a home folder (a build in a clone under /tmp or /root; the package's helper lives in
    // /usr), and the devices the unit allows.
    const bool protectHome = unit.yes("ProtectHome");
    std::vector<Kept> tmpFolders;
    std::vector<Kept> homeFolders;
    std::vector<fs::path> hidden = helper.paths;
    // The executable counts as a path to keep, or the exec at the end would not find a helper
    // built under /tmp or a home folder.
    hidden.push_back(executable);
    // Keeps the first folder below `top` on the way to the path: "/tmp/hv1/state/x" under "/tmp"
    // gives "/tmp/hv1". A path elsewhere starts with ".." when taken relative to `top` and is
    // passed over, as is `top` itself, since keeping that would undo the private mount.
    const auto keepUnder = [](const fs::path& path, const fs::path& top, std::vector<Kept>& kept) {
        const auto relative = path.lexically_relative(top);
        if (relative.empty() || *relative.begin() == ".." || relative == ".") return;
        const auto folder = top / *relative.begin();
        // Several arguments often share one folder; it is opened and bound back only once.
        if (fs::exists(folder) &&
            std::none_of(kept.begin(), kept.end(), [&](const Kept& k) { return k.path == folder; })) {
            kept.push_back(keep(folder));
        }
    };
    for (const auto& path : hidden) {
        for (const fs::path tmp : {"/tmp", "/var/tmp"}) keepUnder(path, tmp, tmpFolders);
        if (protectHome) {
            for (const fs::path home : {"/home", "/root", "/run/user"}) keepUnder(path, home, homeFolders);
        }
    }
    std::vector<Kept> devices;
    // "closed" starts from the fixed list below and "strict" from an empty one; DeviceAllow= adds
    // to both. With other policies /dev is left alone.
    const bool closedDevices = unit.last("DevicePolicy") == "closed" || unit.last("DevicePolicy") == "strict";
    if (closedDevices) {
        std::vector<std::string> allowed = {"/dev/null",    "/dev/zero", "/dev/full", "/dev/random",
                                            "/dev/urandom", "/dev/tty",  "/dev/log",  "/dev/shm"};
        if (unit.last("DevicePolicy") == "strict") allowed.clear();
        for (const auto& word : unit.all("DeviceAllow")) {
            // Passes over access letters such as "rw" and device classes, which are not paths.
            if (word[0] == '/') allowed.push_back(word);
        }
        for (const auto& device : allowed) {
            if (fs::exists(device)) devices.push_back(keep(device));
        }
    }

    // ProtectSystem=strict: every mount read-only but the API file systems and the writable paths.
    const bool strict = unit.last("ProtectSystem") == "strict";
    const bool tunables = unit.yes("ProtectKernelTunables");
    for (const auto& [path, type] : mountPoints()) {
        // The type is tested first so that an autofs mount point is not touched, which could set
        // off its mount.
        if (type == "autofs" || !fs::exists(path)) continue;
        const bool api = under(path, "/proc") || under(path, "/sys") || under(path, "/dev");
        const bool kernel = under(path, "/sys") || under(path, "/proc/sys");
        // Spares a mount that lies inside a writable path. A writable folder on a larger mount is
        // not spared here: "/" turns read-only and the bind at the end opens the folder again.
        const bool kept =
            std::any_of(writable.begin(), writable.end(), [&](const fs::path& w) { return under(path, w); });
        // /proc, /sys and /dev are exempt from the strict rule, but mounts under /sys and
        // /proc/sys still turn read-only when kernel tunables are protected.
        if (!kept && ((strict && !api) || (tunables && kernel))) setReadOnly(path, true);
    }
    if (tunables) {
        // Gives this folder a mount of its own, so that it can be read-only while the rest of
        // /proc keeps its flags.
        bindOnto("/proc/sys", "/proc/sys");
        setReadOnly("/proc/sys", true);
    }
    if (protectHome) {
        for (const char* home : {"/home", "/root", "/run/user"}) {
            if (!fs::is_directory(home)) continue;
            constexpr unsigned long flags = MS_NOSUID | MS_NODEV | MS_NOEXEC;
            // Mounted writable at first, since rebind must create its targets in it. The remount
            // below closes it once they exist.
            check(::mount("tmpfs", home, "tmpfs", flags, "mode=0755") == 0, std::string("hide ") + home);
            for (const auto& folder : homeFolders) {
                if (under(folder.path, home)) rebind(folder);
            }
            // The flags are repeated because a remount sets them anew. The folders bound back are
            // separate mounts, so this changes nothing about them.
            check(::mount(nullptr, home, nullptr, MS_REMOUNT | MS_RDONLY | flags, "mode=0755") == 0,
                  std::string("hide ") + home + " read-only");
        }
    }
    // Comes after the read-only pass, so the new tmpfs stays writable. Folders bound back take
    // over the flags of the mount they came from, read-only included.
    if (unit.yes("PrivateTmp")) {
        for (const char* tmp : {"/tmp", "/var/tmp"}) {
            check(::mount("tmpfs", tmp, "tmpfs", MS_NOSUID | MS_NODEV, "mode=1777") == 0,
                  std::string("private ") + tmp);
        }
        for (const auto& folder : tmpFolders) rebind(folder);
    }
    if (closedDevices) {
        check(::mount("tmpfs", "/dev", "tmpfs", MS_NOSUID | MS_NOEXEC, "mode=0755") == 0, "private /dev");
        for (const auto& device : devices) rebind(device);
        // Programs expect these names in /dev. Each link goes through /proc/self, so it leads to
        // the descriptors of whichever process follows it.
        for (const auto& [link, target] : {std::pair{"/dev/fd", "/proc/self/fd"},
                                           {"/dev/stdin", "/proc/self/fd/0"},
                                           {"/dev/stdout", "/proc/self/fd/1"},
                                           {"/dev/stderr", "/proc/self/fd/2"}}) {
            ::symlink(target, link);
        }
    }
    // Writable last: a bind mount made under a read-only one starts read-only.
    for (const auto& path : writable) {
        // The new mount takes over the read-only flag, and the next call lifts it from this mount
        // alone. The path is looked up now, so one under /tmp finds the folder that was bound
        // back.
        bindOnto(path, path);
        setReadOnly(path, false);
    }
    // The bind mounts hold their objects by themselves from here on.
    for (const auto& kept : tmpFolders) ::close(kept.fd);
    for (const auto& kept : homeFolders) ::close(kept.fd);
    for (const auto& kept : devices) ::close(kept.fd);
}

// --- the socket, as the socket unit passes it
// ----------------------------------------------------------------

void passListeningSocket(const Unit& unit, const HelperArguments& helper) {
    // Runs before the file system limits, while the socket's folder can still be written to and
    // the caller's namespace still gets to see the file.
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    check(fd >= 0, "socket");
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    // The path needs room for its closing zero byte, so a length equal to the array is already too
    // long for the copy below.
    if (helper.socket.size() >= sizeof address.sun_path) fail("socket path too long");
    std::strcpy(address.sun_path, helper.socket.c_str());
    ::unlink(helper.socket.c_str());
    // The socket file starts with no permission bits at all, so no client from the group or others
    // can connect before owner and mode are set.
    const mode_t old = ::umask(0777);
    check(::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0, "bind " + helper.socket);
    ::umask(old);
    check(::listen(fd, SOMAXCONN) == 0, "listen");
    // Indexing the last value needs no test for an empty list: readSection creates a key only when
    // it stores a value.
    const auto socketSetting = [&](const std::string& key, const std::string& fallback) {
        const auto it = unit.socket.find(key);
        return it == unit.socket.end() ? fallback : it->second.back();
    };
    // The test's client group stands in for the unit's; where neither exists (the package makes the unit's
    // group), only root may connect.
    const std::string groupName =
        helper.clientGroup.empty() ? socketSetting("SocketGroup", "root") : helper.clientGroup;
    // Stays 0, the root group, when the name is neither a known group nor all digits. The name is
    // looked up first, so a group called "988" would win over the number 988.
    gid_t gid = 0;
    if (const struct group* entry = ::getgrnam(groupName.c_str())) {
        gid = entry->gr_gid;
    } else if (!groupName.empty() && groupName.find_first_not_of("0123456789") == std::string::npos) {
        gid = static_cast<gid_t>(std::stoul(groupName));
    }
    // The group is set before the mode opens access; the other way round, the wrong group could
    // connect for a moment.
    check(::chown(helper.socket.c_str(), 0, gid) == 0, "chown the socket");
    check(::chmod(helper.socket.c_str(), std::stoul(socketSetting("SocketMode", "0666"), nullptr, 8)) == 0,
          "chmod the socket");
    // The LISTEN_FDS protocol counts descriptors from 3. A copy made by dup2 survives exec, but a
    // socket that already is 3 still has its close-on-exec flag, so the other branch clears it.
    // LISTEN_PID may name this process because exec keeps the process ID.
    if (fd != 3) {
        check(::dup2(fd, 3) == 3, "dup2");
        ::close(fd);
    } else {
        ::fcntl(fd, F_SETFD, 0);
    }
    ::setenv("LISTEN_PID", std::to_string(::getpid()).c_str(), 1);
    ::setenv("LISTEN_FDS", "1", 1);
    ::unsetenv("LISTEN_FDNAMES");
}

// --- capabilities
// --------------------------------------------------------------------------------------------

int capabilityNumber(const std::string& name) {
    // These numbers are fixed by the kernel's interface. A capability the unit names must be
    // listed here, or the launch stops.
    static const std::map<std::string, int> numbers = {{"CAP_CHOWN", 0},
                                                       {"CAP_DAC_OVERRIDE", 1},
                                                       {"CAP_DAC_READ_SEARCH", 2},
                                                       {"CAP_FOWNER", 3},
                                                       {"CAP_FSETID", 4},
                                                       {"CAP_KILL", 5},
                                                       {"CAP_SETGID", 6},
                                                       {"CAP_SETUID", 7},
                                                       {"CAP_SETPCAP", 8},
                                                       {"CAP_LINUX_IMMUTABLE", 9},
                                                       {"CAP_NET_BIND_SERVICE", 10},
                                                       {"CAP_NET_BROADCAST", 11},
                                                       {"CAP_NET_ADMIN", 12},
                                                       {"CAP_NET_RAW", 13},
                                                       {"CAP_IPC_LOCK", 14},
                                                       {"CAP_IPC_OWNER", 15},
                                                       {"CAP_SYS_MODULE", 16},
                                                       {"CAP_SYS_RAWIO", 17},
                                                       {"CAP_SYS_CHROOT", 18},
                                                       {"CAP_SYS_PTRACE", 19},
                                                       {"CAP_SYS_PACCT", 20},
                                                       {"CAP_SYS_ADMIN", 21},
                                                       {"CAP_SYS_BOOT", 22},
                                                       {"CAP_SYS_NICE", 23},
                                                       {"CAP_SYS_RESOURCE", 24},
                                                       {"CAP_SYS_TIME", 25},
                                                       {"CAP_SYS_TTY_CONFIG", 26},
                                                       {"CAP_MKNOD", 27},
                                                       {"CAP_LEASE", 28},
                                                       {"CAP_AUDIT_WRITE", 29},
                                                       {"CAP_AUDIT_CONTROL", 30},
                                                       {"CAP_SETFCAP", 31},
                                                       {"CAP_MAC_OVERRIDE", 32},
                                                       {"CAP_MAC_ADMIN", 33},
                                                       {"CAP_SYSLOG", 34},
                                                       {"CAP_WAKE_ALARM", 35},
                                                       {"CAP_BLOCK_SUSPEND", 36},
                                                       {"CAP_AUDIT_READ", 37},
                                                       {"CAP_PERFMON", 38},
                                                       {"CAP_BPF", 39},
                                                       {"CAP_CHECKPOINT_RESTORE", 40}};
    const auto it = numbers.find(name);
    if (it == numbers.end()) fail("unknown capability " + name);
    return it->second;
}

// Dropping from the bounding set leaves the capabilities this process holds now; the limit takes
// effect at exec. That is why CAP_SETPCAP can itself be dropped partway through the loop and the
// later drops still work.
void applyCapabilityLimits(const Unit& unit) {
    if (!unit.all("AmbientCapabilities").empty()) fail("ambient capabilities are not handled here");
    const auto listed = unit.all("CapabilityBoundingSet");
    // A list starting with "~" names what to remove instead of what to keep, and is refused like
    // an absent one.
    if (listed.empty() || listed[0][0] == '~') fail("the unit has no CapabilityBoundingSet= list");
    std::set<int> kept;
    for (const auto& name : listed) kept.insert(capabilityNumber(name));
    int last = CAP_LAST_CAP;
    // The running kernel's highest number replaces the one from the headers. With a lower limit
    // newer capabilities would be left in place; with a higher one the drop would fail on a number
    // the kernel does not know.
    if (std::ifstream in("/proc/sys/kernel/cap_last_cap"); in) in >> last;
    for (int cap = 0; cap <= last; ++cap) {
        if (!kept.count(cap)) check(::prctl(PR_CAPBSET_DROP, cap, 0, 0, 0) == 0, "drop capability");
    }
    check(::prctl(PR_CAP_AMBIENT, PR_CAP_AMBIENT_CLEAR_ALL, 0, 0, 0) == 0, "clear ambient capabilities");
    // Version 3 splits the 64 capability bits over two 32-bit entries, hence the array of two.
    // Process ID 0 means the caller.
    __user_cap_header_struct header{_LINUX_CAPABILITY_VERSION_3, 0};
    __user_cap_data_struct data[2]{};
    check(::syscall(SYS_capget, &header, data) == 0, "capget");
    // Only the inheritable set is emptied; the other two go back as capget returned them.
    data[0].inheritable = data[1].inheritable = 0;
    check(::syscall(SYS_capset, &header, data) == 0, "capset");
    if (unit.yes("NoNewPrivileges"))
        check(::prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) == 0, "no new privileges");
}

// --- system calls
// --------------------------------------------------------------------------------------------

int addressFamily(const std::string& name) {
    // AF_LOCAL and AF_UNIX share one number, so naming both in the unit makes a single entry in
    // the caller's set.
    static const std::map<std::string, int> families = {{"AF_UNIX", AF_UNIX},       {"AF_LOCAL", AF_UNIX},
                                                        {"AF_INET", AF_INET},       {"AF_INET6", AF_INET6},
                                                        {"AF_NETLINK", AF_NETLINK}, {"AF_PACKET", AF_PACKET}};
    const auto it = families.find(name);
    if (it == families.end()) fail("unknown address family " + name);
    return it->second;
}

// Builds the filter in layers: a default action for calls not listed, rules on arguments for calls
// other settings restrict, then a plain allow for the rest. The launcher's own execv runs under
// the loaded filter, so `allowed` has to include execve.
void applySyscallLimits(const Unit& unit, const std::set<std::string>& allowed) {
    const bool errnoDefault = unit.last("SystemCallErrorNumber") == "EPERM";
    if (!unit.last("SystemCallErrorNumber").empty() && !errnoDefault)
        fail("only SystemCallErrorNumber=EPERM");
    // Without SystemCallErrorNumber= an unlisted call kills the process; with EPERM it only fails.
    const uint32_t fallback = errnoDefault ? SCMP_ACT_ERRNO(EPERM) : SCMP_ACT_KILL_PROCESS;
    scmp_filter_ctx filter = ::seccomp_init(fallback);
    if (!filter) fail("seccomp_init");
    const auto number = [](const char* name) { return ::seccomp_syscall_resolve_name(name); };
    // Skips names libseccomp does not know. When the default is EPERM, the EPERM rules below are
    // skipped too and the default gives the same answer; when the default kills, those rules are
    // what turns a refusal into an error.
    const auto add = [&](uint32_t action, const char* name, std::vector<scmp_arg_cmp> conditions = {}) {
        const int call = number(name);
        // libseccomp refuses a rule that only restates the default action.
        if (call == __NR_SCMP_ERROR || action == fallback) return;
        // All conditions of one rule must hold together, so alternatives need a rule each. An
        // empty list matches every use of the call.
        const int error =
            ::seccomp_rule_add_array(filter, action, call, conditions.size(), conditions.data());
        if (error != 0) fail(std::string("seccomp rule for ") + name + ": " + std::strerror(-error));
    };

    // Calls whose arguments the unit's other settings look at get conditional rules instead.
    std::set<std::string> conditional;
    std::set<int> families;
    for (const auto& name : unit.all("RestrictAddressFamilies")) families.insert(addressFamily(name));
    if (!families.empty() && allowed.count("socket")) {
        conditional.insert("socket");
        // Refused families get the error a kernel without them would give, which network code can
        // handle. A number from AF_MAX upwards matches no rule and meets the default action.
        for (int family = 0; family < AF_MAX; ++family) {
            add(families.count(family) ? SCMP_ACT_ALLOW : SCMP_ACT_ERRNO(EAFNOSUPPORT), "socket",
                {SCMP_A0(SCMP_CMP_EQ, static_cast<scmp_datum_t>(family))});
        }
    }
    if (unit.yes("MemoryDenyWriteExecute")) {
        const scmp_datum_t wx = PROT_WRITE | PROT_EXEC;
        for (const char* call : {"mmap", "mmap2"}) {
            if (!allowed.count(call)) continue;
            conditional.insert(call);
            // Masked-equal looks only at the write and execute bits of the protection argument.
            // Read and write is 3, and 3 & 6 = 2 matches the write case; read and execute is 5,
            // and 5 & 6 = 4 matches the execute case. All three, 7 & 6 = 6, reach the refusal
            // below.
            for (scmp_datum_t ok : {scmp_datum_t{0}, scmp_datum_t{PROT_WRITE}, scmp_datum_t{PROT_EXEC}})
                add(SCMP_ACT_ALLOW, call, {SCMP_A2(SCMP_CMP_MASKED_EQ, wx, ok)});
            add(SCMP_ACT_ERRNO(EPERM), call, {SCMP_A2(SCMP_CMP_MASKED_EQ, wx, wx)});
        }
        // Stricter than for mmap: execute is refused even without write, because the filter cannot
        // see whether the memory was writable before.
        for (const char* call : {"mprotect", "pkey_mprotect"}) {
            if (!allowed.count(call)) continue;
            conditional.insert(call);
            add(SCMP_ACT_ALLOW, call, {SCMP_A2(SCMP_CMP_MASKED_EQ, PROT_EXEC, 0)});
            add(SCMP_ACT_ERRNO(EPERM), call, {SCMP_A2(SCMP_CMP_MASKED_EQ, PROT_EXEC, PROT_EXEC)});
        }
    }
    if (unit.yes("RestrictNamespaces")) {
        const scmp_datum_t namespaces = CLONE_NEWNS | CLONE_NEWCGROUP | CLONE_NEWUTS | CLONE_NEWIPC |
                                        CLONE_NEWUSER | CLONE_NEWPID | CLONE_NEWNET;
        // The number is the position of the flags among the call's arguments.
        for (const auto& [call, arg] : {std::pair{"clone", 0u}, {"unshare", 0u}}) {
            if (!allowed.count(call)) continue;
            conditional.insert(call);
            add(SCMP_ACT_ALLOW, call, {scmp_arg_cmp{arg, SCMP_CMP_MASKED_EQ, namespaces, 0}});
            // One comparison cannot say "at least one of these bits", so each namespace bit gets
            // its own refusal. CLONE_NEWNS is 0x20000, so it gets its rule at bit 17. A call with
            // two such flags matches two rules with the same result.
            for (int bit = 0; bit < 64; ++bit) {
                const scmp_datum_t flag = scmp_datum_t{1} << bit;
                if (namespaces & flag)
                    add(SCMP_ACT_ERRNO(EPERM), call, {scmp_arg_cmp{arg, SCMP_CMP_MASKED_EQ, flag, flag}});
            }
        }
        // clone3 keeps its flags in memory a filter cannot read: callers fall back to clone.
        conditional.insert("clone3");
        // Added whether or not `allowed` lists the call, so it answers ENOSYS even where unlisted
        // calls kill. setns below is handled the same way with EPERM.
        add(SCMP_ACT_ERRNO(ENOSYS), "clone3");
        conditional.insert("setns");
        add(SCMP_ACT_ERRNO(EPERM), "setns");
    }
    if (unit.yes("RestrictSUIDSGID")) {
        const scmp_datum_t setId = S_ISUID | S_ISGID;
        // The number is the position of the mode: second for chmod and fchmod, third for fchmodat,
        // which takes a folder descriptor first.
        for (const auto& [call, arg] : {std::pair{"chmod", 1u}, {"fchmod", 1u}, {"fchmodat", 2u}}) {
            if (!allowed.count(call)) continue;
            conditional.insert(call);
            // Mode 0755 & 06000 is 0 and passes; 04755 has the set-user-ID bit and meets one of
            // the two refusals below.
            add(SCMP_ACT_ALLOW, call, {scmp_arg_cmp{arg, SCMP_CMP_MASKED_EQ, setId, 0}});
            for (scmp_datum_t bit : {scmp_datum_t{S_ISUID}, scmp_datum_t{S_ISGID}})
                add(SCMP_ACT_ERRNO(EPERM), call, {scmp_arg_cmp{arg, SCMP_CMP_MASKED_EQ, bit, bit}});
        }
    }
    if (unit.yes("LockPersonality") && allowed.count("personality")) {
        conditional.insert("personality");
        // 0 selects the plain Linux personality and 0xffffffff only asks for the current one.
        // Other values meet the default action.
        for (scmp_datum_t persona : {scmp_datum_t{0}, scmp_datum_t{0xffffffff}})
            add(SCMP_ACT_ALLOW, "personality", {SCMP_A0(SCMP_CMP_EQ, persona)});
    }
    for (const auto& name : allowed) {
        // A call with argument rules must be left out here, since a plain allow would match
        // whatever its arguments are and make those rules pointless.
        if (!conditional.count(name)) add(SCMP_ACT_ALLOW, name.c_str());
    }
    // The filter holds from this point, for the rest of the launcher as well, and cannot be taken
    // off again.
    const int error = ::seccomp_load(filter);
    if (error != 0) fail(std::string("seccomp_load: ") + std::strerror(-error));
    ::seccomp_release(filter);
}

}  // namespace

// Reads settings and arguments first, then makes the socket, changes the mounts, and limits the
// process itself just before exec. Each later step takes away something an earlier one needs.
int main(int argc, char** argv) {
    const char* unitOverride = std::getenv("HV_HELPER_UNIT");
    // A variable that is set but empty counts as not set.
    const fs::path serviceFile = unitOverride && *unitOverride ? unitOverride : HV_UNIT_FILE;
    const char* helperOverride = std::getenv("HV_HELPER_EXE");
    const std::string helperPath = helperOverride && *helperOverride ? helperOverride : HV_REAL_HELPER;
    ::unsetenv("HV_HELPER_UNIT");
    ::unsetenv("HV_HELPER_EXE");

    Unit unit;
    unit.service = readSection(serviceFile, "Service");
    // A copy that may change, because the lookup below creates an empty entry when the unit has no
    // Requires=.
    auto unitSection = readSection(serviceFile, "Unit");
    for (const auto& required : unitSection["Requires"]) {
        for (const auto& name : words(required)) {
            // The length test asks for a name before the suffix. "hv.socket" has 9 characters and
            // is compared from position 2. If several socket units are named, the last one read is
            // used.
            if (name.size() > 7 && name.compare(name.size() - 7, 7, ".socket") == 0)
                unit.socket = readSection(serviceFile.parent_path() / name, "Socket");
        }
    }
    const auto helper = parseHelperArguments(argc, argv);
    // Starts a shell and systemd-analyze, so it runs while the process is still without limits,
    // and a bad filter stops the launch before a socket exists.
    const auto allowed = allowedSyscalls(unit);
    // Without these the helper would use, and make, the machine's own socket and state folder.
    if (helper.socket.empty() || helper.state.empty()) fail("the helper needs --socket and --state here");

    // The file system library and the number conversions report errors by throwing; here they end
    // with the same message form and status as other setup errors.
    try {
        passListeningSocket(unit, helper);
        // Links in the helper's path are resolved before anything is covered, so the folder kept
        // visible is the one the executable really lies in.
        applyFileSystemLimits(unit, helper, fs::weakly_canonical(helperPath));
    } catch (const std::exception& e) {
        fail(e.what());
    }
    ::umask(static_cast<mode_t>(std::stoul(unit.last("UMask", "0022"), nullptr, 8)));
    // Limits of the process itself last: the steps above need the capabilities these take away.
    applyCapabilityLimits(unit);
    // execv takes pointers to non-const text but does not change it. They point into helperPath
    // and helper.passed, which must stay unchanged until the exec.
    std::vector<char*> args = {const_cast<char*>(helperPath.c_str())};
    for (const auto& arg : helper.passed) args.push_back(const_cast<char*>(arg.c_str()));
    args.push_back(nullptr);
    // Last before the exec, so that almost no call of the launcher itself has to pass the filter.
    applySyscallLimits(unit, allowed);
    ::execv(helperPath.c_str(), args.data());
    // Reached only when execv failed, since on success the helper has replaced this process.
    std::fprintf(stderr, "unit-launcher: exec %s: %s\n", helperPath.c_str(), std::strerror(errno));
    return 127;
}
