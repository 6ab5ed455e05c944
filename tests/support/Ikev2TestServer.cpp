/*
 * Starts a strongSwan IKE daemon for a test from files written to a temporary folder, then
 * configures it through its control socket. The constructor issues a certificate, writes both
 * configuration files, spawns charon, waits for the socket and loads connections, pool and secret
 * with swanctl. The order matters: swanctl can load nothing until the daemon has created its
 * socket.
 */
#include "support/Ikev2TestServer.h"

#include <chrono>
#include <fstream>
#include <stdexcept>
#include <thread>

namespace hv::test {

using namespace std::chrono_literals;
namespace fs = std::filesystem;

// Lets a test check for the tools before constructing a server; the shell's "command -v" prints
// nothing when swanctl is not on PATH.
std::string Ikev2TestServer::missing() {
    if (!fs::exists(charon)) return std::string(charon) + " is not installed";
    if (runCommand({"sh", "-c", "command -v swanctl"}).out.empty()) return "swanctl is not installed";
    return "";
}

// socket_ is built from dir_, so dir_ must stay declared before it in the class.
Ikev2TestServer::Ikev2TestServer(NetnsFixture& fixture, const std::string& ns, TestPki& pki,
                                 const std::string& address, const std::string& user,
                                 const std::string& secret)
    : socket_(dir_ / "charon.vici") {
    const auto leaf = pki.leaf("vpn", {{identity}, {}, "", Issuer::Root});
    // x509 and private are the folder names swanctl uses for certificates and keys; "certs =
    // server.pem" below refers to the copy in x509.
    fs::create_directories(dir_ / "x509");
    fs::create_directories(dir_ / "private");
    fs::copy_file(leaf.cert, dir_ / "x509" / "server.pem");
    fs::copy_file(leaf.key, dir_ / "private" / "server.key");
    // With load_modular off, charon loads just the plugins listed here, so a new algorithm or
    // authentication method may need its plugin added.
    std::ofstream(dir_ / "strongswan.conf")
        << "charon {\n  load_modular = no\n"
           "  load = random nonce x509 revocation constraints pubkey pkcs1 pkcs8 pem openssl curve25519 "
           "kernel-libipsec kernel-netlink socket-default vici eap-md5 eap-identity sha1 sha2 hmac kdf gcm "
           "aes updown attr\n"
           "  plugins { vici { socket = unix://"
        << socket_.string() << " } }\n  filelog { stderr { default = 1 } }\n}\n";
    std::ofstream(dir_ / "swanctl.conf") << "connections {\n  rw {\n    version = 2\n    local_addrs = "
                                         << address << R"(
    proposals = aes256-sha256-modp2048,aes256-sha256-x25519
    pools = pool
    local { auth = pubkey
            certs = server.pem
            id = )" << identity << R"( }
    remote { auth = eap-md5
             eap_id = %any }
    children { rw { local_ts = 0.0.0.0/0
                    esp_proposals = aes256-sha256-modp2048,aes256-sha256 } }
  }
}
pools { pool { addrs = )" << pool << R"( } }
secrets { eap-user { id = )" << user
                                         << "\n                     secret = " << secret << " } }\n";
    SpawnOptions options;
    options.tmpfsDirs = {"/run"};
    // strongSwan takes the path of its main configuration from this variable instead of the
    // system-wide file.
    options.env = {"STRONGSWAN_CONF=" + (dir_ / "strongswan.conf").string()};
    process_ = &fixture.spawn(ns, {charon}, options);
    // Polls up to 100 times, 50 ms apart, so about 5 seconds; the check after the loop tells a
    // timeout from success and reports the daemon's output.
    for (int i = 0; i < 100 && !fs::exists(socket_); ++i) std::this_thread::sleep_for(50ms);
    if (!fs::exists(socket_)) throw std::runtime_error("charon did not start: " + process_->output());
    const auto loaded = swanctl({"--load-all", "--noprompt", "-f", (dir_ / "swanctl.conf").string()});
    if (!loaded.ok())
        throw std::runtime_error("the server's configuration: " + loaded.describe() + loaded.out);
}

// The socket option goes at the end because swanctl expects its command, such as --load-all, as
// the first argument.
CommandResult Ikev2TestServer::swanctl(std::vector<std::string> args) const {
    args.insert(args.begin(), "swanctl");
    args.insert(args.end(), {"--uri", "unix://" + socket_.string()});
    return runCommand(args);
}

}  // namespace hv::test
