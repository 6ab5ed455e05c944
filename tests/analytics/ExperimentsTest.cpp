/*
 * Tests how an installation id is fetched or created over a secret store, and how experiment flags
 * are built, read and shut down. The parameterised cases go through a session to the shared
 * SecretStore, which SetUp points at a FlakyStore wrapped around the file backend or the Secret
 * Service; tests preload or inspect that store directly and check the id and the error lines
 * logged. The two plain cases at the end need no store: they cover DefaultExperiments behind its
 * handle and the key per environment.
 */
#include <gtest/gtest.h>

#include <regex>
#include <set>
#include <thread>

#include <unistd.h>

#include "analytics/DefaultExperiments.h"
#include "analytics/KeyChainExperimentsFactory.h"
#include "analytics/KeyChainInstallationSession.h"
#include "foundation/HVConstants.h"
#include "platform/secret/FileSecretStore.h"
#include "platform/secret/SecretServiceStore.h"
#include "support/LogCapture.h"
#include "support/TempDir.h"

namespace hv::analytics {
namespace {

using Json = nlohmann::json;

// A secret store whose writes can be made to fail, over a real backend.
class FlakyStore : public SecretStore {
  public:
    explicit FlakyStore(std::shared_ptr<SecretStore> inner) : inner_(std::move(inner)) {}
    // Read at each write, so a test can flip it midway; reads and removals still pass through,
    // which keeps the clean-up in TearDown working.
    bool failWrites = false;
    std::optional<SecretItem> read(const std::string& s, const std::string& a) override {
        return inner_->read(s, a);
    }
    SecretList list(const std::string& s) override { return inner_->list(s); }
    SecretStatus write(const SecretItem& item) override {
        if (failWrites) return {SecretError::failed, "keyring locked"};
        return inner_->write(item);
    }
    SecretStatus remove(const std::string& s, const std::string& a) override { return inner_->remove(s, a); }
    SecretStatus removeAll(const std::string& s) override { return inner_->removeAll(s); }
    std::string backendName() const override { return "flaky"; }

  private:
    std::shared_ptr<SecretStore> inner_;
};

// The same tests on the file store and on a real Secret Service (run-with-keyring.sh starts one; without it
// that half skips).
enum class Backend { file, secretService };

class InstallationSessionTest : public ::testing::TestWithParam<Backend> {
  protected:
    void SetUp() override {
        std::shared_ptr<SecretStore> backend;
        if (GetParam() == Backend::file) {
            backend = std::make_shared<FileSecretStore>(dir_ / "secrets.json");
        } else {
            // GTEST_SKIP returns from SetUp here, so store_ stays null and the shared store is not
            // set; TearDown still runs and has to check for that.
            if (!SecretServiceStore::isAvailable()) GTEST_SKIP() << "no Secret Service on the session bus";
            backend = std::make_shared<SecretServiceStore>();
        }
        store_ = std::make_shared<FlakyStore>(backend);
        if (GetParam() == Backend::secretService) {
            // A keyring may be the user's own: never touch the application's real item there.
            service_ = "com.halvanelabs.test.installation." + std::to_string(::getpid());
            // The session built with the fixture points at the application's own item, so it is
            // replaced once the service name has changed.
            session_ = KeyChainInstallationSession(SimpleKeychain(service_, label_));
        }
        // Clears leftovers of an earlier run, since a process id can come round again; a stale id
        // would make a first call look like a hit.
        store_->removeAll(service_);
        SecretStore::setShared(store_);
    }
    void TearDown() override {
        if (store_) store_->removeAll(service_);
        SecretStore::setShared(nullptr);
    }

    // Keeps the messages logged at error level, in order, and checks for each that it names
    // retrieveInstallationId and its source file; an error from elsewhere fails the test.
    std::vector<std::string> errorLines(const hv::test::LogCapture& capture) const {
        std::vector<std::string> lines;
        for (const auto& record : capture.records()) {
            if (record.level != log::LogLevel::error) continue;
            EXPECT_NE(record.function.find("retrieveInstallationId"), std::string::npos);
            EXPECT_NE(record.file.find("KeyChainInstallationSession"), std::string::npos);
            lines.push_back(record.message);
        }
        return lines;
    }

    hv::test::TempDir dir_;
    std::shared_ptr<FlakyStore> store_;
    std::string service_ = HVConstants::featureManagerKeychainService;
    std::string label_ = HVConstants::featureManagerKeychainName;
    // Built before SetUp installs the shared store, so on the file backend the tests rely on the
    // store being looked up at call time, not at construction.
    KeyChainInstallationSession session_{KeyChainExperimentsFactory::installationStore()};
};

INSTANTIATE_TEST_SUITE_P(Backends, InstallationSessionTest,
                         ::testing::Values(Backend::file, Backend::secretService), [](const auto& info) {
                             return info.param == Backend::file ? "File" : "SecretService";
                         });

// The 4 that opens the third block is the UUID version, and the 8, 9, A or B that opens the fourth
// is the variant; lower-case digits do not match.
const std::regex upperCaseUuid("^[0-9A-F]{8}-[0-9A-F]{4}-4[0-9A-F]{3}-[89AB][0-9A-F]{3}-[0-9A-F]{12}$");

TEST_P(InstallationSessionTest, AnExistingIdIsReturnedAsStoredAndNothingIsLogged) {
    // The stored text is no valid UUID, so the test also shows that a found id is handed back
    // unchecked instead of being replaced.
    store_->write({service_, "installation_featuremanager_session", "0F5C2A4E-KEPT", "x", ""});
    hv::test::LogCapture capture;
    EXPECT_EQ(session_.retrieveInstallationId(), "0F5C2A4E-KEPT");
    EXPECT_TRUE(errorLines(capture).empty());
}

TEST_P(InstallationSessionTest, ANewUpperCaseUuidIsStoredOnceAndKept) {
    hv::test::LogCapture capture;
    const auto id = session_.retrieveInstallationId();
    EXPECT_TRUE(std::regex_match(id, upperCaseUuid)) << id;
    const auto item = store_->read(service_, "installation_featuremanager_session");
    // Stops the test before an empty optional is dereferenced.
    ASSERT_TRUE(item);
    EXPECT_EQ(item->secret, id);
    EXPECT_EQ(item->label, label_);
    EXPECT_EQ(session_.retrieveInstallationId(), id);
    EXPECT_EQ(KeyChainInstallationSession(SimpleKeychain(service_, label_)).retrieveInstallationId(), id)
        << "another session over the same store";
    // Three calls, one error line: the first call misses and stores an id, the other two find it.
    EXPECT_EQ(errorLines(capture),
              (std::vector<std::string>{"Load installation id from keychain resulted in error"}));
}

TEST_P(InstallationSessionTest, AFailingStoreStillGivesAnIdButANewOneEachTime) {
    store_->failWrites = true;
    hv::test::LogCapture capture;
    const auto first = session_.retrieveInstallationId();
    const auto second = session_.retrieveInstallationId();
    EXPECT_TRUE(std::regex_match(first, upperCaseUuid));
    EXPECT_TRUE(std::regex_match(second, upperCaseUuid));
    EXPECT_NE(first, second);
    // Two lines per call: the read misses, then the write fails. As nothing was stored, the second
    // call misses again and makes a fresh id.
    EXPECT_EQ(errorLines(capture),
              (std::vector<std::string>{"Load installation id from keychain resulted in error",
                                        "Unable to store installation session in the key chain",
                                        "Load installation id from keychain resulted in error",
                                        "Unable to store installation session in the key chain"}));
}

TEST_P(InstallationSessionTest, TheFactoryHandsTheBootstrapTheStoredIdAndItsResult) {
    if (GetParam() == Backend::secretService) GTEST_SKIP() << "uses the application's own item";
    // The service name is spelled out instead of taken from service_, so a changed constant fails
    // here before it cuts installations off from their stored ids.
    store_->write({"Halvane8macOS", "installation_featuremanager_session", "ID-1", "x", ""});
    auto experiments = std::make_shared<DefaultExperiments>(nullptr, nullptr);
    std::string seenId, seenUser;
    KeyChainExperimentsFactory factory([&](SessionHandler& session, const api::User& user) {
        seenId = session.retrieveInstallationId();
        seenUser = user.username;
        return experiments;
    });
    api::User user;
    user.username = "ann";
    const auto handle = factory.makeExperimentation(user);
    EXPECT_EQ(seenId, "ID-1");
    EXPECT_EQ(seenUser, "ann");
    // The opaque handle leads back to the very object the builder returned.
    EXPECT_EQ(experimentation(handle), experiments);
    EXPECT_EQ(KeyChainExperimentsFactory([](SessionHandler&, const api::User&) {
                  return std::shared_ptr<Experimentation>();
              }).makeExperimentation(user),
              nullptr)
        << "a failed build gives no experiments";
}

TEST(Experiments, StartOffAndTakeFlagsFromAnyThread) {
    int shutdowns = 0;
    auto experiments = std::make_shared<DefaultExperiments>(nullptr, [&] { ++shutdowns; });
    EXPECT_FALSE(experiments->feedbackConfiguration());
    EXPECT_FALSE(experiments->customLeakProtection().isOn);
    EXPECT_FALSE(experiments->customLeakProtectionNotifications().isOn);

    const auto configuration = FeedbackConfiguration::fromDictionary(
        {{"url", "https://support.example/form"}, {"email", "help@example"}, {"csi", "code"}, {"os", "mac"}});
    // The setters run on another thread and join() comes before the values are read back, so the
    // test checks that values cross threads, not that reads and writes may overlap.
    std::thread client([&] {
        experiments->setFeedbackConfiguration(configuration);
        experiments->setCustomLeakProtection({true});
        experiments->setCustomLeakProtectionNotifications({true});
    });
    client.join();
    std::shared_ptr<ExperimentsHandle> handle = experiments;
    const auto view = experimentation(handle);
    ASSERT_TRUE(view);
    EXPECT_EQ(view->feedbackConfiguration(), configuration);
    EXPECT_TRUE(view->customLeakProtection().isOn);
    EXPECT_TRUE(view->customLeakProtectionNotifications().isOn);
    handle->shutdown();
    EXPECT_EQ(shutdowns, 1);
    EXPECT_EQ(experimentation(nullptr), nullptr);
}

TEST(Experiments, EachEnvironmentHasItsOwnMobileKey) {
    // A set drops duplicates, so four keys for four environments means no two are equal.
    std::set<std::string> keys;
    for (auto environment : {ExperimentionEnvironment::test, ExperimentionEnvironment::beta,
                             ExperimentionEnvironment::alpha, ExperimentionEnvironment::release}) {
        EXPECT_FALSE(mobileKey(environment).empty());
        keys.insert(mobileKey(environment));
    }
    EXPECT_EQ(keys.size(), 4u) << "two environments share a key";
}

}  // namespace
}  // namespace hv::analytics
