/*
 * Checks how the keychain functions create, update, read and remove items, and what they report
 * when the store fails. Keychain is called through static functions that work on the shared secret
 * store, so the fixture installs a store of its own before a test and takes it out afterwards.
 * That store passes calls on to a file in a temporary directory and can be told to refuse writes.
 * Tests compare what Keychain returns with what the store holds, and a log sink collects error
 * lines to show when a failure is logged and when it is not.
 */
#include <gtest/gtest.h>

#include <memory>

#include "foundation/Keychain.h"
#include "log/Log.h"
#include "platform/BundleInfo.h"
#include "platform/secret/FileSecretStore.h"
#include "support/TempDir.h"

using hv::Keychain;
using hv::SecretError;
using hv::SecretItem;

namespace {

// Records error lines so a test can see what was logged.
struct ErrorLines : hv::log::LogSink {
    std::vector<std::string> lines;
    void record(const hv::log::LogRecord& r) override {
        // Other levels are dropped, so an empty `lines` says nothing about warnings.
        if (r.level == hv::log::LogLevel::error) lines.emplace_back(r.message);
    }
};

// A file store whose writes can be made to fail.
class FlakyStore : public hv::SecretStore {
  public:
    explicit FlakyStore(std::filesystem::path path) : inner_(std::move(path)) {}
    // Affects write() alone. Reads still reach the file, so a test can look at the old item after
    // a refused write.
    bool failWrites = false;
    std::optional<SecretItem> read(const std::string& s, const std::string& a) override {
        return inner_.read(s, a);
    }
    hv::SecretList list(const std::string& s) override { return inner_.list(s); }
    hv::SecretStatus write(const SecretItem& item) override {
        // Returns before the inner store is touched, so the item on disk stays as it was. The text
        // is what the log line is expected to carry.
        if (failWrites) return {SecretError::failed, "disk full"};
        return inner_.write(item);
    }
    hv::SecretStatus remove(const std::string& s, const std::string& a) override {
        return inner_.remove(s, a);
    }
    hv::SecretStatus removeAll(const std::string& s) override { return inner_.removeAll(s); }
    std::string backendName() const override { return "flaky"; }

  private:
    hv::FileSecretStore inner_;
};

class KeychainTest : public ::testing::Test {
  protected:
    // The shared store and the log sinks outlive a single test, so whatever is installed here has
    // to be undone in TearDown(); otherwise later tests would work on this store.
    void SetUp() override {
        store_ = std::make_shared<FlakyStore>(dir_ / "secrets.json");
        hv::SecretStore::setShared(store_);
        hv::log::addSink(errors_);
    }
    void TearDown() override {
        hv::log::removeSink(errors_);
        hv::SecretStore::setShared(nullptr);
        // Ends any bundle override a test has set, so its app name does not turn up in the labels
        // of the next test.
        hv::BundleInfo::overrideMain(std::nullopt);
    }
    hv::test::TempDir dir_;
    std::shared_ptr<FlakyStore> store_;
    std::shared_ptr<ErrorLines> errors_ = std::make_shared<ErrorLines>();
};

TEST_F(KeychainTest, AddsUpdatesInPlaceAndLeavesAnIdenticalItemUntouched) {
    // The empty name makes the label fall back to "VPN App", which is checked below.
    hv::BundleInfo::overrideMain(hv::BundleInfo{"", "", "1.0", "1"});
    Keychain::setPassword("svc", "token", "secret");
    auto item = store_->read("svc", "token");
    ASSERT_TRUE(item);
    EXPECT_EQ(item->label, "VPN App") << "without a bundle name";
    EXPECT_EQ(item->comment, "requires user interaction");
    EXPECT_TRUE(Keychain::requiresUserInteraction("svc"));

    // The user confirmed access; storing the same pair again must not mark the item again.
    Keychain::resetRequiresUserInteraction("svc");
    EXPECT_FALSE(Keychain::requiresUserInteraction("svc"));
    Keychain::setPassword("svc", "token", "secret");
    // The mark is kept in the item's comment. It is still empty after the second setPassword(),
    // which shows that an identical account and password are not written again.
    EXPECT_EQ(store_->read("svc", "token")->comment, "");
    // The VPN core's variant always rewrites and marks.
    Keychain::setPasswordRewriting("svc", "token", "secret");
    EXPECT_TRUE(Keychain::requiresUserInteraction("svc"));

    // A new account takes over the one item of the service; the first label stays.
    hv::BundleInfo::overrideMain(hv::BundleInfo{"Halvane VPN", "id", "1.0", "1"});
    Keychain::setPassword("svc", "token2", "secret2");
    const auto listed = store_->list("svc").items;
    ASSERT_EQ(listed.size(), 1u);
    EXPECT_EQ(listed[0].account, "token2");
    EXPECT_EQ(listed[0].secret, "secret2");
    EXPECT_EQ(listed[0].label, "VPN App");
    EXPECT_EQ(Keychain::get("svc")->account, "token2");
    EXPECT_TRUE(errors_->lines.empty());
}

TEST_F(KeychainTest, ReadsReportMissingOrUnreadableItemsAsNone) {
    EXPECT_FALSE(Keychain::get("svc"));
    EXPECT_FALSE(Keychain::requiresUserInteraction("svc"));
    // Resetting an item that does not exist must pass quietly; the check of the error lines at the
    // end covers this call too.
    Keychain::resetRequiresUserInteraction("svc");
    // updateItem() does not create an item: without one it answers notFound.
    EXPECT_EQ(Keychain::updateItem("svc", "a", "b").code, SecretError::notFound);

    // Written straight to the store, because the test needs an item whose password is two bytes
    // that are not valid UTF-8. The item exists there, yet get() and exists() treat it as missing.
    ASSERT_TRUE(store_->write({"svc", "acc", std::string("\xff\xfe", 2), "", ""}).ok());
    EXPECT_FALSE(Keychain::get("svc")) << "a password that is not UTF-8 reads as missing";
    EXPECT_FALSE(Keychain::exists("svc"));
    EXPECT_TRUE(Keychain::persistentReference("svc")) << "the reference does not need the password";
    EXPECT_FALSE(Keychain::persistentReference("svc", "other"));
    EXPECT_TRUE(errors_->lines.empty()) << "reads log nothing";
}

TEST_F(KeychainTest, AFailedWriteKeepsTheOldItemAndIsLogged) {
    Keychain::setPassword("svc", "token", "old");
    // Set after the first write, which must succeed so that there is an old item to keep.
    store_->failWrites = true;
    const auto status = Keychain::setPassword("svc", "token", "new");
    EXPECT_EQ(status.code, SecretError::failed);
    ASSERT_EQ(errors_->lines.size(), 1u);
    // The store's own message is logged after the prefix, once for the one failed call.
    EXPECT_EQ(errors_->lines[0], "Keychain error: disk full");
    ASSERT_TRUE(Keychain::get("svc"));
    EXPECT_EQ(Keychain::get("svc")->password, "old");
}

// setAccountPassword() keeps one item per account, where setPassword() keeps one per service. The
// third call therefore replaces the address of "a" and leaves "b" alone.
TEST_F(KeychainTest, PerAccountItemsAndReferencesStayApart) {
    Keychain::setAccountPassword("dip", "dedicated_ip_a", "198.51.100.1");
    Keychain::setAccountPassword("dip", "dedicated_ip_b", "198.51.100.2");
    Keychain::setAccountPassword("dip", "dedicated_ip_a", "198.51.100.9");
    EXPECT_EQ(Keychain::password("dip", "dedicated_ip_a"), "198.51.100.9");
    EXPECT_EQ(Keychain::password("dip", "dedicated_ip_b"), "198.51.100.2");

    const auto reference = Keychain::persistentReference("dip", "dedicated_ip_b");
    ASSERT_TRUE(reference);
    // Resolving the reference must lead to the item of account "b", although both items belong to
    // the same service.
    EXPECT_EQ(store_->resolve(*reference)->secret, "198.51.100.2");

    Keychain::remove("dip", "dedicated_ip_a");
    EXPECT_FALSE(Keychain::password("dip", "dedicated_ip_a"));
    EXPECT_TRUE(Keychain::password("dip", "dedicated_ip_b"));
    // Without an account the whole service is removed, so the "b" item that survived the call
    // above goes too.
    Keychain::remove("dip");
    EXPECT_FALSE(Keychain::exists("dip"));
}

}  // namespace
