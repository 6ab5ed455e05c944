/*
 * Declares the interface that the feature commands call, its implementation over the flag client,
 * and the small cache that remembers a context between calls. Flag reads return plain values, with
 * the caller's default passed down to the client, and only the context operations can report an
 * error. The cache is shared by pointer, so whoever creates the data source can seed it with the
 * starting context and later see what updateClient stored.
 */
#pragma once

#include <memory>
#include <optional>
#include <string>

#include "analytics/FeatureMappers.h"
#include "analytics/FlagClient.h"

namespace hv::analytics {

// The context the data source last switched to.
class ContextCache {
  public:
    virtual ~ContextCache() = default;
    virtual std::optional<FlagContext> context() const = 0;
    virtual void setContext(std::optional<FlagContext> context) = 0;
};

// Holds the context in memory only and takes no lock, so a caller that uses it from several
// threads must keep reads and writes from overlapping.
class FlagServiceUserCache final : public ContextCache {
  public:
    // Passing an empty optional is allowed; updateAndLink then does nothing until updateClient has
    // stored a context.
    explicit FlagServiceUserCache(std::optional<FlagContext> context) : context_(std::move(context)) {}
    // Returns a copy, so a later setContext does not change what the caller already holds.
    std::optional<FlagContext> context() const override { return context_; }
    void setContext(std::optional<FlagContext> context) override { context_ = std::move(context); }

  private:
    std::optional<FlagContext> context_;
};

// The feature manager's operations against the flag client.
class FeatureDataSource {
  public:
    // Virtual because the commands own the source through a pointer to this base.
    virtual ~FeatureDataSource() = default;
    virtual bool fetchBool(const std::string& key, bool defaultValue) = 0;
    virtual std::string fetchString(const std::string& key, const std::string& defaultValue) = 0;
    virtual std::int64_t fetchInt(const std::string& key, std::int64_t defaultValue) = 0;
    virtual GenericDictionary fetchJSON(const std::string& key, const GenericDictionary& defaultValue) = 0;
    virtual void track(const std::string& key, const std::optional<TrackInformation>& data,
                       std::optional<double> metricValue) = 0;
    virtual void shutdown() = 0;
    // Empty means that the new context was built and handed to the client, not that its flags have
    // arrived; `onFinish` is the signal for that.
    virtual std::optional<FlagClientError> updateClient(const std::string& installationId,
                                                        const GenericDictionary& trackingProperties,
                                                        std::function<void()> onFinish) = 0;
    virtual std::optional<FlagClientError> updateAndLink(const std::string& installationId) = 0;
};

class FlagServiceDataSource final : public FeatureDataSource {
  public:
    // The pointers are stored and later dereferenced without a check, so all four must be set.
    FlagServiceDataSource(std::shared_ptr<FlagClient> nativeClient,
                          std::shared_ptr<TrackInformationMappeable> mapper,
                          std::shared_ptr<JsonMappeable> jsonMapper,
                          std::shared_ptr<ContextCache> contextCache);

    bool fetchBool(const std::string& key, bool defaultValue) override;
    std::string fetchString(const std::string& key, const std::string& defaultValue) override;
    std::int64_t fetchInt(const std::string& key, std::int64_t defaultValue) override;
    // Any answer but an object gives an empty dictionary.
    GenericDictionary fetchJSON(const std::string& key, const GenericDictionary& defaultValue) override;
    void track(const std::string& key, const std::optional<TrackInformation>& data,
               std::optional<double> metricValue) override;
    void shutdown() override;
    std::optional<FlagClientError> updateClient(const std::string& installationId,
                                                const GenericDictionary& trackingProperties,
                                                std::function<void()> onFinish) override;
    // Nothing (and no error) without a cached context.
    std::optional<FlagClientError> updateAndLink(const std::string& installationId) override;

    // Gives access to the same cache object, not a snapshot: a context set through it is the one
    // that the next updateAndLink uses.
    const std::shared_ptr<ContextCache>& contextCache() const { return contextCache_; }

  private:
    // Shared with whoever else holds the client; shutdown closes it for all of them, and
    // destroying this object does not call close.
    std::shared_ptr<FlagClient> nativeClient_;
    // Converts event data on its way out, whereas `jsonMapper_` serves JSON flags in both
    // directions.
    std::shared_ptr<TrackInformationMappeable> mapper_;
    std::shared_ptr<JsonMappeable> jsonMapper_;
    std::shared_ptr<ContextCache> contextCache_;
};

// A single context of the default kind for an installation, every property converted by the attribute rule
// (names the client refuses are skipped), not anonymous.
std::variant<FlagContext, FlagClientError> makeInstallationContext(
    const std::string& installationId, const GenericDictionary& trackingProperties);

}  // namespace hv::analytics
