#pragma once

#include <memory>

#include "platform/UserDefaults.h"
#include "support/TempDir.h"

namespace hv::test {

// One preferences store for the whole test program, in a temp folder, installed as the standard store:
// process-wide users of the standard store (the client's random id, shared instances) keep the store they saw
// first, so every test of the program gets this one and clears it instead of making another.
inline std::shared_ptr<UserDefaults> processDefaults() {
    static TempDir folder;
    static const auto store = [] {
        auto created = std::make_shared<UserDefaults>(folder / "preferences.json");
        UserDefaults::setStandard(created);
        return created;
    }();
    return store;
}

}  // namespace hv::test
