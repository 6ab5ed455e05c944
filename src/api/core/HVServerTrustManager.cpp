/*
 * Decides per host which kind of certificate check applies. The constructor turns the host list
 * into a map from name to a pinned flag, with one evaluator shared by all pinned hosts; choice
 * looks a host up in it, and policy wraps choice as a function for the HTTP session.
 */
#include "api/core/HVServerTrustManager.h"

#include "api/core/ApiDeployment.h"
#include "api/core/ApiLog.h"
#include "api/core/Ipv4Literal.h"

namespace hv::api {
namespace {

// "name:443" -> "name"; texts with more than one colon (IPv6) are left as they are.
std::string withoutPort(const std::string& host) {
    // Only a single colon followed by digits alone counts as a port: "localhost:8443" gives
    // "localhost", while "::1", "name:" and "name:x" come back unchanged.
    const auto colon = host.rfind(':');
    if (colon == std::string::npos || host.find(':') != colon || colon + 1 == host.size()) return host;
    for (size_t i = colon + 1; i < host.size(); ++i) {
        if (host[i] < '0' || host[i] > '9') return host;
    }
    return host.substr(0, colon);
}

}  // namespace

HVServerTrustManager::HVServerTrustManager(const std::vector<std::string>& hosts)
    : HVServerTrustManager(hosts, [] {
          auto root = HVPinnedCertificatesTrustEvaluator::certificateFromBase64(
              ApiDeployment::pinnedRootCertificate());
          // Without a readable root no meta proxy can be trusted: they are all refused.
          if (!root)
              HV_API_LOG_ERROR("The pinned root certificate cannot be read; meta proxies will be refused.");
          return root;
      }()) {}

HVServerTrustManager::HVServerTrustManager(const std::vector<std::string>& hosts,
                                           HVPinnedCertificatesTrustEvaluator::CertificatePtr pinnedRoot)
    : pinned_(std::make_shared<HVPinnedCertificatesTrustEvaluator>(std::move(pinnedRoot))) {
    for (const auto& host : hosts) pinnedByHost_[withoutPort(host)] = isIPv4Literal(host);
}

ServerTrustChoice HVServerTrustManager::choice(const std::string& host) const {
    // The lookup is exact and case-sensitive, so the host must be spelled as in the list.
    const auto found = pinnedByHost_.find(host);
    if (found == pinnedByHost_.end()) return ServerTrustChoice::refused();
    return found->second ? ServerTrustChoice::with(pinned_) : ServerTrustChoice::byDefault();
}

ServerTrustPolicy HVServerTrustManager::policy(std::shared_ptr<const HVServerTrustManager> manager) {
    // The manager is dereferenced on every call of the policy and must not be null.
    return [manager = std::move(manager)](const std::string& host) { return manager->choice(host); };
}

}  // namespace hv::api
