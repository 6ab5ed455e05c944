#pragma once

#include <string>
#include <string_view>

namespace hv::api {

// The error an API request completes with. Each kind has one fixed English description.
class ResponseError {
  public:
    enum class Kind : int {
        genericError = 0,  // carries the answer's text, which is not part of the description
        unknownError = 1,
        badRequest = 2,
        unauthorized = 3,
        paymentRequired = 4,
        forbidden = 5,
        notFound = 6,
        rateLimited = 7,
        maximumActivationsReached = 8,
        notReachable = 9,
    };

    static ResponseError genericError(std::string message) {
        return ResponseError(Kind::genericError, std::move(message));
    }
    static ResponseError unknownError() { return ResponseError(Kind::unknownError); }
    static ResponseError badRequest() { return ResponseError(Kind::badRequest); }
    static ResponseError unauthorized() { return ResponseError(Kind::unauthorized); }
    static ResponseError paymentRequired() { return ResponseError(Kind::paymentRequired); }
    static ResponseError forbidden() { return ResponseError(Kind::forbidden); }
    static ResponseError notFound() { return ResponseError(Kind::notFound); }
    static ResponseError rateLimited() { return ResponseError(Kind::rateLimited); }
    static ResponseError maximumActivationsReached() {
        return ResponseError(Kind::maximumActivationsReached);
    }
    static ResponseError notReachable() { return ResponseError(Kind::notReachable); }

    Kind kind() const { return kind_; }
    // The payload of genericError; empty for the other kinds.
    const std::string& message() const { return message_; }
    std::string_view description() const;

    // Same kind, and for genericError the same message.
    bool operator==(const ResponseError&) const = default;

  private:
    explicit ResponseError(Kind kind, std::string message = {}) : kind_(kind), message_(std::move(message)) {}
    Kind kind_;
    std::string message_;
};

// Sign-in errors. Sign-in reports noOauthToken when its answer is not a token pair.
enum class LoginError : int {
    loginRequired = 0,
    invalidConsumerRights = 1,
    invalidConsumerKey = 2,
    consumerKeyMissing = 3,
    noOauthToken = 4,
};

}  // namespace hv::api
