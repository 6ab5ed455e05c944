#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

namespace hv {

// Persistent preferences: a JSON object in one file, plus an in-memory registration domain of defaults that
// is never written. Readers look at the stored value first, then the registered default. The typed readers
// return nothing for a missing value and for a value of another type. Writes update memory at once and are
// saved in the background (coalesced) with an atomic replace; synchronize() waits for the save. Thread safe.
class UserDefaults {
  public:
    using Observer = std::function<void(const std::string& key)>;

    // Removes its observer when destroyed or reset.
    class ObserverToken {
      public:
        ObserverToken() = default;
        ObserverToken(ObserverToken&& other) noexcept
            : owner_(std::exchange(other.owner_, nullptr)), id_(other.id_) {}
        ObserverToken& operator=(ObserverToken&& other) noexcept;
        ObserverToken(const ObserverToken&) = delete;
        ObserverToken& operator=(const ObserverToken&) = delete;
        ~ObserverToken() { reset(); }
        void reset();

      private:
        friend class UserDefaults;
        ObserverToken(UserDefaults* owner, std::uint64_t id) : owner_(owner), id_(id) {}
        UserDefaults* owner_ = nullptr;
        std::uint64_t id_ = 0;
    };

    // `file` need not exist; an unreadable or corrupt file starts an empty store (and is replaced on first
    // write).
    explicit UserDefaults(std::filesystem::path file,
                          std::filesystem::perms mode = std::filesystem::perms(0600));
    ~UserDefaults();
    UserDefaults(const UserDefaults&) = delete;
    UserDefaults& operator=(const UserDefaults&) = delete;

    // The application's store under $XDG_CONFIG_HOME; replaceable for tests.
    static UserDefaults& standard();
    static void setStandard(std::shared_ptr<UserDefaults> defaults);

    std::optional<nlohmann::json> object(const std::string& key) const;
    std::optional<bool> boolean(const std::string& key) const;
    std::optional<std::int64_t> integer(const std::string& key) const;
    std::optional<double> number(const std::string& key) const;
    std::optional<std::string> string(const std::string& key) const;
    // True when the key has a stored (not only registered) value.
    bool hasStoredValue(const std::string& key) const;

    void set(const std::string& key, nlohmann::json value);
    void remove(const std::string& key);
    // Removes every stored value (registered defaults stay).
    void removeAll();
    void registerDefaults(const nlohmann::json& defaults);

    // Called after the key's value changed, on the writing thread, without any lock held.
    [[nodiscard]] ObserverToken observe(const std::string& key, Observer observer);

    // Waits until every earlier write is on disk; false when the last save failed.
    bool synchronize();
    const std::filesystem::path& path() const { return file_; }
    nlohmann::json storedSnapshot() const;

  private:
    void load();
    void changed(const std::string& key, bool dirty);
    void saveLoop();
    void removeObserver(std::uint64_t id);

    const std::filesystem::path file_;
    const std::filesystem::perms mode_;
    mutable std::mutex mutex_;
    nlohmann::json stored_ = nlohmann::json::object();
    nlohmann::json registered_ = nlohmann::json::object();

    std::mutex observersMutex_;
    std::multimap<std::string, std::pair<std::uint64_t, std::shared_ptr<Observer>>> observers_;
    std::uint64_t nextObserverId_ = 1;

    std::condition_variable saveWake_;
    std::condition_variable saveDone_;
    std::uint64_t version_ = 0;       // bumped by every change
    std::uint64_t savedVersion_ = 0;  // last version written (or attempted)
    bool lastSaveOk_ = true;
    bool closing_ = false;
    std::thread saver_;
};

}  // namespace hv
