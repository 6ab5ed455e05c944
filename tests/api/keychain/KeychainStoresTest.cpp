/*
 * Checks the token keychain and the key-value keychain on top of the shared secret store, and what
 * happens to stored values when a write fails. Both keychains reach their backend through
 * SecretStore::setShared, so each fixture installs a store first and takes it away again at the
 * end. The parameterised tests run once on a file and once on a real Secret Service; the file
 * tests look at failed writes, permissions and a second process, and the last test reads the items
 * back with a foreign client. Since a real keyring outlives the test process, tests that may touch
 * it use random service names and remove their items.
 */
#include <gtest/gtest.h>

#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <csignal>
#include <cstdio>
#include <memory>
#include <random>

#include "api/core/APIv1Keychain.h"
#include "api/core/SimpleKeychain.h"
#include "platform/BundleInfo.h"
#include "platform/secret/FileSecretStore.h"
#include "platform/secret/SecretServiceStore.h"
#include "support/TempDir.h"

using hv::SecretError;
using hv::SecretStore;
using hv::api::SimpleKeychain;
using TokenKeychain = hv::api::APIv1::Keychain;

namespace {

// The generator is static and seeded once per process, so two calls with the same stem still give
// different names, and leftovers of an earlier run are very unlikely to be hit.
std::string uniqueService(const std::string& stem) {
    static std::mt19937_64 random{std::random_device{}()};
    return "test.api." + stem + "." + std::to_string(random());
}

// Runs the command through the shell and returns its standard output, read in pieces of up to 255
// characters. The exit status is dropped and a pipe that cannot be opened gives an empty string,
// so an empty result alone does not tell why nothing came.
std::string commandOutput(const std::string& command) {
    std::string output;
    if (FILE* pipe = ::popen(command.c_str(), "r")) {
        char buffer[256];
        while (std::fgets(buffer, sizeof buffer, pipe)) output += buffer;
        ::pclose(pipe);
    }
    return output;
}

// Runs `body` with writes of more than 4 KiB failing, also for root.
template <typename Body>
void withSmallFileLimit(Body body) {
    // By default this signal ends the process when a write passes the limit. Ignored, the write
    // returns an error instead, which is the failure the store has to cope with.
    auto previousHandler = std::signal(SIGXFSZ, SIG_IGN);
    rlimit previous{};
    ::getrlimit(RLIMIT_FSIZE, &previous);
    rlimit small = previous;
    // Only the soft limit is lowered. The hard limit stays, so the old value can be put back
    // without special rights.
    small.rlim_cur = 4096;
    ::setrlimit(RLIMIT_FSIZE, &small);
    // The limit holds for every file the process writes meanwhile, not just the store's. The body
    // has to return normally, because the two restoring steps come after it.
    body();
    ::setrlimit(RLIMIT_FSIZE, &previous);
    // Restored after the limit, so there is no moment in which the small limit meets the default
    // handler.
    std::signal(SIGXFSZ, previousHandler);
}

// The same tests run on the file store and on a real Secret Service (run-with-keyring.sh starts one; without
// it that half skips).
enum class Backend { file, secretService };

// One test body for both backends. Items are made under names from service(), which are remembered
// so that TearDown can clear them from a keyring that outlives the test.
class KeychainStores : public ::testing::TestWithParam<Backend> {
  protected:
    void SetUp() override {
        if (GetParam() == Backend::file) {
            store_ = std::make_shared<hv::FileSecretStore>(dir_ / "data/secrets.json");
        } else {
            // Skipping leaves SetUp here, so store_ stays null and no shared store is installed;
            // the test body is then not run, but TearDown is.
            if (!hv::SecretServiceStore::isAvailable())
                GTEST_SKIP() << "no Secret Service on the session bus";
            store_ = std::make_shared<hv::SecretServiceStore>();
        }
        SecretStore::setShared(store_);
    }
    void TearDown() override {
        for (const auto& service : services_) {
            // Null when SetUp skipped.
            if (store_) store_->removeAll(service);
        }
        SecretStore::setShared(nullptr);
        // The bundle override is process-wide and would otherwise decide the label of items in
        // later tests.
        hv::BundleInfo::overrideMain(std::nullopt);
    }
    // Returned by value, so the caller's name stays good when a later call makes the vector grow.
    std::string service(const std::string& stem) { return services_.emplace_back(uniqueService(stem)); }

    // Declared before store_, so the directory is still there when the fixture lets go of the
    // store.
    hv::test::TempDir dir_;
    std::shared_ptr<SecretStore> store_;
    std::vector<std::string> services_;
};

TEST_P(KeychainStores, TokenItemIsOneItemPerServiceUpdatedInPlace) {
    const auto tokens = service("token");
    // An empty bundle name makes the first add fall back to the fixed label checked below.
    hv::BundleInfo::overrideMain(hv::BundleInfo{"", "", "1.0", "1"});
    ASSERT_TRUE(TokenKeychain::setPassword(tokens, "tok-1", "sec-1").ok());
    auto items = store_->list(tokens).items;
    ASSERT_EQ(items.size(), 1u);
    EXPECT_EQ(items[0].account, "tok-1");
    EXPECT_EQ(items[0].secret, "sec-1");
    EXPECT_EQ(items[0].label, "VPN App") << "without a bundle name";
    EXPECT_EQ(items[0].comment, "requires user interaction");

    // The user confirmed access (the application clears the comment); a new sign-in replaces account and
    // password of the same item, marks it again and keeps the label of the first add.
    items[0].comment.clear();
    ASSERT_TRUE(store_->write(items[0]).ok());
    // A different name than at the first add, so that a label rewritten by the update would show.
    hv::BundleInfo::overrideMain(hv::BundleInfo{"Halvane VPN", "id", "1.0", "1"});
    ASSERT_TRUE(TokenKeychain::setPassword(tokens, "tok-2", "sec-2").ok());
    items = store_->list(tokens).items;
    // Still one item although the account changed from tok-1 to tok-2: the token item is found by
    // its service, not by its account.
    ASSERT_EQ(items.size(), 1u);
    EXPECT_EQ(items[0].account, "tok-2");
    EXPECT_EQ(items[0].secret, "sec-2");
    EXPECT_EQ(items[0].label, "VPN App");
    EXPECT_EQ(items[0].comment, "requires user interaction");

    // Sign-out leaves the "test" marker in the same item.
    ASSERT_TRUE(TokenKeychain::setPassword(tokens, "test", "test").ok());
    ASSERT_EQ(store_->list(tokens).items.size(), 1u);
    ASSERT_TRUE(TokenKeychain::get(tokens));
    EXPECT_EQ(TokenKeychain::get(tokens)->account, "test");
    EXPECT_EQ(TokenKeychain::get(tokens)->password, "test");

    const auto fresh = service("fresh");
    ASSERT_TRUE(TokenKeychain::setPassword(fresh, "tok", "sec").ok());
    EXPECT_EQ(store_->read(fresh, "tok")->label, "Halvane VPN") << "a new item takes the bundle name";

    // Updating does not create: a service without an item reports notFound.
    EXPECT_EQ(TokenKeychain::updateItem(service("empty"), "a", "b").code, SecretError::notFound);
    TokenKeychain::remove(tokens);
    EXPECT_FALSE(TokenKeychain::exists(tokens));
    // Removing from a service that is already empty is allowed and changes nothing.
    TokenKeychain::remove(tokens);
    EXPECT_TRUE(TokenKeychain::exists(fresh)) << "remove touches one service only";
}

TEST_P(KeychainStores, KeyValueItemsAreKeptPerServiceAndKey) {
    SimpleKeychain dips(service("dip"), "Halvane VPN (Dedicated IP)");
    SimpleKeychain flags(service("flags"), "Halvane VPN FeatureManagerToken");
    // The value comes first and the key second, here and in setData.
    EXPECT_TRUE(dips.setString("[1]", "shared-key"));
    EXPECT_TRUE(flags.setString("[2]", "shared-key"));
    EXPECT_TRUE(dips.setString("", "empty"));
    // The length is given because the second byte is zero; without it the string would end after
    // one byte and the test would miss values with zeros in them.
    const std::string binary("\xff\x00\xfe", 3);
    EXPECT_TRUE(dips.setData(binary, "binary").ok());

    EXPECT_EQ(dips.string("shared-key"), "[1]");
    EXPECT_EQ(flags.string("shared-key"), "[2]") << "same key, other service";
    EXPECT_EQ(dips.string("empty"), "") << "empty text is a stored value, not a missing one";
    EXPECT_EQ(dips.data("binary"), binary);
    EXPECT_FALSE(dips.string("binary")) << "bytes that are not UTF-8 have no text form";
    EXPECT_FALSE(dips.string("missing"));

    const auto item = store_->read(dips.serviceIdentifier(), "shared-key");
    ASSERT_TRUE(item);
    EXPECT_EQ(item->label, "Halvane VPN (Dedicated IP)");
    EXPECT_EQ(item->comment, "");

    EXPECT_TRUE(dips.setString("[1,3]", "shared-key"));
    const auto listed = store_->list(dips.serviceIdentifier()).items;
    ASSERT_EQ(listed.size(), 3u) << "storing a key again replaces its item";
    // The replaced item is still listed first, ahead of "empty" and "binary", which were added
    // after it.
    EXPECT_EQ(listed[0].account, "shared-key");
    EXPECT_EQ(listed[0].secret, "[1,3]");

    EXPECT_TRUE(dips.remove("shared-key").ok());
    EXPECT_EQ(dips.remove("shared-key").code, SecretError::notFound);
    EXPECT_FALSE(dips.data("shared-key"));
    EXPECT_EQ(flags.string("shared-key"), "[2]");

    // Only generic items are supported. For the other kinds writing and removing report
    // invalidArgument and reading finds nothing, even though a generic item with this key exists.
    for (auto other : {SimpleKeychain::SecClass::internetPassword, SimpleKeychain::SecClass::certificate,
                       SimpleKeychain::SecClass::identity, SimpleKeychain::SecClass::key}) {
        SCOPED_TRACE(static_cast<int>(other));
        EXPECT_EQ(flags.setData("x", "shared-key", other).code, SecretError::invalidArgument);
        EXPECT_FALSE(flags.setString("x", "shared-key", other));
        EXPECT_FALSE(flags.data("shared-key", other));
        EXPECT_EQ(flags.remove("shared-key", other).code, SecretError::invalidArgument);
    }
    EXPECT_EQ(flags.string("shared-key"), "[2]") << "other item kinds never reach the generic item";
}

INSTANTIATE_TEST_SUITE_P(Backends, KeychainStores, ::testing::Values(Backend::file, Backend::secretService),
                         [](const auto& info) {
                             // The text becomes part of the test name, so it has to be unique and
                             // made of letters, digits or underscores.
                             return info.param == Backend::file ? "File" : "SecretService";
                         });

// Each test gets its own directory, so plain service names such as "token" cannot meet items of
// another test.
class FileKeychain : public ::testing::Test {
  protected:
    void SetUp() override { SecretStore::setShared(std::make_shared<hv::FileSecretStore>(path_)); }
    void TearDown() override { SecretStore::setShared(nullptr); }

    hv::test::TempDir dir_;
    // Built from dir_, which therefore has to be declared first. The "data" directory is not made
    // here; creating it is left to the store.
    const std::filesystem::path path_ = dir_ / "data/secrets.json";
};

TEST_F(FileKeychain, AFailedWriteKeepsTheOldValuesAndPrintsNoSecret) {
    SimpleKeychain dips("com.example.dip", "DIP");
    ASSERT_TRUE(TokenKeychain::setPassword("token", "tok-old", "sec-old").ok());
    ASSERT_TRUE(dips.setString("[old]", "DedicatedIPs"));

    // The piece is ten characters long, so the loop ends at exactly 20000, well beyond the 4096
    // bytes a file may have.
    std::string bigSecret;
    while (bigSecret.size() < 20000) bigSecret += "TOPSECRET-";
    std::vector<hv::SecretStatus> statuses;
    testing::internal::CaptureStdout();
    withSmallFileLimit([&] {
        // The four ways to write: update with the same account, update with another account, add
        // to a new service, and replace a key-value item.
        statuses.push_back(TokenKeychain::setPassword("token", "tok-old", bigSecret));
        statuses.push_back(TokenKeychain::setPassword("token", "tok-new", bigSecret));
        statuses.push_back(TokenKeychain::setPassword("other", "tok", bigSecret));
        statuses.push_back(dips.setData(bigSecret, "DedicatedIPs"));
    });
    const std::string printed = testing::internal::GetCapturedStdout();

    for (const auto& status : statuses) EXPECT_EQ(status.code, SecretError::failed);
    ASSERT_TRUE(TokenKeychain::get("token"));
    EXPECT_EQ(TokenKeychain::get("token")->account, "tok-old");
    EXPECT_EQ(TokenKeychain::get("token")->password, "sec-old");
    // The failed change to tok-new must leave neither a second item nor a half-changed one.
    EXPECT_EQ(SecretStore::shared().list("token").items.size(), 1u);
    EXPECT_FALSE(TokenKeychain::exists("other"));
    EXPECT_EQ(dips.string("DedicatedIPs"), "[old]");

    // Only the two failed updates of an existing item are reported, with the store's reason.
    EXPECT_EQ(printed.find("Keychain error: cannot write "), 0u) << printed;
    EXPECT_EQ(std::count(printed.begin(), printed.end(), '\n'), 2) << printed;
    EXPECT_EQ(printed.find("TOPSECRET"), std::string::npos);
    EXPECT_EQ(printed.find("sec-old"), std::string::npos);
}

TEST_F(FileKeychain, ItemsWrittenByOneProcessArePrivateAndReadByTheNext) {
    const pid_t child = ::fork();
    ASSERT_NE(child, -1);
    if (child == 0) {
        // Set in the child alone; the parent's bundle information is untouched, so the label read
        // later can only come from the file.
        hv::BundleInfo::overrideMain(hv::BundleInfo{"Halvane VPN", "id", "1.0", "1"});
        const bool stored = TokenKeychain::setPassword("token", "tok", "sec").ok() &&
                            SimpleKeychain("flags", "Flags").setString("INSTALL-ID", "installation");
        ::_exit(stored ? 0 : 1);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    // The exit code has a meaning only after a normal exit, so that is asked first; a child killed
    // by a signal fails here too.
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);

    struct stat info {};
    ASSERT_EQ(::stat(path_.c_str(), &info), 0);
    // The mask drops the file type bits, which st_mode carries next to the permissions.
    EXPECT_EQ(info.st_mode & 0777, 0600u);
    ASSERT_EQ(::stat(path_.parent_path().c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0700u);

    // The parent's first store was made before the child wrote anything. A new one on the same
    // path has to take its items from the file.
    SecretStore::setShared(std::make_shared<hv::FileSecretStore>(path_));
    const auto token = TokenKeychain::get("token");
    ASSERT_TRUE(token);
    EXPECT_EQ(token->account, "tok");
    EXPECT_EQ(token->password, "sec");
    EXPECT_EQ(SecretStore::shared().read("token", "tok")->label, "Halvane VPN");
    EXPECT_EQ(SimpleKeychain("flags", "Flags").string("installation"), "INSTALL-ID");
}

// Under run-with-keyring.sh: what the stores wrote is what an independent Secret Service client finds.
TEST(SecretServiceKeychain, ItemsAreVisibleToOtherClients) {
    if (!hv::SecretServiceStore::isAvailable()) GTEST_SKIP() << "no Secret Service on the session bus";
    // Without an installed store, shared() picks a backend by itself; the next line makes sure it
    // picked the keyring, or the lookups below would search in the wrong place.
    SecretStore::setShared(nullptr);
    ASSERT_EQ(SecretStore::shared().backendName(), "secret-service");
    const auto tokens = uniqueService("visible");
    const auto flags = uniqueService("visible-flags");
    ASSERT_TRUE(TokenKeychain::setPassword(tokens, "tok-1", "sec-1").ok());
    ASSERT_TRUE(TokenKeychain::setPassword(tokens, "tok-2", "sec-2").ok());
    ASSERT_TRUE(SimpleKeychain(flags, "Flags").setString("INSTALL-ID", "installation"));

    // The search goes by schema, service and account, so these attribute names are part of what
    // other programs rely on. Changing one in the store makes existing items impossible to find
    // this way.
    const std::string lookup = "secret-tool lookup xdg:schema com.halvanelabs.halvanemac.GenericPassword ";
    EXPECT_EQ(commandOutput(lookup + "service '" + tokens + "' account tok-2 2>/dev/null"), "sec-2");
    // An empty answer would also come from a tool that failed to run; the lookup just before,
    // which did find a value, rules that out.
    EXPECT_EQ(commandOutput(lookup + "service '" + tokens + "' account tok-1 2>/dev/null"), "")
        << "the replaced account is gone";
    EXPECT_EQ(commandOutput(lookup + "service '" + flags + "' account installation 2>/dev/null"),
              "INSTALL-ID");

    // There is no fixture here to clean up, so the items are taken out of the real keyring by
    // hand.
    TokenKeychain::remove(tokens);
    SimpleKeychain(flags, "Flags").remove("installation");
    SecretStore::setShared(nullptr);
}

}  // namespace
