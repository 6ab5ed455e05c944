/*
 * Checks how DNS settings are saved, switched to the tunnel and put back, against a resolver file,
 * a folder of IPv6 switches and a state file that all live in a temp folder. updateDNS records the
 * present settings on disk, then rewrites the resolver file and feeds block routes to a recording
 * `ip`; restoreDNS works from that record, and a fresh UserDefaults on the same path plays a
 * restarted helper. The last two tests drive the resolvectl backend alone, with shell scripts in
 * place of the tool, and compare what it logs or calls.
 */
#include <gtest/gtest.h>

#include <fstream>

#include <sys/stat.h>

#include "helper/DnsSettings.h"
#include "helper/ResolvConfDnsBackend.h"
#include "helper/ResolvedDnsBackend.h"
#include "helper/tunnel/RecordingObserver.h"
#include "platform/AtomicFile.h"
#include "platform/UserDefaults.h"
#include "support/FakeTools.h"
#include "support/TempDir.h"

namespace hv::helper {
namespace {

// The result of readFile is not looked at, so a file that cannot be read shows up only as text
// that fails the comparison.
std::string contentsOf(const std::filesystem::path& path) {
    std::string text;
    readFile(path, text);
    return text;
}

// The folders come first because a stream does not create them. The unnamed stream closes at the
// end of its statement, so the text is in the file before the next step reads it, and older
// contents are replaced.
void put(const std::filesystem::path& path, const std::string& text) {
    std::filesystem::create_directories(path.parent_path());
    std::ofstream(path) << text;
}

// A resolv.conf, a sysctl-like IPv6 folder, a recording `ip` and the helper's state file, all in a temp
// folder.
class DnsSettingsTest : public ::testing::Test {
  protected:
    // The two interfaces start with opposite values. The fake `ip` appends its input, so ip-input
    // gathers the lines of all runs in their order.
    void SetUp() override {
        put(resolvConf_, original_);
        put(ipv6_ / "eth0" / "disable_ipv6", "0\n");
        put(ipv6_ / "wlan0" / "disable_ipv6", "1\n");
        tools_.ip = fakeTools_.script("ip", "cat >> " + (dir_ / "ip-input").string());
    }
    // Each call reads the same path anew, so a second object sees only what the first one wrote to
    // disk.
    std::unique_ptr<UserDefaults> openState() {
        return std::make_unique<UserDefaults>(dir_ / "state/defaults.json");
    }
    DnsSettings settings(UserDefaults& state) {
        return DnsSettings(backend_, state, &observer_, tools_, ipv6_);
    }
    std::string ipv6(const std::string& name) { return contentsOf(ipv6_ / name / "disable_ipv6"); }
    using Calls = std::vector<std::vector<std::string>>;

    // The order of these members matters: the paths are built from dir_, and backend_ takes
    // resolvConf_ and the address of observer_, so those must be initialised before it.
    hv::test::TempDir dir_;
    const std::filesystem::path resolvConf_ = dir_ / "resolv.conf";
    const std::filesystem::path ipv6_ = dir_ / "ipv6conf";
    // The comment and the options line are in neither the server list nor the domain list, so only
    // a restore from the saved full text can bring this back byte for byte.
    const std::string original_ =
        "# home router\nnameserver 192.168.1.1\nnameserver 8.8.8.8\nsearch lan\noptions edns0\n";
    test::RecordingObserver observer_;
    ResolvConfDnsBackend backend_{resolvConf_, &observer_};
    hv::test::FakeTools fakeTools_;
    SystemTools tools_;
};

// One `ip -batch` process each; the fake ip keeps the lines it was given.
const std::vector<std::string> kBatch = {"-6", "-force", "-batch", "-"};
// The two halves ::/1 and 8000::/1 cover the whole IPv6 space, and each is more specific than a
// default route ::/0, so they win over it without it being removed.
const std::string kBlock = "route replace unreachable ::/1\nroute replace unreachable 8000::/1\n";
const std::string kUnblock = "route del unreachable ::/1\nroute del unreachable 8000::/1\n";

TEST_F(DnsSettingsTest, UpdateSavesFirstThenPointsDnsAtTheTunnelAndRestoreBringsEverythingBack) {
    auto state = openState();
    auto dns = settings(*state);
    ASSERT_TRUE(dns.updateDNS({"10.2.0.1"}, {}, "utun3"));

    // The search line is gone because no domains were passed, while the options line is carried
    // over from the user's file.
    EXPECT_EQ(contentsOf(resolvConf_),
              "# Set by Halvane VPN while the tunnel is up; the previous file returns when it stops.\n"
              "nameserver 10.2.0.1\noptions edns0\n");
    // IPv6 is blocked by routes; no interface is switched off, which would flush its static addresses.
    EXPECT_EQ(fakeTools_.calls("ip"), Calls{kBatch});
    EXPECT_EQ(contentsOf(dir_ / "ip-input"), kBlock);
    EXPECT_EQ(ipv6("eth0"), "0\n");

    // The saved state is on disk, readable by root only, before anything changed.
    struct stat st {};
    // st_mode also holds the file type, so the mask keeps the permission bits alone.
    ASSERT_EQ(::stat(state->path().c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    const auto saved = nlohmann::json::parse(contentsOf(state->path()));
    EXPECT_EQ(saved["ServiceSettings"][0]["dnsServer"], nlohmann::json({"192.168.1.1", "8.8.8.8"}));
    EXPECT_EQ(saved["ServiceSettings"][0]["searchDomains"], nlohmann::json({"lan"}));
    EXPECT_EQ(saved["ServiceSettings"][0]["fileContents"], original_);

    dns.restoreDNS();
    EXPECT_EQ(contentsOf(resolvConf_), original_);
    EXPECT_EQ(fakeTools_.calls("ip"), (Calls{kBatch, kBatch}));
    EXPECT_EQ(contentsOf(dir_ / "ip-input"), kBlock + kUnblock);
    EXPECT_FALSE(dns.hasSavedState());
    EXPECT_TRUE(observer_.hasLine("debug: WG - Restoring DNS Servers and Search Domains"));
    EXPECT_TRUE(observer_.hasLine("debug: WG - Getting Network Services"));
}

TEST_F(DnsSettingsTest, AfterACrashTheNextRestoreUsesWhatTheDeadHelperSaved) {
    {
        // Leaving this scope runs the destructors without a restoreDNS, so the test also requires
        // that they neither restore nor forget the saved state.
        auto state = openState();
        auto dns = settings(*state);
        ASSERT_TRUE(dns.updateDNS({"10.2.0.1"}, {"vpn.example"}, "utun3"));
    }  // the helper dies here with the tunnel's DNS in place
    auto state = openState();
    auto dns = settings(*state);
    ASSERT_TRUE(dns.hasSavedState());
    dns.restoreDNS();
    EXPECT_EQ(contentsOf(resolvConf_), original_);
    // A new update after the restore must save the user's file again. If it saved the first
    // tunnel's file, a later restore would bring that back as the user's.
    ASSERT_TRUE(dns.updateDNS({"10.9.0.1"}, {}, "utun3"));
    EXPECT_EQ(nlohmann::json::parse(contentsOf(state->path()))["ServiceSettings"][0]["fileContents"],
              original_);
}

TEST_F(DnsSettingsTest, RestoreWithNothingSavedTouchesNothing) {
    auto state = openState();
    auto dns = settings(*state);
    // The file now differs from the one SetUp wrote, so a restore that wrote anything else would
    // be noticed.
    put(resolvConf_, "nameserver 1.1.1.1\n");
    dns.restoreDNS();
    EXPECT_EQ(contentsOf(resolvConf_), "nameserver 1.1.1.1\n");
}

TEST_F(DnsSettingsTest, ASymbolicLinkComesBackAsTheSameLink) {
    put(dir_ / "stub-resolv.conf", original_);
    std::filesystem::remove(resolvConf_);
    std::filesystem::create_symlink(dir_ / "stub-resolv.conf", resolvConf_);
    auto state = openState();
    auto dns = settings(*state);
    ASSERT_TRUE(dns.updateDNS({"10.2.0.1"}, {}, "utun3"));
    // The link itself is replaced by a plain file. Writing through it would have changed the
    // target.
    EXPECT_FALSE(std::filesystem::is_symlink(resolvConf_));
    EXPECT_EQ(contentsOf(dir_ / "stub-resolv.conf"), original_) << "the link's target is not ours to change";
    dns.restoreDNS();
    // This has to stop the test on failure, since read_symlink throws on a path that is not a
    // link.
    ASSERT_TRUE(std::filesystem::is_symlink(resolvConf_));
    EXPECT_EQ(std::filesystem::read_symlink(resolvConf_), dir_ / "stub-resolv.conf");
}

// A state file someone else wrote: nothing in it is acted on unless it is what the helper itself writes.
TEST_F(DnsSettingsTest, APlantedStateFileIsNotActedOn) {
    // Any file named disable_ipv6 is within reach of a name that climbs out of the sysctl folder.
    put(dir_ / "victim" / "disable_ipv6", "root only\n");
    // The target exists and reads like a resolver file, so the link is not turned down merely for
    // pointing at nothing.
    put(dir_ / "elsewhere.conf", "nameserver 203.0.113.66\n");
    struct Case {
        std::string name;
        nlohmann::json services;
    };
    for (const auto& c : {Case{"a link to a file that is no resolver file",
                               {{{"name", resolvConf_.string()},
                                 {"dnsServer", {}},
                                 {"searchDomains", {}},
                                 {"linkTarget", (dir_ / "elsewhere.conf").string()}}}},
                          Case{"a link climbing out of its folder",
                               {{{"name", resolvConf_.string()},
                                 {"dnsServer", {}},
                                 {"searchDomains", {}},
                                 {"linkTarget", "../../tmp/resolv.conf"}}}},
                          Case{"another file's contents",
                               {{{"name", (dir_ / "victim" / "disable_ipv6").string()},
                                 {"dnsServer", {}},
                                 {"searchDomains", {}},
                                 {"fileContents", "owned\n"}}}}}) {
        SCOPED_TRACE(c.name);
        auto state = openState();
        // Both keys are set in each round because the state file of the round before is still
        // there.
        state->set(DnsSettings::serviceSettingsKey, c.services);
        // An interface name that climbs out of the sysctl folder, and one real entry of an earlier version.
        state->set(DnsSettings::ipv6SettingsKey, {{"../victim", "0"}, {"eth0", "1"}});
        ASSERT_TRUE(state->synchronize());
        settings(*state).restoreDNS();
        EXPECT_EQ(contentsOf(resolvConf_), original_);
        EXPECT_FALSE(std::filesystem::is_symlink(resolvConf_));
        // Joined to the sysctl folder, "../victim" gives ipv6conf/../victim/disable_ipv6, which is
        // this very file. Had the entry been followed, the text would now be its value 0.
        EXPECT_EQ(contentsOf(dir_ / "victim" / "disable_ipv6"), "root only\n");
        EXPECT_EQ(ipv6("eth0"), "1\n") << "a valid entry of an earlier version is put back";
        EXPECT_TRUE(state->hasStoredValue(DnsSettings::serviceSettingsKey)) << "kept for a later look";
        // Back to 0, or the next round would find the 1 of this round and pass without a restore.
        put(ipv6_ / "eth0" / "disable_ipv6", "0\n");
    }
}

TEST_F(DnsSettingsTest, AStateThatCannotBeSavedChangesNothing) {
    // Root ignores permission bits, but even root cannot create a folder where a plain file
    // stands.
    put(dir_ / "blocker", "");  // a file where the state folder should be
    UserDefaults state(dir_ / "blocker" / "defaults.json");
    auto dns = settings(state);
    EXPECT_FALSE(dns.updateDNS({"10.2.0.1"}, {}, "utun3"));
    EXPECT_EQ(contentsOf(resolvConf_), original_);
    EXPECT_TRUE(fakeTools_.calls("ip").empty());
}

TEST(ResolvedDnsBackend, AHangingResolvectlIsLoggedAsATimeOut) {
    hv::test::FakeTools tools;
    test::RecordingObserver observer;
    // The script outlasts the backend's own limit, so each call here ends by time-out.
    ResolvedDnsBackend backend(tools.script("resolvectl", "sleep 5"), &observer);
    EXPECT_TRUE(backend.read("utun3").empty());
    backend.apply({}, {"10.2.0.1"}, {}, "utun3");
    for (const auto& line : {"error: WG - Getting Network Services timed out.",
                             "error: WG DeviceUAPI - Setting DNS Servers timed out for service: utun3",
                             "error: WG DeviceUAPI - Setting Search Domains timed out for service: utun3"}) {
        EXPECT_TRUE(observer.hasLine(line)) << line;
    }
}

TEST(ResolvedDnsBackend, SetsAndRestoresEveryLinkButTheTunnelThroughResolvectl) {
    hv::test::TempDir dir;
    const auto tool = dir / "resolvectl";
    const auto calls = dir / "calls";
    put(tool,
        "#!/bin/sh\n"
        "printf '%s|' \"$@\" >> " +
            calls.string() + "; echo >> " + calls.string() +
            "\n"
            "case \"$1 $#\" in\n"
            "  'dns 1') printf 'Global: 9.9.9.9\\nLink 2 (eth0): 192.168.1.1 8.8.8.8\\nLink 5 (utun3):\\n' "
            ";;\n"
            "  'domain 1') printf 'Global:\\nLink 2 (eth0): lan\\nLink 5 (utun3):\\n' ;;\n"
            "esac\n");
    std::filesystem::permissions(tool, std::filesystem::perms(0755));
    ResolvedDnsBackend backend(tool);
    // Of the three lines answered, Global belongs to no link and utun3 is the tunnel named in the
    // call, which leaves eth0.
    const auto services = backend.read("utun3");
    ASSERT_EQ(services.size(), 1u);
    EXPECT_EQ(services[0].name, "eth0");
    EXPECT_EQ(services[0].dnsServer, (std::vector<std::string>{"192.168.1.1", "8.8.8.8"}));
    EXPECT_EQ(services[0].searchDomains, std::vector<std::string>{"lan"});

    // resolved sends a link's queries out of that link: the servers go on the tunnel with every name routed
    // there, and the other links route nothing meanwhile.
    backend.apply(services, {"10.2.0.1"}, {}, "utun3");
    backend.restore(services);
    // In order: the two queries of read, the emptied domain of eth0, the three tunnel settings,
    // and the two calls of restore. The domain ~. routes all names to the tunnel.
    EXPECT_EQ(contentsOf(calls),
              "dns|\ndomain|\n"
              "domain|eth0||\n"
              "dns|utun3|10.2.0.1|\ndomain|utun3|~.|\ndefault-route|utun3|yes|\n"
              "dns|eth0|192.168.1.1|8.8.8.8|\ndomain|eth0|lan|\n");
    EXPECT_TRUE(backend.isValid(services[0]));
    // A value with a leading dash would be taken by resolvectl as an option. The last entry
    // carries file contents, which this backend's read does not produce.
    for (const auto& bad :
         {ServiceSetting{"-h", {}, {}, {}, {}}, ServiceSetting{"eth0", {"--no-pager"}, {}, {}, {}},
          ServiceSetting{"eth0", {}, {"-x"}, {}, {}},
          ServiceSetting{"eth0", {}, {}, std::string("nameserver 1.2.3.4\n"), {}}}) {
        EXPECT_FALSE(backend.isValid(bad)) << toJson(bad).dump();
    }
}

}  // namespace
}  // namespace hv::helper
