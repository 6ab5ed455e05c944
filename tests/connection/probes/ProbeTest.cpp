// The probes' wire bytes and their timing against loopback responders, in real time: whole-second results
// with the millisecond round trip beside them, the deadline at time-out + 0.5 s, late replies, stop() and
// immediate failures.
#include <gtest/gtest.h>

#include <sys/resource.h>

#include <unistd.h>

#include <map>

#include "connection/Ikev2Ping.h"
#include "connection/OpenVpnTcpPing.h"
#include "connection/probes/Responders.h"
#include "platform/RunLoop.h"

namespace hv::connection {
namespace {

using namespace std::chrono_literals;
using test::TcpResponder;
using test::UdpResponder;

// Completion and observer results are kept apart so that a test can compare the two. An entry
// comes into being with the first report or lookup of its ID, with both counts at zero.
struct Outcome {
    int completions = 0;
    int observations = 0;
    std::optional<double> time;
    std::optional<double> observed;
    std::optional<PingError> error;
    MonoTime at;
};

// One observer serves all probes of a test and files each result under the probe's uniqueID(). It
// doesn't own the map: outcomes has to be set before a probe can report, which make() does.
class RecordingObserver : public VpnProtocolPingObserver {
  public:
    void pingDidFinish(VpnProtocolPing& ping, std::optional<double> result) override {
        auto& outcome = (*outcomes)[ping.uniqueID()];
        ++outcome.observations;
        outcome.observed = result;
    }
    std::map<std::string, Outcome>* outcomes = nullptr;
};

class ProbeTest : public ::testing::Test {
  protected:
    // The constructor's body runs after loop_ is built and the destructor's before it is
    // destroyed, so the installed queue is valid for the whole life of the fixture.
    ProbeTest() { MainQueue::install(&loop_); }
    ~ProbeTest() override { MainQueue::install(nullptr); }

    // A probe whose completion and observer calls land in outcomes_.
    template <class Probe>
    std::shared_ptr<Probe> make() {
        auto probe = std::make_shared<Probe>();
        observer_->outcomes = &outcomes_;
        probe->setObserver(observer_);
        return probe;
    }
    // The callback carries the probe's ID, not the shared pointer: a probe storing a completion
    // that owns the probe would keep itself alive for ever.
    VpnProtocolPing::Completion record(const std::shared_ptr<VpnProtocolPing>& probe) {
        return [this, id = probe->uniqueID()](std::optional<double> time, std::optional<PingError> error) {
            auto& outcome = outcomes_[id];
            ++outcome.completions;
            outcome.time = time;
            outcome.error = std::move(error);
            outcome.at = std::chrono::steady_clock::now();
        };
    }
    // The condition is never true, so the loop keeps handling events for the full duration. This
    // is how a test gives unwanted late calls the time to show up.
    void runFor(Duration duration) {
        loop_.runUntil([] { return false; }, duration);
    }

    RunLoop loop_;
    std::map<std::string, Outcome> outcomes_;
    std::shared_ptr<RecordingObserver> observer_ = std::make_shared<RecordingObserver>();
};

// Reads two bytes in network order: 0x01 0x30 gives 1 * 256 + 48 = 304.
std::uint16_t u16(const std::array<std::uint8_t, Ikev2Ping::requestSize>& b, std::size_t at) {
    return static_cast<std::uint16_t>(b[at] << 8 | b[at + 1]);
}

TEST_F(ProbeTest, IkeSaInitRequestFollowsTheLayout) {
    const auto& b = Ikev2Ping::request();
    ASSERT_EQ(b.size(), 304u);
    // The first eight bytes are the initiator's SPI, which must not be zero; its value is left
    // open. The responder's SPI after it is zero because no responder has answered yet.
    EXPECT_NE(std::vector<std::uint8_t>(b.begin(), b.begin() + 8), std::vector<std::uint8_t>(8, 0));
    EXPECT_EQ(std::vector<std::uint8_t>(b.begin() + 8, b.begin() + 16), std::vector<std::uint8_t>(8, 0));
    // Header: next SA, version 2.0, IKE_SA_INIT, initiator, message ID 0, length 304.
    EXPECT_EQ((std::vector<int>{b[16], b[17], b[18], b[19]}), (std::vector<int>{33, 0x20, 34, 0x08}));
    // The OR of both halves is 0 only if each of them is.
    EXPECT_EQ(u16(b, 20) | u16(b, 22), 0);
    EXPECT_EQ(u16(b, 24) << 16 | u16(b, 26), 304);
    // Each payload header: offset, next payload, critical byte, length.
    struct Header {
        std::size_t at;
        int next;
        int length;
    };
    // Offsets and lengths form a chain without gaps: 28 + 48 = 76, 76 + 136 = 212, and so on to
    // 296 + 8 = 304, the whole request. Each header names the type of the payload after it, and 0
    // ends the chain. A changed length moves every later offset and the total in the header.
    for (const Header& h : std::vector<Header>{{28, 34, 48},   // SA
                                               {76, 40, 136},  // KE
                                               {212, 41, 20},  // Nonce
                                               {232, 41, 8},
                                               {240, 41, 28},
                                               {268, 41, 28},
                                               {296, 0, 8}}) {
        SCOPED_TRACE(h.at);
        EXPECT_EQ(b[h.at], h.next);
        EXPECT_EQ(b[h.at + 1], 0);
        EXPECT_EQ(u16(b, h.at + 2), h.length);
    }
    // Proposal 1, IKE, no SPI, four transforms.
    EXPECT_EQ((std::vector<int>{b[32], b[33], u16(b, 34), b[36], b[37], b[38], b[39]}),
              (std::vector<int>{0, 0, 44, 1, 1, 0, 4}));
    // Transforms: more/last, length, type, ID; the first with key length 256 in TV format.
    struct Transform {
        std::size_t at;
        int more, length, type, id;
    };
    // The lengths add up the same way: 12 + 8 + 8 + 8 = 36, plus 8 bytes of proposal header makes
    // the 44 checked above, and 4 more for the payload header make the SA's 48. The value 3
    // announces another transform, 0 marks the last.
    for (const Transform& t :
         std::vector<Transform>{{40, 3, 12, 1, 12}, {52, 3, 8, 2, 5}, {60, 3, 8, 3, 12}, {68, 0, 8, 4, 2}}) {
        SCOPED_TRACE(t.at);
        EXPECT_EQ((std::vector<int>{b[t.at], b[t.at + 1], u16(b, t.at + 2), b[t.at + 4], b[t.at + 5],
                                    u16(b, t.at + 6)}),
                  (std::vector<int>{t.more, 0, t.length, t.type, 0, t.id}));
    }
    // The top bit marks an attribute whose value follows directly in two bytes, without a length
    // field. These four bytes make the first transform 12 long instead of 8.
    EXPECT_EQ(u16(b, 48), 0x800e);
    EXPECT_EQ(u16(b, 50), 256);
    // Has to agree with the transform at offset 68 (type 4, ID 2). Of the payload's 136 bytes, 8
    // are header, group and reserved field, which leaves 128 for the public value.
    EXPECT_EQ(u16(b, 80), 2);  // DH group of the key exchange
    EXPECT_EQ(u16(b, 82), 0);
    // Notifications: protocol 0, SPI size 0, type.
    for (const auto& [at, type] :
         std::vector<std::pair<std::size_t, int>>{{232, 16406}, {240, 16388}, {268, 16389}, {296, 16430}}) {
        SCOPED_TRACE(at);
        EXPECT_EQ(b[at + 4], 0);
        EXPECT_EQ(b[at + 5], 0);
        EXPECT_EQ(u16(b, at + 6), type);
    }
}

TEST_F(ProbeTest, OpenVpnHardResetBytes) {
    const auto& b = OpenVpnTcpPing::payload();
    const std::vector<std::uint8_t> bytes(b.begin(), b.end());
    ASSERT_EQ(bytes.size(), 16u);
    // The first two bytes are the length prefix, which doesn't count itself: 0x000e = 14 = 16 - 2.
    // Bytes 3 to 10 are not compared.
    EXPECT_EQ(std::vector<std::uint8_t>(bytes.begin(), bytes.begin() + 3),
              (std::vector<std::uint8_t>{0x00, 0x0e, 0x38}));
    EXPECT_EQ(std::vector<std::uint8_t>(bytes.begin() + 11, bytes.end()), std::vector<std::uint8_t>(5, 0));
}

TEST_F(ProbeTest, RepliesTimeOutsAndLateRepliesOnLoopback) {
    struct Row {
        const char* name;
        bool tcp;
        std::optional<std::chrono::milliseconds> delay;
        std::optional<double> expected;  // none: a time-out at 3.6 s
    };
    // The 2.5 s rows show that seconds are cut, not rounded. The 4 s replies fall between the
    // deadline at 3.6 s and the end of the run at 4.6 s, so they do arrive while the loop still
    // runs.
    const std::vector<Row> rows = {
        {"UDP reply after 0.4 s -> 0", false, 400ms, 0.0},
        {"UDP reply after 2.5 s -> 2", false, 2500ms, 2.0},
        {"UDP silent -> time-out", false, std::nullopt, std::nullopt},
        {"UDP reply after the deadline ignored", false, 4000ms, std::nullopt},
        {"TCP reply after 0.4 s -> 0", true, 400ms, 0.0},
        {"TCP reply after 2.5 s -> 2", true, 2500ms, 2.0},
        {"TCP silent -> time-out", true, std::nullopt, std::nullopt},
        {"TCP reply after the deadline ignored", true, 4000ms, std::nullopt},
    };
    // All probes are under way at once, so the test takes as long as its longest case, not the
    // sum. The responders are held here to stay alive until the checks; probes and sentAt follow
    // the order of rows.
    std::vector<std::unique_ptr<UdpResponder>> udp;
    std::vector<std::unique_ptr<TcpResponder>> tcp;
    std::vector<std::shared_ptr<VpnProtocolPing>> probes;
    std::vector<std::chrono::steady_clock::time_point> sentAt;
    for (const auto& row : rows) {
        if (row.tcp) {
            tcp.push_back(std::make_unique<TcpResponder>(row.delay));
            auto probe = make<OpenVpnTcpPing>();
            // Taken before send(), so the deadline measured later includes the time spent in the
            // call.
            sentAt.push_back(std::chrono::steady_clock::now());
            probe->send("127.0.0.1", tcp.back()->port(), 3.1, record(probe));
            probes.push_back(probe);
        } else {
            udp.push_back(std::make_unique<UdpResponder>(row.delay));
            auto probe = make<Ikev2Ping>();
            probe->setOnCompletion(record(probe));
            sentAt.push_back(std::chrono::steady_clock::now());
            probe->send("127.0.0.1", udp.back()->port(), 3.1);
            probes.push_back(probe);
        }
        EXPECT_TRUE(probes.back()->isWaiting());
    }
    // Past every deadline and every late reply.
    runFor(4600ms);
    for (std::size_t i = 0; i < rows.size(); ++i) {
        const auto& row = rows[i];
        SCOPED_TRACE(row.name);
        const Outcome& outcome = outcomes_[probes[i]->uniqueID()];
        // Exactly one: in the late rows a second call would come from the reply at 4 s.
        EXPECT_EQ(outcome.completions, 1);
        EXPECT_EQ(outcome.observations, 1);
        EXPECT_EQ(outcome.time, row.expected);
        EXPECT_EQ(outcome.observed, row.expected);
        EXPECT_FALSE(probes[i]->isWaiting());
        const double reportedAfter = std::chrono::duration<double>(outcome.at - sentAt[i]).count();
        // Tests whether a value is present, not the value itself, so the rows expecting 0.0 take
        // this branch too.
        if (row.expected) {
            EXPECT_FALSE(outcome.error);
            const auto ms = probes[i]->roundTripMilliseconds();
            ASSERT_TRUE(ms);
            // The round trip starts when the send's completion runs on the probes' I/O thread, a moment after
            // the request left (tens of milliseconds on a busy machine), and the responder's delay starts
            // when the request arrives.
            EXPECT_GE(*ms, row.delay->count() - 50);
            // For a delay of 400 ms the two limits accept 350 ms up to just under 550 ms.
            EXPECT_LT(*ms, row.delay->count() + 150);
        } else {
            ASSERT_TRUE(outcome.error);
            EXPECT_FALSE(outcome.error->description.empty());
            // The time-out of 3.1 s plus 0.5 s.
            EXPECT_NEAR(reportedAfter, 3.6, 0.05);
            EXPECT_FALSE(probes[i]->observer()) << "the observer is let go after a time-out";
        }
    }
    // The request reached the silent and late responders in full as well, so those time-outs are
    // not due to a request that never went out.
    for (const auto& responder : udp) EXPECT_EQ(responder->lastSize(), Ikev2Ping::requestSize);
    for (const auto& responder : tcp) EXPECT_EQ(responder->lastSize(), OpenVpnTcpPing::requestSize);
}

TEST_F(ProbeTest, StopSilencesAWaitingProbe) {
    UdpResponder udp(200ms);
    TcpResponder tcp(200ms);
    auto ikev2 = make<Ikev2Ping>();
    ikev2->setOnCompletion(record(ikev2));
    ikev2->send("127.0.0.1", udp.port(), 3.1);
    auto openvpn = make<OpenVpnTcpPing>();
    openvpn->send("127.0.0.1", tcp.port(), 3.1, record(openvpn));
    // Waits until both requests have arrived, so that replies are already pending when the probes
    // are stopped. Stopping earlier would test less.
    loop_.runUntil([&] { return udp.received() > 0 && tcp.received() > 0; }, 2s);
    ikev2->stop();
    openvpn->stop();
    EXPECT_FALSE(ikev2->isWaiting());
    // Well past the 200 ms after which the responders answer.
    runFor(800ms);
    // An empty map is proof only because nothing has looked up an outcome before: operator[] would
    // have added an entry.
    EXPECT_TRUE(outcomes_.empty()) << "no completion and no observer call after stop()";
}

TEST_F(ProbeTest, FailedSocketCallsReportAtOnce) {
    // An unusable address, and no descriptor left for the socket.
    auto badUdp = make<Ikev2Ping>();
    badUdp->setOnCompletion(record(badUdp));
    badUdp->send("not-an-address", 500, 3.1);
    auto badTcp = make<OpenVpnTcpPing>();
    badTcp->send("999.1.1.1", 443, 3.1, record(badTcp));

    rlimit saved{};
    ::getrlimit(RLIMIT_NOFILE, &saved);
    // New descriptors take the lowest free number; a limit at that number leaves none.
    const int lowestFree = ::dup(0);
    ::close(lowestFree);
    // The probes are built before the limit drops, so that only their send() runs under it.
    // Nothing that keeps a descriptor open may come between finding lowestFree and setting the
    // limit.
    auto noFdUdp = make<Ikev2Ping>();
    noFdUdp->setOnCompletion(record(noFdUdp));
    auto noFdTcp = make<OpenVpnTcpPing>();
    rlimit tight = saved;
    // With 0 to 9 in use, lowestFree is 10, and a limit of 10 allows just those ten numbers. Only
    // the soft limit changes, so it can be raised again afterwards. It holds for the whole
    // process, hence the restore right after the two sends.
    tight.rlim_cur = static_cast<rlim_t>(lowestFree);
    ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &tight), 0);
    noFdUdp->send("127.0.0.1", 500, 3.1);
    noFdTcp->send("127.0.0.1", 443, 3.1, record(noFdTcp));
    ::setrlimit(RLIMIT_NOFILE, &saved);

    // The loop has not run since the sends, so a completion counted here can't have come through
    // it.
    for (const auto& probe :
         std::vector<std::shared_ptr<VpnProtocolPing>>{badUdp, badTcp, noFdUdp, noFdTcp}) {
        const Outcome& outcome = outcomes_[probe->uniqueID()];
        EXPECT_EQ(outcome.completions, 1) << "reported inside send()";
        EXPECT_EQ(outcome.observations, 1);
        EXPECT_FALSE(outcome.time);
        ASSERT_TRUE(outcome.error);
        EXPECT_FALSE(outcome.error->description.empty());
        EXPECT_FALSE(probe->isWaiting()) << "no deadline runs";
        EXPECT_TRUE(probe->observer()) << "the observer stays after an immediate failure";
    }
    // A probe is single use: a second send neither sends nor reports.
    badUdp->send("127.0.0.1", 500, 3.1);
    // The address is usable this time, so the unchanged count comes from the probe having been
    // used, not from another bad address.
    EXPECT_EQ(outcomes_[badUdp->uniqueID()].completions, 1);
}

TEST_F(ProbeTest, TwoProbesToOneServerAreDistinct) {
    UdpResponder udp(50ms);
    auto a = make<Ikev2Ping>();
    auto b = make<Ikev2Ping>();
    // Same type and same target, yet not equal: each probe is equal only to itself here, which
    // keeps their results apart.
    EXPECT_FALSE(*a == *b);
    EXPECT_TRUE(*a == *a);
    a->setOnCompletion(record(a));
    b->setOnCompletion(record(b));
    a->send("127.0.0.1", udp.port(), 3.1);
    b->send("127.0.0.1", udp.port(), 3.1);
    loop_.runUntil(
        [&] {
            // The size is checked first, so the lookups run only once both entries exist and don't
            // add empty ones.
            return outcomes_.size() == 2 && outcomes_[a->uniqueID()].completions == 1 &&
                   outcomes_[b->uniqueID()].completions == 1;
        },
        2s);
    // A reply after about 50 ms is cut to 0 whole seconds.
    EXPECT_EQ(outcomes_[a->uniqueID()].time, 0.0);
    EXPECT_EQ(outcomes_[b->uniqueID()].time, 0.0);
}

}  // namespace
}  // namespace hv::connection
