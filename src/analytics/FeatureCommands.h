/*
 * Wraps each data-source operation in a small copyable function object, so that a manager can hold
 * a set of callables instead of the source itself. A call forwards its arguments on the caller's
 * thread and hands back the source's answer unchanged. The shared pointer in every copy keeps the
 * source alive, and it is dereferenced without a check, so it must be set before the first call.
 */
#pragma once

#include <memory>

#include "analytics/FeatureDataSource.h"

namespace hv::analytics {

// One command per feature-manager operation, all over the same data source.
struct FetchBool {
    std::shared_ptr<FeatureDataSource> dataSource;
    bool operator()(const std::string& key, bool defaultValue) const {
        return dataSource->fetchBool(key, defaultValue);
    }
};
struct FetchString {
    std::shared_ptr<FeatureDataSource> dataSource;
    std::string operator()(const std::string& key, const std::string& defaultValue) const {
        return dataSource->fetchString(key, defaultValue);
    }
};
struct FetchInt {
    std::shared_ptr<FeatureDataSource> dataSource;
    std::int64_t operator()(const std::string& key, std::int64_t defaultValue) const {
        return dataSource->fetchInt(key, defaultValue);
    }
};
struct FetchJSON {
    std::shared_ptr<FeatureDataSource> dataSource;
    GenericDictionary operator()(const std::string& key, const GenericDictionary& defaultValue) const {
        return dataSource->fetchJSON(key, defaultValue);
    }
};
// Returns nothing, so a caller cannot learn from it whether the client took the event.
struct Track {
    std::shared_ptr<FeatureDataSource> dataSource;
    void operator()(const std::string& key, const std::optional<TrackInformation>& data,
                    std::optional<double> metricValue) const {
        dataSource->track(key, data, metricValue);
    }
};
struct Shutdown {
    std::shared_ptr<FeatureDataSource> dataSource;
    void operator()() const { dataSource->shutdown(); }
};
// `onFinish` is moved along to the source. With FlagServiceDataSource, a returned error means that
// the callback was dropped and will not run.
struct ClientUpdate {
    std::shared_ptr<FeatureDataSource> dataSource;
    std::optional<FlagClientError> operator()(const std::string& installationId,
                                              const GenericDictionary& properties,
                                              std::function<void()> onFinish) const {
        return dataSource->updateClient(installationId, properties, std::move(onFinish));
    }
};
struct UpdateAndLinkInstallationId {
    std::shared_ptr<FeatureDataSource> dataSource;
    std::optional<FlagClientError> operator()(const std::string& installationId) const {
        return dataSource->updateAndLink(installationId);
    }
};

}  // namespace hv::analytics
