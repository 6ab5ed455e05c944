#pragma once

#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "foundation/DedicatedIPsService.h"

namespace hv::test {

// Answers the dedicated-IP calls from a thread of its own, as the network layer does: a refresh moves the
// records to the addresses in `addresses` (by token) and reports the changes; `updateError` and
// `prolongError` make the calls fail.
class FakeDedicatedIPsService : public DedicatedIPsService {
  public:
    std::map<std::string, std::string> addresses;
    std::optional<DipError> updateError;
    std::optional<DipError> prolongError;
    int updates = 0;
    int prolongs = 0;

    ~FakeDedicatedIPsService() override {
        for (auto& thread : threads_) thread.join();
    }

    void update(const DedicatedIPList& list, std::function<void(UpdateResult)> completion) override {
        ++updates;
        threads_.emplace_back([this, list, completion = std::move(completion)] {
            if (updateError) return completion(*updateError);
            std::vector<DipIpChange> changes;
            for (const auto& record : list) {
                const auto found = addresses.find(record->token);
                if (found == addresses.end()) continue;
                if (!record->ip.empty() && record->ip != found->second) {
                    changes.push_back({record->ip, found->second});
                }
                record->ip = found->second;
            }
            completion(changes);
        });
    }

    void prolong(const DedicatedIPList& list,
                 std::function<void(std::optional<DipError>)> completion) override {
        ++prolongs;
        const auto error = list.empty() ? std::optional(DipError::noTokenAvailable) : prolongError;
        threads_.emplace_back([error, completion = std::move(completion)] { completion(error); });
    }

    // Waits until every answer has been handed over.
    void settle() {
        for (auto& thread : threads_) thread.join();
        threads_.clear();
    }

  private:
    std::vector<std::thread> threads_;
};

inline std::shared_ptr<api::DedicatedIP> dedicatedIP(const std::string& token, const std::string& ip) {
    auto record = std::make_shared<api::DedicatedIP>(token);
    record->ip = ip;
    record->countryCode = "AT";
    record->city = "Vienna";
    record->expireDate = api::dateSince1970(1'800'000'000);
    return record;
}

}  // namespace hv::test
