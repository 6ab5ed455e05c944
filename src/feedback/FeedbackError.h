#pragma once

#include <string>

namespace hv::feedback {

// The error of the feedback module: the report upload, the help-desk request and the facade.
struct FeedbackError {
    enum class Kind : int {
        zendeskError = 0,
        csiError = 1,
        generic = 2,
        noEmail = 3,
        noMessage = 4,
        // The help desk's reply could not be decoded; the message is the decoder's description.
        decodingError = 5,
    };

    Kind kind = Kind::generic;
    std::string message;  // the payload of zendeskError, csiError and decodingError

    static FeedbackError zendesk(std::string message) { return {Kind::zendeskError, std::move(message)}; }
    static FeedbackError csi(std::string message) { return {Kind::csiError, std::move(message)}; }
    static FeedbackError decoding(std::string message) { return {Kind::decodingError, std::move(message)}; }

    bool operator==(const FeedbackError&) const = default;
};

}  // namespace hv::feedback
