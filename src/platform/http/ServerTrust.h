#pragma once

#include <functional>
#include <memory>
#include <string>

#include <openssl/x509.h>

namespace hv {

// Decides whether the certificate chain a server presented during the TLS handshake is trusted.
class ServerTrustEvaluator {
  public:
    virtual ~ServerTrustEvaluator() = default;
    // `context` holds the server's leaf (X509_STORE_CTX_get0_cert) and the rest of the presented chain
    // (X509_STORE_CTX_get0_untrusted); `host` is the URL's host. Runs on the session's thread, or on a
    // sender's thread when a request written there has to connect anew.
    virtual bool evaluate(X509_STORE_CTX* context, const std::string& host) const = 0;
};

// How the session treats the server of one host.
struct ServerTrustChoice {
    enum class Kind : int {
        defaultEvaluation = 0,  // the session's CA bundle plus the host-name check
        custom = 1,             // `evaluator` alone decides; no host-name check by the session
        refuse = 2,             // fail the request without connecting
    };
    Kind kind = Kind::defaultEvaluation;
    std::shared_ptr<const ServerTrustEvaluator> evaluator;

    static ServerTrustChoice byDefault() { return {}; }
    static ServerTrustChoice refused() { return {Kind::refuse, nullptr}; }
    static ServerTrustChoice with(std::shared_ptr<const ServerTrustEvaluator> e) {
        return {Kind::custom, std::move(e)};
    }
};

// Picks the treatment by host name (called once per request, before it starts). Must be thread-safe.
using ServerTrustPolicy = std::function<ServerTrustChoice(const std::string& host)>;

}  // namespace hv
