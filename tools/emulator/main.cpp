// halvane-emulator: the provider's REST API on loopback for development and tests.
//
//   halvane-emulator [--host 127.0.0.1] [--port 8443] [--cert FILE --key FILE] [--consumer-key K
//                    --consumer-secret S] [--country DE] [--rate-limit PATH=SECONDS]...
//                    [--server-address DNSNAME=IP] [--vpn-sign-ins FILE]
//
// Besides the API it serves the application's other services on the same address (report service, help
// desk, feature flags, crash reports, update feeds, analytics); it prints the address of each.
//
// Every support report it receives in full, and every help-desk ticket, is printed as a line "received ...".
//
// Without --cert/--key it makes a self-signed certificate in a temporary folder and prints its path: give
// that file to the client as its CA bundle. --vpn-sign-ins FILE keeps the handed-out tokens there for the
// local VPN server of the run (tools/run-peers), which signs them in over IKEv2.
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <iostream>
#include <string>

#include "emulator/SelfSignedCertificate.h"
#include "emulator/ServiceEmulator.h"

namespace {
volatile std::sig_atomic_t gStop = 0;
// The crash-reporting address needs a public key of hex digits; the emulator takes any.
constexpr const char* kCrashKey = "0123456789abcdef0123456789abcdef";
}  // namespace

int main(int argc, char** argv) {
    hv::emulator::EmulatorOptions options;
    options.port = 8443;
    // The update feeds offer the release this emulator was built with: the application is up to date.
    options.clientServices.shortVersion = HV_EMULATOR_APP_VERSION;
    options.clientServices.build = HV_EMULATOR_APP_BUILD;
    options.received = [](const std::string& line) { std::cout << line << std::endl; };
    std::vector<std::pair<std::string, int>> limits;
    for (int i = 1; i + 1 < argc; i += 2) {
        const std::string flag = argv[i], value = argv[i + 1];
        if (flag == "--host")
            options.host = value;
        else if (flag == "--port")
            options.port = std::atoi(value.c_str());
        else if (flag == "--cert")
            options.certificatePath = value;
        else if (flag == "--key")
            options.keyPath = value;
        else if (flag == "--consumer-key")
            options.consumerKey = value;
        else if (flag == "--consumer-secret")
            options.consumerSecret = value;
        else if (flag == "--country")
            options.countryCode = value;
        else if (flag == "--server-address" && value.find('=') != std::string::npos) {
            options.serverDnsName = value.substr(0, value.find('='));
            options.serverIp = value.substr(value.find('=') + 1);
        } else if (flag == "--vpn-sign-ins") {
            options.vpnSignInsPath = value;
        } else if (flag == "--rate-limit" && value.find('=') != std::string::npos) {
            limits.emplace_back(value.substr(0, value.find('=')),
                                std::atoi(value.c_str() + value.find('=') + 1));
        } else {
            std::cerr << "unknown option " << flag << "\n";
            return 2;
        }
    }
    if (options.certificatePath.empty()) {
        std::string pattern = (std::filesystem::temp_directory_path() / "halvane-emulator-XXXXXX").string();
        if (!::mkdtemp(pattern.data()) ||
            !hv::emulator::writeSelfSignedCertificate(pattern, options.certificatePath, options.keyPath)) {
            std::cerr << "could not make a certificate\n";
            return 1;
        }
    }
    hv::emulator::ServiceEmulator emulator(options);
    for (const auto& [path, seconds] : limits) emulator.rateLimit(path, seconds, 0);
    if (!emulator.start()) {
        std::cerr << "could not listen on " << options.host << ":" << options.port << "\n";
        return 1;
    }
    const std::string base = "https://" + emulator.hostAndPort();
    std::cout << "API host: " << emulator.hostAndPort() << "\nbase URL: " << base
              << "/hv\nreport service: " << base << "/api/v2/report\nhelp desk: " << base
              << "\nfeature flags: " << base << "\ncrash reports: https://" << kCrashKey << "@"
              << emulator.hostAndPort() << "/7\nupdate feeds: " << base
              << "/mac/updates/\nanalytics: " << base << "/track\nCA bundle: " << options.certificatePath
              << "\ndemo account: " << options.demoUser << " / " << options.demoPassword << std::endl;
    std::signal(SIGINT, [](int) { gStop = 1; });
    std::signal(SIGTERM, [](int) { gStop = 1; });
    while (!gStop) ::pause();
    emulator.stop();
    return 0;
}
