#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <variant>

#include "platform/http/HttpRequest.h"

namespace hv::api {

enum class ParameterEncoding : int {
    url = 0,   // query string for GET, HEAD and DELETE; form body for the other methods
    json = 1,  // one JSON object in the body, whatever the method
};

using ParameterValue = std::variant<std::string, std::int64_t, double>;
// Keys in sorted order, which is also the order of the encoded query and of the JSON object.
using Parameters = std::map<std::string, ParameterValue>;

// Text of a value as it goes into a query or form: integers in decimal, floating-point numbers in their
// shortest exact form with at least one fractional digit ("52.52", "13.0").
std::string parameterText(const ParameterValue& value);
// "a=1&b=x%20y": keys and values percent-encoded except letters, digits and "-._~/?".
std::string queryString(const Parameters& parameters);

// Puts the parameters into the request and sets "Content-Type" when the request has none
// ("application/x-www-form-urlencoded; charset=utf-8" or "application/json"). Empty parameters leave a URL
// unchanged; JSON encoding still sends "{}".
void encodeParameters(HttpRequest& request, const Parameters& parameters, ParameterEncoding encoding);

}  // namespace hv::api
