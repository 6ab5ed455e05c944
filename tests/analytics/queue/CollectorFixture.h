#pragma once

#include <memory>
#include <string>

#include <nlohmann/json.hpp>

#include "platform/UserDefaults.h"
#include "platform/http/HttpSession.h"
#include "support/HttpsTestServer.h"
#include "support/TempDir.h"
#include "support/TestPki.h"
#include "support/VirtualRunLoop.h"

namespace hv::analytics::test {

// A local HTTPS analytics collector, a session that trusts it, preferences in a temporary folder and a
// virtual main queue.
struct Collector {
    hv::test::TestPki pki;
    hv::test::CertFiles leaf =
        pki.leaf("collector", {.dnsNames = {"localhost"}, .ipAddresses = {"127.0.0.1"}});
    hv::test::HttpsTestServer server{leaf};
    hv::test::TempDir dir;
    hv::test::VirtualRunLoop loop;
    std::shared_ptr<UserDefaults> defaults = std::make_shared<UserDefaults>(dir / "preferences.json");
    std::shared_ptr<HttpSession> session = makeSession();

    std::string url() const { return server.url("/track"); }

    std::shared_ptr<HttpSession> makeSession() const {
        HttpSessionConfiguration configuration;
        configuration.caBundlePath = pki.root().cert.string();
        return std::make_shared<HttpSession>(configuration);
    }
};

// Undoes the form encoding and the Base64 of a request body "data=..." and parses the JSON; throws when the
// body is not exactly that one field.
nlohmann::json decodeBatch(const std::string& body);

}  // namespace hv::analytics::test
