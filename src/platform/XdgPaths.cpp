/*
 * Each base folder comes from its XDG variable, or from a fixed path under home() when that is
 * unset or unusable; the application folders append one more component, the bundle identifier or a
 * built-in name when it is empty.
 */
#include "platform/XdgPaths.h"

#include <pwd.h>
#include <unistd.h>

#include <cstdlib>

#include "platform/BundleInfo.h"

namespace hv::xdg {
namespace {
std::filesystem::path fromEnv(const char* name, const char* fallbackUnderHome) {
    const char* value = std::getenv(name);
    // The scheme says relative values are invalid and must be ignored.
    if (value && *value == '/') return value;
    // Unset, empty and relative values end here: with HOME=/tmp/h, a value of conf for
    // XDG_CONFIG_HOME gives /tmp/h/.config.
    return home() / fallbackUnderHome;
}

std::filesystem::path appFolder(const std::filesystem::path& base) {
    const auto& identifier = BundleInfo::main().identifier;
    return base / (identifier.empty() ? "com.halvanelabs.halvanemac" : identifier);
}
}  // namespace

std::filesystem::path home() {
    if (const char* value = std::getenv("HOME"); value && *value) return value;
    // When HOME is unset or empty, the password database entry of the real user ID is used.
    if (const passwd* pw = ::getpwuid(::getuid()); pw && pw->pw_dir) return pw->pw_dir;
    return "/";
}

std::filesystem::path configHome() {
    return fromEnv("XDG_CONFIG_HOME", ".config");
}
std::filesystem::path dataHome() {
    return fromEnv("XDG_DATA_HOME", ".local/share");
}
std::filesystem::path stateHome() {
    return fromEnv("XDG_STATE_HOME", ".local/state");
}
std::filesystem::path cacheHome() {
    return fromEnv("XDG_CACHE_HOME", ".cache");
}

std::filesystem::path appConfigDir() {
    return appFolder(configHome());
}
std::filesystem::path appDataDir() {
    return appFolder(dataHome());
}
std::filesystem::path appStateDir() {
    return appFolder(stateHome());
}
std::filesystem::path appCacheDir() {
    return appFolder(cacheHome());
}

}  // namespace hv::xdg
