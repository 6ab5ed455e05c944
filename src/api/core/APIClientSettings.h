#pragma once

#include <string>

namespace hv {
class UserDefaults;
}

namespace hv::api {

// Per-installation settings of the API client.
class APIClientSettings {
  public:
    explicit APIClientSettings(UserDefaults& defaults) : defaults_(&defaults) {}
    // Over the standard user defaults of the moment: looked up at every call, so replacing them
    // (UserDefaults::setStandard) leaves no reference to the old store behind.
    static APIClientSettings& shared();

    // The installation's random bucket, "1" to "100", drawn once (uniformly, from the system's secure random
    // source) and kept under "randomId". A stored text is returned unchanged, number or not.
    std::string randomId();

  private:
    APIClientSettings() = default;
    UserDefaults& defaults() const;

    UserDefaults* defaults_ = nullptr;  // none: the standard user defaults
};

}  // namespace hv::api
