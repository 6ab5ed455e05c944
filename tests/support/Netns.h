#pragma once

#include <chrono>
#include <memory>
#include <string>
#include <vector>

#include "support/BackgroundProcess.h"
#include "support/RunCommand.h"

namespace hv::test {

// Skips the running test (GTEST_SKIP) with a reason when the process is not root or `ip netns` does not work
// here; returns whether namespaces are usable. Call it from SetUp() (a skip there skips the test body) or use
// HV_REQUIRE_ROOT() in a test body.
bool requireRoot();

// One end of a veth pair: the namespace it goes into, its address with prefix length ("192.0.2.1/24", or
// empty for none) and its interface name (empty: "veth<N>", unique within the fixture). Use the
// documentation ranges 192.0.2.0/24, 198.51.100.0/24 and 203.0.113.0/24 for namespace hosts.
struct LinkEnd {
    std::string ns;
    std::string address;
    std::string ifname;
};

struct Veth {
    std::string a;  // interface name in the first namespace
    std::string b;  // interface name in the second namespace
};

// Network namespaces for one test, all removed by the destructor (also after a failed ASSERT), together with
// every process still inside them, their veth pairs and their /etc/netns/<name>/ files. Nothing is ever
// created in the caller's own namespace. Names are "hvt-<pid>-<n>-<label>"; namespaces left by a test
// program that crashed are removed by the next fixture. Set-up steps that fail throw std::runtime_error
// (GoogleTest reports it as a failure of the test).
class NetnsFixture {
  public:
    NetnsFixture();
    ~NetnsFixture();
    NetnsFixture(const NetnsFixture&) = delete;
    NetnsFixture& operator=(const NetnsFixture&) = delete;

    // A new namespace with only `lo`, which is up. Returns its name.
    std::string addNamespace(const std::string& label);

    // A veth pair between two namespaces (the same one is allowed), both ends up with their addresses.
    Veth link(const LinkEnd& a, const LinkEnd& b);
    // A veth whose other end is up in a namespace of its own with no address: the link has carrier, but
    // nothing ever answers. Returns the interface name in a.ns.
    std::string linkToNothing(const LinkEnd& a);

    // Writes /etc/netns/<ns>/<name> (e.g. "hosts", "resolv.conf"), which commands run in the namespace see
    // as /etc/<name>. The file must exist under /etc for the overlay to apply.
    void writeEtcFile(const std::string& ns, const std::string& name, const std::string& content);

    // Runs argv in the namespace (through `ip netns exec`, no shell) and collects its output.
    CommandResult run(const std::string& ns, const std::vector<std::string>& argv,
                      const CommandOptions& options = {});
    // Like run(), but throws with the command's output when it fails: for set-up steps.
    std::string check(const std::string& ns, const std::vector<std::string>& argv);

    // Starts a long-lived process in the namespace (options.netns is set to ns); it is stopped before the
    // namespaces go. For a server-side wireguard-go: {"wireguard-go", "wg0"} with tmpfsDirs
    // {"/var/run/wireguard"} and env {"WG_PROCESS_FOREGROUND=1"}.
    BackgroundProcess& spawn(const std::string& ns, const std::vector<std::string>& argv,
                             SpawnOptions options = {});

    // The names made so far, in order of creation.
    const std::vector<std::string>& namespaces() const { return namespaces_; }

  private:
    std::string newIfname();
    void addAddressAndUp(const LinkEnd& end, const std::string& ifname);

    std::vector<std::string> namespaces_;
    std::vector<std::unique_ptr<BackgroundProcess>> processes_;
    std::string void_;
    int nextIf_ = 0;
};

// True when /run/netns/<name> exists.
bool netnsExists(const std::string& name);

}  // namespace hv::test

#define HV_REQUIRE_ROOT() \
    if (!::hv::test::requireRoot()) return
