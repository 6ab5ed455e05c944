#pragma once

#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "analytics/FeatureValues.h"

namespace hv::analytics {

// What the flag client evaluates flags for: a single context (kind, key, attributes, anonymous) or a
// multi-kind context made of single contexts of distinct kinds.
struct FlagContext {
    static constexpr const char* defaultKind = "user";

    std::string kind = defaultKind;
    std::string key;
    std::map<std::string, FlagValue> attributes;
    bool anonymous = false;
    std::vector<FlagContext> contexts;  // non-empty only for a multi-kind context

    bool isMulti() const { return !contexts.empty(); }
    // {"kind", "key", "anonymous", attributes...} or {"kind": "multi", <kind>: {...}...}.
    nlohmann::json toJson() const;
    bool operator==(const FlagContext&) const = default;
};

// Builds a single context. Attribute names the client keeps for itself ("kind", "key", "anonymous",
// "_meta") or that are empty are refused and ignored; build() refuses an empty key or a kind outside
// letters, digits, ".", "-", "_" (and "kind" or "multi").
class FlagContextBuilder {
  public:
    explicit FlagContextBuilder(std::string key) { context_.key = std::move(key); }
    FlagContextBuilder& kind(std::string kind);
    // False when the name was refused.
    bool trySetValue(const std::string& name, FlagValue value);
    FlagContextBuilder& anonymous(bool value);
    std::variant<FlagContext, FlagClientError> build() const;

  private:
    FlagContext context_;
};

// Builds a multi-kind context; refuses an empty list, a nested multi-kind context and repeated kinds.
class FlagMultiContextBuilder {
  public:
    FlagMultiContextBuilder& addContext(FlagContext context);
    std::variant<FlagContext, FlagClientError> build() const;

  private:
    std::vector<FlagContext> contexts_;
};

struct FlagClientConfiguration {
    std::string mobileKey;
    bool autoEnvironmentAttributes = true;
};

// A started flag client: evaluations answer the last flags received for the current context, or the
// default when there is no value for the key (or one of another type). Thread-safe.
class FlagClient {
  public:
    virtual ~FlagClient() = default;
    virtual bool boolVariation(const std::string& key, bool defaultValue) = 0;
    virtual std::int64_t intVariation(const std::string& key, std::int64_t defaultValue) = 0;
    virtual std::string stringVariation(const std::string& key, const std::string& defaultValue) = 0;
    virtual FlagValue jsonVariation(const std::string& key, const FlagValue& defaultValue) = 0;
    virtual void track(const std::string& key, std::optional<FlagValue> data,
                       std::optional<double> metricValue) = 0;
    // Switches the context; the completion runs, on a thread of the client's choosing, once the flags of
    // the new context are set (or the attempt is over).
    virtual void identify(FlagContext context, std::function<void()> completion) = 0;
    virtual void close() = 0;
};

// The flag client library: starts the client of the process and hands it out.
class FlagClientLibrary {
  public:
    virtual ~FlagClientLibrary() = default;
    // `onFinish` runs once, on a thread of the client's choosing, when the first flags are set.
    virtual void start(const FlagClientConfiguration& configuration, FlagContext context,
                       std::function<void()> onFinish) = 0;
    // The started client; none before start() or when it could not be made.
    virtual std::shared_ptr<FlagClient> instance() = 0;
};

}  // namespace hv::analytics
