/*
 * Runs the dedicated IP list through saving, refreshing, deleting and renewing, against two kinds
 * of secret store. The fixture surrounds it with a fake service whose addresses the tests choose,
 * a run loop with virtual time and a counter of change notifications. Refreshes are asynchronous,
 * so a test drives the loop until the result arrives. It then reads the secret store directly, or
 * opens a second DedicatedIPs, to see what was really saved.
 */
#include <gtest/gtest.h>

#include <cstdlib>

#include "FakeDedicatedIPsService.h"
#include "foundation/DedicatedIPs.h"
#include "foundation/HVConstants.h"
#include "foundation/Keychain.h"
#include "platform/NotificationCenter.h"
#include "platform/secret/FileSecretStore.h"
#include "platform/secret/SecretServiceStore.h"
#include "support/LogCapture.h"
#include "support/TempDir.h"
#include "support/VirtualRunLoop.h"

using hv::DedicatedIPs;
using hv::DipError;
using hv::DipIpChange;
using hv::HVConstants;
using hv::test::dedicatedIP;

namespace {

enum class Backend { file, secretService };

// The store against a file secret store, or against a real Secret Service (gnome-keyring, see
// run-with-keyring.sh), which skips without one.
class DedicatedIPsTest : public ::testing::TestWithParam<Backend> {
  protected:
    // GTEST_SKIP returns from here at once, which leaves store_ or service_ null. The test body is
    // then not run, but TearDown is.
    void SetUp() override {
        if (GetParam() == Backend::file) {
            store_ = std::make_shared<hv::FileSecretStore>(dir_ / "secrets.json");
        } else {
            // The store uses the application's own service names: only a throw-away keyring may be touched.
            if (!std::getenv("HV_PRIVATE_KEYRING")) GTEST_SKIP() << "runs only under run-with-keyring.sh";
            if (!hv::SecretServiceStore::isAvailable())
                GTEST_SKIP() << "no Secret Service on the session bus";
            store_ = std::make_shared<hv::SecretServiceStore>();
        }
        // Needed before the test as well as after it: a keyring outlives the process, so an
        // aborted run can leave items behind.
        clean();
        // DedicatedIPs::create is given no secret store, so the shared one has to be in place
        // before makeStore is called.
        hv::SecretStore::setShared(store_);
        changed_ = center_.addObserver(DedicatedIPs::ChangedNotification,
                                       [this](const hv::Notification&) { ++changedPosts_; });
        service_ = std::make_shared<hv::test::FakeDedicatedIPsService>();
    }
    // The null checks cover a skipped SetUp. The service is settled before the items are removed,
    // and the shared store is reset last.
    void TearDown() override {
        if (service_) service_->settle();
        if (store_) clean();
        hv::SecretStore::setShared(nullptr);
    }
    void clean() {
        store_->removeAll(HVConstants::dipKeychainService);
        store_->removeAll(HVConstants::dipTokenKeychainService);
    }
    // Each call returns a new object with its own memory, on the same secret store and service.
    // Tests use a second one to read back what the first one saved.
    std::shared_ptr<DedicatedIPs> makeStore() {
        auto store = DedicatedIPs::create(center_, &loop_.loop());
        store->setService(service_);
        return store;
    }
    // Runs the main queue until the refresh has reported.
    std::optional<DipError> refresh(DedicatedIPs& store) {
        // The callback writes to these locals by reference, so the loop must run until it has been
        // called before this method returns.
        bool done = false;
        std::optional<DipError> result;
        store.update([&](std::optional<DipError> error) {
            done = true;
            result = error;
        });
        // A refresh that never reports fails here. Without this check it would look like success,
        // because std::nullopt also means no error.
        EXPECT_TRUE(loop_.runUntil([&] { return done; }));
        return result;
    }
    // Reads past DedicatedIPs, straight from the secret store, under the account that tokenAccount
    // derives. The secret of such an item is the address, and std::nullopt means there is no item.
    std::optional<std::string> tokenItem(const std::string& token) {
        auto item = store_->read(HVConstants::dipTokenKeychainService, DedicatedIPs::tokenAccount(token));
        return item ? std::optional(item->secret) : std::nullopt;
    }

    // Members are destroyed in reverse order, so the directory, the loop and the notification
    // center outlive the secret store and the service declared after them.
    hv::test::TempDir dir_;
    hv::test::VirtualRunLoop loop_;
    hv::NotificationCenter center_;
    std::shared_ptr<hv::SecretStore> store_;
    std::shared_ptr<hv::test::FakeDedicatedIPsService> service_;
    hv::NotificationCenter::Token changed_;
    int changedPosts_ = 0;
};

TEST_P(DedicatedIPsTest, ListRoundTripsThroughTheSecretStore) {
    auto store = makeStore();
    EXPECT_TRUE(store->dedicatedIPs().empty());
    store->setDedicatedIPs({dedicatedIP("tok-a", "203.0.113.10"), dedicatedIP("tok-b", "203.0.113.11")});
    store->save();

    const auto item = store_->read(HVConstants::dipKeychainService, "DedicatedIPs");
    ASSERT_TRUE(item);
    EXPECT_EQ(item->label, "Halvane VPN (Dedicated IP)");

    // A new object has nothing in memory, so these entries must come from the saved item.
    const auto reread = makeStore()->dedicatedIPs();
    // Must stop the test on a wrong size, because the loop below indexes both entries.
    ASSERT_EQ(reread.size(), 2u);
    for (std::size_t i = 0; i < 2; ++i) {
        EXPECT_EQ(reread[i]->token, store->dedicatedIPs()[i]->token);
        EXPECT_EQ(reread[i]->ip, store->dedicatedIPs()[i]->ip);
        EXPECT_EQ(reread[i]->countryCode, "AT");
        EXPECT_EQ(reread[i]->city, "Vienna");
        EXPECT_EQ(reread[i]->expireDate, store->dedicatedIPs()[i]->expireDate);
    }

    store->setDedicatedIPs({});
    store->save();
    EXPECT_FALSE(store_->read(HVConstants::dipKeychainService, "DedicatedIPs"))
        << "empty list deletes the item";
    EXPECT_TRUE(makeStore()->dedicatedIPs().empty());

    // The entry has only a token and lacks the other fields. Such data must give an empty list,
    // not a partial entry or an exception.
    store_->write({HVConstants::dipKeychainService, "DedicatedIPs", R"([{"token":"x"}])", "", ""});
    EXPECT_TRUE(makeStore()->dedicatedIPs().empty()) << "undecodable data reads as no dedicated IPs";
}

// Two kinds of item are involved: one holds the whole list, and a separate one per token holds
// that entry's current address. Each refresh must keep both in step, without mixing up the tokens.
TEST_P(DedicatedIPsTest, RefreshRecordsChangesAndKeepsOneCredentialItemPerDedicatedIP) {
    hv::test::LogCapture capture;
    capture.forbid("tok-a");  // tokens are credentials: never in a log line
    capture.forbid("tok-b");
    auto store = makeStore();
    store->setDedicatedIPs({dedicatedIP("tok-a", "203.0.113.10"), dedicatedIP("tok-b", "203.0.113.11")});
    service_->addresses = {{"tok-a", "203.0.113.10"}, {"tok-b", "203.0.113.11"}};

    // Unchanged addresses: both dedicated IPs get their own item, nothing is recorded as changed.
    EXPECT_EQ(refresh(*store), std::nullopt);
    // One refresh posts one notification, even if no address has changed.
    EXPECT_EQ(changedPosts_, 1);
    EXPECT_TRUE(store->changedIPs().empty());
    EXPECT_EQ(tokenItem("tok-a"), "203.0.113.10");
    EXPECT_EQ(tokenItem("tok-b"), "203.0.113.11");
    EXPECT_EQ(store_->list(HVConstants::dipTokenKeychainService).items.size(), 2u);

    // Both move: two changes in list order; each item follows its own dedicated IP.
    service_->addresses = {{"tok-a", "203.0.113.20"}, {"tok-b", "203.0.113.21"}};
    EXPECT_EQ(refresh(*store), std::nullopt);
    // Each pair is the old address followed by the new one.
    EXPECT_EQ(store->changedIPs(),
              (std::vector<DipIpChange>{{"203.0.113.10", "203.0.113.20"}, {"203.0.113.11", "203.0.113.21"}}));
    EXPECT_EQ(tokenItem("tok-a"), "203.0.113.20");
    EXPECT_EQ(tokenItem("tok-b"), "203.0.113.21");
    EXPECT_EQ(makeStore()->dedicatedIPs()[1]->ip, "203.0.113.21") << "the refreshed list is saved";

    // A refresh without changes leaves the unshown changes alone.
    EXPECT_EQ(refresh(*store), std::nullopt);
    // Still two: the addresses now match the saved list, so nothing is added, and the earlier
    // changes stay until they are shown.
    EXPECT_EQ(store->changedIPs().size(), 2u);

    std::vector<std::string> alerts;
    store->setAlertPresenter([&](const DipIpChange& change) { alerts.push_back(change.newIp); });
    store->showIpChanges();
    // The second call must not present anything, because showing the changes clears them.
    store->showIpChanges();
    EXPECT_EQ(alerts, (std::vector<std::string>{"203.0.113.20", "203.0.113.21"})) << "shown once, in order";

    // Only the second moves: the first item keeps its address.
    service_->addresses["tok-b"] = "203.0.113.31";
    EXPECT_EQ(refresh(*store), std::nullopt);
    // Its address was not part of this move, so rewriting the items must not give it the other
    // entry's address.
    EXPECT_EQ(tokenItem("tok-a"), "203.0.113.20");
    EXPECT_EQ(tokenItem("tok-b"), "203.0.113.31");

    // Deleting one dedicated IP removes only its item.
    store->remove("tok-a");
    EXPECT_EQ(tokenItem("tok-a"), std::nullopt);
    EXPECT_EQ(tokenItem("tok-b"), "203.0.113.31");
    ASSERT_EQ(makeStore()->dedicatedIPs().size(), 1u);
    EXPECT_EQ(makeStore()->dedicatedIPs()[0]->token, "tok-b");
}

// The first refresh's change is not shown yet (no screen came up) when a later one finds another: both wait
// to be shown, in the order found.
TEST_P(DedicatedIPsTest, AChangeNotYetShownSurvivesALaterOne) {
    auto store = makeStore();
    store->setDedicatedIPs({dedicatedIP("tok-a", "203.0.113.10"), dedicatedIP("tok-b", "203.0.113.11")});
    service_->addresses = {{"tok-a", "203.0.113.20"}, {"tok-b", "203.0.113.11"}};
    EXPECT_EQ(refresh(*store), std::nullopt);
    // The service still gives tok-a the address the first refresh stored, so this refresh finds
    // only the change of tok-b.
    service_->addresses["tok-b"] = "203.0.113.21";
    EXPECT_EQ(refresh(*store), std::nullopt);
    EXPECT_EQ(store->changedIPs(),
              (std::vector<DipIpChange>{{"203.0.113.10", "203.0.113.20"}, {"203.0.113.11", "203.0.113.21"}}));

    std::vector<std::string> alerts;
    store->setAlertPresenter([&](const DipIpChange& change) { alerts.push_back(change.newIp); });
    store->showIpChanges();
    EXPECT_EQ(alerts, (std::vector<std::string>{"203.0.113.20", "203.0.113.21"}));
    EXPECT_TRUE(store->changedIPs().empty());
}

// An error from the service must leave the secret store as it was: no token item is written and
// the list is not saved.
TEST_P(DedicatedIPsTest, FailedRefreshReportsAndChangesNothing) {
    auto store = makeStore();
    store->setDedicatedIPs({dedicatedIP("tok-a", "203.0.113.10")});
    service_->updateError = DipError::rateLimited;
    EXPECT_EQ(refresh(*store), DipError::rateLimited);
    EXPECT_EQ(changedPosts_, 1) << "posted as soon as the refresh started";
    EXPECT_EQ(tokenItem("tok-a"), std::nullopt);
    // The list was set but save() was not called, so an item here could only come from the failed
    // refresh.
    EXPECT_FALSE(store_->read(HVConstants::dipKeychainService, "DedicatedIPs"));

    // The callback must still be called when there is no service, or refresh would wait in vain.
    store->setService(nullptr);
    EXPECT_EQ(refresh(*store), DipError::updateCallFailed) << "no service: fails at once";
}

// The refresh is tied to the arrival of the renewal's answer and not to its success, so both
// outcomes must follow the same timing.
TEST_P(DedicatedIPsTest, RenewalRefreshesOneSecondAfterTheAnswerWhateverItSaid) {
    for (const auto prolongError : {std::optional<DipError>(), std::optional(DipError::updateCallFailed)}) {
        SCOPED_TRACE(prolongError ? "renewal fails" : "renewal succeeds");
        hv::test::LogCapture capture;
        auto store = makeStore();
        store->setDedicatedIPs({dedicatedIP("tok-a", "203.0.113.10")});
        service_->prolongError = prolongError;
        // Both passes of the loop share the fixture, so the counters must start from zero again.
        service_->updates = 0;
        changedPosts_ = 0;

        store->renew();
        // Lets the service answer and the main queue handle it without moving the virtual time.
        // The one-second wait therefore starts here.
        service_->settle();
        loop_.drain();
        EXPECT_EQ(service_->prolongs > 0, true);
        EXPECT_EQ(service_->updates, 0) << "not before the second has passed";
        // Stopping at 999 ms and then adding 1 ms pins the delay to exactly 1000 ms. Virtual time
        // makes this exact without a real wait.
        loop_.advance(std::chrono::milliseconds(999));
        EXPECT_EQ(service_->updates, 0);
        loop_.advance(std::chrono::milliseconds(1));
        EXPECT_EQ(service_->updates, 1);
        // Checked before the service is settled again, since the notification is posted when the
        // refresh starts and not when it ends.
        EXPECT_EQ(changedPosts_, 1);
        service_->settle();
        loop_.drain();

        std::vector<std::string> renewLines;
        for (const auto& record : capture.records()) {
            // Keeps only lines logged by renew() itself, so that messages from other functions do
            // not disturb the exact comparison.
            if (record.function == "renew()") renewLines.push_back(record.message);
        }
        if (prolongError) {
            // After a failed renewal the refresh still runs, but renew() logs only the failure.
            // After a successful one it logs a second line for the update.
            EXPECT_EQ(renewLines, std::vector<std::string>{"DIPProlong renew call failed"});
        } else {
            EXPECT_EQ(renewLines, (std::vector<std::string>{"DIPProlong renew call successful",
                                                            "DIPProlong update call successful"}));
        }
    }
}

// Runs each test once per backend. The names end in File or SecretService, so a failure or a skip
// shows which backend it belongs to.
INSTANTIATE_TEST_SUITE_P(Backends, DedicatedIPsTest, ::testing::Values(Backend::file, Backend::secretService),
                         [](const auto& info) {
                             return info.param == Backend::file ? "File" : "SecretService";
                         });

}  // namespace
