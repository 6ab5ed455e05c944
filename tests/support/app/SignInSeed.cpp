// Signs the account in as the application's own sign-in does, so that the next halvane-vpn started with the
// same environment (preferences, secret store, services) starts signed in, without any input. With a
// protocol ("wireguard" or "ipsec"), also chooses it and the start-up rule "connect to the best location at
// start-up", as a user would in Preferences; for IKEv2 the VPN profile is installed as the set-up screen's
// "Install VPN profile" does.
//   hv-test-signin USER PASSWORD [PROTOCOL]
#include <cstdio>
#include <string>

#include "api/core/API.h"
#include "api/core/CacheId.h"
#include "foundation/HVConstants.h"
#include "foundation/Settings.h"
#include "foundation/UserDefaultKeys.h"
#include "platform/MainQueue.h"
#include "platform/RunLoop.h"
#include "platform/UserDefaults.h"
#include "platform/systemvpn/SystemVpnConfiguration.h"
#include "shell/AppDelegate.h"
#include "shell/AppWiring.h"
#include "vpncore/VpnCore.h"
#include "vpncore/VpnManagerIkev2.h"

using namespace hv;

int main(int argc, char** argv) {
    if (argc != 3 && argc != 4) {
        std::fprintf(stderr, "usage: %s USER PASSWORD [PROTOCOL]\n", argv[0]);
        return 2;
    }
    RunLoop loop;
    MainQueue::install(&loop);
    HVConstants::registerSecrets();
    app::applyDeploymentConfiguration();
    auto& settings = Settings::shared();
    auto& api = api::API::shared();
    const auto channel = settings.currentChannelConfiguration();
    api.configure(api::ApiVersion::v1, HVConstants::consumerKey(), HVConstants::consumerSecret(),
                  HVConstants::partnersId, settings.clientIdentifier(),
                  app::AppDelegate::tokenKeychainService, HVConstants::filterIds(), channel.apiUrl);
    int status = 1;
    bool done = false;
    api.login(argv[1], argv[2], false, [&](api::Result<api::User> result) {
        status = result.ok() ? 0 : 1;
        if (!result.ok()) std::fprintf(stderr, "sign-in failed: %s\n", api::describe(result.error()).c_str());
        done = true;
    });
    loop.runUntil([&] { return done; }, std::chrono::seconds(30));
    // The first start's questions are answered as a returning user's would be.
    auto& defaults = UserDefaults::standard();
    defaults.set("clientFirstStart", false);
    if (status == 0 && argc == 4) {
        const std::string protocol = argv[3];
        if (!settings.setSelectedProtocol(protocol)) {
            std::fprintf(stderr, "not a protocol: %s\n", protocol.c_str());
            return 2;
        }
        defaults.set("trackingConsentStepFinished", true);
        defaults.set(std::string(rawValue(UserDefaultKeys::connectOnStartUp)), true);
        defaults.set(std::string(rawValue(UserDefaultKeys::startUpDefaultNetwork)),
                     nlohmann::json(api::CacheId::none().toJson()));
        if (protocol == Settings::ProtocolRawValue::ikev2) {
            vpncore::VpnCore::Dependencies dependencies;
            dependencies.systemVpn =
                std::make_shared<SystemVpnConfiguration>(SystemVpnConfiguration::Options{});
            vpncore::VpnCore core(app::AppDelegate::tokenKeychainService, std::move(dependencies));
            bool installed = false, answered = false;
            core.ikev2Manager().loadProfile([&](auto error) {
                installed = !error;
                answered = true;
            });
            loop.runUntil([&] { return answered; }, std::chrono::seconds(10));
            if (!installed) {
                std::fprintf(stderr, "the VPN profile was not installed\n");
                return 1;
            }
        }
    }
    defaults.synchronize();
    if (status == 0) std::puts("signed in");
    return done ? status : 1;
}
