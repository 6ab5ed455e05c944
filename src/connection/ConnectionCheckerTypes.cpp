/*
 * Turns check steps and results into text, and result text back into results. Results use one
 * table for both directions, so changing a text there changes what rawValue() writes and what the
 * reverse lookup accepts. Steps have a one-way switch of their own.
 */
#include "connection/ConnectionCheckerTypes.h"

#include <array>
#include <utility>

namespace hv::connection {
namespace {

// A result without a row gets empty text from rawValue(), so a new enumerator needs a row here and
// a larger array size.
constexpr std::array<std::pair<ConnectionCheckerResult, std::string_view>, 10> rawValues = {{
    {ConnectionCheckerResult::success, "success"},
    {ConnectionCheckerResult::noReachability, "No reachability"},
    {ConnectionCheckerResult::noInternetOnWifiOrEthernet, "No internet on wifi or ethernet"},
    {ConnectionCheckerResult::noInternetCaptivePortal, "no internet or captive portal"},
    {ConnectionCheckerResult::apiNotReachable, "api not reachable"},
    {ConnectionCheckerResult::apiUnexpectedResult, "unexpected result"},
    {ConnectionCheckerResult::dnsFailed, "dns failed"},
    {ConnectionCheckerResult::successWithMetaProxy, "success with Meta Proxy"},
    {ConnectionCheckerResult::captiveCheckError, "error while checking captive portal"},
    {ConnectionCheckerResult::portCheckError, "error while testing ikev2 ports"},
}};

}  // namespace

std::string_view caseName(ConnectionCheckerStep step) {
    switch (step) {
        case ConnectionCheckerStep::reachability:
            return "reachability";
        case ConnectionCheckerStep::internet:
            return "internet";
        case ConnectionCheckerStep::api:
            return "api";
        case ConnectionCheckerStep::port:
            return "port";
    }
    // Reached only by a value outside the enumerators; with no default label, compilers can warn
    // about a step left out above.
    return "";
}

std::string_view rawValue(ConnectionCheckerResult result) {
    for (const auto& [value, text] : rawValues) {
        if (value == result) return text;
    }
    return "";
}

std::optional<ConnectionCheckerResult> connectionCheckerResultFromRawValue(std::string_view text) {
    for (const auto& [value, raw] : rawValues) {
        // The comparison is case-sensitive: "success" is found, "Success" is not.
        if (raw == text) return value;
    }
    return std::nullopt;
}

}  // namespace hv::connection
