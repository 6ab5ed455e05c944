/*
 * Fills in-memory caches and a list of dedicated IPs with records, then asks the resolver to turn
 * stored keys back into locations. Single lookups and list lookups share the same fixture but
 * differ in purpose: the first show which store wins for one key, the second show the order of the
 * result and how repeated or unknown keys are treated.
 */
#include <gtest/gtest.h>

#include "foundation/CacheLocationResolver.h"
#include "foundation/LocationRecords.h"
#include "foundation/Locations.h"

namespace hv {
namespace {

using api::CacheId;

class LocationResolverTest : public ::testing::Test {
  protected:
    // Turns locations into readable keys, so one comparison covers content, order and repeats.
    std::vector<std::string> keysOf(const LocationList& locations) {
        std::vector<std::string> out;
        for (const auto& l : locations) out.push_back(l->cacheId().description());
        return out;
    }

    api::Caches caches_{std::nullopt};
    DedicatedIPList dips_;
    // Must stay below the two members it uses, since members are initialised in order of
    // declaration. The function hands out the list by reference, so a later assignment to dips_
    // reaches the resolver without building a new one.
    CacheLocationResolver resolver_{caches_, [this]() -> const DedicatedIPList& { return dips_; }};
};

TEST_F(LocationResolverTest, AListResolvesDedicatedIPsThenCountriesCitiesAndServers) {
    auto server = test::server(42, "DE");
    auto country = test::country("FR");
    auto city = test::city("IT", "Rome");
    auto first = test::dedicatedIP("a", "203.0.113.1");
    auto second = test::dedicatedIP("b", "203.0.113.2");
    caches_.servers().add({server});
    caches_.countries().add({country});
    caches_.cities().add({city});
    dips_ = {first, second};

    // Eight keys go in and six locations come out: the unknown key vanishes, the repeated
    // dedicated IP shrinks to one, and the repeated country stays twice. The dedicated IPs follow
    // dips_, so first leads although second was asked for earlier.
    const auto resolved = resolver_.locations(
        {server->cacheId(), second->cacheId(), CacheId{"gone", api::LocationGroup::general, 0},
         city->cacheId(), country->cacheId(), first->cacheId(), second->cacheId(), country->cacheId()});
    EXPECT_EQ(keysOf(resolved),
              (std::vector<std::string>{first->cacheId().description(), second->cacheId().description(),
                                        "FR-general-0", "FR-general-0", "IT.Rome-general-0", "42-general-0"}))
        << "dedicated IPs once each in their stored order; other keys once per occurrence; unknown skipped";
    EXPECT_EQ(resolved[0]->kind(), LocationProtocol::Kind::dedicatedIP);
    EXPECT_TRUE(resolved[0]->isPinned);
    EXPECT_FALSE(resolved[2]->isPinned);

    // The key is unchanged but its record has left the list, so it now resolves to nothing.
    dips_ = {second};
    EXPECT_EQ(keysOf(resolver_.locations({first->cacheId()})), std::vector<std::string>{})
        << "a favourite dedicated IP no longer stored disappears";
    EXPECT_TRUE(resolver_.locations({}).empty());
    EXPECT_TRUE(resolver_.locations({CacheId::none()}).empty());
}

TEST_F(LocationResolverTest, OneKeyTakesTheFirstStoreThatHoldsItWhateverItsGroup) {
    // A country and a city stored under one key: the country wins.
    auto city = test::city("DE", "Berlin");
    auto country = test::country("DE");
    // Using the city's id as the country code gives both records the key DE.Berlin-general-0. The
    // city is also added first, so the result cannot be explained by insertion order.
    country->countryCode = city->uniqueId;
    caches_.cities().add({city});
    caches_.countries().add({country});
    EXPECT_EQ(resolver_.location(city->cacheId())->kind(), LocationProtocol::Kind::country);

    auto dip = test::dedicatedIP("a", "203.0.113.1");
    dips_ = {dip};
    const auto found = resolver_.location(dip->cacheId());
    ASSERT_TRUE(found);
    EXPECT_EQ(found->kind(), LocationProtocol::Kind::dedicatedIP);
    EXPECT_FALSE(resolver_.location({"missing", api::LocationGroup::general, 0}));
    EXPECT_FALSE(resolver_.location(CacheId::none())) << "the best location is no cached record";
}

}  // namespace
}  // namespace hv
