/*
 * Turns version text or JSON into comparable version numbers, for the running application and for
 * the minimum the service sends.
 */
#include "api/model/ClientVersion.h"

#include "platform/BundleInfo.h"

namespace hv::api {

ClientVersion ClientVersion::fromString(std::string_view text) {
    while (!text.empty() && text.front() == 'b') text.remove_prefix(1);
    while (!text.empty() && text.back() == 'b') text.remove_suffix(1);
    std::int64_t parts[4] = {0, 0, 0, 0};
    std::size_t count = 0;
    std::size_t start = 0;
    // With "b2.10.x.7b" the strip leaves "2.10.x.7", which gives 2, 10, 0 and build 7. A trailing
    // dot, as in "3.", adds an empty last component that counts as 0.
    for (;;) {
        const std::size_t dot = text.find('.', start);
        const std::string_view part =
            text.substr(start, dot == std::string_view::npos ? std::string_view::npos : dot - start);
        // The bound protects the array: a fifth and later component is counted but not stored.
        if (count < 4) parts[count] = parseDecimalInt(part).value_or(0);
        ++count;
        if (dot == std::string_view::npos) break;
        start = dot + 1;
    }
    // The build is set even when the text has none, so "3.1" gives 3, 1, 0 with build 0.
    return {parts[0], parts[1], parts[2], count >= 4 ? parts[3] : 0};
}

std::optional<ClientVersion> ClientVersion::current() {
    const auto& version = BundleInfo::main().shortVersion;
    if (version.empty()) return std::nullopt;
    return fromString(version);
}

ClientVersion ClientVersion::fromJson(const Json& value) {
    const Json& object = json::object(value, "ClientVersion");
    return {json::requiredInt(object, "major"), json::requiredInt(object, "minor"),
            json::requiredInt(object, "revision"), json::optionalInt(object, "build")};
}

MinVersion MinVersion::fromJson(const Json& value) {
    const Json& object = json::object(value, "MinVersion");
    return {ClientVersion::fromString(json::requiredString(object, "mac_8"))};
}

}  // namespace hv::api
