/*
 * Measures how large a ping payload gets through one interface to a server. make() validates its
 * input and builds the tester; run() then reads the current MTU, raises it, lets search() narrow
 * the size with one ping() per step, and puts the old MTU back. The static getMTU() and setMTU()
 * work on any interface through the ip tool and need no tester.
 */
#include "helper/MTUTester.h"

#include <sstream>

#include "helper/Command.h"
#include "helper/DefaultRoute.h"

namespace hv::helper {

std::unique_ptr<MTUTester> MTUTester::make(std::string interface, std::string serverIp, std::uint64_t maxMTU,
                                           std::uint64_t minMTU, SystemTools tools,
                                           std::filesystem::path ping) {
    // minMTU below maxMTU also keeps the unsigned subtraction in search() from wrapping to a huge
    // step.
    if (minMTU >= maxMTU || interface.empty() || serverIp.empty()) return nullptr;
    // Both reach a root command line: refuse anything that is not a plain interface name or IPv4 address.
    if (!isInterfaceName(interface) || !isIPv4Address(serverIp)) return nullptr;
    return std::unique_ptr<MTUTester>(new MTUTester(std::move(interface), std::move(serverIp), maxMTU, minMTU,
                                                    std::move(tools), std::move(ping)));
}

MTUTester::MTUTester(std::string interface, std::string serverIp, std::uint64_t maxMTU, std::uint64_t minMTU,
                     SystemTools tools, std::filesystem::path ping)
    : interface_(std::move(interface)),
      serverIp_(std::move(serverIp)),
      maxMTU_(maxMTU),
      minMTU_(minMTU),
      tools_(std::move(tools)),
      ping_(std::move(ping)) {}

// Takes the word after "mtu" in the tool's output, so "... mtu 1500 qdisc ..." gives 1500. A word
// that is no number, or one too large, makes stoull throw and counts as unreadable.
std::optional<std::uint64_t> MTUTester::getMTU(const std::string& interface, const SystemTools& tools) {
    const auto result = Command(tools.ip, {"link", "show", "dev", interface}).run();
    if (!result || !result->succeeded()) return std::nullopt;
    std::istringstream words(result->standardOutput);
    for (std::string word; words >> word;) {
        if (word == "mtu" && words >> word) {
            try {
                return std::stoull(word);
            } catch (...) {
                return std::nullopt;
            }
        }
    }
    return std::nullopt;
}

bool MTUTester::setMTU(const std::string& interface, std::uint64_t size, const SystemTools& tools) {
    const auto result =
        Command(tools.ip, {"link", "set", "dev", interface, "mtu", std::to_string(size)}).run();
    return result && result->succeeded();
}

// -M do forbids fragmentation, so an oversized packet fails instead of arriving in pieces. -s
// counts payload only: over IPv4, 1472 bytes travel as a 1500-byte packet with its 28 bytes of
// headers.
bool MTUTester::ping(std::uint64_t size) const {
    const auto result = Command(ping_, {"-c", "1", "-W", "1", "-I", interface_, "-M", "do", "-s",
                                        std::to_string(size), serverIp_})
                            .run();
    return result && result->succeeded();
}

std::optional<std::uint64_t> MTUTester::run() {
    if (running_) return std::nullopt;
    const auto original = getMTU(interface_, tools_);
    if (!original) return std::nullopt;
    // Set only once the original MTU is known, so the early return above leaves the tester usable.
    // Entering again during a run would read the raised MTU as the original.
    running_ = true;
    setMTU(interface_, maxMTU_, tools_);
    const auto detected = search([this](std::uint64_t size) { return ping(size); });
    // A tunnel left at maxMTU may drop large packets, so putting the MTU back is tried again when the tool
    // failed or missed its time-out on a busy machine.
    for (int attempt = 0; attempt < 3 && !setMTU(interface_, *original, tools_); ++attempt) {
    }
    running_ = false;
    return detected;
}

// With minMTU 1000, maxMTU 1008 and a real limit of 1005, the probes are 1004 (good), 1006
// (fails), 1005 (good) and 1006 (fails); the next size is 1005 again, which is lastGood, so 1005
// is returned.
std::optional<std::uint64_t> MTUTester::search(const Probe& probe) const {
    std::uint64_t step = (maxMTU_ - minMTU_) / 2;
    std::uint64_t size = minMTU_ + step;
    std::uint64_t lastGood = 0;
    bool found = false;
    while (true) {
        // The step never drops below 1, so the search keeps moving until it leaves the range or
        // comes back to lastGood.
        step = step > 1 ? step / 2 : 1;
        if (probe(size)) {
            found = true;
            lastGood = size;
            size += step;
        } else {
            // Unsigned: stepping below zero would wrap round and look like a size above maxMTU.
            if (size < step) break;
            size -= step;
        }
        if (size < minMTU_ || size > maxMTU_) break;
        if (found && size == lastGood) break;
    }
    if (found) return lastGood;
    return std::nullopt;
}

}  // namespace hv::helper
