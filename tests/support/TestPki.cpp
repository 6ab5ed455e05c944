/*
 * Makes a small certificate hierarchy with OpenSSL and writes it out as PEM files for tests. The
 * constructor creates a root, an intermediate signed by it and a second, unrelated root, and keeps
 * their keys in memory so that leaf() can sign with any of them later. Certificates are built by
 * makeCertificate() and written by writeFiles(), which also returns the PEM and base64 DER text.
 * Failures that are checked end in an exception, and OpenSSL failures carry the library's own
 * reason.
 */
#include "support/TestPki.h"

#include <openssl/bio.h>
#include <openssl/bn.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/rand.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

#include <fstream>
#include <stdexcept>

namespace hv::test {

namespace {

struct X509Free {
    void operator()(X509* x) const { X509_free(x); }
};
struct KeyFree {
    void operator()(EVP_PKEY* k) const { EVP_PKEY_free(k); }
};
using X509Ptr = std::unique_ptr<X509, X509Free>;
using KeyPtr = std::unique_ptr<EVP_PKEY, KeyFree>;

constexpr long kHour = 60 * 60;
constexpr long kDay = 24 * kHour;

// Takes the oldest entry from OpenSSL's error queue for the message.
[[noreturn]] void fail(const std::string& what) {
    char reason[256] = "";
    ERR_error_string_n(ERR_get_error(), reason, sizeof reason);
    throw std::runtime_error("TestPki: " + what + ": " + reason);
}

void require(bool ok, const char* what) {
    if (!ok) fail(what);
}

KeyPtr newKey() {
    KeyPtr key(EVP_PKEY_Q_keygen(nullptr, nullptr, "EC", "P-256"));
    require(key != nullptr, "key generation");
    return key;
}

void addExtension(X509* cert, X509V3_CTX* ctx, int nid, const std::string& value) {
    // Parses the value in OpenSSL's configuration syntax, so a malformed string gives null and
    // then an exception.
    X509_EXTENSION* ext = X509V3_EXT_nconf_nid(nullptr, ctx, nid, value.c_str());
    require(ext != nullptr, "extension");
    // The certificate stores a copy, so the original is freed here.
    X509_add_ext(cert, ext, -1);
    X509_EXTENSION_free(ext);
}

struct CertRequest {
    std::string commonName;
    long notBefore;  // seconds from now
    long notAfter;
    bool ca;
    std::string subjectAltName;  // "DNS:a,IP:127.0.0.2" or empty
};

// Signs with issuerKey under issuerCert; a null issuerCert makes the certificate self-signed.
X509Ptr makeCertificate(const CertRequest& request, EVP_PKEY* key, X509* issuerCert, EVP_PKEY* issuerKey) {
    X509Ptr cert(X509_new());
    require(cert && X509_set_version(cert.get(), X509_VERSION_3), "certificate");
    unsigned char serial[16];
    require(RAND_bytes(serial, sizeof serial) == 1, "serial");
    // Clearing the top bit leaves at most 127 bits, so the DER integer needs no extra leading zero
    // byte and fits in 16.
    serial[0] &= 0x7f;
    BIGNUM* number = BN_bin2bn(serial, sizeof serial, nullptr);
    BN_to_ASN1_INTEGER(number, X509_get_serialNumber(cert.get()));
    BN_free(number);
    X509_gmtime_adj(X509_getm_notBefore(cert.get()), request.notBefore);
    X509_gmtime_adj(X509_getm_notAfter(cert.get()), request.notAfter);
    X509_NAME* subject = X509_get_subject_name(cert.get());
    X509_NAME_add_entry_by_txt(subject, "O", MBSTRING_UTF8,
                               reinterpret_cast<const unsigned char*>("Halvane Test"), -1, -1, 0);
    X509_NAME_add_entry_by_txt(subject, "CN", MBSTRING_UTF8,
                               reinterpret_cast<const unsigned char*>(request.commonName.c_str()), -1, -1, 0);
    // The issuer name must equal the signer's subject for a chain to be built. For a self-signed
    // certificate that is its own subject, so the subject has to be filled in before this line.
    X509_set_issuer_name(cert.get(), issuerCert ? X509_get_subject_name(issuerCert) : subject);
    // Must come before the extensions, because the subject key identifier is a hash of this key.
    X509_set_pubkey(cert.get(), key);

    X509V3_CTX ctx;
    X509V3_set_ctx(&ctx, issuerCert ? issuerCert : cert.get(), cert.get(), nullptr, nullptr, 0);
    if (request.ca) {
        // With pathlen:0 the intermediate may sign leaf certificates but no further authority; a
        // root gets no limit.
        addExtension(cert.get(), &ctx, NID_basic_constraints,
                     issuerCert ? "critical,CA:TRUE,pathlen:0" : "critical,CA:TRUE");
        addExtension(cert.get(), &ctx, NID_key_usage, "critical,keyCertSign,cRLSign");
    } else {
        addExtension(cert.get(), &ctx, NID_basic_constraints, "critical,CA:FALSE");
        addExtension(cert.get(), &ctx, NID_key_usage, "critical,digitalSignature,keyEncipherment");
        addExtension(cert.get(), &ctx, NID_ext_key_usage, "serverAuth");
    }
    // Goes before the authority key identifier, which is read from the issuer's certificate. For a
    // self-signed one that is this same certificate, and "always" makes a missing identifier an
    // error.
    addExtension(cert.get(), &ctx, NID_subject_key_identifier, "hash");
    addExtension(cert.get(), &ctx, NID_authority_key_identifier, "keyid:always");
    if (!request.subjectAltName.empty()) {
        addExtension(cert.get(), &ctx, NID_subject_alt_name, request.subjectAltName);
    }
    // The signature covers everything set above, so nothing may change after it. X509_sign returns
    // the signature's length, or 0 on failure.
    require(X509_sign(cert.get(), issuerKey, EVP_sha256()) > 0, "signing");
    return cert;
}

std::string pemOf(X509* cert) {
    BIO* bio = BIO_new(BIO_s_mem());
    PEM_write_bio_X509(bio, cert);
    char* data = nullptr;
    const long size = BIO_get_mem_data(bio, &data);
    // The bytes belong to the BIO, so they are copied before it is freed.
    std::string pem(data, static_cast<size_t>(size));
    BIO_free(bio);
    return pem;
}

std::string keyPemOf(EVP_PKEY* key) {
    BIO* bio = BIO_new(BIO_s_mem());
    // No cipher is passed, so the key is written unencrypted and can be loaded without a
    // passphrase.
    PEM_write_bio_PrivateKey(bio, key, nullptr, nullptr, 0, nullptr, nullptr);
    char* data = nullptr;
    const long size = BIO_get_mem_data(bio, &data);
    std::string pem(data, static_cast<size_t>(size));
    BIO_free(bio);
    return pem;
}

std::string derBase64Of(X509* cert) {
    unsigned char* der = nullptr;
    const int size = i2d_X509(cert, &der);
    require(size > 0, "DER encoding");
    // Base64 turns every started group of 3 bytes into 4 characters, and EVP_EncodeBlock adds a
    // NUL: 500 bytes need 4 * 167 + 1 = 669. The resize below drops the NUL and leaves 668.
    std::string text(4 * ((static_cast<size_t>(size) + 2) / 3) + 1, '\0');
    const int length = EVP_EncodeBlock(reinterpret_cast<unsigned char*>(text.data()), der, size);
    OPENSSL_free(der);
    text.resize(static_cast<size_t>(length));
    return text;
}

void writeFile(const std::filesystem::path& path, const std::string& text) {
    std::ofstream file(path, std::ios::binary | std::ios::trunc);
    file << text;
    // A file that could not be opened leaves the stream in a failed state, so that case throws
    // here as well.
    if (!file) throw std::runtime_error("TestPki: cannot write " + path.string());
}

}  // namespace

struct TestPki::Authority {
    KeyPtr key;
    X509Ptr cert;
};

namespace {

CertFiles writeFiles(const std::filesystem::path& dir, const std::string& name, X509* cert, EVP_PKEY* key,
                     X509* intermediate) {
    CertFiles files;
    files.cert = dir / (name + ".cert.pem");
    files.key = dir / (name + ".key.pem");
    files.chain = dir / (name + ".chain.pem");
    files.pem = pemOf(cert);
    files.derBase64 = derBase64Of(cert);
    writeFile(files.cert, files.pem);
    writeFile(files.key, keyPemOf(key));
    // The certificate comes first and its issuer after it, the order in which a TLS server sends
    // them. Without an intermediate the chain holds the certificate alone.
    writeFile(files.chain, files.pem + (intermediate ? pemOf(intermediate) : std::string()));
    return files;
}

}  // namespace

TestPki::TestPki() {
    // 3650 * 86400 = 315,360,000 seconds, which fits even a 32-bit long.
    const long tenYears = 3650 * kDay;
    rootCa_ = std::make_unique<Authority>();
    rootCa_->key = newKey();
    rootCa_->cert = makeCertificate({"Halvane Test Root CA", -kHour, tenYears, true, ""}, rootCa_->key.get(),
                                    nullptr, rootCa_->key.get());
    intermediateCa_ = std::make_unique<Authority>();
    intermediateCa_->key = newKey();
    // Signed with the root's key, so the root has to exist by now.
    intermediateCa_->cert =
        makeCertificate({"Halvane Test Intermediate CA", -kHour, tenYears, true, ""},
                        intermediateCa_->key.get(), rootCa_->cert.get(), rootCa_->key.get());
    otherRootCa_ = std::make_unique<Authority>();
    otherRootCa_->key = newKey();
    otherRootCa_->cert = makeCertificate({"Unrelated Test Root CA", -kHour, tenYears, true, ""},
                                         otherRootCa_->key.get(), nullptr, otherRootCa_->key.get());

    root_ = writeFiles(dir(), "root", rootCa_->cert.get(), rootCa_->key.get(), nullptr);
    intermediate_ =
        writeFiles(dir(), "intermediate", intermediateCa_->cert.get(), intermediateCa_->key.get(), nullptr);
    otherRoot_ = writeFiles(dir(), "other-root", otherRootCa_->cert.get(), otherRootCa_->key.get(), nullptr);
}

// Defined after Authority is complete, because unique_ptr needs the full type to delete it.
TestPki::~TestPki() = default;

// Makes a new key and a server certificate signed by the chosen authority. The name becomes the
// stem of the file names, so using it again overwrites the earlier files.
CertFiles TestPki::leaf(const std::string& name, const LeafOptions& options) {
    std::string altNames;
    for (const auto& dns : options.dnsNames) altNames += (altNames.empty() ? "DNS:" : ",DNS:") + dns;
    for (const auto& ip : options.ipAddresses) altNames += (altNames.empty() ? "IP:" : ",IP:") + ip;
    std::string commonName = options.commonName;
    if (commonName.empty()) {
        // Falls back to the first DNS name, then the first address, then the file name.
        commonName = !options.dnsNames.empty()      ? options.dnsNames.front()
                     : !options.ipAddresses.empty() ? options.ipAddresses.front()
                                                    : name;
    }
    const Authority& issuer = options.issuer == Issuer::Root        ? *rootCa_
                              : options.issuer == Issuer::OtherRoot ? *otherRootCa_
                                                                    : *intermediateCa_;
    // An expired leaf was valid from 30 days ago until yesterday. Otherwise validity starts an
    // hour ago, so the certificate can be used at once, and runs for 365 days.
    const CertRequest request{commonName, options.expired ? -30 * kDay : -kHour,
                              options.expired ? -kDay : 365 * kDay, false, altNames};
    KeyPtr key = newKey();
    X509Ptr cert = makeCertificate(request, key.get(), issuer.cert.get(), issuer.key.get());
    // Only a leaf signed by the intermediate needs it in the chain; one signed by a root links to
    // that root directly.
    return writeFiles(dir(), name, cert.get(), key.get(),
                      options.issuer == Issuer::Intermediate ? intermediateCa_->cert.get() : nullptr);
}

}  // namespace hv::test
