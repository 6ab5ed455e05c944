/*
 * Replaces the flag service with a scripted one for tests. Starting the library records the
 * arguments, keeps the completion callback without running it and makes a new client, which is
 * then handed out as the instance. The test sets flags on that client and runs the kept callback
 * itself, on a thread of its choice, so it decides when start-up ends. One mutex guards the
 * client's flags and records; the library's own lists have no lock and expect a single thread.
 */
#pragma once

#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <vector>

#include "analytics/FlagClient.h"

namespace hv::analytics::test {

// A flag client with scripted flags (key -> value) that records what the package asked of it.
class FakeFlagClient final : public FlagClient {
  public:
    bool boolVariation(const std::string& key, bool d) override {
        auto v = get(key);
        return v.is_boolean() ? v.get<bool>() : d;
    }
    std::int64_t intVariation(const std::string& key, std::int64_t d) override {
        auto v = get(key);
        // Accepts any number and cuts off the fraction, so 5.0 and 5.9 both give 5.
        return v.is_number() ? static_cast<std::int64_t>(v.get<double>()) : d;
    }
    std::string stringVariation(const std::string& key, const std::string& d) override {
        auto v = get(key);
        return v.is_string() ? v.get<std::string>() : d;
    }
    // Returns the flag whatever its type, unlike the typed reads, which fall back to the default
    // on a mismatch. It looks the key up itself because get() cannot tell a missing flag from a
    // null one.
    FlagValue jsonVariation(const std::string& key, const FlagValue& d) override {
        std::lock_guard lock(mutex);
        auto it = flags.find(key);
        return it == flags.end() ? d : it->second;
    }
    void track(const std::string& key, std::optional<FlagValue> data, std::optional<double> metric) override {
        std::lock_guard lock(mutex);
        // The marker text keeps "no data given" distinct from data that is null.
        tracked.push_back({key, data.value_or(FlagValue("<none>")), metric});
    }
    void identify(FlagContext context, std::function<void()> completion) override {
        std::lock_guard lock(mutex);
        identified.push_back(std::move(context));
        // Runs at once on the caller's thread with the mutex held, so a completion must not call
        // back into this client.
        if (completion) completion();
    }
    void close() override {
        std::lock_guard lock(mutex);
        closed = true;
    }
    void setFlags(std::map<std::string, FlagValue> values) {
        std::lock_guard lock(mutex);
        flags = std::move(values);
    }

    struct Tracked {
        std::string key;
        FlagValue data;
        std::optional<double> metric;
    };
    std::mutex mutex;
    std::map<std::string, FlagValue> flags;
    std::vector<Tracked> tracked;
    std::vector<FlagContext> identified;
    bool closed = false;

  private:
    // Takes the mutex itself, so callers must not hold it. A missing flag gives null, which none
    // of the typed reads accept.
    FlagValue get(const std::string& key) {
        std::lock_guard lock(mutex);
        auto it = flags.find(key);
        return it == flags.end() ? FlagValue() : it->second;
    }
};

class FakeFlagLibrary final : public FlagClientLibrary {
  public:
    void start(const FlagClientConfiguration& configuration, FlagContext context,
               std::function<void()> onFinish) override {
        configurations.push_back(configuration);
        contexts.push_back(std::move(context));
        finishers.push_back(std::move(onFinish));
        if (handsOutClient) current = std::make_shared<FakeFlagClient>();
    }
    std::shared_ptr<FlagClient> instance() override { return handsOutClient ? current : nullptr; }

    // When false, start() still records its call, but instance() gives null even if an earlier
    // start made a client.
    bool handsOutClient = true;
    std::shared_ptr<FakeFlagClient> current;
    std::vector<FlagClientConfiguration> configurations;
    std::vector<FlagContext> contexts;
    std::vector<std::function<void()>> finishers;
};

}  // namespace hv::analytics::test
