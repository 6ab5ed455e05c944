/*
 * Checks the certificates TestPki makes by asking the openssl command line about them. One test
 * runs a table of leaf, anchor and host check through openssl verify and compares each verdict
 * with the expected one. The other reads the written files back and compares keys, chain length
 * and DER text. Both draw on one shared TestPki, created on first use and kept until the process
 * ends.
 */
#include "support/TestPki.h"

#include <gtest/gtest.h>

#include "support/RunCommand.h"

namespace hv::test {
namespace {

class TestPkiTest : public ::testing::Test {
  protected:
    void SetUp() override { requireTool("openssl"); }

    // What an independent verifier (the openssl CLI) says of a leaf, given a trust anchor and an
    // optional host check.
    static CommandResult verify(const CertFiles& leaf, const CertFiles& anchor,
                                std::vector<std::string> check = {}) {
        // The intermediate travels in -untrusted: openssl may use it to build a path but does not
        // accept it as the end of one, so the verdict rests on the anchor in -CAfile. Options come
        // before the leaf, which openssl reads as the file to verify.
        std::vector<std::string> argv{"openssl",    "verify",           "-CAfile", anchor.cert.string(),
                                      "-untrusted", leaf.chain.string()};
        argv.insert(argv.end(), check.begin(), check.end());
        argv.push_back(leaf.cert.string());
        return runCommand(argv);
    }

    static TestPki& pki() {
        static TestPki shared;
        return shared;
    }
};

TEST_F(TestPkiTest, LeavesVerifyOnlyUnderTheirOwnRootAndNames) {
    TestPki& p = pki();
    const CertFiles named =
        p.leaf("named", {{"api.hv.test"}, {"127.0.0.2"}, "", Issuer::Intermediate, false});
    const CertFiles bare = p.leaf("bare", {{}, {}, "", Issuer::Root, false});
    const CertFiles expired = p.leaf("expired", {{}, {"127.0.0.3"}, "", Issuer::Intermediate, true});
    const CertFiles foreign = p.leaf("foreign", {{"api.hv.test"}, {}, "", Issuer::OtherRoot, false});

    struct Case {
        const char* what;
        const CertFiles& leaf;
        const CertFiles& anchor;
        std::vector<std::string> check;
        bool trusted;
    };
    const Case cases[] = {
        {"leaf under the intermediate", named, p.root(), {}, true},
        {"its DNS name", named, p.root(), {"-verify_hostname", "api.hv.test"}, true},
        {"another DNS name", named, p.root(), {"-verify_hostname", "other.hv.test"}, false},
        {"its IP address", named, p.root(), {"-verify_ip", "127.0.0.2"}, true},
        {"another IP address", named, p.root(), {"-verify_ip", "127.0.0.4"}, false},
        {"leaf without names signed by the root", bare, p.root(), {}, true},
        {"expired leaf", expired, p.root(), {}, false},
        {"leaf of the other root under the root", foreign, p.root(), {}, false},
        {"leaf of the other root under it", foreign, p.otherRoot(), {}, true},
        {"own leaf under the other root", named, p.otherRoot(), {}, false},
    };
    for (const Case& c : cases) {
        const CommandResult result = verify(c.leaf, c.anchor, c.check);
        EXPECT_EQ(result.ok(), c.trusted) << c.what << ": " << result.describe();
    }
    // The table only shows that this leaf is refused; the message shows that its dates are the
    // reason and not, say, a broken chain.
    EXPECT_NE(verify(expired, p.root()).describe().find("certificate has expired"), std::string::npos);
}

TEST_F(TestPkiTest, FilesHoldMatchingKeysChainsAndDer) {
    TestPki& p = pki();
    const CertFiles leaf = p.leaf("server", {{"api.hv.test"}, {}, "", Issuer::Intermediate, false});
    const std::string certKey =
        runCommand({"openssl", "x509", "-noout", "-pubkey", "-in", leaf.cert.string()}).out;
    const std::string privateKey = runCommand({"openssl", "pkey", "-pubout", "-in", leaf.key.string()}).out;
    // Two failed commands could both print nothing and still compare equal, so an empty key is
    // ruled out.
    EXPECT_FALSE(certKey.empty());
    EXPECT_EQ(certKey, privateKey);

    // The path arrives as $1, after the sh that fills $0, so the shell does not parse it as part
    // of the command.
    const std::string chain =
        runCommand({"sh", "-c", "grep -c 'BEGIN CERTIFICATE' \"$1\"", "sh", leaf.chain.string()}).out;
    EXPECT_EQ(chain, "2\n") << "leaf and intermediate";

    // With -w0 base64 adds no line breaks, so its output can be compared with derBase64 as it
    // stands.
    const CommandResult der = runCommand(
        {"sh", "-c", "openssl x509 -in \"$1\" -outform DER | base64 -w0", "sh", p.root().cert.string()});
    EXPECT_EQ(p.root().derBase64, der.out);
    EXPECT_NE(p.root().pem.find("BEGIN CERTIFICATE"), std::string::npos);
}

}  // namespace
}  // namespace hv::test
