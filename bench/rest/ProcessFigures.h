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
TreeFigures treeFigures(pid_t root);

// Wake-ups a second and CPU milliseconds a second over `window`, from two readings of the tree.
struct RestFigures {
    TreeFigures end;
    double wakeupsPerSecond = 0;
    double cpuMsPerSecond = 0;
};
RestFigures measureRest(pid_t root, std::chrono::seconds window);

}  // namespace hv::bench
