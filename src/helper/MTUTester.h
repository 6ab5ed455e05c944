#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "helper/SystemTools.h"

namespace hv::helper {

// Finds the largest ping payload that reaches a server unfragmented through one interface: raises the
// interface's MTU to maxMTU, probes by binary search between minMTU and maxMTU with single don't-fragment
// pings, and puts the interface's MTU back afterwards.
class MTUTester {
  public:
    // One probe: true when a ping of `size` payload bytes came back.
    using Probe = std::function<bool(std::uint64_t size)>;
    static constexpr const char* defaultPing = "/usr/bin/ping";

    // None unless minMTU < maxMTU and neither the interface nor the server address is empty.
    static std::unique_ptr<MTUTester> make(std::string interface, std::string serverIp, std::uint64_t maxMTU,
                                           std::uint64_t minMTU, SystemTools tools = {},
                                           std::filesystem::path ping = defaultPing);

    // The detected size, or none (no MTU readable, every probe failed, or this tester is already running).
    std::optional<std::uint64_t> run();
    // The probing loop alone, with the given probe.
    std::optional<std::uint64_t> search(const Probe& probe) const;

    // The interface's MTU read with `ip link show`, or none.
    static std::optional<std::uint64_t> getMTU(const std::string& interface, const SystemTools& tools = {});
    static bool setMTU(const std::string& interface, std::uint64_t size, const SystemTools& tools = {});

    const std::string& interface() const { return interface_; }
    std::uint64_t maxMTU() const { return maxMTU_; }
    std::uint64_t minMTU() const { return minMTU_; }

  private:
    MTUTester(std::string interface, std::string serverIp, std::uint64_t maxMTU, std::uint64_t minMTU,
              SystemTools tools, std::filesystem::path ping);
    bool ping(std::uint64_t size) const;

    const std::string interface_;
    const std::string serverIp_;
    const std::uint64_t maxMTU_;
    const std::uint64_t minMTU_;
    const SystemTools tools_;
    const std::filesystem::path ping_;
    bool running_ = false;
};

}  // namespace hv::helper
