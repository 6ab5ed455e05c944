#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace hv::api {

// The firmware's model files, first match wins: DMI on PCs, the device tree on ARM boards.
std::vector<std::filesystem::path> defaultMachineModelFiles();

// The machine's model name, sent at sign-in. Read from the first readable file; control characters (such as
// the device tree's terminating NUL) are trimmed from both ends. None when no file is readable, the text is
// not UTF-8 or nothing is left after trimming.
std::optional<std::string> machineModel(
    const std::vector<std::filesystem::path>& files = defaultMachineModelFiles());

}  // namespace hv::api
