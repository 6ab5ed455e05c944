#pragma once

#include <cstddef>
#include <map>
#include <string>

namespace hv {

class UserDefaults;

// Name/value texts the web banners keep between runs, stored as one dictionary under "BannerSettings".
class BannerSettings {
  public:
    static constexpr const char* BannerSettingsKey = "BannerSettings";

    // Loads the stored dictionary; absent, or holding any value that is not text, gives an empty one.
    explicit BannerSettings(UserDefaults& defaults);

    // The most the names and values together may hold, in bytes: they travel in every banner page address.
    static constexpr std::size_t maximumSize = 4096;

    std::map<std::string, std::string> settings;

    // Sets one entry and stores the whole dictionary; false (nothing changed) when the entries would then
    // hold more than maximumSize.
    bool set(const std::string& name, const std::string& value);

  private:
    UserDefaults& defaults_;
};

// The version text shown on screens: "1.5.3 (42)", the version alone without a build, "unknown" without a
// version.
struct FormattedAppVersionUseCase {
    std::string formattedVersion() const;
};

}  // namespace hv
