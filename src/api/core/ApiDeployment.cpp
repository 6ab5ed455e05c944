/*
 * Holds the deployment's settings for the whole process in one Values object behind one mutex.
 * Getters return copies and setters replace a single field, so a reader that comes between two
 * setter calls can see one new and one old value. The shipped settings apply until a setter
 * changes them, and reset brings them back. Access keys are also registered with the log for
 * masking, whether shipped or set later.
 */
#include "api/core/ApiDeployment.h"

#include <mutex>
#include <utility>

#include "api/core/ApiLog.h"

namespace hv::api {
namespace {

// A placeholder whose private key was thrown away when it was made: no meta proxy chains to it until a
// deployment configures the service's own root.
constexpr const char* kShippedPinnedRoot =
    "MIIB5TCCAYugAwIBAgIUWXnAPd5u/"
    "INqoSOBx2LZf9DAFOAwCgYIKoZIzj0EAwIwSDEVMBMGA1UECgwMSGFsdmFuZSBMYWJzMS8wLQYDVQQDDCZIYWx2YW5lIE1ldGEgUHJve"
    "HkgUm9vdCAodW5jb25maWd1cmVkKTAeFw0yNjEyMTQxNDQ0NDRaFw00NjEyMDkxNDQ0NDRaMEgxFTATBgNVBAoMDEhhbHZhbmUgTGFic"
    "zEvMC0GA1UEAwwmSGFsdmFuZSBNZXRhIFByb3h5IFJvb3QgKHVuY29uZmlndXJlZCkwWTATBgcqhkjOPQIBBggqhkjOPQMBBwNCAAQPI"
    "KKQNiv7MLW/ZydbMcvvmbRcjCufASIYPEnuOco+gscg5G4j7U9/"
    "mv9i1gRCkJGkKa9xkTM9Gl4fq6La7d41o1MwUTAdBgNVHQ4EFgQUmymrbB3Om+2DPGdCT1iBfBn/"
    "56wwHwYDVR0jBBgwFoAUmymrbB3Om+2DPGdCT1iBfBn/56wwDwYDVR0TAQH/BAUwAwEB/"
    "zAKBggqhkjOPQQDAgNIADBFAiBItNDmqkfujhN2FuvSLTblTh39lpWhowo2wX0ZVW4qKwIhAKnLzIguvccifykZ1BCUCPlvVYQ+"
    "1sv6SNnPbjI08sr2";

// Placeholder addresses from the documentation ranges: they never route anywhere, so a client without a
// configured list reaches no meta proxy rather than a stranger's machine.
constexpr const char* kShippedMetaProxies = R"({
  "AT": ["192.0.2.40"], "AU": ["203.0.113.20", "203.0.113.21"], "BE": ["192.0.2.44"],
  "BR": ["203.0.113.30"], "CA": ["198.51.100.20", "198.51.100.21"], "CH": ["192.0.2.48", "192.0.2.49"],
  "CZ": ["192.0.2.52"], "DE": ["192.0.2.10", "192.0.2.11", "192.0.2.12"], "DK": ["192.0.2.56"],
  "ES": ["192.0.2.60", "192.0.2.61"], "FI": ["192.0.2.64"], "FR": ["192.0.2.20", "192.0.2.21"],
  "GB": ["192.0.2.30", "192.0.2.31"], "HK": ["203.0.113.40"], "IE": ["192.0.2.68"],
  "IT": ["192.0.2.72", "192.0.2.73"], "JP": ["203.0.113.10", "203.0.113.11"], "NL": ["192.0.2.80", "192.0.2.81"],
  "NO": ["192.0.2.84"], "PL": ["192.0.2.88"], "SE": ["192.0.2.92", "192.0.2.93"], "SG": ["203.0.113.50"],
  "US": ["198.51.100.10", "198.51.100.11", "198.51.100.12"], "ZA": ["203.0.113.60"]
})";

// The member initialisers are the shipped configuration: both the first use and reset start from a
// default-constructed object.
struct Values {
    std::string pinnedRoot = kShippedPinnedRoot;
    std::string accessKey = "oof2mgqr3kuufuqqdha6acy1uay9h5wl2";
    std::string metaProxies = kShippedMetaProxies;
    std::string v2BaseUrl = "https://api.halvane.example/v2";
    std::string caBundle;
    // Part of the values, so reset clears it and the warnings can be logged once more.
    bool placeholdersLogged = false;
};

// Created on first use, so that static initialisers in other source files can already call the
// getters and setters.
std::mutex& mutex() {
    static std::mutex m;
    return m;
}

// Call only with the mutex held, as the reference leads straight to the shared fields. The
// initialiser runs under that lock too, and the mutex is not recursive: addMaskedSecret must not
// call back into ApiDeployment.
Values& values() {
    static Values v = [] {
        Values fresh;
        log::addMaskedSecret(fresh.accessKey);
        return fresh;
    }();
    return v;
}

// The member pointer selects the field. The copy is made before the lock is released, so a later
// set cannot change the text a caller holds.
std::string get(std::string Values::*field) {
    std::lock_guard lock(mutex());
    return values().*field;
}

void set(std::string Values::*field, std::string value) {
    std::lock_guard lock(mutex());
    values().*field = std::move(value);
}

}  // namespace

std::string ApiDeployment::pinnedRootCertificate() {
    return get(&Values::pinnedRoot);
}
void ApiDeployment::setPinnedRootCertificate(std::string base64) {
    set(&Values::pinnedRoot, std::move(base64));
}
std::string ApiDeployment::metaProxiesAccessKey() {
    return get(&Values::accessKey);
}
void ApiDeployment::setMetaProxiesAccessKey(std::string key) {
    // Registered before it is stored, so no getter can return a key that the log has not been told
    // about. It also has to precede the move, which gives the text away.
    log::addMaskedSecret(key);
    set(&Values::accessKey, std::move(key));
}
std::string ApiDeployment::defaultMetaProxies() {
    return get(&Values::metaProxies);
}
void ApiDeployment::setDefaultMetaProxies(std::string json) {
    set(&Values::metaProxies, std::move(json));
}
std::string ApiDeployment::apiVersion2BaseUrl() {
    return get(&Values::v2BaseUrl);
}
void ApiDeployment::setApiVersion2BaseUrl(std::string url) {
    set(&Values::v2BaseUrl, std::move(url));
}
std::string ApiDeployment::caBundlePath() {
    return get(&Values::caBundle);
}
void ApiDeployment::setCaBundlePath(std::string path) {
    set(&Values::caBundle, std::move(path));
}
// Call it after the deployment has been configured: the first call decides what is reported, and
// later ones return at once until reset.
void ApiDeployment::logPlaceholders() {
    bool rootPlaceholder = false;
    bool listPlaceholder = false;
    {
        std::lock_guard lock(mutex());
        // Reading and setting the flag in one step under the lock lets only one of several
        // simultaneous callers go on to log.
        if (std::exchange(values().placeholdersLogged, true)) return;
        // Compares the text, not whether a setter ran: setting the shipped value again still
        // counts as a placeholder.
        rootPlaceholder = values().pinnedRoot == kShippedPinnedRoot;
        listPlaceholder = values().metaProxies == kShippedMetaProxies;
    }
    // Both answers were taken under the lock, which is released by now, so logging does not hold
    // up other users of the settings.
    if (rootPlaceholder) {
        HV_API_LOG_WARNING("The pinned root of the meta proxies is a placeholder: no meta proxy is trusted.");
    }
    if (listPlaceholder) {
        HV_API_LOG_WARNING(
            "The built-in meta-proxy list holds placeholder addresses: none is reached until the service "
            "sends "
            "its list.");
    }
}

void ApiDeployment::reset() {
    std::lock_guard lock(mutex());
    values() = Values{};
    // The initialiser in values() runs only once, so the restored key is registered again here.
    log::addMaskedSecret(values().accessKey);
}

}  // namespace hv::api
