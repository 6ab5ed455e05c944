// Signs the account in as the application's own sign-in does, so that the next halvane-vpn started with the
// same environment (preferences, secret store, services) starts signed in, without any input.
//   hv-rest-signin USER PASSWORD
#include <cstdio>
#include <string>

#include "api/core/API.h"
#include "foundation/HVConstants.h"
#include "foundation/Settings.h"
#include "platform/MainQueue.h"
#include "platform/RunLoop.h"
#include "platform/UserDefaults.h"
#include "shell/AppDelegate.h"
#include "shell/AppWiring.h"

using namespace hv;

int main(int argc, char** argv) {
    if (argc != 3) {
        std::fprintf(stderr, "usage: %s USER PASSWORD\n", argv[0]);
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
    UserDefaults::standard().set("clientFirstStart", false);
    UserDefaults::standard().synchronize();
    if (status == 0) std::puts("signed in");
    return done ? status : 1;
}
