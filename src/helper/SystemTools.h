#pragma once

#include <filesystem>

namespace hv::helper {

// Paths of the system tools the helper runs. Fixed, root-owned locations: the helper never searches PATH.
// Tests point them at fake tools.
struct SystemTools {
    std::filesystem::path ip = "/usr/sbin/ip";
};

}  // namespace hv::helper
