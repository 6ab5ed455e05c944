/*
 * Checks a server's certificate chain with OpenSSL against the authorities of one PEM bundle. The
 * Qt certificates are re-read as OpenSSL objects, the leaf becomes the certificate to verify, and
 * the rest only help to build a path. Every failure on the way gives false.
 */
#include "ui/banner/BannerCertificateTrust.h"

#include <openssl/x509.h>
#include <openssl/x509_vfy.h>
#include <openssl/x509v3.h>

#include <memory>
#include <vector>

namespace hv::ui {

namespace {

using Certificate = std::unique_ptr<X509, decltype(&X509_free)>;

Certificate fromQt(const QSslCertificate& certificate) {
    // The DER bytes must stay alive during the parse, and d2i_X509 advances the pointer it is
    // given, hence the separate variable. Undecodable data gives a null certificate.
    const QByteArray der = certificate.toDer();
    const auto* bytes = reinterpret_cast<const unsigned char*>(der.constData());
    return Certificate(d2i_X509(nullptr, &bytes, der.size()), &X509_free);
}

}  // namespace

bool isChainTrustedByBundle(const QList<QSslCertificate>& chain, const QString& host,
                            const std::string& bundlePath) {
    // An empty host must stop here, because OpenSSL takes an empty name as a request for no name
    // check.
    if (chain.isEmpty() || bundlePath.empty() || host.isEmpty()) return false;
    std::unique_ptr<X509_STORE, decltype(&X509_STORE_free)> store(X509_STORE_new(), &X509_STORE_free);
    if (!store || X509_STORE_load_file(store.get(), bundlePath.c_str()) != 1) return false;

    std::vector<Certificate> certificates;
    for (const auto& certificate : chain) {
        certificates.push_back(fromQt(certificate));
        if (!certificates.back()) return false;
    }
    // The stack only borrows the certificates.
    auto freeStack = [](STACK_OF(X509) * stack) { sk_X509_free(stack); };
    std::unique_ptr<STACK_OF(X509), decltype(freeStack)> untrusted(sk_X509_new_null(), freeStack);
    // Starts at 1 because the leaf is passed separately: of three certificates, 1 and 2 are
    // pushed. A root sent by the server gains no trust from being in this list.
    for (std::size_t i = 1; i < certificates.size(); ++i)
        sk_X509_push(untrusted.get(), certificates[i].get());

    std::unique_ptr<X509_STORE_CTX, decltype(&X509_STORE_CTX_free)> context(X509_STORE_CTX_new(),
                                                                            &X509_STORE_CTX_free);
    if (!context ||
        X509_STORE_CTX_init(context.get(), store.get(), certificates.front().get(), untrusted.get()) != 1)
        return false;
    X509_VERIFY_PARAM* parameters = X509_STORE_CTX_get0_param(context.get());
    X509_VERIFY_PARAM_set_purpose(parameters, X509_PURPOSE_SSL_SERVER);
    const std::string name = host.toStdString();
    if (X509_VERIFY_PARAM_set1_ip_asc(parameters, name.c_str()) != 1 &&
        X509_VERIFY_PARAM_set1_host(parameters, name.c_str(), name.size()) != 1)
        return false;
    return X509_verify_cert(context.get()) == 1;
}

}  // namespace hv::ui
