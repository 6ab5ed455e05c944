/*
 * Creates a P-256 key and a certificate signed with that same key, then stores both as PEM files
 * for a local TLS server. The certificate is completed in memory, extensions included, before it
 * is signed, and files are opened only after signing has succeeded.
 */
#include "emulator/SelfSignedCertificate.h"

#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>
#include <sys/stat.h>

#include <cstdio>
#include <memory>

namespace hv::emulator {
namespace {
struct FileCloser {
    void operator()(FILE* f) const { std::fclose(f); }
};
}  // namespace

bool writeSelfSignedCertificate(const std::string& folder, std::string& certificatePath,
                                std::string& keyPath) {
    std::unique_ptr<EVP_PKEY, decltype(&EVP_PKEY_free)> key(EVP_EC_gen("P-256"), EVP_PKEY_free);
    std::unique_ptr<X509, decltype(&X509_free)> cert(X509_new(), X509_free);
    if (!key || !cert) return false;
    // The field counts from zero, so 2 means X.509 version 3, which extensions require.
    X509_set_version(cert.get(), 2);
    ASN1_INTEGER_set(X509_get_serialNumber(cert.get()), 1);
    // Starting an hour in the past tolerates a client clock that runs slightly behind.
    X509_gmtime_adj(X509_getm_notBefore(cert.get()), -3600);
    X509_gmtime_adj(X509_getm_notAfter(cert.get()), 24 * 3600);
    X509_set_pubkey(cert.get(), key.get());
    X509_NAME* name = X509_get_subject_name(cert.get());
    X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC,
                               reinterpret_cast<const unsigned char*>("halvane-emulator"), -1, -1, 0);
    // Issuer and subject are the same name, as a self-signed certificate needs.
    X509_set_issuer_name(cert.get(), name);
    X509V3_CTX ctx;
    X509V3_set_ctx_nodb(&ctx);
    X509V3_set_ctx(&ctx, cert.get(), cert.get(), nullptr, nullptr, 0);
    for (const auto& [nid, value] : {std::pair{NID_subject_alt_name, "IP:127.0.0.1,IP:::1,DNS:localhost"},
                                     std::pair{NID_basic_constraints, "critical,CA:TRUE"}}) {
        X509_EXTENSION* ext = X509V3_EXT_conf_nid(nullptr, &ctx, nid, value);
        if (!ext) return false;
        // X509_add_ext stores a copy, so the extension made here must still be freed.
        X509_add_ext(cert.get(), ext, -1);
        X509_EXTENSION_free(ext);
    }
    // The signature covers the extensions and names, so nothing in the certificate may change
    // after this step.
    if (!X509_sign(cert.get(), key.get(), EVP_sha256())) return false;

    certificatePath = folder + "/emulator-cert.pem";
    keyPath = folder + "/emulator-key.pem";
    std::unique_ptr<FILE, FileCloser> certFile(std::fopen(certificatePath.c_str(), "w"));
    if (!certFile || !PEM_write_X509(certFile.get(), cert.get())) return false;
    // With this mask a newly created key file gets mode 0600. The mask applies to the whole
    // process, so it is restored right after the file is opened.
    const mode_t old = ::umask(077);
    std::unique_ptr<FILE, FileCloser> keyFile(std::fopen(keyPath.c_str(), "w"));
    ::umask(old);
    return keyFile && PEM_write_PrivateKey(keyFile.get(), key.get(), nullptr, nullptr, 0, nullptr, nullptr);
}

}  // namespace hv::emulator
