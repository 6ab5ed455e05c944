#pragma once

#include <chrono>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "emulator/ClientServices.h"
#include "emulator/EmulatorData.h"
#include "emulator/RecordedRequest.h"
#include "emulator/SupportServices.h"
#include "emulator/VpnSignIns.h"

namespace hv::emulator {

class RecordingHttpsServer;

struct EmulatorOptions {
    std::string host = "127.0.0.1";
    int port = 0;  // 0: any free port
    std::string certificatePath;
    std::string keyPath;
    // Empty: any consumer key is taken; otherwise requests must carry this key and secret.
    std::string consumerKey;
    std::string consumerSecret;
    std::string demoUser = "demo@halvane.test";
    std::string demoPassword = "demo-password";
    int maxDevices = 5;
    std::string countryCode = "DE";  // where the service places the client
    // Answer of POST servers/meta: an object from country code to address texts. A non-empty key must match
    // the request's "key".
    nlohmann::json metaProxies = nlohmann::json::object();
    std::string metaProxiesKey;
    // The dedicated-IP service: records by token (the service's shape, "expired_at" as a date object), and
    // the Authorization value token updates must carry (empty: any).
    std::map<std::string, nlohmann::json> dedicatedIPs;
    std::string dipAuthorization;
    // Both set: every server is listed under this name and address instead of its generated ones.
    std::string serverDnsName;
    std::string serverIp;
    // Non-zero: every server also lists an OpenVPN TCP configuration on this port (the TCP probe's target).
    int openVpnTcpPort = 0;
    // The captive-portal endpoints the status names, as {"url", "expectedResponse"} objects.
    nlohmann::json captiveEndpoints = nlohmann::json::array();
    // Feature flags, crash reports, update feeds and analytics of the application.
    ClientServices::Options clientServices;
    // Where the sign-ins of the handed-out tokens go for the local VPN server (VpnSignIns); empty: nowhere.
    std::string vpnSignInsPath;
    // Told of each support report finished and each help-desk ticket filed (SupportServices), on the
    // server's thread.
    std::function<void(const std::string& line)> received;
};

// A canned answer for requests of one method and path.
struct ScriptedAnswer {
    int status = 200;
    std::vector<std::pair<std::string, std::string>> headers;
    std::string body;
    std::chrono::milliseconds delay{0};
};

// The provider's REST API (version 1, under "/hv/") on loopback over HTTPS, with a demo account, a generated
// server list and a log of every request as it arrived.
class ServiceEmulator {
  public:
    explicit ServiceEmulator(EmulatorOptions options);
    ~ServiceEmulator();
    ServiceEmulator(const ServiceEmulator&) = delete;
    ServiceEmulator& operator=(const ServiceEmulator&) = delete;

    bool start();
    void stop();
    int port() const { return port_; }
    // "127.0.0.1:8443": what the client uses as its API host.
    std::string hostAndPort() const;

    std::vector<RecordedRequest> requests() const;
    void clearRequests();

    // The next `times` requests (every request when times is 0) whose method matches (empty: any) and whose
    // path below "/hv/" equals `path` (or whose whole path does, for a `path` starting with "/") get `answer`
    // instead of the normal one.
    void script(const std::string& method, const std::string& path, ScriptedAnswer answer, int times = 1);
    // 429 with "Retry-After: seconds" for the next `times` requests of the path (0: until cleared).
    void rateLimit(const std::string& path, int retryAfterSeconds, int times = 1);
    void clearScripts();
    // Adds or replaces the dedicated-IP service's record of a token (the service moving an address).
    void setDedicatedIP(const std::string& token, nlohmann::json record);

    const EmulatorData& data() const { return data_; }
    // The feedback module's support-report service and help desk, under "/api/v2/".
    const SupportServices& support() const { return support_; }
    const ClientServices& clientServices() const { return clientServices_; }

  private:
    struct Script {
        std::string method;
        std::string path;
        ScriptedAnswer answer;
        int remaining;  // 0: unlimited
    };
    struct Account {
        long long id;
        std::string username;
        std::string password;
        std::string email;
    };
    struct Token {
        std::string secret;
        std::string username;
        std::string machineName;
        long long deviceId;
    };
    struct Reply;

    Reply handle(const RecordedRequest& request);
    Reply handleApi(const RecordedRequest& request, const std::string& path);
    // The dedicated-IP token service, directly ("/v1/public/ips/tokens", "/dip/prolong") or below "/dip/".
    std::optional<Reply> handleDip(const RecordedRequest& request);
    const Account* authenticatedAccount(const RecordedRequest& request, bool& consumerOk) const;
    nlohmann::json userJson(const Account& account) const;
    nlohmann::json statusJson() const;
    std::string newToken(const char* prefix);
    // After every change of tokens_, with mutex_ held.
    void publishSignIns() const;

    const EmulatorOptions options_;
    EmulatorData data_;
    SupportServices support_;
    ClientServices clientServices_;
    VpnSignIns signIns_;
    std::unique_ptr<RecordingHttpsServer> server_;
    std::thread thread_;
    int port_ = 0;

    mutable std::mutex mutex_;
    std::vector<RecordedRequest> log_;
    std::vector<Script> scripts_;
    std::map<std::string, Account> accounts_;             // by user name
    std::map<std::string, Token> tokens_;                 // by token
    std::map<std::string, nlohmann::json> dedicatedIPs_;  // the service's records, by token
    long long nextId_ = 70001;
    unsigned long long tokenCounter_ = 0;
};

}  // namespace hv::emulator
