/*
 * Builds shared API records for the location tests, filling in what the locations derive their
 * texts and keys from and leaving the other fields at their defaults. Every call makes a new
 * record, so a test can change the returned one freely, for instance to attach a dedicated IP to a
 * server, without affecting another.
 */
#pragma once

#include <memory>
#include <optional>
#include <string>

#include "api/model/City.h"
#include "api/model/Country.h"
#include "api/model/DedicatedIP.h"
#include "api/model/Server.h"

// API records as the location lists receive them, with the fields the locations read.
namespace hv::test {

// With the defaults this is a general country without a service; its key then ends in service id
// 0, as in FR-general-0.
inline std::shared_ptr<api::Country> country(const std::string& code,
                                             api::LocationGroup group = api::LocationGroup::general,
                                             std::optional<std::string> service = std::nullopt,
                                             std::optional<std::int64_t> serviceId = std::nullopt) {
    auto record = std::make_shared<api::Country>();
    record->countryCode = code;
    record->section = group;
    record->serviceName = std::move(service);
    record->serviceId = serviceId;
    return record;
}

inline std::shared_ptr<api::City> city(const std::string& code, const std::string& name) {
    auto record = std::make_shared<api::City>();
    record->countryCode = code;
    record->name = name;
    // The city's key is built from this id, so Rome in IT becomes IT.Rome-general-0.
    record->uniqueId = code + "." + name;
    return record;
}

inline std::shared_ptr<api::Server> server(std::int64_t id, const std::string& code,
                                           std::optional<std::string> displayName = std::nullopt) {
    auto record = std::make_shared<api::Server>();
    record->id = id;
    // The remainder keeps the last part of the address between 0 and 249 for ids from 0 up; ids
    // that differ by 250 share an address.
    record->ip = "198.51.100." + std::to_string(id % 250);
    record->apiName = code + "-" + std::to_string(id);
    record->displayName = std::move(displayName);
    record->location->countrycode = code;
    // The same city for every server, whatever its country code.
    record->location->city = "Frankfurt";
    return record;
}

inline std::shared_ptr<api::DedicatedIP> dedicatedIP(const std::string& token, const std::string& ip,
                                                     const std::string& code = "NL",
                                                     const std::string& cityName = "Amsterdam") {
    auto record = std::make_shared<api::DedicatedIP>(token);
    record->ip = ip;
    record->countryCode = code;
    record->city = cityName;
    return record;
}

}  // namespace hv::test
