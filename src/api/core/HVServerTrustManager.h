#pragma once

#include <map>
#include <memory>
#include <string>
#include <vector>

#include "api/core/HVPinnedCertificatesTrustEvaluator.h"
#include "platform/http/ServerTrust.h"

namespace hv::api {

// Tells the HTTP session, host by host, how a server's certificate is judged: IPv4 literals (meta proxies)
// by the pinned-root evaluator, named hosts by the default evaluation (system roots, host-name check), and
// every host not in the list is refused before anything is sent. Immutable after construction.
class HVServerTrustManager {
  public:
    // The pinned root is read from ApiDeployment. A host listed twice keeps its later mapping. A host given
    // with a port ("localhost:8443") is matched by its name part, which is what the session asks about.
    explicit HVServerTrustManager(const std::vector<std::string>& hosts);
    HVServerTrustManager(const std::vector<std::string>& hosts,
                         HVPinnedCertificatesTrustEvaluator::CertificatePtr pinnedRoot);

    // How the session treats this host (as it appears in the URL, without port).
    ServerTrustChoice choice(const std::string& host) const;
    // The session's policy; it keeps the manager alive.
    static ServerTrustPolicy policy(std::shared_ptr<const HVServerTrustManager> manager);

    const std::shared_ptr<const HVPinnedCertificatesTrustEvaluator>& pinnedEvaluator() const {
        return pinned_;
    }

  private:
    std::shared_ptr<const HVPinnedCertificatesTrustEvaluator> pinned_;
    std::map<std::string, bool> pinnedByHost_;  // host -> whether the pinned evaluator serves it
};

}  // namespace hv::api
