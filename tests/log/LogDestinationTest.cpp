#include <gtest/gtest.h>

#include <spdlog/details/null_mutex.h>
#include <spdlog/sinks/base_sink.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "log/LogDestination.h"
#include "log/LogScrubber.h"

using hv::log::LogDestination;
using hv::log::LogLevel;
using hv::log::LogRecord;
using namespace std::chrono_literals;

namespace {
// A sink that can be stalled like a hung disk: while closed, the delivery thread waits inside it.
class StallingSink final : public spdlog::sinks::base_sink<spdlog::details::null_mutex> {
  public:
    void close() {
        std::lock_guard lock(mutex_);
        open_ = false;
    }
    void open() {
        {
            std::lock_guard lock(mutex_);
            open_ = true;
        }
        changed_.notify_all();
    }
    // Waits until the delivery thread is stalled inside the sink with `count` messages taken.
    bool waitForStalled(std::size_t count) {
        std::unique_lock lock(mutex_);
        return changed_.wait_for(lock, 5s, [&] { return stalled_ && entered_ == count; });
    }
    std::vector<std::string> received() {
        std::lock_guard lock(mutex_);
        return received_;
    }

  protected:
    void sink_it_(const spdlog::details::log_msg& msg) override {
        std::unique_lock lock(mutex_);
        ++entered_;
        stalled_ = !open_;
        changed_.notify_all();
        changed_.wait(lock, [&] { return open_; });
        stalled_ = false;
        received_.emplace_back(msg.payload.data(), msg.payload.size());
    }
    void flush_() override {}

  private:
    std::mutex mutex_;
    std::condition_variable changed_;
    bool open_ = true;
    bool stalled_ = false;
    std::size_t entered_ = 0;
    std::vector<std::string> received_;
};

LogRecord recordOf(LogLevel level, const std::string& message) {
    return LogRecord{level, message, "void f()", "/src/x.cpp", 1, 1, std::chrono::system_clock::now()};
}

// A sink that only counts, without a lock the delivery thread could wait on.
class TallySink final : public spdlog::sinks::base_sink<spdlog::details::null_mutex> {
  public:
    std::atomic<int> count{0};

  protected:
    void sink_it_(const spdlog::details::log_msg&) override { ++count; }
    void flush_() override {}
};

// How often the process's one delivery thread has gone to sleep of its own accord: a count of its wake-ups.
long deliveryThreadSleeps() {
    long sleeps = -1;
    for (const auto& task : std::filesystem::directory_iterator("/proc/self/task")) {
        std::string name;
        std::getline(std::ifstream(task.path() / "comm"), name);
        if (name != "log-delivery") continue;
        EXPECT_EQ(sleeps, -1) << "one delivery thread";
        std::ifstream status(task.path() / "status");
        for (std::string line; std::getline(status, line);)
            if (line.rfind("voluntary_ctxt_switches:", 0) == 0) sleeps = std::stol(line.substr(24));
    }
    return sleeps;
}
}  // namespace

// The delivery thread sleeps until a batch is due and wakes once for it, with the lines logged meanwhile;
// with nothing logged it does not wake at all.
TEST(LogDestination, ABatchWakesTheDeliveryThreadOnceAndAQuietLogNever) {
    auto sink = std::make_shared<TallySink>();
    LogDestination destination(sink, LogLevel::verbose);
    std::this_thread::sleep_for(50ms);  // settled into its sleep
    const long settled = deliveryThreadSleeps();
    ASSERT_GE(settled, 0);
    std::this_thread::sleep_for(200ms);
    EXPECT_EQ(deliveryThreadSleeps(), settled) << "woken with nothing to write";

    // Lines a moment apart, as a relayed pass or a request's lines come, well within one batch.
    const auto first = std::chrono::steady_clock::now();
    for (int i = 0; i < 3; ++i) {
        destination.record(recordOf(LogLevel::info, std::to_string(i)));
        if (i < 2) std::this_thread::sleep_for(1ms);
    }
    const auto spread = std::chrono::steady_clock::now() - first;
    for (int i = 0; i < 500 && sink->count < 3; ++i) std::this_thread::sleep_for(2ms);
    ASSERT_EQ(sink->count, 3);
    std::this_thread::sleep_for(100ms);
    // A loaded machine can stretch the moments past the gathering time: then each line may be a batch of its
    // own, and wake the thread once.
    const long woken = deliveryThreadSleeps() - settled;
    if (spread < LogDestination::kGatherTime) {
        EXPECT_EQ(woken, 1);
    } else {
        EXPECT_GE(woken, 1);
        EXPECT_LE(woken, 3) << "the lines took " << std::chrono::duration<double, std::milli>(spread).count()
                            << " ms";
    }
}

TEST(LogDestination, ALogCallDoesNotWaitForAStalledSink) {
    auto sink = std::make_shared<StallingSink>();
    LogDestination destination(sink, LogLevel::debug);
    sink->close();
    destination.record(recordOf(LogLevel::info, "first"));
    ASSERT_TRUE(sink->waitForStalled(1));

    const auto start = std::chrono::steady_clock::now();
    destination.record(recordOf(LogLevel::info, "second"));
    destination.record(recordOf(LogLevel::verbose, "below the minimum level"));
    destination.record(recordOf(LogLevel::error, "third"));
    EXPECT_LT(std::chrono::steady_clock::now() - start, 500ms);

    sink->open();
    ASSERT_TRUE(destination.flush(5s));
    EXPECT_EQ(sink->received(), (std::vector<std::string>{"first", "second", "third"}));
}

TEST(LogDestination, AFullQueueGivesUpItsOldestLinesInsteadOfBlocking) {
    const struct {
        std::size_t capacity;
        std::vector<std::string> kept;
    } cases[] = {{4, {"0", "7", "8", "9", "10"}}, {1, {"0", "10"}}};
    for (const auto& c : cases) {
        auto sink = std::make_shared<StallingSink>();
        LogDestination destination(sink, LogLevel::verbose, c.capacity);
        sink->close();
        destination.record(recordOf(LogLevel::info, "0"));
        ASSERT_TRUE(sink->waitForStalled(1));
        for (int i = 1; i <= 10; ++i) destination.record(recordOf(LogLevel::info, std::to_string(i)));

        sink->open();
        ASSERT_TRUE(destination.flush(5s));
        EXPECT_EQ(sink->received(), c.kept) << "queue of " << c.capacity;
        EXPECT_EQ(destination.droppedCount(), 11 - c.kept.size()) << "queue of " << c.capacity;
    }
}

TEST(LogDestination, DeliversWhatIsQueuedWhenDestroyedInOrder) {
    auto sink = std::make_shared<StallingSink>();
    std::vector<std::string> logged;
    {
        LogDestination destination(sink, LogLevel::verbose);
        for (int i = 0; i < 100; ++i) {
            logged.push_back(std::to_string(i));
            destination.record(recordOf(LogLevel::info, logged.back()));
            // Some lines find a batch on its way, some the delivery thread asleep.
            if (i % 10 == 0) std::this_thread::sleep_for(3ms);
        }
    }
    EXPECT_EQ(sink->received(), logged);
}

// Destinations take a deferred record's text at the call, so that what it is made from does not wait in the
// queue: it is made there once for every sink, masked, and lands in its place.
TEST(LogDestination, ADeferredTextIsMadeOnceAtTheCallInItsPlace) {
    hv::log::addMaskedSecret("deferred-secret-4711");
    auto sinks = {std::make_shared<StallingSink>(), std::make_shared<StallingSink>()};
    auto debug = std::make_shared<LogDestination>(*sinks.begin(), LogLevel::debug);
    auto verbose = std::make_shared<LogDestination>(*(sinks.begin() + 1), LogLevel::verbose);
    int made = 0;
    std::thread::id madeOn;
    auto make = [&] {
        ++made;
        madeOn = std::this_thread::get_id();
        return std::string("token deferred-secret-4711 sent");
    };

    hv::log::addSink(debug);
    hv::log::addSink(verbose);
    hv::log::write(LogLevel::info, "before", "void f()", "/src/x.cpp", 1);
    hv::log::writeDeferred(LogLevel::info, make, "void f()", "/src/x.cpp", 2);
    hv::log::write(LogLevel::info, "after", "void f()", "/src/x.cpp", 3);
    EXPECT_EQ(made, 1);
    EXPECT_EQ(madeOn, std::this_thread::get_id());
    hv::log::removeSink(debug);
    hv::log::removeSink(verbose);
    ASSERT_TRUE(debug->flush(5s));
    ASSERT_TRUE(verbose->flush(5s));
    for (const auto& sink : sinks)
        EXPECT_EQ(sink->received(), (std::vector<std::string>{"before", "token OBFUSCATED sent", "after"}));
}
