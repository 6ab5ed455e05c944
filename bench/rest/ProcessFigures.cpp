/*
 * Reads the memory, threads, descriptors, context switches and CPU time of processes from /proc,
 * and turns two such readings into rates. A list of pids is fixed first, by parentage or by shared
 * mount namespace, and the sums are taken over that list, so a process started later is not in it.
 * The kernel's counters are running totals, which is why measureRest reads before and after its
 * sleep and subtracts. Processes and threads can end during a walk, so the small readers give 0
 * for a file they cannot open. The split of memory by kind is a separate path, a single pass over
 * one process's smaps.
 */
#include "rest/ProcessFigures.h"

#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <thread>

namespace hv::bench {

namespace {

namespace fs = std::filesystem;

pid_t parentOf(pid_t pid) {
    std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
    std::string line;
    std::getline(stat, line);
    // The command name stands in parentheses and may itself hold spaces or parentheses, so fields
    // are counted from the last ')'. In "42 (a) b) S 7" the rest is "S 7", which gives parent 7. A
    // process that has ended leaves the line empty, and the answer is 0.
    const auto end = line.rfind(')');
    if (end == std::string::npos) return 0;
    std::istringstream rest(line.substr(end + 2));
    std::string state;
    pid_t parent = 0;
    rest >> state >> parent;
    return parent;
}

// The value of "Name:" in a /proc status-like file, in its first unit.
long long field(const fs::path& file, const std::string& name) {
    std::ifstream in(file);
    std::string line;
    while (std::getline(in, line)) {
        // The name must start the line, so "voluntary_ctxt_switches" does not match the
        // "nonvoluntary_ctxt_switches" line. stoll skips the blanks and stops at the unit: "VmRSS:
        // 1234 kB" gives 1234.
        if (line.rfind(name + ":", 0) == 0) return std::stoll(line.substr(name.size() + 1));
    }
    return 0;
}

long long cpuTicksOf(pid_t pid) {
    std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
    std::string line;
    std::getline(stat, line);
    const auto end = line.rfind(')');
    if (end == std::string::npos) return 0;
    std::istringstream rest(line.substr(end + 2));
    std::string value;
    long long utime = 0, stime = 0;
    // Fields 3 to 13 come before utime (14) and stime (15).
    for (int i = 3; i <= 13; ++i) rest >> value;
    rest >> utime >> stime;
    return utime + stime;
}

// Uses the error_code forms, so a folder that is gone or unreadable ends the walk quietly instead
// of throwing.
template <typename F>
void forEachEntry(const fs::path& folder, F f) {
    std::error_code error;
    for (fs::directory_iterator it(folder, error), end; !error && it != end; it.increment(error)) f(*it);
}

}  // namespace

// Takes one snapshot of every pid's parent, then widens the tree level by level. With root 10 and
// parents 11:10, 12:11 and 13:1, the result is 10, 11, 12. The root comes first and is included
// even if it is not running.
std::vector<pid_t> processTree(pid_t root) {
    std::map<pid_t, pid_t> parents;
    forEachEntry("/proc", [&](const fs::directory_entry& entry) {
        const auto name = entry.path().filename().string();
        // Only all-digit names are processes; others, such as "self", would make stoi throw.
        if (name.find_first_not_of("0123456789") != std::string::npos) return;
        const pid_t pid = std::stoi(name);
        parents[pid] = parentOf(pid);
    });
    std::vector<pid_t> tree{root};
    // By index, because push_back grows the vector during the loop and would invalidate iterators.
    // The pids added here are visited in turn for their own children.
    for (std::size_t i = 0; i < tree.size(); ++i) {
        for (const auto& [pid, parent] : parents)
            if (parent == tree[i]) tree.push_back(pid);
    }
    return tree;
}

std::vector<pid_t> mountNamespaceMembers(pid_t member) {
    std::error_code error;
    const auto mounts = [&](const std::string& pid) {
        return fs::read_symlink("/proc/" + pid + "/ns/mnt", error).string();
    };
    const auto wanted = mounts(std::to_string(member));
    std::vector<pid_t> members;
    forEachEntry("/proc", [&](const fs::directory_entry& entry) {
        const auto name = entry.path().filename().string();
        if (name.find_first_not_of("0123456789") != std::string::npos) return;
        // An unreadable link gives an empty string. Without the first test, an unreadable member
        // would match every other process whose link is unreadable too.
        if (!wanted.empty() && mounts(name) == wanted) members.push_back(std::stoi(name));
    });
    return members;
}

TreeFigures figuresOf(const std::vector<pid_t>& processes) {
    TreeFigures figures;
    for (const pid_t pid : processes) {
        const fs::path proc = "/proc/" + std::to_string(pid);
        // A process that has ended since the list was made is left out of the process count as
        // well as the sums.
        if (!fs::exists(proc / "status")) continue;
        ++figures.processes;
        figures.rssKiB += field(proc / "status", "VmRSS");
        figures.pssKiB += field(proc / "smaps_rollup", "Pss");
        figures.threads += static_cast<int>(field(proc / "status", "Threads"));
        forEachEntry(proc / "fd", [&](const fs::directory_entry&) { ++figures.descriptors; });
        // The switch counts in a status file are those of one thread, so each task is read. The
        // CPU ticks in the process's own stat already cover all its threads and are read once.
        forEachEntry(proc / "task", [&](const fs::directory_entry& task) {
            figures.contextSwitches += field(task.path() / "status", "voluntary_ctxt_switches") +
                                       field(task.path() / "status", "nonvoluntary_ctxt_switches");
        });
        figures.cpuTicks += cpuTicksOf(pid);
    }
    return figures;
}

// The process must be running and its exe link readable, since this form of read_symlink throws on
// failure.
std::vector<MemoryShare> memoryByKind(pid_t pid, std::vector<MemoryShare>* largestFiles) {
    const auto executable = fs::read_symlink("/proc/" + std::to_string(pid) + "/exe").string();
    const auto has = [](const std::string& path, std::initializer_list<const char*> names) {
        return std::any_of(names.begin(), names.end(),
                           [&](const char* name) { return path.find(name) != std::string::npos; });
    };
    // The first match wins, so the order matters: the executable and the named libraries must come
    // before the general ".so" test, which would otherwise take them.
    const auto kindOf = [&](const std::string& path) -> std::string {
        if (path == "[heap]") return "heap (main arena)";
        if (path.empty() || path.rfind("[anon", 0) == 0)
            return "anonymous (thread arenas, stacks, big blocks)";
        if (path.rfind("[stack", 0) == 0) return "main stack";
        if (path == executable) return "the executable";
        if (path.find("libQt6") != std::string::npos) return "Qt libraries";
        if (path.find("libicu") != std::string::npos) return "ICU";
        if (path.find("/fonts/") != std::string::npos || path.find("fontconfig") != std::string::npos)
            return "fonts";
        if (has(path, {"libssl", "libcrypto"})) return "OpenSSL";
        if (has(path, {"libcurl",    "libnghttp2", "libssh2", "librtmp", "libgnutls",    "libnettle",
                       "libhogweed", "libgmp",     "libldap", "liblber", "libkrb5",      "libk5crypto",
                       "libgssapi",  "libsasl2",   "libidn2", "libpsl",  "libunistring", "libp11-kit",
                       "libtasn1",   "libbrotli",  "libzstd"}))
            return "curl and its libraries";
        if (has(path, {"libglib", "libgio", "libgobject", "libgmodule", "libdbus", "libsecret", "libgcrypt",
                       "libgpg-error", "libmount", "libblkid", "libselinux", "libpcre2-8", "libffi"}))
            return "glib, D-Bus, secret service";
        if (has(path, {"libX", "libxcb", "libxkb", "libGL", "libEGL", "libOpenGL", "libfreetype",
                       "libharfbuzz", "libpng", "libgraphite", "libexpat", "libfontconfig"}))
            return "X, GL, font libraries";
        if (has(path, {"libstdc++", "libc.so", "libm.so", "libgcc", "ld-linux"})) return "C and C++ runtime";
        if (path.find(".so") != std::string::npos) return "other libraries";
        return "the rest";
    };
    std::map<std::string, MemoryShare> shares, files;
    std::ifstream smaps("/proc/" + std::to_string(pid) + "/smaps");
    std::string line, kind = "the rest", file;
    while (std::getline(smaps, line)) {
        std::istringstream words(line);
        std::string first;
        words >> first;
        // A mapping's header starts with its address range, as in "7f00-7f10 r-xp ...", while the
        // figures below it start with a name ending in a colon. The kind and file set here hold
        // for those figures until the next header.
        if (first.find('-') != std::string::npos && first.back() != ':') {
            std::string perms, offset, device, inode, path;
            words >> perms >> offset >> device >> inode;
            // Takes the rest of the line, so a path with spaces stays whole; an anonymous mapping
            // leaves it empty.
            std::getline(words >> std::ws, path);
            kind = kindOf(path);
            file = path.empty() ? "[anonymous]" : path;
        } else if (first == "Rss:" || first == "Pss:") {
            long kib = 0;
            words >> kib;
            // Adds the same KiB once by kind and once by file. A library mapped in two pieces of
            // 100 and 40 KiB resident ends with 140 in its file entry.
            for (const auto& [map, key] : {std::pair{&shares, &kind}, std::pair{&files, &file}}) {
                auto& share = (*map)[*key];
                share.kind = *key;
                (first == "Rss:" ? share.rssKiB : share.pssKiB) += kib;
            }
        }
    }
    const auto sorted = [](const std::map<std::string, MemoryShare>& map) {
        std::vector<MemoryShare> list;
        for (const auto& [key, share] : map) list.push_back(share);
        std::sort(list.begin(), list.end(), [](const auto& a, const auto& b) { return a.rssKiB > b.rssKiB; });
        return list;
    };
    if (largestFiles) *largestFiles = sorted(files);
    return sorted(shares);
}

namespace {

// Context switches of every thread of the processes, by "pid/tid name": all of them, and the voluntary ones
// (the thread slept and was woken, as opposed to being preempted by another program on a busy machine).
struct Switches {
    long long all = 0;
    long long voluntary = 0;
};
// The key holds the pid, the thread id and the name, so two readings pair up only where all three
// agree.
std::map<std::string, Switches> threadSwitches(const std::vector<pid_t>& processes) {
    std::map<std::string, Switches> switches;
    for (const pid_t pid : processes) {
        forEachEntry("/proc/" + std::to_string(pid) + "/task", [&](const fs::directory_entry& task) {
            std::ifstream comm(task.path() / "comm");
            std::string name;
            std::getline(comm, name);
            const long long voluntary = field(task.path() / "status", "voluntary_ctxt_switches");
            switches[std::to_string(pid) + "/" + task.path().filename().string() + " " + name] = {
                voluntary + field(task.path() / "status", "nonvoluntary_ctxt_switches"), voluntary};
        });
    }
    return switches;
}

}  // namespace

std::vector<RestFigures> measureRest(const std::vector<std::vector<pid_t>>& groups,
                                     std::chrono::seconds window) {
    std::vector<std::map<std::string, Switches>> threadsBefore;
    std::vector<TreeFigures> begin;
    for (const auto& group : groups) {
        threadsBefore.push_back(threadSwitches(group));
        begin.push_back(figuresOf(group));
    }
    const auto started = std::chrono::steady_clock::now();
    std::this_thread::sleep_for(window);
    // The time that really passed, since the sleep may last longer than the window asked for.
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
    std::vector<RestFigures> figures;
    for (std::size_t g = 0; g < groups.size(); ++g) {
        RestFigures rest;
        rest.end = figuresOf(groups[g]);
        // Ticks become milliseconds through the system's tick rate: 30 ticks at 100 a second over
        // 60 seconds are 300 ms, or 5 ms a second.
        rest.cpuMsPerSecond =
            double(rest.end.cpuTicks - begin[g].cpuTicks) * 1000.0 / double(::sysconf(_SC_CLK_TCK)) / seconds;
        // The threads that woke most, for the reader of the figures.
        // By thread: a thread that ended within the window takes its switches with it.
        struct Woken {
            Switches delta;
            std::string thread;
        };
        std::vector<Woken> woken;
        Switches total;
        for (const auto& [thread, count] : threadSwitches(groups[g])) {
            const auto before = threadsBefore[g].find(thread);
            // A thread absent from the first reading started within the window, so its whole count
            // belongs to it. One that went from 500 to 620 adds 120, which is 2 a second over 60
            // seconds.
            const Switches was = before == threadsBefore[g].end() ? Switches{} : before->second;
            const Switches delta{count.all - was.all, count.voluntary - was.voluntary};
            total.all += delta.all;
            total.voluntary += delta.voluntary;
            if (delta.all > 0) woken.push_back({delta, thread});
        }
        rest.wakeupsPerSecond = double(total.all) / seconds;
        rest.voluntaryWakeupsPerSecond = double(total.voluntary) / seconds;
        std::sort(woken.begin(), woken.end(),
                  [](const auto& a, const auto& b) { return a.delta.all > b.delta.all; });
        // At most ten threads are printed for each group, busiest first; the totals above include
        // the others.
        for (std::size_t i = 0; i < woken.size() && i < 10; ++i)
            std::fprintf(stderr, "  %6.2f/s (voluntary %5.2f/s)  %s\n", double(woken[i].delta.all) / seconds,
                         double(woken[i].delta.voluntary) / seconds, woken[i].thread.c_str());
        figures.push_back(rest);
    }
    return figures;
}

}  // namespace hv::bench
