/*
 * Exercises the framed connection between application and helper over real Unix sockets. In the
 * tests of HelperConnection, RawHelper plays the helper with hand-made bytes, while Client or the
 * test itself holds the application's end. ConnectionPair serves the tests of sending: it joins
 * two Connection objects, or one and a bare socket where the grouping of writes matters. Results
 * may arrive after the call that caused them, so tests wait on promises, a condition variable or
 * bounded loops.
 */
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <condition_variable>
#include <fstream>
#include <future>
#include <mutex>
#include <thread>

#include "ipc/Connection.h"
#include "ipc/HelperConnection.h"
#include "ipc/HelperToolProtocol.h"
#include "ipc/Message.h"
#include "ipc/UnixSocket.h"
#include "support/LogCapture.h"
#include "support/ReportRecorder.h"
#include "support/TempDir.h"

namespace hv::ipc {
namespace {

using ::testing::ElementsAre;
using ::testing::HasSubstr;

// Puts a four-byte big-endian length before the payload: 258 becomes 0, 0, 1, 2. The size is a
// separate argument so that a header can announce a length that the payload does not have.
std::string frame(std::string_view payload, std::uint32_t size) {
    std::string bytes{static_cast<char>(size >> 24), static_cast<char>(size >> 16),
                      static_cast<char>(size >> 8), static_cast<char>(size)};
    return bytes + std::string(payload);
}
std::string frame(std::string_view payload) {
    return frame(payload, static_cast<std::uint32_t>(payload.size()));
}

// Loops because send may take only part of the bytes. MSG_NOSIGNAL turns a closed peer into an
// error instead of a signal that would end the process; the function then returns quietly and the
// test fails at its next expectation.
void writeAll(int fd, const std::string& bytes) {
    for (std::size_t done = 0; done < bytes.size();) {
        const ssize_t n = ::send(fd, bytes.data() + done, bytes.size() - done, MSG_NOSIGNAL);
        if (n <= 0) return;
        done += static_cast<std::size_t>(n);
    }
}

// The helper's end, played by hand so the test controls every byte.
class RawHelper {
  public:
    // Already listening when the constructor returns, so a client can connect before accept is
    // called; the system queues it. If listenAt gives a reason instead of a descriptor, std::get
    // throws.
    RawHelper() {
        auto listening = listenAt(dir_ / "helper.sock");
        listenFd_ = std::get<int>(listening);
    }
    ~RawHelper() {
        if (peerFd_ >= 0) ::close(peerFd_);
        ::close(listenFd_);
    }
    std::filesystem::path path() const { return dir_ / "helper.sock"; }
    // Keeps the descriptor for readFrame and the destructor, which closes it; callers use the
    // returned value without closing it.
    int accept() { return peerFd_ = ::accept(listenFd_, nullptr, nullptr); }
    // Reads one frame's payload.
    std::string readFrame() {
        unsigned char header[4];
        // MSG_WAITALL blocks until all four bytes are there. A closed connection gives fewer, and
        // the payload is then reported as empty.
        if (::recv(peerFd_, header, 4, MSG_WAITALL) != 4) return {};
        const std::uint32_t size = (header[0] << 24) | (header[1] << 16) | (header[2] << 8) | header[3];
        std::string payload(size, '\0');
        ::recv(peerFd_, payload.data(), size, MSG_WAITALL);
        return payload;
    }

  private:
    test::TempDir dir_;
    int listenFd_ = -1;
    int peerFd_ = -1;
};

using Recorder = hv::test::ReportRecorder;

// The application's end. The connection is declared last and so destroyed first, while the
// recorder and the promise its callbacks use still exist.
struct Client {
    std::shared_ptr<Recorder> recorder = std::make_shared<Recorder>();
    // A promise takes one value: a second invalidation would throw, so this also relies on the
    // handler running at most once.
    std::promise<void> invalidated;
    std::unique_ptr<HelperConnection> connection;

    explicit Client(const std::filesystem::path& path) {
        HelperConnection::Options options;
        // The peer is this same test process, so a root peer can be demanded only when the tests
        // run as root.
        options.requireRootPeer = ::geteuid() == 0;
        auto connected = HelperConnection::connect(
            path, recorder, [this] { invalidated.set_value(); }, options);
        // Throws if connecting failed, as the variant then holds the reason.
        connection = std::move(std::get<0>(connected));
    }
};

TEST(ConnectionTest, BadFramesAreRefusedWithALogLineAndTheConnectionCarriesOn) {
    test::LogCapture log;
    RawHelper helper;
    Client client(helper.path());
    const int peer = helper.accept();
    ASSERT_GE(peer, 0);

    // Five frames to refuse, each for its own reason: broken JSON, an unknown selector, a number
    // where text belongs, a selector meant for the helper, and a reply to a request never made. A
    // valid one follows to show that reading goes on.
    std::string bytes;
    bytes += frame("{not json");
    bytes += frame("{\"selector\":\"launchRocket\",\"arguments\":[]}");
    bytes += frame("{\"selector\":\"logInfo:\",\"arguments\":[42]}");
    bytes += frame("{\"selector\":\"stopVpn\",\"arguments\":[]}");
    bytes += frame("{\"reply\":99,\"arguments\":[\"29\"]}");
    bytes += frame(encodeMessage({"logInfo:", {std::string("hello")}, std::nullopt}));
    // The last frame arrives in two reads.
    const std::string last =
        frame(encodeMessage({"vpnStartedWithFailReason:", {std::monostate{}}, std::nullopt}));
    // Seven bytes are the header and three bytes of payload, so the reader holds an incomplete
    // frame during the pause.
    writeAll(peer, bytes + last.substr(0, 7));
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    writeAll(peer, last.substr(7));

    ASSERT_TRUE(client.recorder->waitFor(2));
    EXPECT_THAT(client.recorder->received(), ElementsAre("logInfo:hello", "vpnStartedWithFailReason:<none>"));
    EXPECT_TRUE(client.connection->isValid());
    const auto lines = log.lines();
    // One log line for each refused frame and none for the valid ones.
    EXPECT_EQ(std::count_if(lines.begin(), lines.end(),
                            [](const std::string& l) { return l.find("IPC: refused") != std::string::npos; }),
              5);
}

TEST(ConnectionTest, AnOversizedFrameDropsTheConnectionAndAnswersPendingRequests) {
    test::LogCapture log;
    RawHelper helper;
    Client client(helper.path());
    const int peer = helper.accept();
    ASSERT_GE(peer, 0);

    std::promise<std::optional<std::string>> version;
    client.connection->getVersionWithCompletion([&](std::optional<std::string> v) { version.set_value(v); });
    // Reading the request first makes sure it is sent and still unanswered when the connection
    // drops.
    EXPECT_THAT(helper.readFrame(), HasSubstr("\"selector\":\"getVersionWithCompletion:\""));

    // Sends a header alone. The announced length, 1048576 + 1, is enough for the refusal; no
    // payload has to arrive.
    writeAll(peer, frame("", Connection::maxFrameSize + 1));
    auto answered = version.get_future();
    ASSERT_EQ(answered.wait_for(std::chrono::seconds(5)), std::future_status::ready);
    // The pending request is answered with no value, so its caller is not left waiting.
    EXPECT_EQ(answered.get(), std::nullopt);
    EXPECT_EQ(client.invalidated.get_future().wait_for(std::chrono::seconds(5)), std::future_status::ready);
    EXPECT_FALSE(client.connection->isValid());
    EXPECT_FALSE(client.connection->stopVpn());
    EXPECT_TRUE(log.contains("IPC: refused a frame of 1048577 bytes"));

    // A request made after the end is answered at once.
    std::optional<std::string> late = "unset";
    client.connection->getVersionWithCompletion([&](std::optional<std::string> v) { late = v; });
    EXPECT_EQ(late, std::nullopt);
}

TEST(ConnectionTest, RequestsAndRepliesMatchByIdAndCallsCarryTheirArguments) {
    RawHelper helper;
    Client client(helper.path());
    const int peer = helper.accept();
    ASSERT_GE(peer, 0);

    std::promise<std::optional<std::string>> version;
    client.connection->getVersionWithCompletion([&](std::optional<std::string> v) { version.set_value(v); });
    const auto request = decodeFrame(helper.readFrame(), Direction::toHelper);
    ASSERT_TRUE(std::holds_alternative<Message>(request));
    const auto id = std::get<Message>(request).requestId;
    ASSERT_TRUE(id);
    // Sent ahead of the right reply: if replies were matched by order of arrival, the version
    // would come out as 1.
    writeAll(peer, frame(encodeReply({*id + 1, {std::string("1")}})));  // no such request: ignored
    writeAll(peer, frame(encodeReply({*id, {std::string("29")}})));
    auto answered = version.get_future();
    ASSERT_EQ(answered.wait_for(std::chrono::seconds(5)), std::future_status::ready);
    EXPECT_EQ(answered.get(), "29");

    // The explicit length counts 12 characters of JSON, the newline and the byte 0xff. That last
    // byte is not valid UTF-8, so the settings must travel as raw bytes and not as text.
    const std::string settings("{\"subnet\":0}\n\xff", 14);
    ASSERT_TRUE(client.connection->startVpnWith(settings));
    ASSERT_TRUE(client.connection->setMTUWithWireguard(true, 1420));
    const auto start = decodeFrame(helper.readFrame(), Direction::toHelper);
    ASSERT_TRUE(std::holds_alternative<Message>(start));
    EXPECT_EQ(std::get<Message>(start).selector, "startVpnWith:");
    EXPECT_EQ(std::get<Message>(start).arguments, std::vector<Argument>{settings});
    const auto mtu = decodeFrame(helper.readFrame(), Direction::toHelper);
    ASSERT_TRUE(std::holds_alternative<Message>(mtu));
    // The number is written as a 64-bit unsigned value because the comparison also covers which
    // type the argument holds.
    EXPECT_EQ(std::get<Message>(mtu).arguments, (std::vector<Argument>{true, std::uint64_t{1420}}));
}

TEST(ConnectionTest, ThePeerClosingInvalidatesOnce) {
    RawHelper helper;
    // A counter and not a promise, so that a second call would be seen.
    std::atomic<int> invalidations{0};
    HelperConnection::Options options;
    options.requireRootPeer = ::geteuid() == 0;
    auto connected = HelperConnection::connect(
        helper.path(), std::make_shared<Recorder>(), [&] { ++invalidations; }, options);
    auto connection = std::move(std::get<0>(connected));
    const int peer = helper.accept();
    ASSERT_GE(peer, 0);
    ::shutdown(peer, SHUT_RDWR);
    // The connection turns invalid a moment before its handler runs: wait for the handler.
    for (int i = 0; i < 500 && invalidations.load() == 0; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    EXPECT_FALSE(connection->isValid());
    // Neither an explicit invalidate nor the destruction may run the handler again after the
    // peer's close already did.
    connection->invalidate();
    connection.reset();
    EXPECT_EQ(invalidations.load(), 1);
}

TEST(ConnectionTest, NothingIsCalledBackAfterTheConnectionIsDestroyed) {
    RawHelper helper;
    std::atomic<int> invalidations{0};
    auto recorder = std::make_shared<Recorder>();
    HelperConnection::Options options;
    options.requireRootPeer = ::geteuid() == 0;
    auto connected = HelperConnection::connect(
        helper.path(), recorder, [&] { ++invalidations; }, options);
    auto connection = std::move(std::get<0>(connected));
    const int peer = helper.accept();
    ASSERT_GE(peer, 0);
    std::optional<std::string> version = "unset";
    connection->getVersionWithCompletion([&](std::optional<std::string> v) { version = v; });
    // Destroying the connection answers the open request before reset returns, which is why the
    // next line needs no wait.
    connection.reset();
    EXPECT_EQ(version, std::nullopt) << "a pending request ends with its connection";

    // The owner is gone: a late report and the peer's close must not reach it.
    writeAll(peer, frame(encodeMessage({"logInfo:", {std::string("late")}, std::nullopt})));
    ::shutdown(peer, SHUT_RDWR);
    // That nothing happens cannot be waited for, so the test allows 200 ms for a stray call to
    // show itself.
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    // Destruction by the owner does not count as an invalidation to report.
    EXPECT_EQ(invalidations.load(), 0);
    EXPECT_TRUE(recorder->received().empty());
}

// Both ends of a socket pair as connections; the second keeps what it receives.
struct ConnectionPair {
    std::shared_ptr<Connection> sender;
    std::shared_ptr<Connection> receiver;
    int raw = -1;  // the receiving socket, when the receiver is not made
    std::mutex mutex;
    std::condition_variable arrived;
    std::vector<std::string> received;

    // Without a receiver the second socket stays in raw, and the test can see which bytes are
    // available at a given moment.
    explicit ConnectionPair(bool withReceiver = true) {
        int fds[2];
        EXPECT_EQ(::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds), 0);
        sender = Connection::adopt(fds[0]);
        sender->resume([](std::string) {}, [] {});
        if (!withReceiver) {
            raw = fds[1];
            return;
        }
        receiver = Connection::adopt(fds[1]);
        receiver->resume(
            [this](std::string payload) {
                // Payloads arrive on another thread than the one that waits.
                std::lock_guard lock(mutex);
                received.push_back(std::move(payload));
                arrived.notify_all();
            },
            [] {});
    }
    // The receiving handler uses this object's mutex and vector, so the connections are ended
    // before those members are destroyed.
    ~ConnectionPair() {
        sender->invalidate();
        if (receiver) receiver->invalidate();
        if (raw >= 0) ::close(raw);
    }
    // Returns a copy made under the lock. After ten seconds it returns whatever has come, and the
    // caller's comparison shows what is missing.
    std::vector<std::string> waitFor(std::size_t count) {
        std::unique_lock lock(mutex);
        arrived.wait_for(lock, std::chrono::seconds(10), [&] { return received.size() >= count; });
        return received;
    }
};

// Also true when the other end has closed, since poll reports that as well.
bool readable(int fd, int timeoutMs) {
    pollfd in{fd, POLLIN, 0};
    return ::poll(&in, 1, timeoutMs) == 1;
}

TEST(ConnectionTest, FramesSentInABatchAreWrittenTogetherWhenItEnds) {
    ConnectionPair pair(false);
    // Outside a batch a frame goes at once.
    ASSERT_TRUE(pair.sender->send("zero"));
    ASSERT_TRUE(readable(pair.raw, 5000));
    std::string bytes(1024, '\0');
    // Four bytes of header and the four of zero.
    EXPECT_EQ(::recv(pair.raw, bytes.data(), bytes.size(), 0), 8);
    std::this_thread::sleep_for(std::chrono::milliseconds(20));  // the writer back to waiting

    {
        // A batch names no connection: it holds back what the current thread sends until the
        // outermost batch on that thread ends.
        const Connection::SendBatch outer;
        ASSERT_TRUE(pair.sender->send("one"));
        // Gives the writer time to send the frame too early, if it were going to.
        std::this_thread::sleep_for(std::chrono::milliseconds(30));
        {
            // The end of this inner batch must not release the frames, as the outer one is still
            // open.
            const Connection::SendBatch inner;
            ASSERT_TRUE(pair.sender->send("two"));
        }
        // Another thread's frame goes at once, and alone: the writer it wakes leaves the batch's frames.
        std::thread([&] { EXPECT_TRUE(pair.sender->send("other")); }).join();
        ASSERT_TRUE(readable(pair.raw, 5000));
        std::this_thread::sleep_for(std::chrono::milliseconds(30));
        std::string others(1024, '\0');
        const ssize_t o = ::recv(pair.raw, others.data(), others.size(), MSG_DONTWAIT);
        ASSERT_GT(o, 0);
        others.resize(static_cast<std::size_t>(o));
        EXPECT_EQ(others, frame("other"));
        // An empty payload is a frame too: four zero bytes of header.
        ASSERT_TRUE(pair.sender->send(""));
        EXPECT_FALSE(readable(pair.raw, 50)) << "written before the batch ended";
    }
    ASSERT_TRUE(readable(pair.raw, 5000));
    const ssize_t n = ::recv(pair.raw, bytes.data(), bytes.size(), MSG_DONTWAIT);
    ASSERT_GT(n, 0);
    bytes.resize(static_cast<std::size_t>(n));
    // 7 + 7 + 4 = 18 bytes in the order they were sent, taken by a single recv.
    EXPECT_EQ(bytes, frame("one") + frame("two") + frame("")) << "in one read";
}

// Frames are gathered into writes and read a chunk at a time: sizes around a chunk and beyond it, sent in a
// row, arrive whole and in order.
TEST(ConnectionTest, FramesOfEverySizeArriveWholeAndInOrder) {
    ConnectionPair pair;
    const std::size_t chunk = Connection::chunkSize;
    std::vector<std::string> sent;
    // With its header, a payload of chunk - 4 bytes fills a chunk exactly, and chunk - 3 spills
    // one byte into the next. The small sizes after large ones show whether the reader finds the
    // next frame's start.
    for (const std::size_t size : {std::size_t{0}, std::size_t{1}, chunk - 4, chunk - 3, chunk, chunk + 1,
                                   std::size_t{5}, 3 * chunk + 7, Connection::maxFrameSize, std::size_t{2}}) {
        std::string payload(size, '\0');
        // The letters are shifted by the payload's place in the list, so payloads of equal length
        // or swapped pieces would still differ.
        for (std::size_t i = 0; i < size; ++i) payload[i] = static_cast<char>('a' + (i + sent.size()) % 26);
        sent.push_back(payload);
    }
    {
        // Sending all in one batch lets frames of different sizes share a write.
        const Connection::SendBatch together;
        for (const auto& payload : sent) ASSERT_TRUE(pair.sender->send(payload));
    }
    EXPECT_EQ(pair.waitFor(sent.size()), sent);
}

TEST(ConnectionTest, ConnectingToNothingFailsWithAReason) {
    test::TempDir dir;
    auto connected = HelperConnection::connect(dir / "none.sock", std::make_shared<Recorder>());
    // The variant holds text in place of a connection, and the text names the path that failed.
    ASSERT_TRUE(std::holds_alternative<std::string>(connected));
    EXPECT_THAT(std::get<std::string>(connected), HasSubstr("none.sock"));
}

// A client that finds the socket's path can connect: the path appears only once the socket listens, and with
// the owner and mode it was given. A stale socket there is replaced; anything else is left alone.
TEST(ConnectionTest, TheSocketsPathAppearsOnlyOnceItTakesConnections) {
    test::TempDir dir;
    const auto path = dir / "helper.sock";
    auto stale = listenAt(path);
    ASSERT_TRUE(std::holds_alternative<int>(stale));
    ::close(std::get<int>(stale));  // its file stays, with nothing listening

    // Starts as true, so the test also fails if the callback below is never called.
    bool connectableWhilePrepared = true;
    // The callback runs while the socket still has a temporary name in the same directory. At that
    // point the final path is the stale file, which refuses connections.
    auto listening = listenAt(path, 4, [&](const std::filesystem::path& bound) {
        EXPECT_NE(bound, path);
        EXPECT_EQ(bound.parent_path(), path.parent_path());
        connectableWhilePrepared = std::holds_alternative<int>(connectTo(path));
        // Set on the temporary name and expected on the final path below, so there is no moment
        // when the path exists with another mode.
        std::filesystem::permissions(bound, std::filesystem::perms(0600));
    });
    ASSERT_TRUE(std::holds_alternative<int>(listening)) << std::get<std::string>(listening);
    EXPECT_FALSE(connectableWhilePrepared) << "the stale socket answered";
    EXPECT_EQ(std::filesystem::status(path).permissions(), std::filesystem::perms(0600));
    auto connected = connectTo(path);
    ASSERT_TRUE(std::holds_alternative<int>(connected)) << std::get<std::string>(connected);
    ::close(std::get<int>(connected));
    ::close(std::get<int>(listening));
    // The one entry is the socket's own file, which stays after its descriptor is closed.
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir.path()), {}), 1)
        << "a staging name was left";

    const auto file = dir / "file.sock";
    // A regular file at the path must make listenAt fail and must survive it, unlike the stale
    // socket above.
    std::ofstream(file) << "not a socket";
    auto refused = listenAt(file);
    ASSERT_TRUE(std::holds_alternative<std::string>(refused));
    EXPECT_THAT(std::get<std::string>(refused), HasSubstr("cannot bind"));
    EXPECT_TRUE(std::filesystem::is_regular_file(file));
}

}  // namespace
}  // namespace hv::ipc
