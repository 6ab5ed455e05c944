/*
 * Checks how a posted notification reaches the observers that match its name and sender, in the
 * order they registered and before post returns. A registration lasts as long as its token, so the
 * tests hold, reset or replace tokens to control who is called, also in the middle of a delivery,
 * after the center is gone and from several threads.
 */
#include <gtest/gtest.h>

#include <thread>

#include "platform/NotificationCenter.h"

using hv::Notification;
using hv::NotificationCenter;

// The two ints serve only as addresses that tell senders apart: "b" is bound to the first and
// misses the second post, while "a" takes both.
TEST(NotificationCenter, DeliversByNameAndSenderInOrderWithUserInfo) {
    NotificationCenter center;
    int sender = 0, other = 0;
    std::vector<std::string> seen;
    auto a = center.addObserver("vpnStatusDidChange", [&](const Notification& n) {
        seen.push_back("a:" + std::any_cast<std::string>(n.userInfo.at("status")));
    });
    auto b =
        center.addObserver("vpnStatusDidChange", &sender, [&](const Notification&) { seen.push_back("b"); });
    auto all = center.addObserver("", [&](const Notification& n) { seen.push_back("all:" + n.name); });
    center.post("vpnStatusDidChange", &sender, {{"status", std::string("connected")}});
    center.post("vpnStatusDidChange", &other, {{"status", std::string("dead")}});
    center.post("UserChanged");
    EXPECT_EQ(seen, (std::vector<std::string>{"a:connected", "b", "all:vpnStatusDidChange", "a:dead",
                                              "all:vpnStatusDidChange", "all:UserChanged"}));
}

TEST(NotificationCenter, ObserverRemovedDuringDeliveryIsNotCalledAfterwards) {
    NotificationCenter center;
    int firstCalls = 0, secondCalls = 0;
    NotificationCenter::Token second;
    // Captures the tokens by reference because both are assigned only after their addObserver call
    // returns. The callback must survive its own removal until it ends.
    NotificationCenter::Token first = center.addObserver("x", [&](const Notification&) {
        ++firstCalls;
        second.reset();  // removes a later observer of the same delivery
        first.reset();   // and itself
    });
    second = center.addObserver("x", [&](const Notification&) { ++secondCalls; });
    center.post("x");
    center.post("x");
    EXPECT_EQ(firstCalls, 1);
    EXPECT_EQ(secondCalls, 0);
}

TEST(NotificationCenter, ObserverAddedDuringDeliveryWaitsForTheNextPost) {
    NotificationCenter center;
    int late = 0;
    NotificationCenter::Token lateToken;
    auto adder = center.addObserver("x", [&](const Notification&) {
        // Without this check the second post would replace the token, ending the registration
        // whose call is being counted.
        if (!lateToken) lateToken = center.addObserver("x", [&](const Notification&) { ++late; });
    });
    center.post("x");
    EXPECT_EQ(late, 0);
    center.post("x");
    EXPECT_EQ(late, 1);
}

TEST(NotificationCenter, ATokenMayOutliveItsCenter) {
    // A widget deleted after the center it observed (a deferred delete) drops its token last.
    NotificationCenter::Token token;
    {
        NotificationCenter center;
        token = center.addObserver("x", [](const Notification&) {});
    }
    token.reset();
    EXPECT_FALSE(token);
}

TEST(NotificationCenter, PostsAndRegistrationsFromManyThreads) {
    NotificationCenter center;
    std::atomic<int> count{0};
    auto token = center.addObserver("tick", [&](const Notification&) { ++count; });
    std::vector<std::thread> threads;
    for (int t = 0; t < 8; ++t) {
        threads.emplace_back([&] {
            for (int i = 0; i < 500; ++i) {
                // The token dies on each turn, so registering and removing race with the posts.
                // Its name differs from "tick", which keeps the count at 8 * 500 = 4000.
                auto temp = center.addObserver("other", [](const Notification&) {});
                center.post("tick");
            }
        });
    }
    for (auto& thread : threads) thread.join();
    EXPECT_EQ(count.load(), 8 * 500);
}
