#pragma once

#include <gtest/gtest.h>

#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <memory>
#include <string>
#include <vector>

#include "api/core/ApiDeployment.h"
#include "api/core/MetaProxiesController.h"
#include "emulator/ServiceEmulator.h"
#include "platform/UserDefaults.h"
#include "platform/secret/FileSecretStore.h"
#include "support/ProcessDefaults.h"
#include "support/TempDir.h"
#include "support/TestPki.h"

namespace hv::test {

inline constexpr const char* kFacadeConsumerKey = "ck-facade-4711";
inline constexpr const char* kFacadeConsumerSecret = "cs-facade-0815";
inline constexpr const char* kTokenService = "com.halvanelabs.halvanemac.token";

// Preferences and secrets in a temporary folder, the test PKI's root pinned and trusted for named hosts,
// and helpers to seed the meta-proxy list and to run emulators on loopback.
class FacadeEnvironment {
  public:
    FacadeEnvironment() {
        defaults = processDefaults();
        defaults->removeAll();
        secrets = std::make_shared<FileSecretStore>(dir / "secrets.json");
        SecretStore::setShared(secrets);
        api::ApiDeployment::setPinnedRootCertificate(pki.root().derBase64);
        api::ApiDeployment::setCaBundlePath(pki.root().cert.string());
    }
    ~FacadeEnvironment() {
        api::ApiDeployment::reset();
        SecretStore::setShared(nullptr);
    }

    // Stores a meta-proxy list of one country, so no test ever falls back to the built-in addresses.
    void seedMetaProxies(const std::vector<std::string>& addresses, const std::string& country = "DE") {
        nlohmann::json list = nlohmann::json::array();
        list.push_back({{"countryCode", country}, {"servers", addresses}});
        defaults->set(api::MetaProxiesController::storageKey, list);
    }

    // The service emulator on host:port presenting `leaf`.
    std::unique_ptr<emulator::ServiceEmulator> startEmulator(const CertFiles& leaf, const std::string& host,
                                                             int port = 0,
                                                             emulator::EmulatorOptions options = {}) {
        options.host = host;
        options.port = port;
        options.certificatePath = leaf.chain.string();
        options.keyPath = leaf.key.string();
        options.consumerKey = kFacadeConsumerKey;
        options.consumerSecret = kFacadeConsumerSecret;
        auto emulator = std::make_unique<emulator::ServiceEmulator>(options);
        if (!emulator->start()) return nullptr;
        return emulator;
    }

    // A loopback port with nothing listening: connections to it are refused at once.
    static int closedPort() {
        int fd = ::socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        ::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address);
        socklen_t length = sizeof address;
        ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length);
        ::close(fd);
        return ntohs(address.sin_port);
    }

    TempDir dir;
    TestPki pki;
    std::shared_ptr<UserDefaults> defaults;
    std::shared_ptr<FileSecretStore> secrets;
};

}  // namespace hv::test
