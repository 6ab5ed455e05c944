/*
 * Reads the installation id from the keychain, or makes and stores one when the read yields
 * nothing.
 */
#include "analytics/KeyChainInstallationSession.h"

#include "foundation/Uuid.h"
#include "log/Log.h"

namespace hv::analytics {

std::string KeyChainInstallationSession::retrieveInstallationId() {
    if (auto stored = simpleKeyChain_.string(installationIdKey)) return std::move(*stored);
    // A first run, with no id stored yet, also takes this path.
    HV_LOG_ERROR("Load installation id from keychain resulted in error");
    std::string id = randomUuidString();
    if (!simpleKeyChain_.setString(id, installationIdKey)) {
        HV_LOG_ERROR("Unable to store installation session in the key chain");
    }
    return id;
}

}  // namespace hv::analytics
