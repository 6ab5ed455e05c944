#pragma once

#include <optional>
#include <string>

#include "platform/http/HttpRequest.h"

namespace hv {

// Why an exchange produced no HTTP answer.
enum class TransportErrorCode : int {
    invalidRequest = 1,      // the URL or method could not be used; nothing was sent
    cancelled = 2,           // the session was invalidated while the request was queued or in flight
    timedOut = 3,            // the session's time limit passed
    cannotResolveHost = 4,   // name resolution failed
    cannotConnect = 5,       // connection refused or unreachable
    serverTrustRefused = 6,  // the server's certificate chain was not accepted
    networkFailure = 7,      // anything else on the way (TLS errors, resets, bad answers)
};

struct TransportError {
    TransportErrorCode code;
    std::string message;
};

// What came back for one request: an HTTP answer (status, headers, body) or a transport error.
struct HttpResponse {
    int status = 0;  // 0 when no HTTP answer arrived
    HttpHeaders headers;
    std::string body;  // bytes as received; empty when there were none
    std::optional<TransportError> error;

    std::optional<std::string> header(std::string_view name) const { return findHeader(headers, name); }
};

}  // namespace hv
