/*
 * Judges a server's certificates with OpenSSL against a single pinned root. The session's hook
 * gathers the certificates from the handshake context, server's own first, and passes them to the
 * list overload, which verifies each in turn but lets only the first decide. The root itself is
 * decoded from Base64 text by certificateFromBase64; when that gave null, every evaluation is
 * refused. Numeric result codes serve the decision and, through trustResultName, the log lines.
 */
#include "api/core/HVPinnedCertificatesTrustEvaluator.h"

#include <openssl/evp.h>
#include <openssl/x509_vfy.h>

#include "api/core/ApiLog.h"
#include "log/LogScrubber.h"

namespace hv::api {
namespace {

// These codes must agree with the names in trustResultName.
constexpr int kProceed = 1;
constexpr int kUnspecified = 4;
constexpr int kRecoverableTrustFailure = 5;
constexpr int kFatalTrustFailure = 6;

void logDebug(const std::string& text, std::source_location where = std::source_location::current()) {
    logAt(log::LogLevel::debug, text, where);
}

// Errors that no later configuration can cure are fatal; the rest (expiry, unknown issuer) recoverable.
int resultForError(int error) {
    // Both outcomes refuse the server when they concern its own certificate; the difference shows
    // only in the log.
    switch (error) {
        case X509_V_ERR_CERT_SIGNATURE_FAILURE:
        case X509_V_ERR_CRL_SIGNATURE_FAILURE:
        case X509_V_ERR_CERT_REVOKED:
        case X509_V_ERR_UNABLE_TO_DECODE_ISSUER_PUBLIC_KEY:
            return kFatalTrustFailure;
        default:
            return kRecoverableTrustFailure;
    }
}

}  // namespace

std::string_view trustResultName(int code) {
    switch (code) {
        case 0:
            return "invalid";
        case 1:
            return "proceed";
        case 3:
            return "deny";
        case 4:
            return "unspecified";
        case 5:
            return "recoverableTrustFailure";
        case 6:
            return "fatalTrustFailure";
        case 7:
            return "otherError";
        default:
            return "unknown";
    }
}

HVPinnedCertificatesTrustEvaluator::CertificatePtr HVPinnedCertificatesTrustEvaluator::certificateFromBase64(
    std::string_view base64) {
    std::string clean;
    for (char c : base64) {
        if (c != ' ' && c != '\n' && c != '\r' && c != '\t') clean += c;
    }
    // Base64 text comes in groups of four characters, each giving three bytes, so any other length
    // is refused before decoding.
    if (clean.empty() || clean.size() % 4 != 0) return nullptr;
    std::string der(clean.size() / 4 * 3, '\0');
    const int written =
        EVP_DecodeBlock(reinterpret_cast<unsigned char*>(der.data()),
                        reinterpret_cast<const unsigned char*>(clean.data()), static_cast<int>(clean.size()));
    if (written < 0) return nullptr;
    size_t length = static_cast<size_t>(written);
    // EVP_DecodeBlock counts padding as zero bytes. "QUI=" reports 3 bytes, and the one '=' brings
    // the length down to the real 2.
    for (size_t i = clean.size(); i > 0 && clean[i - 1] == '=' && length > 0; --i) --length;
    const auto* bytes = reinterpret_cast<const unsigned char*>(der.data());
    X509* certificate = d2i_X509(nullptr, &bytes, static_cast<long>(length));
    // d2i_X509 moves bytes past what it has read. Stopping short of the end means that other data
    // follows the certificate, and the text is refused. X509_free accepts null, so one branch
    // covers both cases.
    if (!certificate || bytes != reinterpret_cast<const unsigned char*>(der.data()) + length) {
        X509_free(certificate);
        return nullptr;
    }
    return CertificatePtr(certificate, X509_free);
}

std::optional<ServerTrustError> HVPinnedCertificatesTrustEvaluator::evaluate(
    const std::vector<X509*>& serverCertificates, const std::string& host) const {
    HV_API_LOG_VERBOSE("evaluate(_:forHost:)");
    // Without a pinned root there is nothing to verify against, so this comes before any look at
    // the server's list.
    if (!certificate_) return ServerTrustError{ServerTrustError::Kind::noCertificatesFound, host};
    const ServerTrustError pinningFailed{ServerTrustError::Kind::certificatePinningFailed, host};
    if (serverCertificates.empty()) return pinningFailed;

    for (size_t position = 0; position < serverCertificates.size(); ++position) {
        // Each certificate is verified with the server's other certificates as untrusted intermediates and
        // the pinned root as the only trust anchor; the system's roots are never consulted.
        std::unique_ptr<X509_STORE, decltype(&X509_STORE_free)> store(X509_STORE_new(), X509_STORE_free);
        std::unique_ptr<X509_STORE_CTX, decltype(&X509_STORE_CTX_free)> context(X509_STORE_CTX_new(),
                                                                                X509_STORE_CTX_free);
        // The deleter frees only the stack. The certificates in it are borrowed from the caller
        // and must outlive this call.
        std::unique_ptr<STACK_OF(X509), void (*)(STACK_OF(X509)*)> untrusted(
            sk_X509_new_null(), [](STACK_OF(X509) * s) { sk_X509_free(s); });
        for (size_t i = 0; i < serverCertificates.size(); ++i) {
            if (i != position) sk_X509_push(untrusted.get(), serverCertificates[i]);
        }
        // The context keeps a pointer to the store, so the anchor added to the store further down
        // is still seen by the verification.
        if (!store || !context || !untrusted ||
            X509_STORE_CTX_init(context.get(), store.get(), serverCertificates[position], untrusted.get()) !=
                1) {
            logDebug("SecTrust failed: host: " + host + " | X509CreateStatus: " + std::to_string(-1));
            // A setup failure refuses the server only for its own certificate; for the others it
            // just ends their turn.
            if (position == 0) return pinningFailed;
            continue;
        }
        logDebug("Entering Trust Evaluation Step for host: " + host + " | X509CreateStatus: 0");
        // If this fails the store stays empty, no chain can reach an anchor, and the verification
        // below fails.
        if (X509_STORE_add_cert(store.get(), certificate_.get()) != 1) {
            logDebug("Setting anchor certs failed: " + std::to_string(-1));
        }
        int result = kProceed;
        if (X509_verify_cert(context.get()) != 1) {
            const int error = X509_STORE_CTX_get_error(context.get());
            logDebug(std::string("Error in Evaluation: ") + X509_verify_cert_error_string(error) + ")");
            result = resultForError(error);
        }
        // Returning here at position 0 means that the remaining certificates are examined only
        // after the server's own has been accepted.
        logDebug("TrustResult: " + std::string(trustResultName(result)));
        // Only the server's own certificate decides; the results of the others are for the log.
        if (position == 0 && result != kProceed && result != kUnspecified) return pinningFailed;
    }
    return std::nullopt;
}

bool HVPinnedCertificatesTrustEvaluator::evaluate(X509_STORE_CTX* context, const std::string& host) const {
    std::vector<X509*> certificates;
    // The get0 calls hand out borrowed pointers, so nothing is freed here, and the list is valid
    // only as long as the context.
    X509* leaf = X509_STORE_CTX_get0_cert(context);
    if (leaf) certificates.push_back(leaf);
    if (STACK_OF(X509)* presented = X509_STORE_CTX_get0_untrusted(context)) {
        for (int i = 0; i < sk_X509_num(presented); ++i) {
            X509* certificate = sk_X509_value(presented, i);
            // The presented list can contain the server's own certificate again. Skipping it keeps
            // it from also being offered as its own intermediate and from being verified twice.
            if (leaf && X509_cmp(certificate, leaf) == 0) continue;
            certificates.push_back(certificate);
        }
    }
    return !evaluate(certificates, host).has_value();
}

}  // namespace hv::api
