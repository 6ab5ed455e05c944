#pragma once

#include <filesystem>

namespace hv::xdg {

// Base folders of the XDG base-directory scheme, read from the environment at each call (with the standard
// fall-backs under $HOME), so tests can point them at temporary folders.
std::filesystem::path home();
std::filesystem::path configHome();
std::filesystem::path dataHome();
std::filesystem::path stateHome();
std::filesystem::path cacheHome();

// The application's own folders: <base>/com.halvanelabs.halvanemac.
std::filesystem::path appConfigDir();
std::filesystem::path appDataDir();
std::filesystem::path appStateDir();
std::filesystem::path appCacheDir();

}  // namespace hv::xdg
