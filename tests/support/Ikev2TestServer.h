#pragma once

#include <filesystem>
#include <string>

#include "support/BackgroundProcess.h"
#include "support/Netns.h"
#include "support/RunCommand.h"
#include "support/TempDir.h"
#include "support/TestPki.h"

namespace hv::test {

// An IKEv2 server for end-to-end tests: strongSwan's charon (kernel-libipsec, so no kernel IPsec is needed)
// in a namespace of a NetnsFixture with a /run of its own, answering on `address` as "vpn.test" with a
// certificate of the test root, asking its clients for EAP-MD5 with `user` and `secret`, handing out
// 10.9.0.0/24 and carrying everything. Set-up steps that fail throw std::runtime_error. Needs root,
// /usr/lib/ipsec/charon and swanctl.
class Ikev2TestServer {
  public:
    static constexpr const char* charon = "/usr/lib/ipsec/charon";
    static constexpr const char* identity = "vpn.test";
    static constexpr const char* pool = "10.9.0.0/24";

    // Whether charon and swanctl are installed (empty), or what is missing.
    static std::string missing();

    Ikev2TestServer(NetnsFixture& fixture, const std::string& ns, TestPki& pki, const std::string& address,
                    const std::string& user, const std::string& secret);

    BackgroundProcess& process() { return *process_; }
    // swanctl against this server's control socket.
    CommandResult swanctl(std::vector<std::string> args) const;

  private:
    TempDir dir_;
    std::filesystem::path socket_;
    BackgroundProcess* process_ = nullptr;
};

}  // namespace hv::test
