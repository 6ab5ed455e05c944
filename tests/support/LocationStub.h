#pragma once

#include "foundation/LocationProtocol.h"

namespace hv::test {

// A location of no record: every member answers as for an empty location, so a fake overrides only what its
// test reads.
struct LocationStub : LocationProtocol {
    std::string menuTitle() const override { return title(); }
    std::optional<std::string> serviceName() const override { return std::nullopt; }
    bool isFull() const override { return false; }
    std::string iconName() const override { return {}; }
    std::optional<std::string> city() const override { return std::nullopt; }
    std::optional<std::string> ip() const override { return std::nullopt; }
    std::string countryCode() const override { return {}; }
    std::int64_t load() const override { return 0; }
    analytics::ConnectionType connectionType() const override { return analytics::ConnectionType::automatic; }
};

}  // namespace hv::test
