/*
 * Covers the smaller tools around the API: events with weak subscribers, query item order,
 * collection labels, JSON text output and the deployment settings. Most tests build their objects
 * locally and inspect them directly. Two capture the log, because what they check is how often a
 * problem is reported. The deployment test also works on settings held outside any object, so it
 * resets them before and after use.
 */
#include <gmock/gmock.h>

#include <future>

#include "api/core/API.h"
#include "api/core/APICache.h"
#include "api/core/ApiDeployment.h"
#include "api/core/Event.h"
#include "api/core/RateLimits.h"
#include "api/core/ThreadSafe.h"
#include "api/core/URLQueryItem.h"
#include "api/model/Caches.h"
#include "api/model/DedicatedIPList.h"
#include "support/LogCapture.h"

namespace hv::api {
namespace {

using dedicatedIPs::jsonData;
using dedicatedIPs::prettyPrinted;
using dedicatedIPs::removeAll;
using ::testing::HasSubstr;

// Subscriber that records each value it hears, so a test can see which events reached it and in
// what order.
struct Listener {
    std::vector<int> heard;
};

TEST(EventWithWeakSubscribers, DeliversToLiveTargetsUntilDisposed) {
    auto event = std::make_shared<Event<int>>();
    auto first = std::make_shared<Listener>();
    auto second = std::make_shared<Listener>();
    auto gone = std::make_shared<Listener>();
    // Given a target, returns the handler to run for it. The handler holds a plain reference, so
    // it does not keep the listener alive and must not run after the listener is gone.
    auto hear = [](Listener& l) { return [&l](const int& value) { l.heard.push_back(value); }; };
    auto a = event->addHandler<Listener>(first, hear);
    auto b = event->addHandler<Listener>(gone, hear);
    auto c = event->addHandler<Listener>(second, hear);
    std::weak_ptr<Listener> watched = gone;
    gone.reset();
    EXPECT_TRUE(watched.expired()) << "the event keeps no subscriber alive";

    event->raise(1);
    EXPECT_EQ(first->heard, std::vector{1});
    EXPECT_EQ(second->heard, std::vector{1});
    EXPECT_EQ(event->eventHandlers.size(), 3u) << "a gone target stays registered until disposed of";

    // Disposal removes this registration alone. The one for the dead listener stays, so two are
    // left and b moves to the front.
    a->dispose();
    event->raise(2);
    EXPECT_EQ(first->heard, std::vector{1});
    EXPECT_EQ(second->heard, (std::vector{1, 2}));
    ASSERT_EQ(event->eventHandlers.size(), 2u);
    // The cast reaches the handler interface of the same registration object, so the comparison is
    // by identity.
    EXPECT_EQ(event->eventHandlers[0].get(), dynamic_cast<Invocable*>(b.get()))
        << "the others keep their order";

    // A registration keeps its event alive: dropping the event's holder loses nothing until disposal.
    std::weak_ptr<Event<int>> watchedEvent = event;
    event.reset();
    EXPECT_FALSE(watchedEvent.expired());
    b->dispose();
    c->dispose();
    // Disposal empties the handler list, yet the event still exists because the three registration
    // pointers hold it until they are reset.
    EXPECT_TRUE(event == nullptr && watchedEvent.lock()->eventHandlers.empty());
    for (auto* registration : {&a, &b, &c}) registration->reset();
    EXPECT_TRUE(watchedEvent.expired()) << "gone with its last registration";
}

TEST(URLQueryItems, OrderByNameThenValueWithAbsentAsEmpty) {
    struct Row {
        const char* shows;
        URLQueryItem lower, higher;
    };
    // Each row is checked through all four relational operators, in both directions. In the last
    // row B sorts before a because its character code is smaller.
    const Row rows[] = {
        {"name decides first", {"a", "z"}, {"b", "a"}},
        {"equal names: the value", {"a", "1"}, {"a", "2"}},
        {"absent value sorts as empty", {"a", std::nullopt}, {"a", "x"}},
        {"upper case before lower (text order)", {"B", "1"}, {"a", "1"}},
    };
    for (const auto& row : rows) {
        EXPECT_LT(row.lower, row.higher) << row.shows;
        EXPECT_GT(row.higher, row.lower) << row.shows;
        EXPECT_LE(row.lower, row.higher) << row.shows;
        EXPECT_GE(row.higher, row.lower) << row.shows;
        EXPECT_FALSE(row.higher < row.lower) << row.shows;
    }
    // Neither item is less than the other, so sorting treats an absent value and an empty one as
    // equivalent.
    const URLQueryItem absent{"a", std::nullopt}, empty{"a", ""};
    EXPECT_FALSE(absent < empty);
    EXPECT_FALSE(empty < absent);
    EXPECT_LE(absent, empty);
}

TEST(ThreadSafeCollections, QueueLabelsNameTheClassAndItsTypeArguments) {
    ThreadSafeDictionary<std::string, int> one, two;
    EXPECT_EQ(one.label(), "ThreadSafeDictionary<String, int>");
    EXPECT_EQ(two.label(), one.label()) << "every object of one type";
    using RateLimitTable = ThreadSafeDictionary<Endpoint, Date>;
    // Labels use short type names: namespaces and enclosing classes are dropped, and std::string
    // appears as String.
    EXPECT_EQ(RateLimitTable().label(), "ThreadSafeDictionary<Endpoint, Date>");
    EXPECT_EQ(ThreadSafeArray<APICache::CachedData>().label(), "ThreadSafeArray<CachedData>");
    EXPECT_EQ(ThreadSafeSet<std::string>().label(), "ThreadSafeSet<String>");
}

TEST(ThreadSafeCollections, SetMembersByPosition) {
    ThreadSafeSet<int> set;
    for (int i : {5, 6, 7}) set.insert(i);
    std::vector<int> byPosition;
    // Three members occupy positions 0 to 2, so position 3 below yields nothing.
    for (std::size_t i = 0; i < set.count(); ++i) byPosition.push_back(*set.element(i));
    std::vector<int> walked;
    set.forEach([&](int member) { walked.push_back(member); });
    EXPECT_EQ(byPosition, walked) << "positions follow the set's own order";
    EXPECT_FALSE(set.element(3));

    std::promise<std::optional<int>> read;
    set.asyncElement(1, [&](std::optional<int> member) { read.set_value(member); });
    EXPECT_EQ(read.get_future().get(), byPosition[1]);
}

// Text that is not UTF-8 cannot be written as JSON: the encoders log and stop instead of throwing.
TEST(Encoders, TextThatIsNotUtf8IsLoggedNotThrown) {
    // Must exist before the failing calls, because the error records are counted from it at the
    // end.
    test::LogCapture capture;
    // The bytes FF and FE never occur in valid UTF-8. The second escape ends at the r, which is no
    // hexadecimal digit.
    const std::string broken = "Z\xFF\xFErich";

    Caches caches(std::nullopt);
    auto city = std::make_shared<City>();
    city->name = broken;
    caches.cities().add(city);
    std::optional<std::string> encoded;
    EXPECT_NO_THROW(encoded = caches.encode());
    EXPECT_FALSE(encoded);

    DedicatedIP record("tok-1");
    record.city = broken;
    std::string description;
    EXPECT_NO_THROW(description = record.debugDescription());
    // The text result carries the error message in place of the record, so a caller still gets
    // something to print.
    EXPECT_THAT(description, HasSubstr("UTF-8"));
    EXPECT_THAT(prettyPrinted(DedicatedIPList{std::make_shared<DedicatedIP>(record)}), HasSubstr("UTF-8"));

    const auto errors = capture.records();
    // Three outputs fail above but two error records are expected, so a failure does not always
    // add one.
    EXPECT_EQ(std::count_if(errors.begin(), errors.end(),
                            [](const auto& r) { return r.level == log::LogLevel::error; }),
              2);
}

TEST(DedicatedIPListText, PrettyPrintedAndEmptied) {
    auto record = std::make_shared<DedicatedIP>("tok-1");
    record->ip = "198.51.100.7";
    DedicatedIPList list{record, std::make_shared<DedicatedIP>("tok-2")};
    const std::string text = prettyPrinted(list);
    // Both texts are parsed before comparing, so indentation does not count, just the content.
    EXPECT_EQ(nlohmann::json::parse(text), nlohmann::json::parse(*jsonData(list))) << "the same encoding";
    EXPECT_THAT(text, HasSubstr("\n  {")) << "one record per indented block";
    EXPECT_EQ(prettyPrinted({}), "[]");

    // Empties the list itself. The first record survives because the local pointer still owns it.
    removeAll(list);
    EXPECT_TRUE(list.empty());
    EXPECT_EQ(record->ip, "198.51.100.7") << "the records stay with their other holders";
}

TEST(DeploymentPlaceholders, LoggedOnceWhenTheClientIsConfigured) {
    ApiDeployment::reset();
    test::LogCapture capture;
    API facade;
    // Configures twice on purpose: with a line per call there would be four placeholder lines
    // instead of two.
    for (int i = 0; i < 2; ++i) {
        facade.configure(ApiVersion::v2, "ck", "cs", 1, "0F3C2B1A-0000-4000-8000-00000000ABCD", "service",
                         FilterIds{}, ApiUrl());
    }
    std::vector<std::string> placeholders;
    for (const auto& line : capture.lines()) {
        if (line.find("placeholder") != std::string::npos) placeholders.push_back(line);
    }
    ASSERT_EQ(placeholders.size(), 2u) << "the pinned root and the meta-proxy list, once each";
    EXPECT_THAT(placeholders[0], HasSubstr("pinned root"));
    EXPECT_THAT(placeholders[1], HasSubstr("meta-proxy list"));

    ApiDeployment::reset();
    ApiDeployment::setPinnedRootCertificate("MIIB");
    // Drops the lines of the first part, which already mention the pinned root and would make the
    // check below fail.
    capture.clear();
    facade.configure(ApiVersion::v2, "ck", "cs", 1, "0F3C2B1A-0000-4000-8000-00000000ABCD", "service",
                     FilterIds{}, ApiUrl());
    EXPECT_FALSE(capture.contains("pinned root")) << "a configured root is no placeholder";
    // The certificate set above is not tied to the facade, so it is cleared here before other
    // tests run.
    ApiDeployment::reset();
}

}  // namespace
}  // namespace hv::api
