#pragma once

#include <string>

#include "api/core/SimpleKeychain.h"

namespace hv::analytics {

using api::SimpleKeychain;

// What the feature-flag bootstrap asks for the id of this installation.
class SessionHandler {
  public:
    virtual ~SessionHandler() = default;
    virtual std::string retrieveInstallationId() = 0;
};

// The installation id kept in the secret store under "installation_featuremanager_session": an upper-case
// UUID made once per store and kept across sign-outs.
class KeyChainInstallationSession final : public SessionHandler {
  public:
    static constexpr const char* installationIdKey = "installation_featuremanager_session";

    explicit KeyChainInstallationSession(SimpleKeychain simpleKeyChain)
        : simpleKeyChain_(std::move(simpleKeyChain)) {}

    const SimpleKeychain& simpleKeyChain() const { return simpleKeyChain_; }

    // The stored id; otherwise a new one, stored and returned (also when storing fails, so the next call
    // then makes another). The two store failures are only logged.
    std::string retrieveInstallationId() override;

  private:
    SimpleKeychain simpleKeyChain_;
};

}  // namespace hv::analytics
