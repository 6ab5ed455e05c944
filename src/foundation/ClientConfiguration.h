#pragma once

#include <filesystem>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

namespace hv {

// Deployment values that are not compiled in for good: keys, tokens and host names. A value is taken from
// the configuration file $XDG_CONFIG_HOME/com.halvanelabs.halvanemac/client.json (a JSON object of texts),
// then from the environment variable HALVANE_<KEY_IN_UPPER_SNAKE_CASE>, then the built-in default.
class ClientConfiguration {
  public:
    // An object of texts; anything else counts as an empty file.
    explicit ClientConfiguration(nlohmann::json file);

    // Read once per process from the configuration file.
    static const ClientConfiguration& shared();
    static std::filesystem::path defaultPath();
    static ClientConfiguration load(const std::filesystem::path& file);

    std::string value(std::string_view key, std::string_view builtIn) const;

    // "consumerKey" -> "HALVANE_CONSUMER_KEY"
    static std::string environmentName(std::string_view key);

  private:
    nlohmann::json file_;
};

}  // namespace hv
