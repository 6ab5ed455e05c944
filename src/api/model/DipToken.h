#pragma once

#include <functional>
#include <memory>
#include <string>
#include <variant>
#include <vector>

#include "api/core/JsonReading.h"
#include "api/model/DedicatedIP.h"

namespace hv::api {

// Why a dedicated-IP operation failed. The cases carry no text of their own.
enum class DipError : int {
    noTokenAvailable = 0,          // renewal of an empty list
    urlBadSemantic = 1,            // the request address is not a URL
    tokensJsonEncodingFailed = 2,  // the body could not be encoded
    updateCallFailed = 3,          // no answer arrived, or the backend offers no dedicated-IP calls
    candidateCallFailed = 4,       // not raised by the token operations
    parsingError = 5,              // an update answer that is not a list of dedicated IPs
    unexspectedResponse = 6,       // no body, or a status outside 200 to 299
    rateLimited = 7,               // blocked by the rate limits, or answered with 429
};

std::string_view caseName(DipError error);

// {"token": "..."}
struct DipToken {
    std::string token;
    OrderedJson toJson() const;
};

// {"tokens": [{"token": "..."}, ...]}
struct DipTokenList {
    std::vector<DipToken> tokens;
    OrderedJson toJson() const;
};

// A dedicated IP that the service moved to another address.
struct DipIpChange {
    std::string previousIp;
    std::string newIp;
    bool operator==(const DipIpChange&) const = default;
};

using DedicatedIPList = std::vector<std::shared_ptr<DedicatedIP>>;
using DipUpdateResult = std::variant<std::vector<std::shared_ptr<DedicatedIP>>, DipError>;
using DipRenewResult = std::variant<std::monostate, DipError>;

// The dedicated-IP token requests a backend offers. Answers complete on the main queue; failures found before
// sending complete at once on the caller's thread. Each completion runs at most once.
class DedicatedIPsUpdater {
  public:
    virtual ~DedicatedIPsUpdater() = default;
    // The current records of the given tokens.
    virtual void update(const DipTokenList& tokenList, std::function<void(DipUpdateResult)> completion) = 0;
    virtual void renew(const std::string& token, std::function<void(DipRenewResult)> completion) = 0;
};

}  // namespace hv::api
