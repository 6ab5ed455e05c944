/*
 * Keeps the preferences as a JSON object in memory and lets one background thread write it to the
 * file. A change to a stored value is made under the main mutex and bumps the version counter;
 * after unlocking, it wakes the saver and calls the observers of the key. The saver writes a
 * snapshot and records its version, which is what synchronize() waits for. Observers have a mutex
 * of their own, and neither mutex is held while a callback runs or the file is written.
 */
#include "platform/UserDefaults.h"

#include <pthread.h>

#include "platform/AtomicFile.h"
#include "platform/XdgPaths.h"

namespace hv {
namespace {
std::mutex gStandardMutex;
std::shared_ptr<UserDefaults> gStandard;
}  // namespace

UserDefaults::ObserverToken& UserDefaults::ObserverToken::operator=(ObserverToken&& other) noexcept {
    if (this != &other) {
        reset();
        owner_ = other.owner_;
        id_ = other.id_;
        other.owner_ = nullptr;
    }
    return *this;
}

void UserDefaults::ObserverToken::reset() {
    // The token holds a plain pointer, so it has to be reset or destroyed before the store is.
    if (owner_) owner_->removeObserver(id_);
    owner_ = nullptr;
}

UserDefaults::UserDefaults(std::filesystem::path file, std::filesystem::perms mode)
    : file_(std::move(file)), mode_(mode) {
    // Loaded before the saver thread starts, so this needs no lock and leaves the version at 0:
    // opening a store writes nothing.
    load();
    saver_ = std::thread([this] {
        ::pthread_setname_np(::pthread_self(), "defaults-save");
        saveLoop();
    });
}

UserDefaults::~UserDefaults() {
    synchronize();
    {
        std::lock_guard lock(mutex_);
        closing_ = true;
    }
    saveWake_.notify_all();
    saver_.join();
}

UserDefaults& UserDefaults::standard() {
    std::lock_guard lock(gStandardMutex);
    if (!gStandard) {
        gStandard = std::make_shared<UserDefaults>(xdg::appConfigDir() / "preferences.json");
    }
    return *gStandard;
}

void UserDefaults::setStandard(std::shared_ptr<UserDefaults> defaults) {
    std::lock_guard lock(gStandardMutex);
    gStandard = std::move(defaults);
}

void UserDefaults::load() {
    std::string text;
    if (readFile(file_, text)) return;
    // With exceptions off, malformed text yields a discarded value, which is not an object, so the
    // store stays empty.
    auto parsed = nlohmann::json::parse(text, nullptr, /*allow_exceptions=*/false);
    if (parsed.is_object()) stored_ = std::move(parsed);
}

std::optional<nlohmann::json> UserDefaults::object(const std::string& key) const {
    std::lock_guard lock(mutex_);
    if (auto it = stored_.find(key); it != stored_.end()) return *it;
    if (auto it = registered_.find(key); it != registered_.end()) return *it;
    return std::nullopt;
}

std::optional<bool> UserDefaults::boolean(const std::string& key) const {
    auto value = object(key);
    if (!value || !value->is_boolean()) return std::nullopt;
    return value->get<bool>();
}

std::optional<std::int64_t> UserDefaults::integer(const std::string& key) const {
    auto value = object(key);
    if (!value) return std::nullopt;
    if (value->is_number_integer()) {
        // Unsigned values count as integers here, so one above INT64_MAX, such as
        // 9223372036854775808, is refused rather than wrapped to a negative; 3.0 is a float and
        // gives nothing either.
        if (value->is_number_unsigned() && value->get<std::uint64_t>() > std::uint64_t(INT64_MAX))
            return std::nullopt;
        return value->get<std::int64_t>();
    }
    return std::nullopt;
}

std::optional<double> UserDefaults::number(const std::string& key) const {
    auto value = object(key);
    if (!value || !value->is_number()) return std::nullopt;
    return value->get<double>();
}

std::optional<std::string> UserDefaults::string(const std::string& key) const {
    auto value = object(key);
    if (!value || !value->is_string()) return std::nullopt;
    return value->get<std::string>();
}

bool UserDefaults::hasStoredValue(const std::string& key) const {
    std::lock_guard lock(mutex_);
    return stored_.contains(key);
}

nlohmann::json UserDefaults::storedSnapshot() const {
    std::lock_guard lock(mutex_);
    return stored_;
}

void UserDefaults::set(const std::string& key, nlohmann::json value) {
    // Setting null removes the key instead of storing it, so a registered default shows through
    // again.
    if (value.is_null()) {
        remove(key);
        return;
    }
    {
        std::lock_guard lock(mutex_);
        stored_[key] = std::move(value);
        ++version_;
    }
    changed(key, true);
}

void UserDefaults::remove(const std::string& key) {
    bool erased;
    {
        std::lock_guard lock(mutex_);
        erased = stored_.erase(key) > 0;
        if (erased) ++version_;
    }
    if (erased) changed(key, true);
}

void UserDefaults::removeAll() {
    std::vector<std::string> keys;
    {
        std::lock_guard lock(mutex_);
        for (auto it = stored_.begin(); it != stored_.end(); ++it) keys.push_back(it.key());
        stored_ = nlohmann::json::object();
        ++version_;
    }
    saveWake_.notify_all();
    // The saver was woken once above, so these calls only notify observers.
    for (const auto& key : keys) changed(key, false);
}

void UserDefaults::registerDefaults(const nlohmann::json& defaults) {
    if (!defaults.is_object()) return;
    std::lock_guard lock(mutex_);
    for (auto it = defaults.begin(); it != defaults.end(); ++it) registered_[it.key()] = it.value();
}

void UserDefaults::changed(const std::string& key, bool dirty) {
    if (dirty) saveWake_.notify_all();
    // Copies of the shared pointers let an observer add or remove observers, itself included,
    // without deadlock; one removed by another thread meanwhile can still get this call.
    std::vector<std::shared_ptr<Observer>> toCall;
    {
        std::lock_guard lock(observersMutex_);
        auto [begin, end] = observers_.equal_range(key);
        for (auto it = begin; it != end; ++it) toCall.push_back(it->second.second);
    }
    for (const auto& observer : toCall) (*observer)(key);
}

UserDefaults::ObserverToken UserDefaults::observe(const std::string& key, Observer observer) {
    std::lock_guard lock(observersMutex_);
    const auto id = nextObserverId_++;
    observers_.emplace(key, std::make_pair(id, std::make_shared<Observer>(std::move(observer))));
    return ObserverToken(this, id);
}

void UserDefaults::removeObserver(std::uint64_t id) {
    std::lock_guard lock(observersMutex_);
    for (auto it = observers_.begin(); it != observers_.end(); ++it) {
        if (it->second.first == id) {
            observers_.erase(it);
            return;
        }
    }
}

void UserDefaults::saveLoop() {
    std::unique_lock lock(mutex_);
    for (;;) {
        saveWake_.wait(lock, [&] { return closing_ || version_ != savedVersion_; });
        if (version_ == savedVersion_ && closing_) return;
        // Changes made during a write are picked up together: if 5, 6 and 7 arrive while version 4
        // is being written, the next pass writes 7 alone.
        const std::uint64_t version = version_;
        // Text that is not UTF-8 must not take the process down: it is stored with replacement characters.
        const std::string text = stored_.dump(2, ' ', false, nlohmann::json::error_handler_t::replace);
        lock.unlock();
        const bool ok = !writeFileAtomically(file_, text, static_cast<mode_t>(mode_));
        lock.lock();
        // Recorded even after a failed write, so synchronize() does not wait forever; the failure
        // shows in its result, and the next attempt comes with the next change.
        savedVersion_ = version;
        lastSaveOk_ = ok;
        saveDone_.notify_all();
    }
}

bool UserDefaults::synchronize() {
    std::unique_lock lock(mutex_);
    const std::uint64_t target = version_;
    // At least, not equal: one write may cover several changes and jump past the target.
    saveDone_.wait(lock, [&] { return savedVersion_ >= target; });
    return lastSaveOk_;
}

}  // namespace hv
