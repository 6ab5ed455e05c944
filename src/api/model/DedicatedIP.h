#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "api/core/CacheId.h"
#include "api/core/Date.h"

namespace hv::api {

// One dedicated IP: its token, the exit address the service assigns to it, where that is and until when.
// Shared: refreshing the list changes the records the application holds.
struct DedicatedIP {
    enum class Status : int { invalid = 0, valid = 1, expired = 2 };

    // The service's form of the expiry; only `date` is used.
    struct ExpiredAt {
        std::string date;
        std::string timezone;
        std::int64_t timezoneType = 0;

        static ExpiredAt fromJson(const Json& value);
        OrderedJson toJson() const;
    };

    explicit DedicatedIP(std::string token) : token(std::move(token)) {}

    const std::string token;
    std::string ip;
    std::string countryCode;
    std::string city;
    Date expireDate = dateSince1970(0);  // the epoch: no expiry known

    // invalid for the epoch, valid while the expiry lies after `now`, expired otherwise.
    Status status(Date now) const;
    Status status() const;

    LocationGroup group() const { return LocationGroup::dedictatedIP; }
    CacheId cacheId() const { return dedicatedIpCacheId(ip); }

    // "expired_at" is either a number (seconds since 2001-01-01, the stored form) or the service's object
    // whose "date" is "yyyy-MM-dd HH:mm:ss.SSSSS" in UTC.
    static std::shared_ptr<DedicatedIP> fromJson(const Json& value);
    // Writes "expired_at" as seconds since 2001-01-01.
    OrderedJson toJson() const;
    // Pretty-printed JSON, or the encoder's error text (logged) when a field is not UTF-8. Carries the token:
    // never log it unscrubbed.
    std::string debugDescription() const;

    // Records are identified by their token alone.
    bool operator==(const DedicatedIP& other) const { return token == other.token; }
    bool operator<(const DedicatedIP& other) const { return token < other.token; }
};

std::string_view caseName(DedicatedIP::Status status);
// The keyed form: {"<case name>": {}}.
OrderedJson encodeDedicatedIPStatus(DedicatedIP::Status status);
// Exactly one known key; otherwise DecodingError "Invalid number of keys found, expected one.".
DedicatedIP::Status decodeDedicatedIPStatus(const Json& value);

}  // namespace hv::api
