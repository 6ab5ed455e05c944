#pragma once

#include <filesystem>
#include <optional>
#include <string>

namespace hv::helper {

// The helper acts on what its state file says (devices to remove, a default route and a resolver file to
// put back), so only root may have written it: the folder must be root's and closed to everyone else, every
// folder above it writable by root only (or sticky), and the file, where it exists, a plain file of root's
// that nobody else can write. The error text says what is wrong; none when the location can be trusted.
std::optional<std::string> checkStateLocation(const std::filesystem::path& stateFile);

// Creates the missing folders of `stateFile` as root-only folders.
void createStateFolder(const std::filesystem::path& stateFile);

}  // namespace hv::helper
