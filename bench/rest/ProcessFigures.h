#pragma once

#include <sys/types.h>

#include <chrono>
#include <string>
#include <vector>

namespace hv::bench {

// What a process and every process below it hold and have done so far, summed over the tree.
struct TreeFigures {
    int processes = 0;
    long rssKiB = 0;  // VmRSS
    long pssKiB = 0;  // smaps_rollup's Pss
    int threads = 0;
    int descriptors = 0;
    long long contextSwitches = 0;  // voluntary and nonvoluntary, over every task of every process
    long long cpuTicks = 0;         // user and system time, in clock ticks
};

std::vector<pid_t> processTree(pid_t root);
// The processes whose mount namespace is that of `member`, `member` included.
std::vector<pid_t> mountNamespaceMembers(pid_t member);
TreeFigures figuresOf(const std::vector<pid_t>& processes);
inline TreeFigures treeFigures(pid_t root) {
    return figuresOf(processTree(root));
}

// Where a process's resident memory is, by kind of mapping (toolkit libraries, ICU, other libraries, the
// executable, fonts, heap, anonymous memory, OpenSSL, curl, glib and D-Bus, ...), from its smaps: resident
// and proportional KiB. `largestFiles`, when given, gets the same by mapped file (all anonymous mappings as
// one).
struct MemoryShare {
    std::string kind;
    long rssKiB = 0;
    long pssKiB = 0;
};
std::vector<MemoryShare> memoryByKind(pid_t pid, std::vector<MemoryShare>* largestFiles = nullptr);

// Wake-ups a second and CPU milliseconds a second over `window`, from two readings of each group of
// processes, all read over the same window.
struct RestFigures {
    TreeFigures end;
    double wakeupsPerSecond = 0;           // every context switch
    double voluntaryWakeupsPerSecond = 0;  // without the preemptions a busy machine adds
    double cpuMsPerSecond = 0;
};
std::vector<RestFigures> measureRest(const std::vector<std::vector<pid_t>>& groups,
                                     std::chrono::seconds window);
inline RestFigures measureRest(pid_t root, std::chrono::seconds window) {
    return measureRest(std::vector<std::vector<pid_t>>{processTree(root)}, window).front();
}

}  // namespace hv::bench
