#pragma once

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "support/TempDir.h"

namespace hv::test {

// One certificate of the test PKI and where its PEM files are.
struct CertFiles {
    std::filesystem::path cert;   // the certificate alone; for a root, also a CA bundle holding just it
    std::filesystem::path key;    // its private key (unencrypted PKCS#8)
    std::filesystem::path chain;  // the certificate, then its intermediate if any: what a server presents
    std::string pem;              // the certificate's PEM text
    std::string derBase64;        // the certificate's DER bytes as one line of Base64 (a pinned root's form)
};

enum class Issuer { Intermediate = 0, Root = 1, OtherRoot = 2 };

struct LeafOptions {
    std::vector<std::string> dnsNames{};  // subjectAltName DNS entries
    std::vector<std::string>
        ipAddresses{};         // subjectAltName IP entries ("127.0.0.2"); no names at all: no SAN
    std::string commonName{};  // empty: the first DNS name, else the first IP, else the leaf's name
    Issuer issuer = Issuer::Intermediate;
    bool expired = false;  // valid from 30 days ago until yesterday
};

// A certificate authority made at test time with OpenSSL (EC P-256 keys, SHA-256): a root, an intermediate
// under it, and a second root unrelated to both, all valid from an hour ago for ten years. Leaves are valid
// for a year (server authentication), unless expired. Files live in a temporary folder that goes with the
// object. Nothing here is ever trusted by the machine itself.
class TestPki {
  public:
    TestPki();
    ~TestPki();
    TestPki(const TestPki&) = delete;
    TestPki& operator=(const TestPki&) = delete;

    const std::filesystem::path& dir() const { return dir_.path(); }
    const CertFiles& root() const { return root_; }
    const CertFiles& intermediate() const { return intermediate_; }
    const CertFiles& otherRoot() const { return otherRoot_; }

    // Issues a server certificate written as <name>.cert.pem, <name>.key.pem and <name>.chain.pem.
    CertFiles leaf(const std::string& name, const LeafOptions& options);

  private:
    struct Authority;

    TempDir dir_;
    std::unique_ptr<Authority> rootCa_, intermediateCa_, otherRootCa_;
    CertFiles root_, intermediate_, otherRoot_;
};

}  // namespace hv::test
