/*
 * Holds the coding and the expiry logic of a dedicated IP record. Decoding accepts two forms of
 * the expiry, a number or a date object, and both end up in expireDate; encoding writes the
 * number, so a stored record takes the shorter path when read again. The status is not stored but
 * worked out from expireDate at the moment of asking, and it has its own keyed JSON form.
 */
#include "api/model/DedicatedIP.h"

#include "api/core/ApiLog.h"
#include "platform/Clock.h"

namespace hv::api {

DedicatedIP::Status DedicatedIP::status(Date now) const {
    // Tested first: the epoch lies in the past and would otherwise count as expired.
    if (secondsSince1970(expireDate) == 0) return Status::invalid;
    // The comparison is strict, so a record whose expiry equals now is already expired.
    if (expireDate > now) return Status::valid;
    return Status::expired;
}

DedicatedIP::Status DedicatedIP::status() const {
    return status(dateNow(Clock::system()));
}

DedicatedIP::ExpiredAt DedicatedIP::ExpiredAt::fromJson(const Json& value) {
    const Json& object = json::object(value, "ExpiredAt");
    ExpiredAt out;
    // All three members are required, so a missing time zone fails the decoding even though only
    // the date is used afterwards.
    out.date = json::requiredString(object, "date");
    out.timezone = json::requiredString(object, "timezone");
    out.timezoneType = json::requiredInt(object, "timezone_type");
    return out;
}

OrderedJson DedicatedIP::ExpiredAt::toJson() const {
    OrderedJson out = OrderedJson::object();
    out["date"] = date;
    out["timezone"] = timezone;
    out["timezone_type"] = timezoneType;
    return out;
}

std::shared_ptr<DedicatedIP> DedicatedIP::fromJson(const Json& value) {
    const Json& object = json::object(value, "DedicatedIP");
    // The token is const and has to be passed at construction; the other fields are filled in
    // afterwards.
    auto record = std::make_shared<DedicatedIP>(json::requiredString(object, "token"));
    record->ip = json::requiredString(object, "ip");
    record->countryCode = json::requiredString(object, "country_code");
    record->city = json::requiredString(object, "city");
    const Json& expiry = json::required(object, "expired_at");
    // The number is tried first; anything else has to be the date object.
    if (auto seconds = json::asDouble(expiry)) {
        record->expireDate = dateSince2001(*seconds);
        return record;
    }
    // The service's date object; its time zone members are ignored: the text is always UTC.
    const ExpiredAt expiredAt = ExpiredAt::fromJson(expiry);
    auto date = parseUtcDateTimeWithFraction(expiredAt.date);
    if (!date) {
        throw DecodingError{DecodingError::Kind::dataCorrupted, "",
                            "ISO8601 issue: '" + expiredAt.date + "' wasn't parseable into a Date"};
    }
    record->expireDate = *date;
    return record;
}

OrderedJson DedicatedIP::toJson() const {
    OrderedJson out = OrderedJson::object();
    out["token"] = token;
    out["ip"] = ip;
    out["country_code"] = countryCode;
    out["city"] = city;
    out["expired_at"] = secondsSince2001(expireDate);
    return out;
}

std::string DedicatedIP::debugDescription() const {
    try {
        // Dumping throws when a string is not valid UTF-8, and the catch turns that into text for
        // the caller.
        return toJson().dump(2);
    } catch (const OrderedJson::exception& error) {
        HV_API_LOG_ERROR(std::string("DedicatedIP not encoded: ") + error.what());
        return error.what();
    }
}

std::string_view caseName(DedicatedIP::Status status) {
    switch (status) {
        case DedicatedIP::Status::invalid:
            return "invalid";
        case DedicatedIP::Status::valid:
            return "valid";
        case DedicatedIP::Status::expired:
            return "expired";
    }
    // Reached only for a value outside the enumeration, such as one cast from an integer.
    return "invalid";
}

OrderedJson encodeDedicatedIPStatus(DedicatedIP::Status status) {
    OrderedJson out = OrderedJson::object();
    out[std::string(caseName(status))] = OrderedJson::object();
    return out;
}

DedicatedIP::Status decodeDedicatedIPStatus(const Json& value) {
    const Json& object = json::object(value, "DedicatedIP.Status");
    // The value under the key is not examined. {"valid": {}} gives valid, while two keys, or a
    // single unknown one, fall through to the same error.
    if (object.size() == 1) {
        const auto& key = object.begin().key();
        for (auto s :
             {DedicatedIP::Status::invalid, DedicatedIP::Status::valid, DedicatedIP::Status::expired}) {
            if (key == caseName(s)) return s;
        }
    }
    throw DecodingError{DecodingError::Kind::typeMismatch, "", "Invalid number of keys found, expected one."};
}

}  // namespace hv::api
