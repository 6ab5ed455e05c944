/*
 * Builds a private set of preferences for a test, on a temp folder, fake locations and a clock
 * that the test moves itself. A test stores the values it wants to be found, calls make() to get
 * the Settings over them, and then looks at the store, the posted names or the settings. The
 * resolver answers from the locations a test puts in `known`, plus a fixed best location. The
 * secret store is shared by the whole process and cleared when a world goes, so two worlds should
 * not be alive together.
 */
#pragma once

#include <map>
#include <memory>
#include <string>
#include <vector>

#include "foundation/Settings.h"
#include "platform/NotificationCenter.h"
#include "platform/UserDefaults.h"
#include "platform/secret/FileSecretStore.h"
#include "support/LocationStub.h"
#include "support/TempDir.h"
#include "support/VirtualRunLoop.h"

namespace hv::test {

// A location the fake caches resolve.
struct FakeLocation : LocationStub {
    Kind k;
    api::CacheId id;
    std::string name;
    FakeLocation(Kind k, api::CacheId id, std::string name)
        : k(k), id(std::move(id)), name(std::move(name)) {}
    Kind kind() const override { return k; }
    api::CacheId cacheId() const override { return id; }
    std::string title() const override { return name; }
    std::string logName() const override { return name; }
    std::string countryName() const override { return name; }
};

struct FakeResolver : LocationResolver {
    std::vector<std::shared_ptr<LocationProtocol>> known;
    std::shared_ptr<LocationProtocol> location(const api::CacheId& id) override {
        for (const auto& location : known) {
            if (location->cacheId() == id) return location;
        }
        return nullptr;
    }
    std::vector<std::shared_ptr<LocationProtocol>> locations(const std::vector<api::CacheId>& ids) override {
        std::vector<std::shared_ptr<LocationProtocol>> out;
        for (const auto& id : ids) {
            // Unknown ids are left out without a trace, and the rest keep the order asked for,
            // repeats included.
            if (auto found = location(id)) out.push_back(found);
        }
        return out;
    }
    std::shared_ptr<LocationProtocol> smartLocation() override {
        return std::make_shared<FakeLocation>(LocationProtocol::Kind::smart, api::CacheId::none(),
                                              "Best location");
    }
};

// Preferences in a temp folder, a private notification center that records every name posted, a file
// secret store and a virtual-clock main queue.
class SettingsWorld {
  public:
    SettingsWorld() {
        SecretStore::setShared(std::make_shared<FileSecretStore>(dir / "secrets.json"));
        recorder_ = center.addObserver("", [this](const Notification& n) { posted.push_back(n.name); });
    }
    ~SettingsWorld() { SecretStore::setShared(nullptr); }

    Settings& make() {
        // A second call puts a new Settings over the same store, and references from the first
        // call then dangle.
        settings = std::make_unique<Settings>(*defaults, center, loop.clock(), &loop.loop());
        settings->registerDefaults();
        settings->setLocationResolver(&resolver);
        return *settings;
    }
    // Only the names posted since the last call.
    std::vector<std::string> takePosted() { return std::exchange(posted, {}); }

    TempDir dir;
    VirtualRunLoop loop;
    // Needs `dir` to be initialized already, so it must stay below it.
    std::shared_ptr<UserDefaults> defaults = std::make_shared<UserDefaults>(dir / "prefs.json");
    NotificationCenter center;
    FakeResolver resolver;
    std::vector<std::string> posted;
    std::unique_ptr<Settings> settings;

  private:
    // Declared last, so it is destroyed first, ahead of the `posted` list its callback writes to.
    NotificationCenter::Token recorder_;
};

}  // namespace hv::test
