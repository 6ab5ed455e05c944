// halvane-demo: the built layers working together, without the tray application. Sets up logging, the
// preferences and a file secret store in a fresh temporary folder, points the API client at a service (the
// emulator on loopback), then checks the status, signs in, reads the account and the locations, prints a
// summary and signs out.
//
//   halvane-demo --api-host 127.0.0.1:PORT --ca-bundle FILE [--user NAME] [--password TEXT]
//
// Exit status 0 when every step succeeded; otherwise 1, with the failed step on standard error.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <iostream>
#include <map>
#include <optional>
#include <string>

#include "api/core/API.h"
#include "api/core/ApiDeployment.h"
#include "foundation/HVConstants.h"
#include "foundation/Uuid.h"
#include "log/LogScrubber.h"
#include "log/OrvoLogger.h"
#include "platform/RunLoop.h"
#include "platform/http/HttpSession.h"
#include "platform/http/Reachability.h"
#include "platform/secret/FileSecretStore.h"

namespace fs = std::filesystem;
using namespace hv;
using namespace hv::api;

namespace {

constexpr auto kCallTimeout = std::chrono::seconds(30);

struct Options {
    std::string apiHost;
    std::string caBundle;
    std::string user = "demo@halvane.test";
    std::string password = "demo-password";
};

std::optional<Options> parseOptions(int argc, char** argv) {
    Options options;
    for (int i = 1; i + 1 < argc; i += 2) {
        const std::string flag = argv[i], value = argv[i + 1];
        if (flag == "--api-host")
            options.apiHost = value;
        else if (flag == "--ca-bundle")
            options.caBundle = value;
        else if (flag == "--user")
            options.user = value;
        else if (flag == "--password")
            options.password = value;
        else
            return std::nullopt;
    }
    if (argc % 2 == 0 || options.apiHost.empty() || options.caBundle.empty()) return std::nullopt;
    return options;
}

// The system check counts the network as down without a default route, which says nothing about a service
// on loopback: loopback URLs are always reachable here.
class LoopbackReachability final : public Reachability {
  public:
    bool isReachable(std::string_view url) const override {
        for (const char* prefix : {"https://127.", "https://localhost:", "https://[::1]"}) {
            if (url.starts_with(prefix)) return true;
        }
        return system_->isReachable(url);
    }

  private:
    std::shared_ptr<const Reachability> system_ = Reachability::system();
};

// Points the XDG base folders at sub-folders of a fresh temporary folder, so the demo touches none of the
// user's preferences, secrets or logs.
std::optional<fs::path> makeTemporaryHome() {
    std::string pattern = (fs::temp_directory_path() / "halvane-demo-XXXXXX").string();
    if (!::mkdtemp(pattern.data())) return std::nullopt;
    const fs::path home = pattern;
    for (const auto& [variable, folder] : {std::pair{"XDG_CONFIG_HOME", "config"},
                                           {"XDG_DATA_HOME", "data"},
                                           {"XDG_STATE_HOME", "state"},
                                           {"XDG_CACHE_HOME", "cache"}}) {
        std::error_code error;
        fs::create_directories(home / folder, error);
        if (error || ::setenv(variable, (home / folder).c_str(), 1) != 0) return std::nullopt;
    }
    return home;
}

// The newest day file of the log folder.
std::optional<fs::path> currentLogFile() {
    std::optional<fs::path> newest;
    std::error_code error;
    for (const auto& entry : fs::directory_iterator(log::OrvoLogger::defaultLogFolder(), error)) {
        if (entry.path().extension() == ".log" && (!newest || entry.path() > *newest)) newest = entry.path();
    }
    return newest;
}

class Demo {
  public:
    Demo(RunLoop& loop, const Options& options) : loop_(loop), options_(options) {}

    int run() {
        facade_.configure(
            ApiVersion::v1, HVConstants::consumerKey(), HVConstants::consumerSecret(),
            HVConstants::partnersId, randomUuidString(), HVConstants::tokenKeychainService,
            HVConstants::filterIds(),
            ApiUrl(std::make_shared<ApiV1Info>(options_.apiHost),
                   std::make_shared<DIPApiInfo>(options_.apiHost, HVConstants::dipApiAuthorization())));
        std::cout << "Halvane demo against " << facade_.baseUrl() << "\n";

        const auto status = call<Status>("service status", [&](auto done) { facade_.getStatus(done); });
        if (!status) return 1;
        std::cout << "Service: reachable, seen from " << status->ip;
        if (status->location)
            std::cout << " (" << status->location->city.value_or("?") << ", " << status->location->country
                      << ")";
        std::cout << "\n";

        const auto signedIn = call<User>(
            "sign-in", [&](auto done) { facade_.login(options_.user, options_.password, false, done); });
        if (!signedIn) return 1;
        const auto user = call<User>("account", [&](auto done) { facade_.getCurrentUser(true, done); });
        if (!user) return 1;
        printAccount(*user);

        const auto countries = call<CountryList>("country list", [&](auto done) {
            facade_.getCountries(ServerProfile::general, APIProtocol::wireguard, std::nullopt, std::nullopt,
                                 done);
        });
        const auto cities = call<CityList>("city list", [&](auto done) {
            facade_.getCities(APIProtocol::wireguard, std::nullopt, std::nullopt, std::nullopt, done);
        });
        if (!countries || !cities) return 1;
        printLocations(*countries, *cities);

        // The servers of the country the service places us in (or of the first listed one).
        const std::string home = status->location  ? status->location->countryCode
                                 : cities->empty() ? "DE"
                                                   : cities->front()->countryCode;
        const auto servers = call<ServerList>("server list", [&](auto done) {
            facade_.getGeneralServers(home, APIProtocol::wireguard, std::nullopt, std::nullopt, done);
        });
        if (!servers) return 1;
        std::cout << "Servers in " << home << ": " << servers->size();
        for (size_t i = 0; i < servers->size() && i < 3; ++i)
            std::cout << (i ? ", " : " (") << (*servers)[i]->apiName;
        std::cout << (servers->empty() ? "" : servers->size() > 3 ? ", ...)" : ")") << "\n";

        if (!call<std::monostate>("sign-out", [&](auto done) { facade_.logout(done); })) return 1;
        std::cout << "Signed out.\n";
        return 0;
    }

    ~Demo() {
        if (facade_.sessionManager()) facade_.sessionManager()->invalidateAndCancel();
        loop_.runFor(std::chrono::milliseconds(50));
    }

  private:
    // Starts one facade call and runs the main queue until it completes; prints the failure.
    template <class T>
    std::optional<T> call(const char* step,
                          const std::function<void(std::function<void(Result<T>)>)>& start) {
        // Shared with the completion, which may still run after a time-out, when the session is cancelled.
        auto result = std::make_shared<std::optional<Result<T>>>();
        start([result](Result<T> r) { result->emplace(std::move(r)); });
        const bool answered = loop_.runUntil([&] { return result->has_value(); }, kCallTimeout);
        std::cout << std::flush;  // keep the summary before the error when both go to one terminal
        if (!answered) {
            std::cerr << "halvane-demo: " << step << " failed: no answer within " << kCallTimeout.count()
                      << " s\n";
            return std::nullopt;
        }
        if (!(*result)->ok()) {
            std::cerr << "halvane-demo: " << step << " failed: " << describe((*result)->error()) << "\n";
            return std::nullopt;
        }
        return std::move((*result)->value());
    }

    static void printAccount(const User& user) {
        const auto& subscription = user.subscription;
        const auto& name = subscription.product.displayName;
        std::cout << "Signed in as " << user.username << " (account " << user.id << ")\n"
                  << "Plan: " << (name ? name->defaultName : "unknown") << ", " << subscription.daysLeft
                  << " days left, " << user.activatedDevices.value_or(0) << " of "
                  << subscription.product.plan.maxDevices << " devices in use\n";
    }

    static void printLocations(const CountryList& countries, const CityList& cities) {
        std::map<std::string, std::int64_t> serversByCountry;
        std::int64_t total = 0;
        for (const auto& city : cities) {
            serversByCountry[city->countryCode] += city->servers;
            total += city->servers;
        }
        std::cout << "Locations: " << countries.size() << " countries, " << cities.size() << " cities, "
                  << total << " servers\n";
        std::printf("  %-8s %-20s %8s %8s\n", "Country", "City", "Servers", "Load");
        for (size_t i = 0; i < cities.size() && i < 6; ++i) {
            const auto& city = *cities[i];
            const long long load = city.maxUsers > 0 ? city.users * 100 / city.maxUsers : 0;
            std::printf("  %-8s %-20s %8lld %7lld%%\n", city.countryCode.c_str(), city.name.c_str(),
                        static_cast<long long>(city.servers), load);
        }
        std::fflush(stdout);
    }

    RunLoop& loop_;
    const Options& options_;
    LoopbackReachability reachability_;
    API facade_{Clock::system(),
                std::shared_ptr<const Reachability>(&reachability_, [](const Reachability*) {})};
};

}  // namespace

int main(int argc, char** argv) {
    const auto options = parseOptions(argc, argv);
    if (!options) {
        std::cerr
            << "usage: halvane-demo --api-host HOST:PORT --ca-bundle FILE [--user NAME] [--password TEXT]\n";
        return 2;
    }
    const auto home = makeTemporaryHome();
    if (!home) {
        std::cerr << "halvane-demo: could not make a temporary folder\n";
        return 1;
    }
    HVConstants::registerSecrets();
    log::addMaskedSecret(options->password);
    log::OrvoLogger logger;
    logger.setup(true, log::LogLevel::info);

    RunLoop loop;
    MainQueue::install(&loop);
    SecretStore::setShared(std::make_shared<FileSecretStore>(FileSecretStore::defaultPath()));
    ApiDeployment::setCaBundlePath(options->caBundle);
    // No built-in meta proxies: an unreachable service is reported, not retried through other addresses.
    ApiDeployment::setDefaultMetaProxies("{}");

    int status;
    {
        Demo demo(loop, *options);
        status = demo.run();
    }
    MainQueue::install(nullptr);
    logger.flush();
    const auto logFile = currentLogFile();
    std::cout << "Preferences, secrets and logs: " << home->string() << "\n"
              << "Log file: " << (logFile ? logFile->string() : "(none written)") << "\n";
    if (status != 0) std::cerr << "halvane-demo: failed; see the log file for details\n";
    return status;
}
