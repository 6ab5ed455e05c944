#pragma once

#include <filesystem>
#include <mutex>

#include <nlohmann/json.hpp>

#include "platform/secret/SecretStore.h"

namespace hv {

// Secrets in one JSON file readable only by the user (0600, folder 0700), for sessions without a Secret
// Service. Every operation reads the file afresh, so several instances on one path stay consistent, and
// every change replaces the file atomically: a failed write leaves the previous file as it was.
class FileSecretStore final : public SecretStore {
  public:
    explicit FileSecretStore(std::filesystem::path file);

    // <XDG data home>/com.halvanelabs.halvanemac/secrets.json
    static std::filesystem::path defaultPath();

    std::optional<SecretItem> read(const std::string& service, const std::string& account) override;
    SecretList list(const std::string& service) override;
    SecretStatus write(const SecretItem& item) override;
    SecretStatus remove(const std::string& service, const std::string& account) override;
    SecretStatus removeAll(const std::string& service) override;
    std::string backendName() const override { return "file"; }

    const std::filesystem::path& path() const { return file_; }

  private:
    struct Loaded {
        std::vector<SecretItem> items;
        SecretStatus status;
    };
    Loaded load();
    SecretStatus save(const std::vector<SecretItem>& items);

    const std::filesystem::path file_;
    std::mutex mutex_;
};

}  // namespace hv
