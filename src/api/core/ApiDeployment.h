#pragma once

#include <string>

namespace hv::api {

// Deployment values of the API client that are not compiled in for good: the service's pinned root for meta
// proxies, the access key of the meta-proxy list, the built-in meta-proxy list, the version-2 base URL and
// the CA bundle of the default server-trust evaluation. The application sets them once at launch from its
// configuration; each has a shipped default. Thread safe. Secrets among them are masked in every log.
class ApiDeployment {
  public:
    ApiDeployment() = delete;

    // DER bytes of the root certificate meta proxies chain to, as Base64 text.
    static std::string pinnedRootCertificate();
    static void setPinnedRootCertificate(std::string base64);

    // The "key" of the meta-proxy list request.
    static std::string metaProxiesAccessKey();
    static void setMetaProxiesAccessKey(std::string key);

    // JSON object from country code to an array of IPv4 address texts: the list used until the service
    // sends one.
    static std::string defaultMetaProxies();
    static void setDefaultMetaProxies(std::string json);

    static std::string apiVersion2BaseUrl();
    static void setApiVersion2BaseUrl(std::string url);

    // PEM bundle for the default evaluation of named hosts; empty means the system's bundle.
    static std::string caBundlePath();
    static void setCaBundlePath(std::string path);

    // Logs, once per process (again after reset()), each shipped placeholder still in use: the pinned root
    // and the meta-proxy list only make the fall-back work once a deployment sets the service's own.
    static void logPlaceholders();

    // Back to the shipped defaults (tests).
    static void reset();
};

}  // namespace hv::api
