#pragma once

#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <openssl/x509.h>

#include "platform/http/ServerTrust.h"

namespace hv::api {

// Why a server's certificates were refused.
struct ServerTrustError {
    enum class Kind : int {
        noCertificatesFound = 0,       // the evaluator has no pinned root
        certificatePinningFailed = 1,  // the server's chain does not lead to the pinned root
    };
    Kind kind;
    std::string host;
};

// Trust result names of the evaluation log lines, by code: 0 "invalid", 1 "proceed", 2 "unknown", 3 "deny",
// 4 "unspecified", 5 "recoverableTrustFailure", 6 "fatalTrustFailure", 7 "otherError", others "unknown".
std::string_view trustResultName(int code);

// Trusts a server addressed by IPv4 literal when its certificate chains to the pinned root, which is the only
// anchor: the presented intermediates complete the chain, validity dates are checked, the host name is not
// (a meta proxy has none). Immutable, so one instance serves every connection of a session at once.
class HVPinnedCertificatesTrustEvaluator : public ServerTrustEvaluator {
  public:
    using CertificatePtr = std::shared_ptr<X509>;

    explicit HVPinnedCertificatesTrustEvaluator(CertificatePtr certificate)
        : certificate_(std::move(certificate)) {}

    const CertificatePtr& certificate() const { return certificate_; }

    // The server's certificates, its own first; none when trusted.
    std::optional<ServerTrustError> evaluate(const std::vector<X509*>& serverCertificates,
                                             const std::string& host) const;
    // The HTTP session's hook: the certificates the server presented during the handshake.
    bool evaluate(X509_STORE_CTX* context, const std::string& host) const override;

    // DER bytes as Base64 text (blanks and line breaks allowed) into a certificate; null when either fails.
    static CertificatePtr certificateFromBase64(std::string_view base64);

  private:
    CertificatePtr certificate_;
};

}  // namespace hv::api
