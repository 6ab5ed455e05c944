/*
 * Runs one set of checks against both secret stores, then tests what is particular to each and how
 * the process-wide store is chosen. The shared checks get their store from the fixture, which
 * skips them when no keyring answers. A keyring outlives the test and may hold other items, so
 * tests that can reach one use a random service name and remove what they wrote. Tests of the file
 * store alone work in a temporary directory, where fixed names are enough. Those that use the
 * process-wide store reset it before and after.
 */
#include <gtest/gtest.h>

#include <sys/resource.h>
#include <sys/stat.h>

#include <csignal>
#include <cstdio>
#include <fstream>
#include <memory>
#include <random>

#include "platform/AtomicFile.h"
#include "platform/secret/FileSecretStore.h"
#include "platform/secret/SecretServiceStore.h"
#include "support/TempDir.h"

using hv::FileSecretStore;
using hv::SecretError;
using hv::SecretItem;
using hv::SecretServiceStore;
using hv::SecretStore;

namespace {

std::string uniqueService(const std::string& stem) {
    // The generator is seeded once and then advances, so two calls within one test also give
    // different names.
    static std::mt19937_64 random{std::random_device{}()};
    return "test." + stem + "." + std::to_string(random());
}

// The same contract runs against both backends; the Secret Service half needs a running keyring (see
// run-with-keyring.sh) and skips without one.
enum class Backend { file, secretService };

// Gives each contract test an empty store of the backend under test. The directory is declared
// before the store and so is destroyed after it.
class SecretStoreContract : public ::testing::TestWithParam<Backend> {
  protected:
    void SetUp() override {
        if (GetParam() == Backend::file) {
            store_ = std::make_unique<FileSecretStore>(dir_ / "data/secrets.json");
        } else {
            // The skip returns from SetUp at once, leaving the store null. TearDown still runs
            // after a skip, hence its null check.
            if (!SecretServiceStore::isAvailable()) GTEST_SKIP() << "no Secret Service on the session bus";
            store_ = std::make_unique<SecretServiceStore>();
        }
        service_ = uniqueService("contract");
    }
    void TearDown() override {
        if (store_) store_->removeAll(service_);
    }

    hv::test::TempDir dir_;
    std::unique_ptr<SecretStore> store_;
    std::string service_;
};

TEST_P(SecretStoreContract, WritesReadsAndReplacesInPlace) {
    // The explicit length keeps the zero byte and all that follows it; without it the string would
    // end after one byte. As ff never occurs in UTF-8, this also shows that secrets are plain
    // bytes and need not be text.
    const std::string binary("\xff\x00\xfe secret", 10);
    ASSERT_TRUE(store_->write({service_, "alice", binary, "Halvane VPN", "requires user interaction"}).ok());
    ASSERT_TRUE(store_->write({service_, "bob", "b-secret", "label b", ""}).ok());

    auto alice = store_->read(service_, "alice");
    ASSERT_TRUE(alice);
    EXPECT_EQ(alice->secret, binary);
    EXPECT_EQ(alice->label, "Halvane VPN");
    EXPECT_EQ(alice->comment, "requires user interaction");

    // Writing to an existing account replaces the item as a whole: the empty comment clears the
    // old one, and the list still has two items.
    ASSERT_TRUE(store_->write({service_, "alice", "new", "other label", ""}).ok());
    const auto listed = store_->list(service_);
    ASSERT_TRUE(listed.status.ok()) << listed.status.message;
    ASSERT_EQ(listed.items.size(), 2u);
    EXPECT_EQ(listed.items[0].account, "alice") << "an update keeps the item's place";
    EXPECT_EQ(listed.items[0].secret, "new");
    EXPECT_EQ(listed.items[0].label, "other label");
    EXPECT_EQ(listed.items[0].comment, "");
    EXPECT_EQ(listed.items[1].account, "bob");

    EXPECT_FALSE(store_->read(service_, "carol"));
    // The longer service name shows that services are matched whole and not by their beginning.
    EXPECT_FALSE(store_->read(service_ + ".other", "alice"));
}

TEST_P(SecretStoreContract, RemovesOneItemOrAWholeServiceOnly) {
    // Holds the same account name "a" under a second service, which would suffer if a removal
    // looked at the account alone or went beyond its service.
    const std::string other = uniqueService("other");
    ASSERT_TRUE(store_->write({service_, "a", "1", "", ""}).ok());
    ASSERT_TRUE(store_->write({service_, "b", "2", "", ""}).ok());
    ASSERT_TRUE(store_->write({other, "a", "3", "", ""}).ok());

    EXPECT_TRUE(store_->remove(service_, "a").ok());
    // Removing a single missing item is reported as notFound, whereas emptying an already empty
    // service succeeds.
    EXPECT_EQ(store_->remove(service_, "a").code, SecretError::notFound);
    EXPECT_FALSE(store_->read(service_, "a"));
    EXPECT_TRUE(store_->read(service_, "b"));

    EXPECT_TRUE(store_->removeAll(service_).ok());
    EXPECT_TRUE(store_->removeAll(service_).ok()) << "nothing left to remove is no error";
    EXPECT_TRUE(store_->list(service_).items.empty());
    ASSERT_TRUE(store_->read(other, "a"));
    EXPECT_EQ(store_->read(other, "a")->secret, "3");
    // TearDown clears only the fixture's own service, so this one is removed here.
    store_->removeAll(other);
}

TEST_P(SecretStoreContract, ResolvesPersistentReferencesAndRejectsBadAttributes) {
    ASSERT_TRUE(store_->write({service_, "dedicated_ip_tok", "203.0.113.9", "", ""}).ok());
    // The reference is made from the service and account names alone, without asking the store, so
    // it can be kept where the secret may not be.
    const auto reference = SecretStore::persistentReference(service_, "dedicated_ip_tok");
    EXPECT_EQ(reference.find("203.0.113.9"), std::string::npos) << "a reference never carries the secret";
    auto resolved = store_->resolve(reference);
    ASSERT_TRUE(resolved);
    EXPECT_EQ(resolved->secret, "203.0.113.9");
    EXPECT_FALSE(store_->resolve("hvsecret1:zz:00"));
    EXPECT_FALSE(store_->resolve(""));

    // c3 must be followed by a byte from 80 to bf, and 28 is "(", so this account name is not
    // UTF-8. Names are refused for that, unlike secrets.
    EXPECT_EQ(store_->write({service_, std::string("\xc3\x28"), "x", "", ""}).code,
              SecretError::invalidArgument);
}

INSTANTIATE_TEST_SUITE_P(Backends, SecretStoreContract,
                         ::testing::Values(Backend::file, Backend::secretService), [](const auto& info) {
                             // Gives the two runs readable names in place of the indexes 0 and 1,
                             // so that a test filter can pick a backend.
                             return info.param == Backend::file ? "File" : "SecretService";
                         });

TEST(FileSecretStore, KeepsSecretsPrivateAndSharesThemBetweenInstances) {
    hv::test::TempDir dir;
    const auto path = dir / "app/secrets.json";
    FileSecretStore first(path);
    ASSERT_TRUE(first.write({"svc", "acc", "pw", "", ""}).ok());

    struct stat info {};
    ASSERT_EQ(::stat(path.c_str(), &info), 0);
    // The mask removes the file-type bits that st_mode also carries. The "app" directory did not
    // exist before the write, so its 0700 below is the store's doing.
    EXPECT_EQ(info.st_mode & 0777, 0600u);
    ASSERT_EQ(::stat(path.parent_path().c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0700u);

    std::string text;
    ASSERT_FALSE(hv::readFile(path, text));
    // The quotes belong to the search: the secret must not stand in the file as a readable JSON
    // string.
    EXPECT_EQ(text.find("\"pw\""), std::string::npos);

    FileSecretStore second(path);
    ASSERT_TRUE(second.read("svc", "acc"));
    ASSERT_TRUE(second.write({"svc", "acc2", "pw2", "", ""}).ok());
    // The first instance must notice what the second one wrote, and the second must have kept
    // "acc" when adding "acc2"; a copy held in memory since the first write would list one item.
    EXPECT_EQ(first.list("svc").items.size(), 2u);
}

TEST(FileSecretStore, AFailedWriteKeepsTheOldItem) {
    hv::test::TempDir dir;
    FileSecretStore store(dir / "secrets.json");
    ASSERT_TRUE(store.write({"svc", "acc", "old", "", ""}).ok());

    // A file-size limit makes the write of the replacement file fail, also for root.
    auto previousHandler = std::signal(SIGXFSZ, SIG_IGN);
    // By default SIGXFSZ ends the process. While it is ignored, a write past the limit fails with
    // EFBIG, which the store can report.
    rlimit previous{};
    ::getrlimit(RLIMIT_FSIZE, &previous);
    rlimit small = previous;
    // Only the soft limit is lowered, so it can be raised again without privileges. The 20000-byte
    // secret cannot fit in 4096 bytes.
    small.rlim_cur = 4096;
    ::setrlimit(RLIMIT_FSIZE, &small);
    // The status is only kept here and checked later, because an assertion that returned early
    // would leave the limit and the signal setting in force for the tests that follow.
    const auto status = store.write({"svc", "acc", std::string(20000, 'n'), "", ""});
    ::setrlimit(RLIMIT_FSIZE, &previous);
    std::signal(SIGXFSZ, previousHandler);

    EXPECT_EQ(status.code, SecretError::failed);
    EXPECT_FALSE(status.message.empty());
    auto item = store.read("svc", "acc");
    ASSERT_TRUE(item);
    EXPECT_EQ(item->secret, "old");
}

TEST(FileSecretStore, ADamagedFileReadsEmptyAndIsMovedAsideOnTheNextWrite) {
    hv::test::TempDir dir;
    const auto path = dir / "secrets.json";
    std::ofstream(path) << "{not json";
    FileSecretStore store(path);
    // Reading one item just finds nothing; it is list() whose status lets a caller tell a damaged
    // file from an empty one.
    EXPECT_FALSE(store.read("svc", "acc"));
    EXPECT_FALSE(store.list("svc").status.ok());

    ASSERT_TRUE(store.write({"svc", "acc", "pw", "", ""}).ok());
    EXPECT_EQ(store.read("svc", "acc")->secret, "pw");
    std::string kept;
    // The damaged bytes are kept unchanged under a second name, so a write does not destroy what
    // might still be recovered.
    ASSERT_FALSE(hv::readFile(dir / "secrets.json.unreadable", kept));
    EXPECT_EQ(kept, "{not json");
}

TEST(SecretStoreChoice, UsesTheFileStoreWithoutASessionBus) {
    hv::test::TempDir dir;
    hv::test::ScopedEnv bus("DBUS_SESSION_BUS_ADDRESS", "");
    // A session bus can also be found through a socket in the runtime directory, so that is
    // pointed at the temporary directory as well.
    hv::test::ScopedEnv runtime("XDG_RUNTIME_DIR", dir.path().string());
    hv::test::ScopedEnv data("XDG_DATA_HOME", (dir / "data").string());
    EXPECT_FALSE(SecretServiceStore::isAvailable());
    // Drops a store chosen by an earlier test, so that shared() chooses again under this
    // environment.
    SecretStore::setShared(nullptr);
    EXPECT_EQ(SecretStore::shared().backendName(), "file");
    ASSERT_TRUE(SecretStore::shared().write({"svc", "acc", "pw", "", ""}).ok());
    EXPECT_TRUE(std::filesystem::exists(dir / "data/com.halvanelabs.halvanemac/secrets.json"));
    // The chosen store's file lies in a directory about to be deleted, so later tests must not
    // inherit it.
    SecretStore::setShared(nullptr);
}

// Run under run-with-keyring.sh: the real gnome-keyring answers and is chosen; what the store wrote is what
// an independent client (secret-tool) finds.
TEST(SecretServiceStore, IsChosenWhenAKeyringAnswersAndItsItemsAreVisibleToOtherClients) {
    if (!SecretServiceStore::isAvailable()) GTEST_SKIP() << "no Secret Service on the session bus";
    SecretStore::setShared(nullptr);
    EXPECT_EQ(SecretStore::shared().backendName(), "secret-service");
    SecretStore::setShared(nullptr);

    SecretServiceStore store;
    const std::string service = uniqueService("visible");
    ASSERT_TRUE(store.write({service, "acc", "s3cret", "Halvane VPN", "requires user interaction"}).ok());
    const std::string command =
        "secret-tool lookup xdg:schema com.halvanelabs.halvanemac.GenericPassword service '" + service +
        "' account acc 2>/dev/null";
    // Stays empty if the command cannot be started or finds nothing, and the comparison then
    // fails.
    std::string output;
    if (FILE* pipe = ::popen(command.c_str(), "r")) {
        char buffer[256];
        while (std::fgets(buffer, sizeof buffer, pipe)) output += buffer;
        ::pclose(pipe);
    }
    EXPECT_EQ(output, "s3cret");
    store.removeAll(service);
}

}  // namespace
