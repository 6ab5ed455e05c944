#pragma once

#include <string>

namespace hv::emulator {

// Writes a fresh P-256 key and a self-signed certificate (valid one day, subject alternative names
// IP:127.0.0.1, IP:::1 and DNS:localhost) as PEM files into `folder`. The certificate file doubles as the CA
// bundle a client trusts. Returns false when OpenSSL or the file system fails.
bool writeSelfSignedCertificate(const std::string& folder, std::string& certificatePath,
                                std::string& keyPath);

}  // namespace hv::emulator
